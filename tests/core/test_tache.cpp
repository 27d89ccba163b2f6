/*
 * Checks the task record byte by byte, then the table that holds such records. Several tests
 * compare raw bytes from octets_de, so whatever lies behind the text or between fields counts as
 * much as the fields. The table tests drive ajouter, remplacer, supprimer and liberer; two of them
 * attach a Journal, which keeps its own row count and compares it with the table's after
 * insertions and removals.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fichiers_test.h"
#include "table_taches.h"

namespace qv {
namespace {

using test::octets_de;
using test::tache;

// Records every notification, and checks the table is in step afterwards.
struct Journal : ObservateurTable {
    // Must point at the observed table before the first change, since the callbacks dereference
    // it.
    const TableTaches* table = nullptr;
    int lignes = 0;
    std::vector<std::string> evenements;
    // Both p and d are included, hence d - p + 1: the first add arrives as 0..0 and counts one
    // row. The table must still have its old size at this point.
    void avant_insertion(int p, int d) override {
        evenements.push_back("+" + std::to_string(p) + ".." + std::to_string(d));
        EXPECT_EQ(p, table->nb_taches());
        lignes += d - p + 1;
    }
    void apres_insertion() override { EXPECT_EQ(lignes, table->nb_taches()); }
    void avant_suppression(int i) override {
        evenements.push_back("-" + std::to_string(i));
        --lignes;
    }
    void apres_suppression() override { EXPECT_EQ(lignes, table->nb_taches()); }
    void ligne_modifiee(int i) override { evenements.push_back("~" + std::to_string(i)); }
    void avant_remise_a_zero() override { evenements.push_back("0"); }
    // A reset gives no row numbers, so the count is taken from the table again.
    void apres_remise_a_zero() override { lignes = table->nb_taches(); }
};

TEST(TTache, LesOctetsDuDisqueSontCeuxDeLaMemoire) {
    TTache t = tache("abc", 36892.0, 1, 45361.0);
    const std::string o = octets_de(t);
    // The literal is split because "\x03abc" would be read as one long hexadecimal escape.
    EXPECT_EQ(o.substr(0, 4), std::string("\x03"
                                          "abc"));
    // The expiry date 36892.0 as a little-endian double. The length 8 is given because the string
    // starts with zero bytes.
    EXPECT_EQ(o.substr(64, 8), std::string("\x00\x00\x00\x00\x80\x03\xE2\x40", 8));
    EXPECT_EQ(o[72], '\x01');
}

TEST(TTache, LongueurAuDelaDe50LueComme50) {
    TTache t = tache("", 0, 0, 0, 'x');
    t.longueur = 200;
    EXPECT_EQ(t.texte(), std::string(50, 'x'));
}

TEST(TableTaches, AjouterCoupeA50OctetsEtPartDeZeros) {
    struct Cas {
        std::string texte;
        std::size_t garde;
    };
    for (const Cas& c : {Cas{"", 0}, Cas{"court", 5}, Cas{std::string(50, 'a'), 50},
                         Cas{std::string(51, 'b'), 50}, Cas{std::string(200, '\xE9'), 50}}) {
        TableTaches table;
        table.ajouter(c.texte, 36892.0, false, 45361.0);
        const TTache& t = table[0];
        EXPECT_EQ(t.texte(), c.texte.substr(0, c.garde));
        TTache attendu;
        // memset clears the padding too, so the byte comparison below also covers bytes that
        // belong to no field.
        std::memset(&attendu, 0, sizeof attendu);
        attendu.stocker_libelle(c.texte);
        attendu.date_creation = 45361.0;
        attendu.date_expiration = 36892.0;
        EXPECT_EQ(octets_de(t), octets_de(attendu)) << c.texte;
    }
}

TEST(TableTaches, RemplacerGardeCreationEtOctetsAuDelaDuTexte) {
    TableTaches table;
    table.ajouter("0123456789", 45000.0, true, 44000.0);
    table.remplacer(0, "abc", 46000.0, false);
    const std::string o = octets_de(table[0]);
    // Only the length byte and three characters change: "0123456789" becomes "abc" followed by the
    // old "3456789".
    EXPECT_EQ(o.substr(0, 11), std::string("\x03"
                                           "abc3456789"));
    EXPECT_EQ(table[0].date_creation, 44000.0);
    EXPECT_EQ(table[0].date_expiration, 46000.0);
    EXPECT_EQ(table[0].verifier_date, 0);
    table.remplacer(0, "x", 46000.0, true);
    EXPECT_EQ(table[0].verifier_date, 1);
}

TEST(TableTaches, SupprimerDescendLesEnregistrementsSuivants) {
    struct Cas {
        int supprime;
        std::string reste;
    };
    for (const Cas& c : {Cas{0, "bc"}, Cas{1, "ac"}, Cas{2, "ab"}}) {
        TableTaches table;
        Journal journal;
        journal.table = &table;
        table.observer(&journal);
        for (const char* t : {"a", "b", "c"}) table.ajouter(t, 0, false, 0);
        table.supprimer(c.supprime);
        std::string reste;
        for (const TTache& t : table.taches()) reste += t.texte();
        EXPECT_EQ(reste, c.reste);
        EXPECT_EQ(journal.evenements.back(), "-" + std::to_string(c.supprime));
        EXPECT_EQ(journal.lignes, 2);
    }
    TableTaches seule;
    seule.ajouter("x", 0, false, 0);
    seule.supprimer(0);
    EXPECT_EQ(seule.nb_taches(), 0);
    // The table is empty by now, so even index 0 is out of range.
    EXPECT_THROW(seule.supprimer(0), std::out_of_range);
    EXPECT_THROW(seule.remplacer(-1, "", 0, false), std::out_of_range);
}

TEST(TableTaches, ChaqueOperationPrevientLaListe) {
    TableTaches table;
    Journal journal;
    journal.table = &table;
    table.observer(&journal);
    table.ajouter("a", 0, false, 0);
    table.ajouter("b", 0, false, 0);
    table.remplacer(1, "c", 0, false);
    table.supprimer(0);
    table.liberer();
    // liberer reports a single reset, with no removal for the row still present.
    EXPECT_EQ(journal.evenements, (std::vector<std::string>{"+0..0", "+1..1", "~1", "-0", "0"}));
    EXPECT_EQ(table.nb_taches(), 0);
    EXPECT_EQ(table.octets_reserves(), 0u);
}

}  // namespace
}  // namespace qv
