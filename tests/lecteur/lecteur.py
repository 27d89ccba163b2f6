#!/usr/bin/python3
"""The program used as a blind user uses it: under the screen reader Orca on
a headless desktop, with the keyboard only, checking what is spoken.

  lecteur.py verifier PROGRAMME [--artefacts DIR]
      the spoken checks; exit status 1 when one fails
  lecteur.py mesurer PROGRAMME LISTE_QT N [N...]
      with N memos, how long the reader takes to speak the list, the
      reminder and each move, beside Qt's own list; figures only
"""
import argparse
import datetime
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bureau import Bureau  # noqa: E402


def jour(d):
    return float((d - datetime.date(1899, 12, 30)).days)


def tache(libelle, expiration, verifier):
    octets = libelle.encode("cp1252")
    return struct.pack("<B50s5sddB7s", len(octets), octets, b"",
                       jour(datetime.date.today()), expiration, verifier, b"")


class Programme:
    """A program copied into a folder of its own, beside its list."""

    def __init__(self, bureau, binaire, liste=None):
        self.bureau = bureau
        self.dossier = os.path.join(bureau.dossier, "programme")
        os.makedirs(self.dossier, exist_ok=True)
        self.chemin = os.path.join(self.dossier, os.path.basename(binaire))
        shutil.copy(binaire, self.chemin)
        if liste is not None:
            with open(os.path.join(self.dossier, "liste.dat"), "wb") as f:
                f.write(liste)
        self.processus = None

    def lancer(self, *arguments):
        self.processus = self.bureau.lancer(
            [self.chemin, *arguments], self.bureau.dossier, os.path.basename(self.chemin),
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})

    def fini(self, delai):
        try:
            return self.processus.wait(delai) == 0
        except subprocess.TimeoutExpired:
            return False


# ---------------------------------------------------------------- checks

class Scenario:
    def __init__(self, bureau):
        self.b = bureau
        self.journal = []
        self.echecs = []
        self.t0 = time.time()

    def etape(self, nom, touches=(), attendu=None, delai=40, calme=1.0, texte=None):
        """Keys (or text typed), then what was said until the reader falls
        silent, waiting first for `attendu` when given."""
        debut = self.b.marque()
        if texte is not None:
            subprocess.run(["xdotool", "type", "--delay", "100", texte], env=self.b.env,
                           check=True)
        elif touches:
            self.b.touches(*touches)
        if attendu:
            self.b.attendre(lambda x: re.search(attendu, x), delai, depuis=debut)
        self.b.calme(calme, delai)
        dits = self.b.dit_depuis(debut)
        self.journal.append((nom, texte if texte is not None else " ".join(touches), dits))
        # The speech server hands some utterances on in pieces: matched whole.
        return re.sub(r"\s+", " ", " ".join(dits))

    def attendu(self, nom, dit, motif, fois=None):
        n = len(re.findall(motif, dit))
        bon = n == fois if fois is not None else n > 0
        if not bon:
            quoi = f"{fois} time(s)" if fois is not None else "at least once"
            self.echecs.append(f"{nom}: /{motif}/ expected {quoi}, said {n} time(s) in «{dit}»")
        return bon

    def absent(self, nom, dit, motif):
        if re.search(motif, dit):
            self.echecs.append(f"{nom}: /{motif}/ not expected in «{dit}»")

    def transcription(self):
        lignes = []
        for nom, touches, dits in self.journal:
            lignes.append(f"[{nom}] {touches}")
            lignes.extend(f"    «{d}»" for d in dits)
        return "\n".join(lignes)


def verifier(args):
    dossier = tempfile.mkdtemp(prefix="lecteur-")
    b = Bureau(dossier, journal_orca=args.journal_orca)
    s = None
    try:
        b.demarrer()
        aujourdhui = jour(datetime.date.today())
        p = Programme(b, args.programme,
                      tache("Renouveler le passeport", aujourdhui - 3, 1) +
                      tache("Rendre les livres", aujourdhui + 30, 1) +
                      tache("Sans date", 36892, 0))
        s = Scenario(b)
        p.lancer()
        if not b.fenetre("Quorvane"):
            raise RuntimeError("no main window")

        # The main window and its list, then the reminder, read once.
        dit = s.etape("main window", attendu=r"Liste|liste", calme=1.5)
        s.attendu("main window", dit, r"Quorvane cadre")
        s.attendu("main window", dit, r"Tâches.*Liste à 3 éléments")
        dit = s.etape("reminder", attendu=r"alerte Information", calme=2.5)
        if "alerte Information" not in dit:
            dit += s.etape("reminder (late)", attendu=r"alerte Information", delai=30, calme=2.5)
        s.attendu("reminder", dit, r"alerte Information")
        s.attendu("reminder", dit, r"Renouveler le passeport a expiré depuis", fois=1)
        s.attendu("reminder", dit, r"OK bouton")
        dit = s.etape("reminder closed", ["Return"], attendu=r"Tâches")
        s.attendu("reminder closed", dit, r"Tâches")

        # Rows on Down, with their place in the list.
        for ligne, nom in enumerate(["Renouveler le passeport", "Rendre les livres", "Sans date"]):
            dit = s.etape(f"Down to row {ligne + 1}", ["Down"], attendu=nom)
            s.attendu(f"Down to row {ligne + 1}", dit, nom + r"\.?")
            s.attendu(f"Down to row {ligne + 1}", dit, rf"\b{ligne + 1} sur 3\b")

        # Every Tab stop of the main window says what it is.
        for nom, motif in [("Ajouter", r"Ajouter bouton"), ("Supprimer", r"Supprimer bouton"),
                           ("Détail", r"Détail.*lecture seule texte"),
                           ("Date d'expiration", r"Date d.expiration.*lecture seule texte"),
                           ("Date de création", r"Date de création.*lecture seule texte"),
                           ("Modifier", r"Modifier bouton"), ("list", r"Tâches"),
                           ("Ajouter again", r"Ajouter bouton")]:
            dit = s.etape(f"Tab to {nom}", ["Tab"], attendu=motif)
            s.attendu(f"Tab to {nom}", dit, motif)

        # Ajouter: a dialog with its title and named fields.
        dit = s.etape("Ajouter pressed", ["space"], attendu=r"Description")
        s.attendu("Ajouter pressed", dit, r"Saisie boîte de dialogue")
        s.attendu("Ajouter pressed", dit, r"Description de la tache.*texte")
        s.etape("description typed", texte="Test")
        dit = s.etape("Tab to the date", ["Tab"], attendu=r"Date d.expiration")
        s.attendu("Tab to the date", dit, r"Date d.expiration.*texte")
        s.etape("wrong date typed", texte="99/99/9999")
        dit = s.etape("Tab to the check box", ["Tab"], attendu=r"case à cocher")
        s.attendu("Tab to the check box", dit, r"Vérifier la date d.expiration case à cocher cochée")
        dit = s.etape("Tab to Valider", ["Tab"], attendu=r"Valider")
        s.attendu("Tab to Valider", dit, r"Valider bouton")

        # The error message: read once, focus on its OK button.
        dit = s.etape("Valider pressed", ["space"], attendu=r"alerte Erreur", calme=2.5)
        s.attendu("error message", dit, r"alerte Erreur")
        s.attendu("error message", dit, r"Veuillez saisir une date valide", fois=1)
        s.attendu("error message", dit, r"OK bouton")
        dit = s.etape("error message closed", ["Return"], attendu=r"Date d.expiration")
        s.attendu("error message closed", dit, r"Date d.expiration")
        s.etape("right date typed", texte="25/12/2030")
        s.etape("Tab to the check box", ["Tab"], attendu=r"case à cocher")
        s.etape("Tab to Valider", ["Tab"], attendu=r"Valider")
        dit = s.etape("memo added", ["space"], attendu=r"Ajouter bouton")
        s.attendu("memo added", dit, r"Ajouter bouton")

        # Enregistrer: the user is back on the list, on its current row.
        dit = s.etape("Tab to Supprimer", ["Tab"], attendu=r"Supprimer")
        s.attendu("Tab to Supprimer", dit, r"Supprimer bouton")
        dit = s.etape("Tab to Enregistrer", ["Tab"], attendu=r"Enregistrer")
        s.attendu("Tab to Enregistrer", dit, r"Enregistrer bouton")
        dit = s.etape("Enregistrer pressed", ["space"], attendu=r"Sans date", calme=2.0)
        s.attendu("Enregistrer pressed", dit, r"Sans date")
        s.attendu("Enregistrer pressed", dit, r"\b3 sur 4\b")
        s.absent("Enregistrer pressed", dit, r"Détail")

        # The About window: a dialog whose texts are read.
        dit = s.etape("menu", ["alt"], attendu=r"Fichier")
        s.attendu("menu", dit, r"Fichier")
        s.etape("menu Aide", ["Right"], attendu=r"Aide")
        dit = s.etape("A propos", ["Down"], attendu=r"A propos")
        s.attendu("A propos", dit, r"A propos")
        dit = s.etape("About window", ["Return"], attendu=r"OK bouton", calme=2.0)
        for motif in [r"FRM souligné apropos boîte de dialogue", r"QUORVANE",
                      r"Logiciel de gestion des mémos", r"Version", r"1\.0\.0\.0|1 point 0",
                      r"Développé par", r"Email", r"OK bouton"]:
            s.attendu("About window", dit, motif)
        dit = s.etape("About window closed", ["Return"], attendu=r"Quorvane cadre")
        s.attendu("About window closed", dit, r"Quorvane cadre")

        # One more memo, unsaved; then the close question.
        s.etape("Tab to Ajouter", ["Tab"], attendu=r"Ajouter bouton")
        s.etape("Ajouter pressed", ["space"], attendu=r"Description")
        s.etape("description typed", texte="Autre")
        s.etape("Tab to the date", ["Tab"], attendu=r"Date d.expiration")
        s.etape("Tab to the check box", ["Tab"], attendu=r"case à cocher")
        dit = s.etape("check box unticked", ["space"], attendu=r"non cochée")
        s.attendu("check box unticked", dit, r"non cochée")
        s.etape("Tab to Valider", ["Tab"], attendu=r"Valider")
        s.etape("memo added", ["space"], attendu=r"Ajouter bouton")
        dit = s.etape("close asked", ["alt+F4"], attendu=r"alerte Confirmation", calme=2.5)
        s.attendu("close question", dit, r"alerte Confirmation")
        s.attendu("close question", dit, r"Vous n.avez pas enregistré les modifications", fois=1)
        s.attendu("close question", dit, r"voulez vous vraiment quitter", fois=1)
        s.attendu("close question", dit, r"OK bouton")
        dit = s.etape("Tab in the question", ["Tab"], attendu=r"Annuler")
        s.attendu("Tab in the question", dit, r"Annuler bouton")
        dit = s.etape("Tab in the question again", ["Tab"], attendu=r"OK")
        s.attendu("Tab in the question again", dit, r"OK bouton")
        s.etape("OK pressed", ["Return"])
        if not p.fini(15):
            s.echecs.append("the program did not end after OK to the close question")
    except Exception as e:  # noqa: BLE001
        if s is None:
            s = Scenario(b)
        s.echecs.append(f"stopped: {e}")
    finally:
        b.arreter()
    transcription = s.transcription()
    if args.artefacts:
        os.makedirs(args.artefacts, exist_ok=True)
        with open(os.path.join(args.artefacts, "lecteur-transcription.txt"), "w") as f:
            f.write(transcription + "\n")
        for nom in ("orca-debug.txt", "parole.txt"):
            if os.path.exists(os.path.join(dossier, nom)):
                shutil.copy(os.path.join(dossier, nom), args.artefacts)
    print(transcription)
    print()
    if s.echecs:
        print(f"FAILED: {len(s.echecs)} check(s)")
        for e in s.echecs:
            print("  " + e)
    else:
        print("PASSED: every spoken check")
    shutil.rmtree(dossier, ignore_errors=True)
    return 1 if s.echecs else 0


# ---------------------------------------------------------------- timings

def mesurer_un(binaire, n, qt, delais, journal_orca=False):
    """Seconds from an action to its utterance; None when not spoken in time."""
    dossier = tempfile.mkdtemp(prefix="lecteur-mesure-")
    b = Bureau(dossier, journal_orca=journal_orca)
    r = {}
    try:
        b.demarrer()
        liste = None
        if not qt:
            # One memo due, so that the reminder is one line.
            liste = bytearray(tache("Renouveler le passeport", jour(datetime.date.today()) - 3, 1))
            modele = bytearray(tache("Tâche 0000000", 36892, 0))
            for i in range(2, n + 1):
                nom = f"Tâche {i}".encode("cp1252")
                modele[0] = len(nom)
                modele[1:1 + len(nom)] = nom
                liste += modele
        p = Programme(b, binaire, bytes(liste) if liste is not None else None)
        titre = "Liste Qt" if qt else "Quorvane"
        debut = b.marque()
        p.lancer(*([str(n)] if qt else []))
        if not b.fenetre(titre, 120):
            raise RuntimeError("no window")
        t_fenetre = time.time()
        ligne = b.attendre(lambda x: "Tâches" in x, delais["liste"], depuis=debut)
        r["list announced"] = ligne[0] - t_fenetre if ligne else None
        ligne = b.attendre(lambda x: "Renouveler le passeport a expiré" in x,
                           max(1, delais["rappel"] - (time.time() - t_fenetre)), depuis=debut)
        r["reminder read"] = ligne[0] - t_fenetre if ligne else None
        b.fenetre("Information", 60)
        b.calme(1.0, 10)
        # Back to the list.
        marque = b.marque()
        t = b.touches("Return")
        ligne = b.attendre(lambda x: "Tâches" in x, delais["touche"], depuis=marque)
        r["list after reminder"] = ligne[0] - t if ligne else None
        b.calme(1.0, 10)
        for i, (touche, attendu) in enumerate(
                [("Down", "Renouveler le passeport"), ("Down", "Tâche 2"), ("Down", "Tâche 3"),
                 ("End", f"Tâche {n}"), ("Home", "Renouveler le passeport")]):
            marque = b.marque()
            t = b.touches(touche)
            ligne = b.attendre(lambda x, a=attendu: re.search(re.escape(a) + r"\b", x) is not None,
                               delais["touche"], depuis=marque)
            cle = f"{touche} {i + 1}" if touche == "Down" else touche
            r[cle] = ligne[0] - t if ligne else None
            if touche == "Home":
                b.calme(1.0, 5)
                dit = re.sub(r"\s+", " ", " ".join(b.dit_depuis(marque)))
                r["position heard"] = f"1 sur {n}" in dit
            else:
                b.calme(0.5, 5)
    except Exception as e:  # noqa: BLE001
        r["error"] = str(e)
    finally:
        b.arreter()
        shutil.rmtree(dossier, ignore_errors=True)
    return r


def mesurer(args):
    delais = {"liste": args.delai_liste, "rappel": args.delai_liste, "touche": args.delai_touche}
    cles = ["list announced", "reminder read", "list after reminder", "Down 1", "Down 2",
            "Down 3", "End", "Home"]

    def montrer(v):
        if v is None:
            return "not spoken"
        return f"{v:.2f} s" if isinstance(v, float) else str(v)

    for n in args.n:
        resultats = {}
        for nom, binaire, qt in [("Quorvane", args.programme, False),
                                 ("Qt list", args.liste_qt, True)]:
            resultats[nom] = mesurer_un(binaire, n, qt, delais, args.journal_orca)
        print(f"\n{n} memos under Orca (seconds from the window, the key or Return to the words;"
              f" not spoken = nothing within {args.delai_liste:g} s for the list and the"
              f" reminder, {args.delai_touche:g} s for a key)")
        print(f"  {'':22}{'Quorvane':>14}{'Qt list':>14}")
        for cle in cles + ["position heard", "error"]:
            if cle == "error" and not any("error" in v for v in resultats.values()):
                continue
            print(f"  {cle:22}" + "".join(f"{montrer(resultats[x].get(cle)):>14}"
                                          for x in resultats))
        sys.stdout.flush()
    return 0


def main():
    # Stopped from outside, the desktop is still taken down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--journal-orca", action="store_true", help="keep Orca's debug log")
    sous = parser.add_subparsers(dest="mode", required=True)
    v = sous.add_parser("verifier")
    v.add_argument("programme")
    v.add_argument("--artefacts")
    m = sous.add_parser("mesurer")
    m.add_argument("programme")
    m.add_argument("liste_qt")
    m.add_argument("n", type=int, nargs="+")
    m.add_argument("--delai-liste", type=float, default=90)
    m.add_argument("--delai-touche", type=float, default=20)
    args = parser.parse_args()
    return verifier(args) if args.mode == "verifier" else mesurer(args)


if __name__ == "__main__":
    sys.exit(main())
