/*
 * Checks the day numbers that stand for dates, the text they are shown as and the dates read back
 * from typed text. Day numbers are doubles counted from 1899-12-30, with the time of day as the
 * fraction. The first tests pin depuis_civile and vers_civile to known numbers; later ones use
 * those two functions to build inputs and spell out results, so a fault there shows up in many
 * tests at once. Reading and display share the same settings, a format plus a separator, and the
 * last test sends dates through both. The injected current date is shared state that its test has
 * to put back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "cas_reglages.h"
#include "dates.h"
#include "texte_date.h"

namespace qv {
namespace {

TEST(Dates, NumerosDeJourOle) {
    struct Cas {
        int a, m, j;
        double n;
    };
    // Day 61 for 1 March 1900 shows that February 1900 has 28 days: 1 January is day 2, 1 February
    // is day 33, and 33 + 28 = 61. Day -1 shows that numbers run on below zero, and the last two
    // entries tie jour_min and jour_max to the first day of year 1 and the last of year 9999.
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
    // One entry has to name std::tuple to give the list its element type; the bare braces are
    // converted to it. 1900 is divisible by 4 yet has no 29 February, being a century not
    // divisible by 400.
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
    // The first two values are one day past each bound. The others do not fit an integer, and
    // converting them to one is undefined in C++, so the range must be tested on the double
    // itself.
    for (double d :
         {double(jour_min - 1), double(jour_max + 1), 1e300, -1e300,
          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(vers_civile(d)) << d;
    }
    // The fraction is the time of day, on either side of day 0.
    EXPECT_EQ(vers_civile(36892.75), (DateCivile{2001, 1, 1}));
    // The whole part is cut toward zero: -1.25 is day -1 at a quarter of the day. Rounding down
    // would give day -2, 1899-12-28.
    EXPECT_EQ(vers_civile(-1.25), (DateCivile{1899, 12, 29}));
}

TEST(Dates, AujourdHuiInjectable) {
    fixer_aujourd_hui(45361.0);
    EXPECT_EQ(aujourd_hui(), 45361.0);
    // Passing nullopt returns to the real clock. Without it, later tests in the same process would
    // still read 45361.
    fixer_aujourd_hui(std::nullopt);
    const double reel = aujourd_hui();
    EXPECT_EQ(reel, std::trunc(reel));
    // Day 45000 is 15 March 2023, a floor that a real clock has passed.
    EXPECT_GT(reel, 45000.0);
}

// The C runtime's local date, which stops at the year 3000 on Windows.
std::optional<double> date_du_runtime() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The two functions take their arguments in opposite order and report failure differently:
    // localtime_s returns non-zero, localtime_r returns null.
    if (localtime_s(&local, &t) != 0) return std::nullopt;
#else
    if (!localtime_r(&t, &local)) return std::nullopt;
#endif
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
    return depuis_civile(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Today is the local date whatever the year: QUORVANE_AUJOURDHUI names it
// (Y-M-D) when the clock was set ahead for the run, else the C runtime
// says it.
TEST(Dates, AujourdHuiEstLaDateLocale) {
    std::optional<double> attendu;
    if (const char* jour = std::getenv("QUORVANE_AUJOURDHUI")) {
        int a = 0, m = 0, j = 0;
        ASSERT_EQ(std::sscanf(jour, "%d-%d-%d", &a, &m, &j), 3) << jour;
        attendu = depuis_civile(a, m, j);
    } else {
        attendu = date_du_runtime();
    }
    ASSERT_TRUE(attendu);
    // Read after the expected date, so a midnight in between can only make this one day later,
    // which is the one difference accepted below.
    const double lu = aujourd_hui();
    // Midnight may come between the two readings.
    if (lu != *attendu) {
        EXPECT_EQ(lu, *attendu + 1);
    }
}

TEST(TexteDate, FormatsCourts) {
    struct Cas {
        const char* format;
        char sep;
        double date;
        const char* texte;
    };
    // Day and month both have one digit, so "d" and "dd" give different texts.
    const double d = *depuis_civile(2025, 3, 5);
    // A '/' in the format is a placeholder for the separator, while '.' and '-' are kept as
    // written: "d/M/yy" with '.' gives 5.3.25, but "dd.MM.yyyy" with '/' keeps its dots. Text
    // between quotes is copied without them.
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

namespace qv {
namespace {

// Turns a reading into a string that a table can hold: "echec" when nothing was read, else
// year-month-day without padding. The year passed in completes a date typed without one and places
// the century window.
std::string lu(const char* texte, const ReglagesDate& r = {}, int annee = 2024) {
    const auto d = lire_date(texte, r, annee);
    if (!d) return "echec";
    const auto c = *vers_civile(*d);
    return std::to_string(c.annee) + "-" + std::to_string(c.mois) + "-" + std::to_string(c.jour);
}

TEST(LireDate, ExemplesSousReglagesFrancais) {
    struct Cas {
        const char* texte;
        const char* date;
    };
    // A field takes at most four digits, so 0005 passes and 12345 does not. A year of one or two
    // digits goes through the century window, while three or four digits are taken literally:
    // "1/1/1" is 2001 but "01/01/001" is year 1. A separator at the end is accepted after a year,
    // not after day and month alone.
    for (const Cas& c : {
             Cas{"25/12/2024", "2024-12-25"},
             Cas{" 5 / 3 / 2025 ", "2025-3-5"},
             Cas{"5/3", "2024-3-5"},
             Cas{"05/03/2025/", "2025-3-5"},
             Cas{"05/03/74", "1974-3-5"},
             Cas{"05/03/73", "2073-3-5"},
             Cas{"01/01/001", "1-1-1"},
             Cas{"29/02/2024", "2024-2-29"},
             Cas{"29/02/2023", "echec"},
             Cas{"31/04/2025", "echec"},
             Cas{"5/3/", "echec"},
             Cas{"05.03.2025", "echec"},
             Cas{"05/03/20245", "echec"},
             Cas{"", "echec"},
             Cas{"   ", "echec"},
             Cas{"01/01/2001", "2001-1-1"},
             // Leading zeros count in the length: a three-digit year stands.
             Cas{"1/1/074", "74-1-1"},
             Cas{"0005/0003/2025", "2025-3-5"},
             Cas{"00012/3/2025", "2025-3-12"},
             Cas{"12345/3/2025", "echec"},
             // The century window around 2024: 1974 to 2073.
             Cas{"1/1/0", "2000-1-1"},
             Cas{"1/1/7", "2007-1-1"},
             Cas{"1/1/99", "1999-1-1"},
             // Gregorian leap years.
             Cas{"29/02/1900", "echec"},
             Cas{"29/02/2000", "2000-2-29"},
             Cas{"29/2/00", "2000-2-29"},
             // One trailing separator, then blanks; nothing else.
             Cas{"5/3/2025 / ", "2025-3-5"},
             Cas{"5/3/2025//", "echec"},
             Cas{"5/3/2025x", "echec"},
             Cas{"5/3 ", "2024-3-5"},
             Cas{"5 3 2025", "echec"},
             Cas{"-5/3/2025", "echec"},
             Cas{"1/1/1", "2001-1-1"},
             Cas{"1/1/0001", "1-1-1"},
             Cas{"31/12/9999", "9999-12-31"},
             Cas{"1/1/000", "echec"},
             Cas{"0/1/2024", "echec"},
             Cas{"1/13/2024", "echec"},
         }) {
        EXPECT_EQ(lu(c.texte), c.date) << '"' << c.texte << '"';
    }
}

TEST(LireDate, OrdreDesChampsEtSeparateur) {
    struct Cas {
        const char* format;
        char sep;
        const char* texte;
        const char* date;
    };
    // The format decides the order of the fields, not their width: "yyyy-MM-dd" still reads
    // 2025-03-05 and, with the year left out, takes "3-5" as month then day.
    for (const Cas& c : {
             Cas{"M/d/yyyy", '/', "3/5/2025", "2025-3-5"},
             Cas{"M/d/yyyy", '/', "3/5", "2024-3-5"},
             Cas{"yyyy-MM-dd", '-', "2025-03-05", "2025-3-5"},
             Cas{"yyyy-MM-dd", '-', "3-5", "2024-3-5"},
             Cas{"yy/MM/dd", '/', "25/3/5", "2025-3-5"},
             Cas{"dd.MM.yyyy", '.', "05.03.2025", "2025-3-5"},
             Cas{"dd.MM.yyyy", '.', "05/03/2025", "echec"},
             Cas{"ggg e", '/', "2025/3/5", "2025-3-5"},
             Cas{"", '/', "3/5/2025", "2025-3-5"},
         }) {
        EXPECT_EQ(lu(c.texte, {c.format, c.sep}), c.date) << c.format << " " << c.texte;
    }
    // The window moves with the current year.
    EXPECT_EQ(lu("1/1/50", {}, 2100), "2050-1-1");
    EXPECT_EQ(lu("1/1/49", {}, 2100), "2149-1-1");
    // For 2099 the window runs from 2049 to 2148, so 49 is its first year; one year later it
    // starts at 2050 and 49 moves to 2149.
    EXPECT_EQ(lu("1/1/49", {}, 2099), "2049-1-1");
}

// The system's format as it is, and its separator when one character long.
TEST(LireDate, ReglagesDuSysteme) {
    const double d = *depuis_civile(2025, 3, 5);
    for (const test::CasReglages& c : test::cas_reglages_systeme()) {
        const ReglagesDate r = reglages_depuis_systeme(c.format, c.separateur);
        EXPECT_EQ(FormatDate(r)(d), c.montre) << c.format << " [" << c.separateur << "]";
        for (auto [texte, date] : c.lus) {
            EXPECT_EQ(lu(texte, r), date) << c.format << " [" << c.separateur << "] " << texte;
        }
    }
}

TEST(LireDate, ReglagesDepuisUnMotifDeLaLocale) {
    struct Cas {
        const char* motif;
        const char* format;
        char sep;
    };
    // The separator found in the pattern goes to its own field and '/' takes its place in the
    // format. Day names and quoted words are dropped, and a month name becomes a number: MMM gives
    // MM.
    for (const Cas& c :
         {Cas{"dd/MM/yyyy", "dd/MM/yyyy", '/'}, Cas{"dd.MM.yy", "dd/MM/yy", '.'},
          Cas{"M/d/yy", "M/d/yy", '/'}, Cas{"yyyy-MM-dd", "yyyy/MM/dd", '-'},
          Cas{"yyyy. MM. dd.", "yyyy/MM/dd", '.'}, Cas{"d 'de' MMM 'de' yyyy", "d/MM/yyyy", '/'},
          Cas{"dddd d/M/yyyy", "d/M/yyyy", '/'}, Cas{"", "dd/MM/yyyy", '/'}}) {
        const ReglagesDate r = reglages_depuis_motif(c.motif);
        EXPECT_EQ(r.format_court, c.format) << c.motif;
        EXPECT_EQ(r.separateur, c.sep) << c.motif;
    }
}

TEST(LireDate, CeQuiEstAfficheSeRelit) {
    for (const char* motif : {"dd/MM/yyyy", "d.M.yyyy", "yyyy-MM-dd", "M/d/yyyy", "yyyy. MM. dd.",
                              "dd.MM.yy", "M/d/yy"}) {
        const ReglagesDate r = reglages_depuis_motif(motif);
        const FormatDate f(r);
        const bool deux_chiffres = r.format_court.find("yyyy") == std::string::npos;
        for (int annee : {1, 1974, 2000, 2024, 2073, 9999}) {
            // With two digits, a year outside the window cannot come back: 9999 is shown as 99 and
            // would be read as 1999.
            if (deux_chiffres && (annee < 1974 || annee > 2073)) continue;
            for (auto [m, j] : {std::pair{1, 1}, {2, 28}, {12, 31}}) {
                const double d = *depuis_civile(annee, m, j);
                // Compares an optional with a double, so a failed reading counts as a mismatch.
                EXPECT_EQ(lire_date(f(d), r, 2024), d) << motif << " " << f(d);
            }
        }
    }
}

}  // namespace
}  // namespace qv
