#!/usr/bin/env python3
# Checks the floors of src/: a room includes only itself and the rooms
# below it, and no two units (a header with its source files) include each
# other, directly or around a loop. Usage: verifier_inclusions.py [SRC]
import os
import re
import sys

# Lowest first; a file belongs to the deepest room that holds it.
ETAGES = ["platform", "core", "app/couche", "app/liste", "app/fenetres", "app"]

INCLUSION = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ENTETE_UI = re.compile(r"<header>([^<]+)</header>")


def salle(chemin):
    for etage in sorted(ETAGES, key=len, reverse=True):
        if chemin == etage or chemin.startswith(etage + "/"):
            return etage
    return None


def main():
    racine = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                             os.path.join(os.path.dirname(__file__), "..", "src"))
    fichiers = {}  # relative path -> text
    for dossier, _, noms in os.walk(racine):
        for nom in noms:
            if nom.endswith((".h", ".cpp", ".ui")):
                chemin = os.path.relpath(os.path.join(dossier, nom), racine)
                with open(os.path.join(dossier, nom), encoding="utf-8") as f:
                    fichiers[chemin] = f.read()

    # Includes are by bare name; uic's "ui_X.h" is the layout X.ui.
    par_nom = {}
    for chemin in fichiers:
        par_nom.setdefault(os.path.basename(chemin), []).append(chemin)
    fautes = []

    def trouver(nom):
        nom = os.path.basename(nom)
        if nom.startswith("ui_") and nom.endswith(".h"):
            nom = nom[3:-2] + ".ui"
        chemins = par_nom.get(nom, [])
        if len(chemins) > 1:
            fautes.append(f"{nom}: more than one file has this name: {', '.join(chemins)}")
        return chemins[0] if len(chemins) == 1 else None  # else a system or Qt header

    def unite(chemin):
        return os.path.splitext(chemin)[0]

    liens = {}  # unit -> {unit: the including file}
    for chemin, texte in sorted(fichiers.items()):
        motif = ENTETE_UI if chemin.endswith(".ui") else INCLUSION
        ici = salle(os.path.dirname(chemin))
        if ici is None:
            fautes.append(f"{chemin}: in no room")
            continue
        for nom in motif.findall(texte):
            cible = trouver(nom)
            if cible is None:
                continue
            la = salle(os.path.dirname(cible))
            if la is not None and ETAGES.index(la) > ETAGES.index(ici):
                fautes.append(f"{chemin} ({ici}) includes {cible} ({la}), a room above it")
            if unite(cible) != unite(chemin):
                liens.setdefault(unite(chemin), {}).setdefault(unite(cible), chemin)

    # Loops between units, by Tarjan's strongly connected components.
    indice, bas, pile, sur_pile, composantes = {}, {}, [], set(), []

    def visiter(u):
        indice[u] = bas[u] = len(indice)
        pile.append(u)
        sur_pile.add(u)
        for v in liens.get(u, {}):
            if v not in indice:
                visiter(v)
                bas[u] = min(bas[u], bas[v])
            elif v in sur_pile:
                bas[u] = min(bas[u], indice[v])
        if bas[u] == indice[u]:
            composante = []
            while True:
                v = pile.pop()
                sur_pile.discard(v)
                composante.append(v)
                if v == u:
                    break
            if len(composante) > 1:
                composantes.append(sorted(composante))

    sys.setrecursionlimit(10000)
    for u in sorted(liens):
        if u not in indice:
            visiter(u)
    for composante in composantes:
        details = [f"{liens[u][v]} -> {v}" for u in composante for v in liens.get(u, {})
                   if v in composante]
        fautes.append("include loop: " + "; ".join(details))

    for faute in fautes:
        print(faute, file=sys.stderr)
    if fautes:
        return 1
    print(f"{len(fichiers)} files, {len(liens)} units that include others: no loop, "
          "no room including one above it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
