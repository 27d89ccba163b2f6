// The real program under Xvfb: started from a temporary program directory,
// driven with xdotool, photographed with ImageMagick's import.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dates.h"
#include "fichiers_test.h"
#include "programme_reel.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using horloge = std::chrono::steady_clock;

void photographier(const std::string& nom) { photographier_ecran(fs::path(ARTEFACTS) / nom); }

// One window alone, for the README: also kept in $QUORVANE_CAPTURES when set.
void photographier_seule(const std::string& fenetre, const std::string& nom) {
    const fs::path fichier = fs::path(ARTEFACTS) / "fenetres" / nom;
    photographier_fenetre(fenetre, fichier);
    if (const char* captures = std::getenv("QUORVANE_CAPTURES")) {
        fs::create_directories(captures);
        fs::copy_file(fichier, fs::path(captures) / nom, fs::copy_options::overwrite_existing);
    }
}

class ProgrammeReel : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(x_.demarrer(fs::path(ARTEFACTS) / "xvfb-stderr.txt"), "");
        fs::copy_file(PROGRAMME, programme_dir_ / "quorvane");
    }

    void demarrer() {
        // French dates, as the test types them.
        programme_.lancer({.arguments = {(programme_dir_ / "quorvane").string()},
                           .repertoire = ailleurs_.chemin(),
                           .environnement = {{"LC_ALL", "fr_FR.UTF-8"}},
                           .journal = fs::path(ARTEFACTS) / "quorvane-stderr.txt"});
    }

    // A window of the program titled exactly `titre`, waited for.
    std::string fenetre(const std::string& titre) {
        return attendre_fenetre(titre, programme_.pid(), 20s);
    }

    // Whether a window titled `titre` is shown, by anybody.
    static bool montree(const std::string& titre) { return !fenetres("^" + titre + "$").empty(); }

    // What a screen reader sees of the program, one line per object.
    std::string arbre_accessible() {
        return sortie_de(std::string("/usr/bin/python3 '") + ARBRE + "' Quorvane 20");
    }

    // Keys for a window; without a window manager it takes the focus first.
    void taper(const std::string& f, const std::string& noms) { touches(f, noms, 50); }

    // Quits through the menu Fichier > Quitter, with the keyboard.
    void quitter_par_le_menu(const std::string& f) {
        ASSERT_TRUE(ouvrir_menu(f, programme_.pid(), 20, 8, 20s)) << "no Fichier menu";
        std::system("xdotool key Down Down Return");
    }

    // Stopped in this order at the end: the program, the bus, the display.
    ServeurX x_;
    BusSession bus_;
    Programme programme_;
    RepertoireTemp programme_dir_;
    RepertoireTemp ailleurs_;  // the working directory: not where the list lives
    RepertoireTemp runtime_;
};

TEST_F(ProgrammeReel, SplashFenetrePrincipaleRappelsPuisFin) {
    const double aujourdhui = qv::aujourd_hui();
    const std::string contenu = octets_de(tache("Renouveler le passeport", aujourdhui - 3, 1)) +
                                octets_de(tache("Rendre les livres", aujourdhui + 1, 1)) +
                                octets_de(tache("Sans date", 36892, 0));
    ecrire_octets(programme_dir_ / "liste.dat", contenu);
    const auto debut = horloge::now();
    demarrer();
    const std::string apropos = fenetre("FRM_apropos");
    ASSERT_FALSE(apropos.empty());
    const std::string maitre = fenetre("Quorvane");
    ASSERT_FALSE(maitre.empty());
    std::this_thread::sleep_for(300ms);
    photographier("demarrage-splash.png");

    const std::string rappel = fenetre("Information");
    ASSERT_FALSE(rappel.empty());
    const auto apres = horloge::now() - debut;
    EXPECT_GE(apres, 2500ms);
    EXPECT_LE(apres, 15s);
    EXPECT_FALSE(montree("FRM_apropos"));
    photographier("demarrage-rappels.png");
    photographier_seule(rappel, "rappel.png");

    taper(rappel, "Return");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(montree("Information"));

    // Two memos added with the keyboard: Tab to "Ajouter" and Enter; the
    // description is typed at once, Enter on "Valider" validates. The second
    // time the dialog must open on its description again.
    struct Memo {
        std::string libelle, date;
        int annee, mois, jour;
    };
    const std::vector<Memo> memos = {{"Acheter du pain", "25/12/2030", 2030, 12, 25},
                                     {"Appeler le garage", "02/01/2031", 2031, 1, 2}};
    for (std::size_t i = 0; i < memos.size(); ++i) {
        taper(maitre, i == 0 ? "Tab Return" : "Return");
        const std::string saisie = fenetre("Saisie");
        ASSERT_FALSE(saisie.empty()) << i;
        focaliser(saisie);
        taper_texte(memos[i].libelle, 20);
        std::system("xdotool key --delay 50 Tab");
        taper_texte(memos[i].date, 20);
        std::this_thread::sleep_for(200ms);
        if (i == 0) {
            photographier("saisie.png");
            photographier_seule(saisie, "saisie.png");
        }
        taper(saisie, "Tab Tab Return");
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(montree("Saisie")) << i;
    }
    photographier("fenetre-principale.png");

    // "Enregistrer" is next after "Ajouter" that can take the focus.
    taper(maitre, "Tab Return");
    std::this_thread::sleep_for(500ms);
    std::string attendu = contenu;
    for (const Memo& m : memos) {
        TTache nouveau;
        std::memset(&nouveau, 0, sizeof nouveau);
        nouveau.stocker_libelle(m.libelle);
        nouveau.date_creation = aujourdhui;
        nouveau.date_expiration = *depuis_civile(m.annee, m.mois, m.jour);
        nouveau.verifier_date = 1;
        attendu += octets_de(nouveau);
    }
    EXPECT_EQ(lire_octets(programme_dir_ / "liste.dat"), attendu);

    // A memo chosen with the mouse shows its details.
    // The first row lies below the menu bar and the 121-pixel panel.
    cliquer(maitre, 40, 147);
    std::this_thread::sleep_for(300ms);
    photographier_seule(maitre, "fenetre-principale.png");

    // Aide > A propos: the About window with its OK button, which closes it.
    ASSERT_TRUE(ouvrir_menu(maitre, programme_.pid(), 67, 8, 20s)) << "no Aide menu";
    std::system("xdotool key Down Return");
    const std::string apropos_modal = fenetre("FRM_apropos");
    ASSERT_FALSE(apropos_modal.empty());
    std::this_thread::sleep_for(300ms);
    photographier_seule(apropos_modal, "apropos.png");
    taper(apropos_modal, "space");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(montree("FRM_apropos"));

    // Saved: quitting asks nothing.
    quitter_par_le_menu(maitre);
    EXPECT_TRUE(programme_.attendre_fin(10s));
}

// Through the real accessibility bus (AT-SPI over D-Bus), as a screen
// reader reads it: every memo, every control by name, the reminder as an
// alert, the row the user chose.
TEST_F(ProgrammeReel, LecteurDEcranParLeBusDAccessibilite) {
    const double aujourdhui = qv::aujourd_hui();
    ecrire_octets(programme_dir_ / "liste.dat",
                  octets_de(tache("Renouveler le passeport", aujourdhui - 3, 1)) +
                      octets_de(tache("Rendre les livres", aujourdhui + 30, 1)) +
                      octets_de(tache("Sans date", 36892, 0)));
    ASSERT_EQ(bus_.demarrer(runtime_.chemin()), "");
    demarrer();
    const std::string maitre = fenetre("Quorvane");
    ASSERT_FALSE(maitre.empty());
    const std::string rappel = fenetre("Information");
    ASSERT_FALSE(rappel.empty());

    std::string arbre = arbre_accessible();
    ecrire_octets(fs::path(ARTEFACTS) / "arbre-accessible.txt", arbre);
    for (const char* attendu :
         {"|alert|Information|", "|label|Renouveler le passeport a expir", "|frame|Quorvane|",
          "|list|Tâches|3|", "|list item|Renouveler le passeport|0|",
          "|list item|Rendre les livres|0|", "|list item|Sans date|0|", "|text|Détail|0|read-only",
          "|text|Date de création|0|read-only", "|text|Date d'expiration|0|read-only",
          "|push button|Ajouter|", "|push button|Modifier|", "|push button|Supprimer|",
          "|push button|Enregistrer|"}) {
        EXPECT_NE(arbre.find(attendu), std::string::npos) << attendu << " not in\n" << arbre;
    }

    // The second memo chosen with the keyboard: the list says which.
    taper(rappel, "Return");
    std::this_thread::sleep_for(500ms);
    taper(maitre, "Down Down");
    std::this_thread::sleep_for(500ms);
    arbre = arbre_accessible();
    ecrire_octets(fs::path(ARTEFACTS) / "arbre-accessible-choix.txt", arbre);
    EXPECT_NE(arbre.find("|list item|Rendre les livres|0|focused,selected"), std::string::npos)
        << arbre;
    EXPECT_NE(arbre.find("|list item|Renouveler le passeport|0|showing"), std::string::npos)
        << arbre;
    EXPECT_EQ(arbre.find("|alert|"), std::string::npos) << arbre;
}

}  // namespace
}  // namespace qv::test
