// The corners where memos were lost: leftovers and copies that are not
// what their names say, a list delivered while a merge runs, a write in
// place that could not be undone, and failures said as what they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "appels_systeme.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "liste_fichier.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using plateforme::Appel;
using plateforme::injecter;
using plateforme::Sort;
using test::ecrire_octets;
using test::lire_octets;
using test::liste_de;
using test::octets_de;
using test::octets_table;

const char* const copie = "liste.sync-conflict-20240102-153045-ABCDEFG.dat";

TEST(Recoins, UnResteVideNeRemplaceJamaisDesEnregistrements) {
    // A torn list (a pulled key) beside an emptied leftover: the load, the
    // merge of copies, the follow and the save all keep the whole records.
    struct Cas {
        const char* nom;
        std::string liste;
        bool reprise;  // said to be a save completed
    };
    const std::string trois = liste_de(3, 'a');
    for (const Cas& c :
         {Cas{"coupee", trois + std::string(17, 'x'), false}, Cas{"vide", "", false}}) {
        test::RepertoireTemp dir;
        const fs::path liste = dir / "liste.dat";
        ecrire_octets(liste, c.liste);
        ecrire_octets(test::chemin_complet(liste), "");
        TableTaches t;
        const Chargement ch = charger_liste(liste, t);
        EXPECT_EQ(ch.reprise, c.reprise) << c.nom;
        const std::string attendu = c.liste.substr(0, c.liste.size() / 80 * 80);
        EXPECT_EQ(octets_table(t), attendu) << c.nom;
        EXPECT_NO_THROW(reprendre_copies(liste, attente_verrou)) << c.nom;
        EXPECT_EQ(suivre_liste(liste, t), Suivi::inchange) << c.nom;
        EXPECT_EQ(lire_octets(liste), c.liste) << c.nom;
        t.ajouter("nouveau", 0, false, 45000);
        enregistrer_liste(liste, t);
        EXPECT_EQ(lire_octets(liste).size(), attendu.size() + 80) << c.nom;
    }
}

TEST(Recoins, UnLienALaPlaceDUnResteOuDUneCopieNEstJamaisSuivi) {
    // Beside a missing, torn or whole list, a link under the leftover's
    // name or a copy's brings nothing in, and its target is never written
    // nor removed; a copy that is a link stays, named.
    for (const char* lien : {"reste", "copie"}) {
        for (const std::string& liste :
             {std::string("-"), liste_de(2, 'a') + "xy", liste_de(2, 'a')}) {
            test::RepertoireTemp dir;
            fs::create_directory(dir / "ailleurs");
            const std::string etranger = liste_de(4, 'z');
            ecrire_octets(dir / "ailleurs" / "etranger.dat", etranger);
            const fs::path chemin = dir / "liste.dat";
            if (liste != "-") ecrire_octets(chemin, liste);
            const fs::path nom =
                std::string(lien) == "reste" ? test::chemin_complet(chemin) : dir / copie;
            fs::create_symlink("ailleurs/etranger.dat", nom);
            const std::string cas = std::string(lien) + " " + std::to_string(liste.size());

            TableTaches t;
            charger_liste(chemin, t);
            EXPECT_EQ(t.nb_taches(), liste == "-" ? 0 : 2) << cas;
            const Reprise r = reprendre_copies(chemin, attente_verrou, t.taches());
            EXPECT_EQ(r.de_copies + r.d_interruption, 0u) << cas;
            // Without a list nothing is merged yet, nor named.
            const bool nommee = std::string(lien) == "copie" && liste != "-";
            EXPECT_EQ(r.laissees.size(), nommee ? 1u : 0u) << cas;
            t.ajouter("nouveau", 0, false, 45000);
            enregistrer_liste(chemin, t);
            TableTaches relue;
            charger_liste(chemin, relue);
            EXPECT_EQ(relue.nb_taches(), t.nb_taches()) << cas;
            EXPECT_EQ(lire_octets(dir / "ailleurs" / "etranger.dat"), etranger) << cas;
            if (std::string(lien) == "copie") {
                EXPECT_TRUE(fs::is_symlink(nom)) << cas;
            }
        }
    }
}

TEST(Recoins, UnTemporaireQuiAUnAutreNomNePrendPasLaPlaceDeLaListe) {
    // Something links the save's named temporary elsewhere just before it
    // takes the complete name: a list written through it would share its
    // bytes with that name. The save writes again; the list in place has no
    // other name.
    test::RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    ecrire_octets(liste, liste_de(2, 'a'));
    fs::create_directory(dir / "ailleurs");
    TableTaches t;
    charger_liste(liste, t);
    t.ajouter("nouveau", 0, false, 45000);
    plateforme::autoriser_temporaire_anonyme(false);
    bool lie = false;
    plateforme::observer_renommages([&](int, const char* de, const char*) {
        if (lie || !std::string_view(de).ends_with(".tmp")) return;
        lie = true;
        fs::create_hard_link(dir / de, dir / "ailleurs" / "lien.dat");
    });
    EXPECT_NO_THROW(enregistrer_liste(liste, t));
    plateforme::observer_renommages({});
    plateforme::autoriser_temporaire_anonyme(true);
    EXPECT_TRUE(lie);
    EXPECT_EQ(lire_octets(liste), octets_table(t));
    EXPECT_EQ(fs::hard_link_count(liste), 1u);
}

TEST(Recoins, UneCopieDemesureeResteACote) {
    // A 2,000,000,000-byte sparse file under a copy's name: left, named,
    // never read into the list.
    test::RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    ecrire_octets(liste, liste_de(3, 'a'));
    {
        const int fd = ::open((dir / copie).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 2'000'000'000), 0);
        ::close(fd);
    }
    const Reprise r = reprendre_copies(liste, attente_verrou);
    EXPECT_EQ(r.de_copies, 0u);
    ASSERT_EQ(r.laissees.size(), 1u);
    EXPECT_EQ(r.laissees[0].filename(), copie);
    EXPECT_EQ(lire_octets(liste), liste_de(3, 'a'));
    EXPECT_EQ(fs::file_size(dir / copie), 2'000'000'000u);
}

TEST(Recoins, LaBorneDesCopiesVautPourToutUnRegard) {
    // Copies each under the bound whose sum is over it: what one look takes
    // never grows the list by more than the bound, counted against the list
    // as read; the copies past it stay, each named once. Zero records are
    // what a sparse file holds, each a repeat the list does not hold.
    constexpr std::uint64_t borne = 10;
    struct Copie {
        std::string octets;
        std::size_t zeros = 0;  // else a sparse file of that many records
        bool prise = false;
    };
    struct Cas {
        const char* nom;
        std::vector<Copie> copies;
    };
    const std::string liste = liste_de(3, 'a');
    const std::string zero(sizeof(TTache), '\0');
    const auto zeros = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += zero;
        return s;
    };
    const std::vector<Cas> cas = {
        {"distinctes",
         {{liste + liste_de(4, 'b'), 0, true}, {liste_de(4, 'c'), 0, true}, {liste_de(4, 'd')}}},
        {"creuses", {{"", 10, true}, {"", 20}, {"", 30}}},
        // Within the size allowed, it brings more than the look has left;
        // a later copy that fits is still taken.
        {"au-dela en lisant", {{"", 6, true}, {"", 12}, {liste_de(2, 'e'), 0, true}}},
    };
    for (const Cas& c : cas) {
        test::RepertoireTemp dir;
        const fs::path chemin = dir / "liste.dat";
        ecrire_octets(chemin, liste);
        std::vector<std::string> noms;
        std::string attendu = liste;
        for (const Copie& k : c.copies) {
            noms.push_back("liste.sync-conflict-20240102-15304" + std::to_string(noms.size()) +
                           "-ABCDEFG.dat");
            const fs::path p = dir / noms.back();
            if (k.zeros > 0) {
                const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(k.zeros * sizeof(TTache))), 0);
                ::close(fd);
            } else {
                ecrire_octets(p, k.octets);
            }
            if (k.prise) {
                attendu += k.zeros > 0
                               ? zeros(k.zeros)
                               : k.octets.substr(k.octets.starts_with(liste) ? liste.size() : 0);
            }
        }
        const Reprise r = reprendre_copies(chemin, attente_verrou, {}, nullptr, borne);
        EXPECT_EQ(r.de_copies, (attendu.size() - liste.size()) / sizeof(TTache)) << c.nom;
        EXPECT_LE(r.de_copies, borne) << c.nom;
        const std::string ecrite = lire_octets(chemin);
        EXPECT_EQ(ecrite.size(), attendu.size()) << c.nom;
        EXPECT_TRUE(ecrite == attendu) << c.nom;
        std::vector<std::string> laissees;
        for (const fs::path& p : r.laissees) laissees.push_back(p.filename().string());
        std::vector<std::string> restees;
        for (std::size_t i = 0; i < c.copies.size(); ++i) {
            EXPECT_EQ(fs::exists(dir / noms[i]), !c.copies[i].prise) << c.nom << " " << i;
            if (!c.copies[i].prise) restees.push_back(noms[i]);
        }
        EXPECT_EQ(laissees, restees) << c.nom;
    }
}

TEST(Recoins, UneListeLivreePendantLaReprisedUneCopieEstGardee) {
    // A sync engine renames its new list over liste.dat after the merge
    // read the list and before it writes: the merge reads again, and the
    // other computer's memo stays.
    test::RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    const std::string a = octets_de(test::tache("a", 0, 0));
    const std::string b = octets_de(test::tache("b", 0, 0));
    const std::string livre = octets_de(test::tache("livre", 0, 0));
    ecrire_octets(liste, a);
    ecrire_octets(dir / copie, a + b);
    bool livree = false;
    injecter([&](Appel appel, int, std::size_t n) {
        // The merge's temporary is being made: the engine delivers now.
        if (appel == Appel::open && n == 1 && !livree) {
            livree = true;
            ecrire_octets(dir / ".syncthing.liste.dat.tmp", a + livre);
            fs::rename(dir / ".syncthing.liste.dat.tmp", liste);
        }
        return Sort{};
    });
    const Reprise r = reprendre_copies(liste, attente_verrou);
    injecter({});
    EXPECT_TRUE(livree);
    EXPECT_EQ(r.de_copies, 1u);
    EXPECT_EQ(lire_octets(liste), a + livre + b);
    EXPECT_FALSE(fs::exists(dir / copie));
}

TEST(Recoins, SansVerrousUneSauvegardeArriveeDitQuElleEstFaite) {
    // No locks: another save renames the complete name, which holds this
    // save's list, into place just before this one does. Its list is in
    // place: success, not "Erreur E/S 2".
    test::RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    const fs::path fini = test::chemin_complet(liste);
    ecrire_octets(liste, liste_de(2, 'a'));
    TableTaches t;
    charger_liste(liste, t);
    t.ajouter("le mien", 0, false, 45000);
    const std::string mien = octets_table(t);
    bool pris = false;
    injecter([&](Appel appel, int, std::size_t) {
        Sort s;
        if (appel == Appel::flock) s.erreur = ENOLCK;
        if (appel == Appel::renameat && !pris && fs::exists(fini) && lire_octets(fini) == mien) {
            pris = true;
            fs::rename(fini, liste);
        }
        return s;
    });
    EXPECT_NO_THROW(enregistrer_liste(liste, t));
    injecter({});
    EXPECT_TRUE(pris);
    EXPECT_EQ(lire_octets(liste), mien);
}

TEST(Recoins, UneEcritureEnPlaceAbimeeNEfacePasLaSauvegardeDUneAutreCopie) {
    // The folder refuses new files; a write in place fails and its old
    // bytes cannot go back. Another copy then saves its memo over the
    // damage; this copy's next save keeps it.
    test::RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    ecrire_octets(liste, liste_de(4, 'a'));
    TableTaches ici;
    charger_liste(liste, ici);
    ici.supprimer(0);
    ici.ajouter("ici", 0, false, 45000);
    int ecritures = 0;
    bool abimer = true;
    injecter([&](Appel appel, int fd, std::size_t n) {
        Sort s;
        if ((appel == Appel::open && n == 1) || (appel == Appel::faccessat && fd >= 0)) {
            s.erreur = EACCES;  // no new file in this folder
        }
        if (appel == Appel::write && abimer && ++ecritures >= 2) s.erreur = EIO;
        if (appel == Appel::write && abimer && ecritures == 1) s.limite = 100;
        return s;
    });
    EXPECT_THROW(enregistrer_liste(liste, ici), ErreurES);
    abimer = false;
    const std::string abime = lire_octets(liste);
    EXPECT_NE(abime, liste_de(4, 'a'));
    TableTaches autre;
    charger_liste(liste, autre);
    autre.ajouter("autre", 0, false, 45000);
    enregistrer_liste(liste, autre);
    enregistrer_liste(liste, ici);
    injecter({});
    TableTaches relue;
    charger_liste(liste, relue);
    int vus = 0;
    for (const TTache& m : relue.taches()) vus += m.texte() == "autre" || m.texte() == "ici";
    EXPECT_EQ(vus, 2);
}

}  // namespace
}  // namespace qv
