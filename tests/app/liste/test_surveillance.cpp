// The watch of the list's file: it wakes for announced changes only, and
// looks now and then only where changes go unannounced, where its watch
// is lost, or where the folder was made again and the list is not back.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fichiers_test.h"
#include "surveillance.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "enfant.h"
#endif

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Rythme = ui::SurveillanceFichier::Rythme;

// A watch whose looks end a little later, as the worker's do.
struct Veille {
    int regards = 0;
    bool a_revoir = false;
    ui::SurveillanceFichier s;
    explicit Veille(const fs::path& fichier, Rythme rythme = {})
        : s(
              fichier,
              [this] {
                  ++regards;
                  QTimer::singleShot(10, &s, [this] { s.fin_du_regard(a_revoir); });
              },
              rythme) {}
    // Waits until `n` looks were made; false past `delai`.
    bool regards_jusqu_a(int n, int delai_ms) {
        return QTest::qWaitFor([&] { return regards >= n; }, delai_ms);
    }
};

struct Surveillance : ::testing::Test {
    RepertoireTemp dir;
};

TEST_F(Surveillance, AnnonceeElleDortJusquAuChangement) {
    Veille v(dir / "liste.dat");
    ecrire_octets(dir / "liste.dat", "x");
    v.s.demarrer(true);
    EXPECT_FALSE(v.s.sondage());
    QTest::qWait(2500);
    EXPECT_EQ(v.regards, 0);
    // A file replaced by a rename, then written in place: each is seen.
    ecrire_octets(dir / "autre", "y");
    fs::rename(dir / "autre", dir / "liste.dat");
    EXPECT_TRUE(v.regards_jusqu_a(1, 5000));
    QTest::qWait(400);
    ecrire_octets(dir / "liste.dat", "z");
    EXPECT_TRUE(v.regards_jusqu_a(2, 5000));
    // A look that could not be done whole is tried again, once.
    v.a_revoir = true;
    ecrire_octets(dir / "liste.dat", "w");
    EXPECT_TRUE(v.regards_jusqu_a(4, 5000));
    v.a_revoir = false;  // before the second look ends: no third
    QTest::qWait(2500);
    EXPECT_EQ(v.regards, 4);
    EXPECT_FALSE(v.s.sondage());
}

TEST_F(Surveillance, NonAnnonceeElleRegardeDeTempsEnTemps) {
    Veille v(dir / "liste.dat");
    v.s.demarrer(false);
    EXPECT_TRUE(v.s.sondage());
    EXPECT_TRUE(v.regards_jusqu_a(2, 6000));
}

// Where the folder is polled, looks that keep failing come further and
// further apart, up to the last delay; a real change or a look that goes
// through starts again from the first.
TEST_F(Surveillance, UnRegardQuiEchoueRevientDePlusEnPlusTard) {
    const Rythme rythme{
        .apaisement = 20ms, .ronde = 40ms, .premier_essai = 100ms, .dernier_essai = 400ms};
    Veille v(dir / "liste.dat", rythme);
    v.a_revoir = true;
    std::vector<qint64> instants;
    QElapsedTimer horloge;
    horloge.start();
    int vus = 0;
    const auto noter = [&](int jusqu_a) {
        while (vus < jusqu_a && v.regards_jusqu_a(vus + 1, 3000)) {
            instants.push_back(horloge.elapsed());
            ++vus;
        }
    };
    v.s.demarrer(false);
    noter(6);
    ASSERT_EQ(instants.size(), 6u);
    // 100, 200, 400, 400, 400 ms between looks (each look takes its 10 ms):
    // the rounds of 40 ms never look while a retry waits.
    const std::vector<qint64> attendus{100, 200, 400, 400, 400};
    for (std::size_t i = 0; i < attendus.size(); ++i) {
        const qint64 ecart = instants[i + 1] - instants[i];
        // Qt's coarse timers may come 5 % early.
        EXPECT_GE(ecart, attendus[i] * 9 / 10) << "after look " << i;
        EXPECT_LT(ecart, attendus[i] + 250) << "after look " << i;
    }
    EXPECT_EQ(v.s.attente(), 400ms);
    // A change announced by the system starts again from the first delay:
    // the next looks come within 100 then 200 ms.
    ecrire_octets(dir / "liste.dat", "a");
    const std::size_t change = instants.size();
    noter(vus + 3);
    ASSERT_EQ(instants.size(), change + 3);
    EXPECT_LT(instants[change + 2] - instants[change + 1], 350);
    // A look that goes through: no retry waits.
    v.a_revoir = false;
    noter(vus + 1);
    QTest::qWait(30);
    EXPECT_EQ(v.s.attente(), 0ms);
}

// The folder renamed away, or deleted, and made again at its path: the new
// one is watched, what is written in it is seen, once the list is in it the
// rounds stop, and what is written in the old one is no longer looked at.
TEST_F(Surveillance, LeDossierRefaitASaPlaceEstSuivi) {
    const fs::path cle = dir / "cle";
    const fs::path partie = dir / "partie";
    const std::vector<std::pair<const char*, std::function<void()>>> cas{
        {"renamed away", [&] { fs::rename(cle, partie); }},
#ifndef _WIN32
        // Under wine a watched folder stays until its watch lets it go,
        // which Qt's engine there never does: it is not made again.
        {"deleted", [&] { fs::remove_all(cle); }},
#endif
    };
    for (const auto& [nom, retirer] : cas) {
        SCOPED_TRACE(nom);
        fs::create_directory(cle);
        ecrire_octets(cle / "liste.dat", "a");
        Veille v(cle / "liste.dat");
        v.s.demarrer(true);
        QTest::qWait(300);
        ASSERT_FALSE(v.s.sondage());
        retirer();
        EXPECT_TRUE(v.regards_jusqu_a(1, 3000));
        // At once where the system says the watch is gone; else (wine) once
        // the look's probe finds no folder.
        EXPECT_TRUE(QTest::qWaitFor([&] { return v.s.sondage(); }, 1000));
        fs::create_directory(cle);
        QTest::qWait(2500);  // made again, empty: watched, and still looked for
        const int avant = v.regards;
        ecrire_octets(cle / "liste.dat", "b");
        EXPECT_TRUE(v.regards_jusqu_a(avant + 1, 1500));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !v.s.sondage(); }, 3000));
        EXPECT_TRUE(v.s.a_l_ecoute());
        // Announced now, long before a round would come.
        QTest::qWait(300);
        const int ensuite = v.regards;
        ecrire_octets(cle / "liste (conflit).dat", "c");
        EXPECT_TRUE(v.regards_jusqu_a(ensuite + 1, 1000));
        if (fs::exists(partie)) {
            QTest::qWait(300);
            const int apres = v.regards;
            ecrire_octets(partie / "liste (conflit).dat", "d");
            QTest::qWait(1000);
            EXPECT_EQ(v.regards, apres);
        }
        fs::remove_all(cle);
        fs::remove_all(partie);
    }
}

#ifndef _WIN32
std::string ecrire_proc(const char* chemin, const std::string& texte) {
    std::ofstream f(chemin);
    f << texte;
    return f.flush() ? "" : std::string("ecriture de ") + chemin;
}

// A key pulled and plugged back at the same mount point (a tmpfs of a
// private mount namespace unmounted, then another mounted there): what
// arrived while the key was out is seen within the two seconds of a
// round, then the key is watched again, the rounds stopped.
TEST_F(Surveillance, LaCleRebrancheeEstSuivie) {
    fs::create_directory(dir / "cle");
    const fs::path cle = dir / "cle";
    const std::string r = dans_enfant(
        [&]() -> std::string {
            ::alarm(30);
            if (std::string e = monter_tmpfs(cle.string(), 1 << 20); !e.empty()) return e;
            ecrire_octets(cle / "liste.dat", "a");
            Veille v(cle / "liste.dat");
            v.s.demarrer(true);
            QTest::qWait(300);
            if (v.s.sondage()) return "rounds with the key in";
            if (::umount(cle.c_str()) != 0) return std::string("umount: ") + std::strerror(errno);
            if (!v.regards_jusqu_a(1, 3000)) return "key pulled: no look";
            QTest::qWait(2500);
            if (!v.s.sondage()) return "key out: no rounds";
            const int avant = v.regards;
            // Another machine wrote the key meanwhile.
            if (std::string e = monter_tmpfs(cle.string(), 1 << 20); !e.empty()) return e;
            ecrire_octets(cle / "liste.dat", "b");
            QElapsedTimer t;
            t.start();
            if (!v.regards_jusqu_a(avant + 1, 5000)) return "key back: never seen";
            const qint64 vu_apres = t.elapsed();
            if (vu_apres > 2300) return "key back: seen after " + std::to_string(vu_apres) + " ms";
            if (!QTest::qWaitFor([&] { return !v.s.sondage(); }, 3000)) return "rounds go on";
            QTest::qWait(300);
            const int ensuite = v.regards;
            ecrire_octets(cle / "liste (conflit).dat", "c");
            if (!v.regards_jusqu_a(ensuite + 1, 1000)) return "key back: not announced";
            ::umount(cle.c_str());
            return "ok";
        },
        {.montages_prives = true});
    EXPECT_EQ(r, "ok");
}

// The user's inotify watches used up by another program (an indexer): the
// watch cannot be had, the folder is looked at in rounds and a change is
// still seen; once watches are free again, the folder is watched and the
// rounds stop. The child, as an unprivileged user, caps its own user
// namespace at three watches, held by another inotify instance.
TEST_F(Surveillance, SansVeillesLibresLesRondesPrennentLeRelais) {
    fs::create_directory(dir / "cle");
    fs::create_directory(dir / "autre");
    fs::create_directory(dir / "autre" / "a");
    fs::create_directory(dir / "autre" / "b");
    fs::permissions(dir / "cle", fs::perms::all);
    ecrire_octets(dir / "cle" / "liste.dat", "a");
    fs::permissions(dir / "cle" / "liste.dat", fs::perms::all);
    const std::string r = dans_enfant(
        [&]() -> std::string {
            ::alarm(30);
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER) != 0) {
                return std::string("unshare: ") + std::strerror(errno);
            }
            // The same user inside, so the files it writes keep their owner.
            ecrire_proc("/proc/self/setgroups", "deny");
            ecrire_proc("/proc/self/uid_map",
                        std::to_string(uid) + " " + std::to_string(uid) + " 1");
            ecrire_proc("/proc/self/gid_map",
                        std::to_string(gid) + " " + std::to_string(gid) + " 1");
            if (std::string e = ecrire_proc("/proc/sys/user/max_inotify_watches", "3");
                !e.empty()) {
                return e;
            }
            const int autre = ::inotify_init1(IN_CLOEXEC);
            for (const fs::path& p : {dir / "autre", dir / "autre" / "a", dir / "autre" / "b"}) {
                if (autre < 0 || ::inotify_add_watch(autre, p.c_str(), IN_ALL_EVENTS) < 0) {
                    return std::string("holder: ") + std::strerror(errno);
                }
            }
            // What the watch says in the log, counted.
            static int repli_dit = 0;
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
                if (m.contains("cannot be watched")) ++repli_dit;
            });
            const Rythme rythme{.ronde = 500ms, .dernier_essai = 1500ms};
            Veille v(dir / "cle" / "liste.dat", rythme);
            v.s.demarrer(true);
            if (v.s.a_l_ecoute()) return "watched with no watch free";
            if (!v.s.sondage()) return "no rounds";
            if (!v.regards_jusqu_a(1, 2000)) return "no look";
            QTest::qWait(200);
            const int avant = v.regards;
            ecrire_octets(dir / "cle" / "liste.dat", "b");
            if (!v.regards_jusqu_a(avant + 1, 2000)) return "change unseen";
            QTest::qWait(1000);  // rounds, and a try at the watch again, refused
            if (repli_dit != 1) return "said " + std::to_string(repli_dit) + " times";
            ::close(autre);
            if (!QTest::qWaitFor([&] { return v.s.a_l_ecoute() && !v.s.sondage(); }, 4000)) {
                return "never watched again";
            }
            return "ok";
        },
        {.sans_privileges = true});
    EXPECT_EQ(r, "ok");
}
#endif

}  // namespace
}  // namespace qv::test
