// The memo book's session without a window: its work runs on its own
// thread, its results come back through the owner's queue, each event is
// said once, and a look costs no read of the list when nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "erreur_es.h"
#include "fichiers_test.h"
#include "session.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "appels_systeme.h"
#endif

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The owner's thread: what the session posts waits here until run.
class FileDuProprietaire {
  public:
    SessionListe::Poster poster() {
        return [this](std::function<void()> f) {
            {
                const std::lock_guard<std::mutex> l(m_);
                file_.push_back(std::move(f));
            }
            cv_.notify_one();
        };
    }
    // Runs what comes until the session has nothing under way.
    void attendre(SessionListe& s) {
        while (s.occupee()) {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> l(m_);
                ASSERT_TRUE(cv_.wait_for(l, std::chrono::seconds(20), [&] {
                    return !file_.empty();
                })) << "nothing came back from the session";
                f = std::move(file_.front());
                file_.pop_front();
            }
            f();
        }
    }
    std::thread::id fil() const { return std::this_thread::get_id(); }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> file_;
};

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
        proprietaire.attendre(session);
        return o;
    }
    SessionListe::FinEnregistrement enregistrer() {
        SessionListe::FinEnregistrement f;
        session.enregistrer({}, [&](SessionListe::FinEnregistrement& fin) { f = fin; });
        proprietaire.attendre(session);
        return f;
    }
    SessionListe::FinRegard regarder(bool suivre = true, bool forcer = false) {
        SessionListe::FinRegard r;
        session.regarder(suivre, forcer, {}, [&](SessionListe::FinRegard& fin) { r = fin; });
        proprietaire.attendre(session);
        return r;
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
    EXPECT_TRUE(regarder(true, true).evenements.empty());
    ecrire_octets(dir / "autre.txt", "x");
    EXPECT_TRUE(regarder().evenements.empty());
}

TEST_F(Session, EnregistrementAvecEtSansLaCopieDUneAutre) {
    ecrire_octets(dir / "liste.dat", octets_de(a));
    ouvrir();
    session.table().ajouter("ici", 36892, false, 45000);
    SessionListe::FinEnregistrement f = enregistrer();
    EXPECT_TRUE(f.reussi);
    EXPECT_FALSE(f.fusion);
    EXPECT_FALSE(f.erreur);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), octets_table(session.table()));

    // Another copy adds b; this one removes a: both kept, the table takes it.
    remplacer_liste(dir / "liste.dat", lire_octets(dir / "liste.dat") + octets_de(b));
    session.table().supprimer(0);
    bool autour = false;
    session.enregistrer(
        [&](const std::function<void()>& prendre) {
            autour = true;
            EXPECT_EQ(session.table().nb_taches(), 1);  // not yet taken in
            prendre();
        },
        [&](SessionListe::FinEnregistrement& fin) { f = fin; });
    proprietaire.attendre(session);
    EXPECT_TRUE(autour);
    EXPECT_TRUE(f.fusion);
    ASSERT_EQ(session.table().nb_taches(), 2);
    EXPECT_EQ(session.table()[0].texte(), "ici");
    EXPECT_EQ(session.table()[1].texte(), "b");
    EXPECT_EQ(lire_octets(dir / "liste.dat"), octets_table(session.table()));

    // A save that fails hands its error back and leaves the file.
    session.changer_chemin(dir / "absent" / "liste.dat");
    f = enregistrer();
    EXPECT_FALSE(f.reussi);
    ASSERT_TRUE(f.erreur);
    EXPECT_THROW(std::rethrow_exception(f.erreur), ErreurES);
}

TEST_F(Session, UnRegardSuitLeFichierSansChangementsNonEnregistres) {
    ecrire_octets(dir / "liste.dat", octets_de(a));
    ouvrir();
    remplacer_liste(dir / "liste.dat", octets_de(a) + octets_de(b));
    // With unsaved changes the table keeps its list.
    EXPECT_FALSE(regarder(false).change);
    EXPECT_EQ(session.table().nb_taches(), 1);
    EXPECT_TRUE(regarder(true, true).change);
    EXPECT_EQ(octets_table(session.table()), octets_de(a) + octets_de(b));
    // Another follow reuses the memory of the table it replaced.
    remplacer_liste(dir / "liste.dat", octets_de(c));
    EXPECT_TRUE(regarder().change);
    EXPECT_EQ(octets_table(session.table()), octets_de(c));
    EXPECT_FALSE(regarder(true, true).change);
}

// Work queued behind work: a look asked while a save runs comes after it,
// and a change of the table waits until both are over.
TEST_F(Session, UnRegardPendantUnEnregistrementEtLaTableQuiAttend) {
    ecrire_octets(dir / "liste.dat", liste_de(20000, 'x'));
    ouvrir();
    session.table().ajouter("ici", 36892, false, 45000);
    std::vector<std::string> ordre;
    session.enregistrer({}, [&](SessionListe::FinEnregistrement& f) {
        EXPECT_TRUE(f.reussi);
        ordre.push_back("enregistre");
    });
    session.regarder(true, true, {}, [&](SessionListe::FinRegard& r) {
        EXPECT_FALSE(r.change);  // the file holds what was saved
        ordre.push_back("regarde");
    });
    EXPECT_TRUE(session.occupee());
    session.quand_libre([&] {
        EXPECT_FALSE(session.occupee());
        ordre.push_back("libre");
        session.table().ajouter("apres", 36892, false, 45000);
    });
    EXPECT_TRUE(ordre.empty());  // nothing runs on the caller's stack
    proprietaire.attendre(session);
    EXPECT_EQ(ordre, (std::vector<std::string>{"enregistre", "regarde", "libre"}));
    EXPECT_EQ(session.table().nb_taches(), 20002);
    EXPECT_EQ(fs::file_size(dir / "liste.dat"), 20001u * sizeof(TTache));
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
    session.table().ajouter("ici", 36892, false, 45000);
    enregistrer();
    {
        Lectures l;
        const SessionListe::FinRegard r = regarder();
        EXPECT_FALSE(r.change);
        EXPECT_EQ(l.n, 0) << "after its own save";
    }
    // Another copy's save is read.
    remplacer_liste(dir / "liste.dat", octets_table(session.table()) + octets_de(b));
    {
        Lectures l;
        EXPECT_TRUE(regarder().change);
        EXPECT_GT(l.n, 0);
    }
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
            if (c.autre) remplacer_liste(dir / "liste.dat", liste + autre);
            passages.emplace(liste.size());
            ecrire_octets(dir / conflit, liste + memo);
        }
        for (int regard = 0; regard < 2; ++regard) {
            session.regarder(true, false, {}, [](SessionListe::FinRegard&) {});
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
        SessionListe::FinRegard r = regarder(true, true);
        plateforme::injecter({});
        EXPECT_TRUE(r.a_revoir);
        return genres(r.evenements);
    };
    EXPECT_EQ(echec(), std::vector<G>{G::erreur});
    EXPECT_EQ(echec(), std::vector<G>{});
    // Once a look goes through, the same error is news again.
    fs::rename(dir / conflit, dir / "de_cote");
    EXPECT_TRUE(regarder(true, true).evenements.empty());
    fs::rename(dir / "de_cote", dir / conflit);
    EXPECT_EQ(echec(), std::vector<G>{G::erreur});
    const SessionListe::FinRegard r = regarder(true, true);
    EXPECT_EQ(genres(r.evenements), std::vector<G>{G::de_copies});
    EXPECT_EQ(octets_table(session.table()), octets_de(a) + octets_de(b));
}
#endif

// The session goes only once a save under way has ended.
TEST(SessionFin, UnEnregistrementEnCoursVaASonTerme) {
    RepertoireTemp dir;
    std::atomic<int> postes{0};
    {
        SessionListe s(dir / "liste.dat", [&](std::function<void()>) { ++postes; });
        s.table().ajouter("ici", 36892, false, 45000);
        s.enregistrer({}, [](SessionListe::FinEnregistrement&) {});
    }
    EXPECT_EQ(postes, 1);
    EXPECT_EQ(lire_octets(dir / "liste.dat").size(), sizeof(TTache));
}

}  // namespace
}  // namespace qv::test
