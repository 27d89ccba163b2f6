// The watch of the list's file: it wakes for announced changes only, and
// looks now and then only where changes go unannounced.
#include <gtest/gtest.h>

#include <QTest>

#include "fichiers_test.h"
#include "surveillance.h"

namespace qv::test {
namespace {

struct Surveillance : ::testing::Test {
    RepertoireTemp dir;
    int regards = 0;
    bool a_revoir = false;
    ui::SurveillanceFichier s{dir / "liste.dat", [this] {
                                  ++regards;
                                  // The look ends later, as the worker's does.
                                  QTimer::singleShot(10, &s, [this] { s.fin_du_regard(a_revoir); });
                              }};
};

TEST_F(Surveillance, AnnonceeElleDortJusquAuChangement) {
    ecrire_octets(dir / "liste.dat", "x");
    s.demarrer(true);
    EXPECT_FALSE(s.sondage());
    QTest::qWait(2500);
    EXPECT_EQ(regards, 0);
    // A file replaced by a rename, then written in place: each is seen.
    ecrire_octets(dir / "autre", "y");
    std::filesystem::rename(dir / "autre", dir / "liste.dat");
    EXPECT_TRUE(QTest::qWaitFor([&] { return regards == 1; }, 5000));
    QTest::qWait(400);
    ecrire_octets(dir / "liste.dat", "z");
    EXPECT_TRUE(QTest::qWaitFor([&] { return regards == 2; }, 5000));
    // A look that could not be done whole is tried again, once.
    a_revoir = true;
    ecrire_octets(dir / "liste.dat", "w");
    EXPECT_TRUE(QTest::qWaitFor([&] { return regards == 4; }, 5000));
    a_revoir = false;  // before the second look ends: no third
    QTest::qWait(2500);
    EXPECT_EQ(regards, 4);
}

TEST_F(Surveillance, NonAnnonceeElleRegardeDeTempsEnTemps) {
    s.demarrer(false);
    EXPECT_TRUE(s.sondage());
    EXPECT_TRUE(QTest::qWaitFor([&] { return regards >= 2; }, 6000));
}

}  // namespace
}  // namespace qv::test
