// The memo book's session without a window: its work runs on its own
// thread, its results come back through the owner's queue, each event is
// said once, and a look costs no read of the list when nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "erreur_es.h"
#include "fichiers_test.h"
#include "file_proprietaire.h"
#include "session.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "appels_systeme.h"
#endif

namespace qv::test {
namespace {

namespace fs = std::filesystem;

using G = Evenement::Genre;

std::vector<G> genres(const Evenements& e) {
    std::vector<G> g;
    for (const auto& x : e) g.push_back(x.genre);
    return g;
}

const std::string conflit = "liste.sync-conflict-20261215-222816-42MXZSK.dat";

struct Session : ::testing::Test {
    RepertoireTemp dir;
    FileDuProprietaire proprietaire;
    SessionListe session{dir / "liste.dat", proprietaire.poster()};
    const TTache a = tache("a", 36892, 0);
    const TTache b = tache("b", 36892, 0);
    const TTache c = tache("c", 36892, 0);

    SessionListe::Ouverture ouvrir() {
        SessionListe::Ouverture o;
        session.ouvrir([&](SessionListe::Ouverture& fin) { o = fin; });
        attendre();
        return o;
    }
    SessionListe::FinEnregistrement enregistrer() {
        SessionListe::FinEnregistrement f;
        session.enregistrer([&](SessionListe::FinEnregistrement& fin) { f = fin; });
        attendre();
        return f;
    }
    SessionListe::FinRegard regarder(bool forcer = false) {
        SessionListe::FinRegard r;
        session.regarder(forcer, [&](SessionListe::FinRegard& fin) { r = fin; });
        attendre();
        return r;
    }
    void attendre() { EXPECT_TRUE(proprietaire.attendre(session)) << "nothing came back"; }
    void changer(const std::function<void(TableTaches&)>& changement) {
        session.changer(changement);
        attendre();
    }
};

TEST_F(Session, OuvertureAvecCopiesEtRestesDitsDansLOrdre) {
    // A save cut short (the list torn, its whole leftover beside it), a
    // conflict copy bringing one memo, and one that is a folder.
    ecrire_octets(dir / "liste.dat", octets_de(a) + "abc");
    ecrire_octets(chemin_complet(dir / "liste.dat"), octets_de(a) + octets_de(b));
    ecrire_octets(dir / conflit, octets_de(a) + octets_de(c));
    const std::string dossier = "liste.sync-conflict-20261216-101010-ABCDEFG.dat";
    fs::create_directory(dir / dossier);

    const SessionListe::Ouverture o = ouvrir();
    EXPECT_TRUE(o.chargee);
    EXPECT_TRUE(o.lue);
    EXPECT_TRUE(o.annonces);  // a local folder: no look at it now and then
    EXPECT_EQ(genres(o.evenements),
              (std::vector<G>{G::interruption_terminee, G::de_copies, G::copie_laissee}));
    EXPECT_EQ(o.evenements[1].nombre, 1u);
    EXPECT_EQ(o.evenements[2].copie.filename(), dossier);
    EXPECT_EQ(octets_table(session.table()), octets_de(a) + octets_de(b) + octets_de(c));
    EXPECT_EQ(lire_octets(dir / "liste.dat"), octets_table(session.table()));
    EXPECT_FALSE(fs::exists(dir / conflit));

    // The copy left is named once, however often the folder is looked at.
    EXPECT_TRUE(regarder(true).evenements.empty());
    ecrire_octets(dir / "autre.txt", "x");
    EXPECT_TRUE(regarder().evenements.empty());
}

TEST_F(Session, EnregistrementAvecEtSansLaCopieDUneAutre) {
    ecrire_octets(dir / "liste.dat", octets_de(a));
    ouvrir();
    changer([](TableTaches& t) { t.ajouter("ici", 36892, false, 45000); });
    EXPECT_TRUE(session.table().modifiee());
    SessionListe::FinEnregistrement f = enregistrer();
    EXPECT_FALSE(session.table().modifiee());
    EXPECT_TRUE(f.reussi);
    EXPECT_FALSE(f.fusion);
    EXPECT_FALSE(f.erreur);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), octets_table(session.table()));

    // Another copy adds b; this one removes a: both kept, the table takes it.
    livrer_liste(dir / "liste.dat", lire_octets(dir / "liste.dat") + octets_de(b));
    changer([](TableTaches& t) { t.supprimer(0); });
    // The table takes in the merged list as its observer is told.
    struct Remise : test::ObservateurMuet {
        const TableTaches& t;
        explicit Remise(const TableTaches& table) : t(table) {}
        std::vector<int> tailles;  // before, after
        void avant_remise_a_zero() override { tailles.push_back(t.nb_taches()); }
        void apres_remise_a_zero() override { tailles.push_back(t.nb_taches()); }
    } remise(session.table());
    session.observer(&remise);
    f = enregistrer();
    session.observer(nullptr);
    EXPECT_EQ(remise.tailles, (std::vector<int>{1, 2}));
    EXPECT_TRUE(f.fusion);
    EXPECT_FALSE(session.table().modifiee());
    ASSERT_EQ(session.table().nb_taches(), 2);
    EXPECT_EQ(session.table()[0].texte(), "ici");
    EXPECT_EQ(session.table()[1].texte(), "b");
    EXPECT_EQ(lire_octets(dir / "liste.dat"), octets_table(session.table()));
}

TEST(SessionEchec, UnEnregistrementQuiEchoueRendSonErreurEtGardeLesModifications) {
    RepertoireTemp dir;
    FileDuProprietaire proprietaire;
    SessionListe session(dir / "absent" / "liste.dat", proprietaire.poster());
    session.changer([](TableTaches& t) { t.ajouter("ici", 36892, false, 45000); });
    SessionListe::FinEnregistrement f;
    session.enregistrer([&](SessionListe::FinEnregistrement& fin) { f = fin; });
    ASSERT_TRUE(proprietaire.attendre(session));
    EXPECT_FALSE(f.reussi);
    ASSERT_TRUE(f.erreur);
    EXPECT_THROW(std::rethrow_exception(f.erreur), ErreurES);
    EXPECT_TRUE(session.table().modifiee());
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST_F(Session, UnRegardSuitLeFichierSansChangementsNonEnregistres) {
    ecrire_octets(dir / "liste.dat", octets_de(a));
    ouvrir();
    livrer_liste(dir / "liste.dat", octets_de(a) + octets_de(b));
    // With unsaved changes the table keeps its list.
    changer([](TableTaches& t) { t.remplacer(0, "A", 36892, false); });
    EXPECT_FALSE(regarder().change);
    EXPECT_EQ(octets_table(session.table()).size(), sizeof(TTache));
    EXPECT_TRUE(session.table().modifiee());
    // Saved, merged with the other's b: the table holds the file.
    enregistrer();
    EXPECT_FALSE(session.table().modifiee());
    EXPECT_EQ(session.table().nb_taches(), 2);
    livrer_liste(dir / "liste.dat", octets_de(a) + octets_de(b));
    EXPECT_TRUE(regarder(true).change);
    EXPECT_EQ(octets_table(session.table()), octets_de(a) + octets_de(b));
    EXPECT_FALSE(session.table().modifiee());
    // Another follow reuses the memory of the table it replaced.
    livrer_liste(dir / "liste.dat", octets_de(c));
    EXPECT_TRUE(regarder().change);
    EXPECT_EQ(octets_table(session.table()), octets_de(c));
    EXPECT_FALSE(regarder(true).change);
}

// Work queued behind work: a look asked while a save runs comes after it,
// and a change of the table waits until both are over.
TEST_F(Session, UnRegardPendantUnEnregistrementEtLaTableQuiAttend) {
    ecrire_octets(dir / "liste.dat", liste_de(20000, 'x'));
    ouvrir();
    changer([](TableTaches& t) { t.ajouter("ici", 36892, false, 45000); });
    std::vector<std::string> ordre;
    session.enregistrer([&](SessionListe::FinEnregistrement& f) {
        EXPECT_TRUE(f.reussi);
        ordre.push_back("enregistre");
    });
    session.regarder(true, [&](SessionListe::FinRegard& r) {
        EXPECT_FALSE(r.change);  // the file holds what was saved
        ordre.push_back("regarde");
    });
    EXPECT_TRUE(session.occupee());
    session.quand_libre([&] {
        EXPECT_FALSE(session.occupee());
        ordre.push_back("libre");
    });
    session.changer([&](TableTaches& t) {
        EXPECT_FALSE(session.occupee());
        ordre.push_back("change");
        t.ajouter("apres", 36892, false, 45000);
    });
    EXPECT_TRUE(ordre.empty());  // nothing runs on the caller's stack
    attendre();
    EXPECT_EQ(ordre, (std::vector<std::string>{"enregistre", "regarde", "libre", "change"}));
    EXPECT_EQ(session.table().nb_taches(), 20002);
    EXPECT_EQ(fs::file_size(dir / "liste.dat"), 20001u * sizeof(TTache));
}

// The owner, while the worker saves a long list, does all it may: reads
// the table and the path, asks for changes, which wait. Run under
// ThreadSanitizer (scripts/tsan.sh), where a write of what the worker
// reads would be reported.
TEST_F(Session, PendantUnEnregistrementLeProprietaireLitEtSesChangementsAttendent) {
    ecrire_octets(dir / "liste.dat", liste_de(50000, 'x'));
    ouvrir();
    changer([](TableTaches& t) { t.supprimer(0); });
    session.enregistrer([](SessionListe::FinEnregistrement& f) { EXPECT_TRUE(f.reussi); });
    int changements = 0;
    for (int i = 0; i < 3; ++i) {
        session.changer([&changements](TableTaches& t) {
            t.ajouter("pendant", 36892, false, 45000);
            ++changements;
        });
    }
    std::size_t lus = 0;
    while (session.occupee()) {
        for (const TTache& t : session.table().taches()) lus += t.texte().size();
        lus += session.chemin().string().size();
        EXPECT_EQ(changements, 0);
        proprietaire.executer_un(std::chrono::milliseconds(1));
    }
    EXPECT_GT(lus, 0u);
    EXPECT_EQ(changements, 3);
    EXPECT_EQ(session.table().nb_taches(), 50002);
    EXPECT_TRUE(session.table().modifiee());
    EXPECT_EQ(fs::file_size(dir / "liste.dat"), 49999u * sizeof(TTache));
}

#ifndef _WIN32
// Through the system-call seam: the reads of the list are counted.
struct Lectures {
    std::atomic<int> n{0};
    Lectures() {
        plateforme::injecter([this](plateforme::Appel appel, int, std::size_t) {
            if (appel == plateforme::Appel::read) ++n;
            return plateforme::Sort{};
        });
    }
    ~Lectures() { plateforme::injecter({}); }
};

TEST_F(Session, LaConnaissanceDuFichierEvitantDeLeRelire) {
    ecrire_octets(dir / "liste.dat", liste_de(1000, 'x'));
    ouvrir();
    {
        Lectures l;
        regarder();
        EXPECT_EQ(l.n, 0) << "a look with nothing changed";
    }
    // Another file in the folder: its names are looked at, not the list.
    ecrire_octets(dir / "notes.txt", "x");
    {
        Lectures l;
        regarder();
        EXPECT_EQ(l.n, 0) << "an unrelated file";
    }
    changer([](TableTaches& t) { t.ajouter("ici", 36892, false, 45000); });
    enregistrer();
    {
        Lectures l;
        const SessionListe::FinRegard r = regarder();
        EXPECT_FALSE(r.change);
        EXPECT_EQ(l.n, 0) << "after its own save";
    }
    // Another copy's save is read.
    livrer_liste(dir / "liste.dat", octets_table(session.table()) + octets_de(b));
    {
        Lectures l;
        EXPECT_TRUE(regarder().change);
        EXPECT_GT(l.n, 0);
    }
}

// The passes over the list's bytes (reads from its start), through the
// seam; the new list's link into place fails meanwhile.
struct PassesSurLaListe {
    std::atomic<int> n{0};
    PassesSurLaListe() {
        plateforme::injecter([this](plateforme::Appel appel, int fd, std::size_t) {
            plateforme::Sort s;
            if (appel == plateforme::Appel::renameat || appel == plateforme::Appel::linkat) {
                s.erreur = EIO;
            }
            if (appel == plateforme::Appel::read && ::lseek(fd, 0, SEEK_CUR) == 0 &&
                fs::path(chemin_de(fd)).filename() == "liste.dat") {
                ++n;
            }
            return s;
        });
    }
    ~PassesSurLaListe() { plateforme::injecter({}); }
    static std::string chemin_de(int fd) {
        char lien[4096];
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t t = ::readlink(proc.c_str(), lien, sizeof lien);
        return t > 0 ? std::string(lien, static_cast<std::size_t>(t)) : std::string();
    }
};

// A copy that cannot be merged (the merged list cannot be put in place):
// the look is to be done again, but the list it followed is known, and
// the next look reads it only for the merge.
TEST_F(Session, UnRegardInacheveNeRelitPasLaListeDejaSuivie) {
    ecrire_octets(dir / "liste.dat", liste_de(1000, 'x'));
    ouvrir();
    livrer_liste(dir / "liste.dat", liste_de(1000, 'x') + octets_de(b));
    ecrire_octets(dir / conflit, octets_de(c));
    PassesSurLaListe passes;
    const SessionListe::FinRegard r = regarder();
    EXPECT_TRUE(r.a_revoir);
    EXPECT_TRUE(r.change);
    EXPECT_EQ(genres(r.evenements), std::vector<G>{G::erreur});
    // The merge first looks whether the file holds the table's list (its
    // digest), then reads the other copy's list; the follow reads it again
    // as the merge could not hand it back.
    EXPECT_EQ(passes.n, 3) << "the merge's two, then the follow's";
    for (int fois = 0; fois < 2; ++fois) {
        passes.n = 0;
        EXPECT_TRUE(regarder().a_revoir);
        EXPECT_EQ(passes.n, 1) << "the merge's digest only, look " << fois;
    }
    EXPECT_EQ(session.table().nb_taches(), 1001);
    EXPECT_TRUE(fs::exists(dir / conflit));
}

// Through the same seam: the whole passes over files of at least `taille`
// bytes, each open counted once it closes.
class PassagesEntiers {
  public:
    explicit PassagesEntiers(std::uintmax_t taille) : taille_(taille) {
        plateforme::injecter([this](plateforme::Appel appel, int fd, std::size_t octets) {
            const std::lock_guard<std::mutex> l(m_);
            if (appel == plateforme::Appel::read) {
                auto [i, neuf] = demandes_.try_emplace(fd, Demandes{});
                struct stat st {};
                if (neuf && ::fstat(fd, &st) == 0) {
                    i->second.taille = static_cast<std::uintmax_t>(st.st_size);
                }
                i->second.octets += octets;
            } else if (appel == plateforme::Appel::close) {
                const auto i = demandes_.find(fd);
                if (i != demandes_.end()) {
                    if (i->second.taille >= taille_ && i->second.octets >= i->second.taille) ++n_;
                    demandes_.erase(i);
                }
            }
            return plateforme::Sort{};
        });
    }
    ~PassagesEntiers() { plateforme::injecter({}); }
    int nombre() {
        const std::lock_guard<std::mutex> l(m_);
        return n_;
    }

  private:
    struct Demandes {
        std::uintmax_t taille = 0;
        std::uintmax_t octets = 0;
    };
    const std::uintmax_t taille_;
    std::mutex m_;
    std::map<int, Demandes> demandes_;
    int n_ = 0;
};

TEST_F(Session, UneCopieInconnueAttendLHistoriquePuisEstReunie) {
    // A saved list the history knows; a conflict copy of a list it does
    // not: the copy waits, looked at again, until the wait is over. The
    // looks again are the watch's own, with nothing new in the folder.
    auto maintenant = std::chrono::steady_clock::now();
    session.installer_horloge([&] { return maintenant; });
    ouvrir();
    changer([](TableTaches& t) { t.ajouter("ici", 36892, false, 45000); });
    ASSERT_TRUE(enregistrer().reussi);
    ecrire_octets(dir / conflit, octets_de(b));
    SessionListe::FinRegard r = regarder();
    EXPECT_TRUE(r.a_revoir);
    EXPECT_TRUE(r.evenements.empty());
    EXPECT_TRUE(fs::exists(dir / conflit));
    maintenant += SessionListe::attente_historique - std::chrono::seconds(1);
    EXPECT_TRUE(regarder().a_revoir);
    EXPECT_TRUE(fs::exists(dir / conflit));
    maintenant += std::chrono::seconds(2);
    r = regarder();
    ASSERT_EQ(genres(r.evenements), std::vector<G>{G::de_copies});
    EXPECT_TRUE(r.evenements[0].reunion);
    EXPECT_FALSE(fs::exists(dir / conflit));
    EXPECT_EQ(session.table().nb_taches(), 2);
}

TEST_F(Session, UneListeRemiseEnPlaceEstGardeeEtDiteUneFois) {
    // Three saves: a b, a b c, b c. The first list put back over the
    // last: followed, said once, and the next save keeps it over the last.
    ouvrir();
    changer([](TableTaches& t) {
        t.ajouter("a", 36892, false, 45000);
        t.ajouter("b", 36892, false, 45000);
    });
    ASSERT_TRUE(enregistrer().reussi);
    const std::string sauvegarde = lire_octets(dir / "liste.dat");
    changer([](TableTaches& t) { t.ajouter("c", 36892, false, 45000); });
    ASSERT_TRUE(enregistrer().reussi);
    changer([](TableTaches& t) { t.supprimer(0); });
    ASSERT_TRUE(enregistrer().reussi);
    livrer_liste(dir / "liste.dat", sauvegarde);
    SessionListe::FinRegard r = regarder();
    ASSERT_EQ(genres(r.evenements), std::vector<G>{G::restauration});
    EXPECT_EQ(r.evenements[0].nombre, 1u);  // a
    EXPECT_EQ(r.evenements[0].partis, 1u);  // c
    EXPECT_EQ(octets_table(session.table()), sauvegarde);
    EXPECT_TRUE(regarder(true).evenements.empty());
    // The next save descends from the last list too: that list, met as a
    // conflict copy, brings nothing back.
    changer([](TableTaches& t) { t.ajouter("d", 36892, false, 45000); });
    ASSERT_TRUE(enregistrer().reussi);
    const std::string gardee = lire_octets(dir / "liste.dat");
    TableTaches derniere;
    derniere.ajouter("b", 36892, false, 45000);
    derniere.ajouter("c", 36892, false, 45000);
    ecrire_octets(dir / conflit, octets_table(derniere));
    r = regarder();
    EXPECT_TRUE(r.evenements.empty());
    EXPECT_EQ(lire_octets(dir / "liste.dat"), gardee);
    EXPECT_FALSE(fs::exists(dir / conflit));
}

TEST_F(Session, UneListePerimeeNEstPasSuivie) {
    // a b saved, then a b c; meanwhile another computer saved a b x from
    // a b, and its history came. With two newest versions, a b put back is
    // stale: the table keeps a b c and writes it back.
    ouvrir();
    changer([](TableTaches& t) {
        t.ajouter("a", 36892, false, 45000);
        t.ajouter("b", 36892, false, 45000);
    });
    ASSERT_TRUE(enregistrer().reussi);
    const std::string ancienne = lire_octets(dir / "liste.dat");
    RepertoireTemp ailleurs;
    for (const char* f : {"liste.dat", "liste.jnl"}) fs::copy(dir / f, ailleurs / f);
    TableTaches autre;
    ASSERT_TRUE(charger_liste(ailleurs / "liste.dat", autre));
    autre.ajouter("x", 36892, false, 45000);
    enregistrer_liste(ailleurs / "liste.dat", autre);
    changer([](TableTaches& t) { t.ajouter("c", 36892, false, 45000); });
    ASSERT_TRUE(enregistrer().reussi);
    const std::string gardee = lire_octets(dir / "liste.dat");
    fs::copy(ailleurs / "liste.jnl", dir / "liste.sync-conflict-20270103-120000-ABCDEFG.jnl");
    ASSERT_TRUE(regarder().evenements.empty());
    livrer_liste(dir / "liste.dat", ancienne);
    const SessionListe::FinRegard r = regarder();
    EXPECT_TRUE(r.evenements.empty());
    EXPECT_FALSE(r.change);
    EXPECT_EQ(octets_table(session.table()), gardee);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), gardee);
    EXPECT_TRUE(regarder().evenements.empty());
}

TEST_F(Session, LaListeVideDUnAutreNEstPasSuivie) {
    // "a" saved over no list; then the engine puts another computer's
    // empty list in its place, a list that never held "a" (every list's
    // first, older than the table's): not followed away, the table's list
    // is written back over it.
    ouvrir();
    changer([](TableTaches& t) { t.ajouter("a", 36892, false, 45000); });
    ASSERT_TRUE(enregistrer().reussi);
    const std::string gardee = lire_octets(dir / "liste.dat");
    livrer_liste(dir / "liste.dat", "");
    const SessionListe::FinRegard r = regarder();
    EXPECT_FALSE(r.change);
    EXPECT_EQ(octets_table(session.table()), gardee);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), gardee);
}

TEST(SessionCopie, LaFusionRendueEstSuivieSansRelireLaListe) {
    // A conflict copy holding the list and one memo more. At the start: the
    // load, then the merge's read of the list, of the copy, and the read
    // back of what it wrote. When it arrives later, where the file holds
    // the table's list: that list's digest, the copy, the read back; where
    // another copy saved too, the list is then read whole as well. The
    // table takes the merge as read back, and the file event of the
    // merge's own write reads nothing.
    struct Cas {
        const char* nom;
        bool au_debut;
        bool autre;  // another copy saved before the copy came
        int passages;
    };
    const std::string liste = liste_de(20000, 'x');
    const std::string memo = octets_de(tache("de la copie", 36892, 0));
    const std::string autre = octets_de(tache("de l'autre", 36892, 0));
    for (const Cas& c : {Cas{"start", true, false, 4}, Cas{"arrival", false, false, 3},
                         Cas{"arrival after another's save", false, true, 4}}) {
        RepertoireTemp dir;
        FileDuProprietaire proprietaire;
        SessionListe session(dir / "liste.dat", proprietaire.poster());
        ecrire_octets(dir / "liste.dat", liste);
        if (c.au_debut) ecrire_octets(dir / conflit, liste + memo);
        std::optional<PassagesEntiers> passages;
        passages.emplace(liste.size());
        session.ouvrir([](SessionListe::Ouverture&) {});
        proprietaire.attendre(session);
        if (!c.au_debut) {
            EXPECT_EQ(passages->nombre(), 1) << c.nom;
            if (c.autre) livrer_liste(dir / "liste.dat", liste + autre);
            passages.emplace(liste.size());
            ecrire_octets(dir / conflit, liste + memo);
        }
        for (int regard = 0; regard < 2; ++regard) {
            session.regarder(false, [](SessionListe::FinRegard&) {});
            proprietaire.attendre(session);
        }
        EXPECT_EQ(passages->nombre(), c.passages) << c.nom;
        passages.reset();
        const std::string attendu = liste + (c.autre ? autre : "") + memo;
        EXPECT_FALSE(fs::exists(dir / conflit)) << c.nom;
        EXPECT_TRUE(octets_table(session.table()) == attendu) << c.nom;
        EXPECT_TRUE(lire_octets(dir / "liste.dat") == attendu) << c.nom;
    }
}

TEST_F(Session, UneErreurDeRegardDiteUneFoisJusquAUnRegardReussi) {
    ecrire_octets(dir / "liste.dat", octets_de(a));
    ouvrir();
    ecrire_octets(dir / conflit, octets_de(b));
    const auto echec = [&] {
        plateforme::injecter([](plateforme::Appel appel, int, std::size_t) {
            plateforme::Sort s;
            if (appel == plateforme::Appel::open) s.erreur = EIO;
            return s;
        });
        SessionListe::FinRegard r = regarder(true);
        plateforme::injecter({});
        EXPECT_TRUE(r.a_revoir);
        return genres(r.evenements);
    };
    EXPECT_EQ(echec(), std::vector<G>{G::erreur});
    EXPECT_EQ(echec(), std::vector<G>{});
    // Once a look goes through, the same error is news again.
    fs::rename(dir / conflit, dir / "de_cote");
    EXPECT_TRUE(regarder(true).evenements.empty());
    fs::rename(dir / "de_cote", dir / conflit);
    EXPECT_EQ(echec(), std::vector<G>{G::erreur});
    const SessionListe::FinRegard r = regarder(true);
    EXPECT_EQ(genres(r.evenements), std::vector<G>{G::de_copies});
    EXPECT_EQ(octets_table(session.table()), octets_de(a) + octets_de(b));
}
#endif

#ifndef NDEBUG
// Built with asserts (the ThreadSanitizer job's build): a change asked
// from another thread than the owner's stops the program at once.
TEST(SessionRegles, UnChangementDemandeDUnAutreFilArreteLeProgramme) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RepertoireTemp dir;
    FileDuProprietaire proprietaire;
    SessionListe s(dir / "liste.dat", proprietaire.poster());
    EXPECT_DEATH(std::thread([&] { s.changer([](TableTaches&) {}); }).join(),
                 "chez_le_proprietaire");
}
#endif

// The session goes only once a save under way has ended.
TEST(SessionFin, UnEnregistrementEnCoursVaASonTerme) {
    RepertoireTemp dir;
    std::atomic<int> postes{0};
    {
        SessionListe s(dir / "liste.dat", [&](std::function<void()>) { ++postes; });
        s.changer([](TableTaches& t) { t.ajouter("ici", 36892, false, 45000); });
        s.enregistrer([](SessionListe::FinEnregistrement&) {});
    }
    EXPECT_EQ(postes, 1);
    EXPECT_EQ(lire_octets(dir / "liste.dat").size(), sizeof(TTache));
}

}  // namespace
}  // namespace qv::test
