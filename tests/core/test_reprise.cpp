// A save cut short inside its last rename (a pulled key) leaves the list
// missing, empty or cut, its new content whole under the complete name: the
// next load takes that content as the list and puts it in place. A leftover
// that may not be whole is never taken.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "copies_conflit.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "liste_fichier.h"
#include "verrouillage.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;
using test::liste_de;
using test::octets_table;

const std::string A = liste_de(3, 'a');
const std::string B = liste_de(5, 'b');

// "-": no file; "A", "B": whole lists; "A+": A and 37 bytes of a record cut
// short; "B-": B without its last 30 bytes; "0": empty.
std::string contenu(const std::string& code) {
    if (code == "A") return A;
    if (code == "B") return B;
    if (code == "A+") return A + B.substr(0, 37);
    if (code == "B-") return B.substr(0, B.size() - 30);
    return "";
}

void poser(const fs::path& chemin, const std::string& code) {
    if (code != "-") ecrire_octets(chemin, contenu(code));
}

std::string etat(const fs::path& chemin) {
    if (!fs::exists(chemin)) return "-";
    const std::string c = lire_octets(chemin);
    for (const char* code : {"A", "B", "A+", "B-", "0"}) {
        if (c == contenu(code)) return code;
    }
    return "?" + std::to_string(c.size());
}

// A file a save was writing when it was cut: never taken for a list.
fs::path temporaire(const fs::path& dir) {
#ifdef _WIN32
    return dir / "liste.dat.4242.0.tmp";
#else
    return dir / ".liste.dat.tmp";
#endif
}

TEST(Reprise, UnEnregistrementInterrompuEstAcheveAuChargement) {
    struct Cas {
        const char* nom;
        const char* liste;   // "liste.dat" before the load
        const char* fini;    // the leftover under the complete name
        const char* temp;    // a leftover temporary file
        const char* charge;  // what the table holds
        bool ouvert;
        bool reprise;
        const char* liste_apres;
        const char* fini_apres;
    };
    for (const Cas& c : {
             Cas{"liste absente", "-", "B", "-", "B", true, true, "B", "-"},
             Cas{"liste vide", "0", "B", "-", "B", true, true, "B", "-"},
             Cas{"liste coupee", "A+", "B", "-", "B", true, true, "B", "-"},
             Cas{"liste entiere a cote", "A", "B", "-", "A", true, false, "A", "B"},
             Cas{"reste coupe, liste absente", "-", "B-", "-", "0", false, false, "-", "B-"},
             Cas{"reste coupe, liste vide", "0", "B-", "-", "0", true, false, "0", "B-"},
             Cas{"reste coupe, liste coupee", "A+", "B-", "-", "A", true, false, "A+", "B-"},
             // An empty leftover never stands in for records.
             Cas{"reste vide, liste coupee", "A+", "0", "-", "A", true, false, "A+", "0"},
             Cas{"reste vide, liste absente", "-", "0", "-", "0", true, true, "0", "-"},
             // A temporary file may have been cut while it was written.
             Cas{"temporaire seul", "-", "-", "B", "0", false, false, "-", "-"},
             Cas{"deux restes", "-", "B", "B-", "B", true, true, "B", "-"},
             Cas{"rien", "-", "-", "-", "0", false, false, "-", "-"},
         }) {
        test::RepertoireTemp dir;
        const fs::path liste = dir / "liste.dat";
        const fs::path fini = test::chemin_complet(liste);
        poser(liste, c.liste);
        poser(fini, c.fini);
        poser(temporaire(dir.chemin()), c.temp);
        TableTaches table;
        bool reprise = false;
        bool ouvert = false;
        try {
            {
                const Chargement charge = charger_liste(liste, table);
                ouvert = charge.ouverte;
                reprise = charge.reprise;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.nom << ": " << e.what();
        }
        EXPECT_EQ(octets_table(table), contenu(c.charge)) << c.nom;
        EXPECT_EQ(ouvert, c.ouvert) << c.nom;
        EXPECT_EQ(reprise, c.reprise) << c.nom;
        EXPECT_EQ(etat(liste), c.liste_apres) << c.nom;
        EXPECT_EQ(etat(fini), c.fini_apres) << c.nom;
        EXPECT_EQ(etat(temporaire(dir.chemin())), c.temp) << c.nom;
        // The next save writes the table and leaves no complete leftover.
        EXPECT_TRUE(table.lue_en_entier()) << c.nom;
        table.ajouter("apres", 0, false, 45000);
        enregistrer_liste(liste, table);
        EXPECT_EQ(lire_octets(liste), octets_table(table)) << c.nom;
        EXPECT_FALSE(fs::exists(fini)) << c.nom;
    }
}

TEST(Reprise, UnFichierQuiAUnAutreNomAilleursNEstJamaisPris) {
    // A hard link to a file outside the folder under a conflict copy's name,
    // the leftover's or the old list's set aside: its records are that
    // file's, never merged nor taken for the list; it stays, named.
    struct Cas {
        const char* nom;
        const char* liste;
        fs::path lien;
    };
    const fs::path copie = "liste.sync-conflict-20240102-153045-ABCDEFG.dat";
    for (const Cas& c : {
             Cas{"copie de conflit", "A", copie},
             Cas{"reste a cote d'une liste coupee", "A+", plateforme::nom_complet("liste.dat")},
             Cas{"reste, liste absente", "-", plateforme::nom_complet("liste.dat")},
             Cas{"liste mise de cote, liste absente", "-", plateforme::nom_ecarte("liste.dat")},
         }) {
        test::RepertoireTemp dir;
        const fs::path liste = dir / "liste.dat";
        const std::string etranger = liste_de(4, 'z');
        fs::create_directory(dir / "ailleurs");
        ecrire_octets(dir / "ailleurs" / "etranger.dat", etranger);
        fs::create_hard_link(dir / "ailleurs" / "etranger.dat", dir.chemin() / c.lien);
        poser(liste, c.liste);
        const std::string attendu = contenu(c.liste).substr(0, contenu(c.liste).size() / 80 * 80);

        TableTaches t;
        const Chargement ch = charger_liste(liste, t);
        EXPECT_EQ(octets_table(t), attendu) << c.nom;
        EXPECT_FALSE(ch.reprise) << c.nom;
        const Reprise r = reprendre_copies(liste, attente_verrou, t.taches());
        EXPECT_EQ(r.de_copies + r.d_interruption, 0u) << c.nom;
        EXPECT_EQ(r.laissees, std::vector<fs::path>{dir.chemin() / c.lien}) << c.nom;
        EXPECT_EQ(etat(liste), c.liste) << c.nom;
        EXPECT_EQ(lire_octets(dir.chemin() / c.lien), etranger) << c.nom;

        t.ajouter("apres", 0, false, 45000);
        enregistrer_liste(liste, t);
        TableTaches relue;
        charger_liste(liste, relue);
        EXPECT_EQ(octets_table(relue), octets_table(t)) << c.nom;
        EXPECT_EQ(lire_octets(dir / "ailleurs" / "etranger.dat"), etranger) << c.nom;
    }
}

}  // namespace
}  // namespace qv
