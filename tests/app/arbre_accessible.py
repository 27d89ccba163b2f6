#!/usr/bin/python3
# Prints what a screen reader sees of one program through the accessibility
# bus (AT-SPI): one line per object, "depth|role|name|children|states".
# A list shows its child count and its first rows only.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

nom_programme = sys.argv[1]
delai = float(sys.argv[2]) if len(sys.argv) > 2 else 20


def programme():
    bureau = Atspi.get_desktop(0)
    for i in range(bureau.get_child_count()):
        app = bureau.get_child_at_index(i)
        if app is not None and app.get_name() == nom_programme:
            return app
    return None


def etats(objet):
    s = objet.get_state_set()
    return ",".join(
        n for n, e in (("focused", Atspi.StateType.FOCUSED),
                       ("selected", Atspi.StateType.SELECTED),
                       ("read-only", Atspi.StateType.READ_ONLY),
                       ("showing", Atspi.StateType.SHOWING))
        if s.contains(e))


def parcourir(objet, profondeur):
    n = objet.get_child_count()
    print(f"{profondeur}|{objet.get_role_name()}|{objet.get_name()}|{n}|{etats(objet)}")
    limite = 5 if objet.get_role() == Atspi.Role.LIST else 200
    for i in range(min(n, limite)):
        enfant = objet.get_child_at_index(i)
        if enfant is not None:
            parcourir(enfant, profondeur + 1)


fin = time.monotonic() + delai
app = programme()
while app is None and time.monotonic() < fin:
    time.sleep(0.2)
    app = programme()
if app is None:
    print("no such program on the accessibility bus", file=sys.stderr)
    sys.exit(1)
parcourir(app, 0)
