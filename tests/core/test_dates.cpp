#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dates.h"
#include "texte_date.h"

namespace qv {
namespace {

TEST(Dates, NumerosDeJourOle) {
    struct Cas {
        int a, m, j;
        double n;
    };
    for (const Cas& c : {Cas{1899, 12, 30, 0}, Cas{1899, 12, 29, -1}, Cas{1900, 3, 1, 61},
                         Cas{2001, 1, 1, 36892}, Cas{2024, 2, 29, 45351}, Cas{2024, 3, 10, 45361},
                         Cas{1, 1, 1, jour_min}, Cas{9999, 12, 31, jour_max}}) {
        EXPECT_EQ(depuis_civile(c.a, c.m, c.j), c.n) << c.a << "-" << c.m << "-" << c.j;
        const auto civile = vers_civile(c.n);
        ASSERT_TRUE(civile);
        EXPECT_EQ(*civile,
                  (DateCivile{c.a, static_cast<unsigned>(c.m), static_cast<unsigned>(c.j)}));
    }
}

TEST(Dates, HorsCalendrier) {
    for (auto [a, m, j] : {std::tuple{0, 12, 31},
                           {10000, 1, 1},
                           {2023, 2, 29},
                           {1900, 2, 29},
                           {2025, 4, 31},
                           {2024, 13, 1},
                           {2024, 0, 1},
                           {2024, 1, 0}}) {
        EXPECT_FALSE(depuis_civile(a, m, j)) << a << "-" << m << "-" << j;
    }
    for (double d :
         {double(jour_min - 1), double(jour_max + 1), 1e300, -1e300,
          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(vers_civile(d)) << d;
    }
    // The fraction is the time of day, on either side of day 0.
    EXPECT_EQ(vers_civile(36892.75), (DateCivile{2001, 1, 1}));
    EXPECT_EQ(vers_civile(-1.25), (DateCivile{1899, 12, 29}));
}

TEST(Dates, AujourdHuiInjectable) {
    fixer_aujourd_hui(45361.0);
    EXPECT_EQ(aujourd_hui(), 45361.0);
    fixer_aujourd_hui(std::nullopt);
    const double reel = aujourd_hui();
    EXPECT_EQ(reel, std::trunc(reel));
    EXPECT_GT(reel, 45000.0);
}

TEST(TexteDate, FormatsCourts) {
    struct Cas {
        const char* format;
        char sep;
        double date;
        const char* texte;
    };
    const double d = *depuis_civile(2025, 3, 5);
    for (const Cas& c :
         {Cas{"dd/MM/yyyy", '/', d, "05/03/2025"}, Cas{"d/M/yy", '.', d, "5.3.25"},
          Cas{"dd.MM.yyyy", '/', d, "05.03.2025"}, Cas{"M/d/yyyy", '-', d, "3-5-2025"},
          Cas{"yyyy-MM-dd", '/', d, "2025-03-05"}, Cas{"yyyy/MM/dd", '-', d, "2025-03-05"},
          Cas{"dd MMMM yyyy", '/', d, "05 mars 2025"},
          Cas{"ddd d MMM 'an' yyyy", '/', d, "mer. 5 mars an 2025"},
          Cas{"dd/MM/yyyy", '/', jour_min, "01/01/0001"},
          Cas{"dd/MM/yy", '/', *depuis_civile(2000, 12, 31), "31/12/00"}}) {
        EXPECT_EQ(FormatDate({c.format, c.sep})(c.date), c.texte) << c.format;
    }
}

TEST(TexteDate, DateHorsCalendrierDonneUnTexteVide) {
    const FormatDate f;
    for (double d : {std::numeric_limits<double>::quiet_NaN(),
                     -std::numeric_limits<double>::infinity(), double(jour_max + 1), -1e18}) {
        EXPECT_EQ(f(d), "") << d;
    }
}

}  // namespace
}  // namespace qv
