/*
 * Checks the reminder text built from a list of memos and a given day: checked memos that are past
 * or due within two days each give one line ended by a carriage return, in table order. Small
 * tables pin down the limits, the order and the date format. A last table of 3000 memos is
 * compared with text put together memo by memo. The day is a fixed constant passed to each call,
 * so the results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "dates.h"
#include "fichiers_test.h"
#include "rappel.h"

namespace qv {
namespace {

using test::tache;

const double aujourdhui = *depuis_civile(2024, 3, 10);

std::string rappel_de(const std::vector<TTache>& taches) {
    return construire_rappel(taches, aujourdhui, FormatDate());
}

TEST(Rappel, UneLigneParCas) {
    struct Cas {
        double expiration;
        std::uint8_t verifier;
        const char* ligne;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The distance in days is cut towards zero before it is judged: -0.5 becomes 0 and is not yet
    // past, 2.9 becomes 2 and still gives a line, 3 gives none. A verifier of 2 counts as checked,
    // like 1.
    for (const Cas& c : {
             Cas{aujourdhui, 1, "m arrive \xE0 expiration dans 0 Jours\r"},
             Cas{aujourdhui + 1, 1, "m arrive \xE0 expiration dans 1 Jours\r"},
             Cas{aujourdhui + 2, 1, "m arrive \xE0 expiration dans 2 Jours\r"},
             Cas{aujourdhui + 3, 1, ""},
             Cas{aujourdhui - 1, 1, "m a expir\xE9 depuis 09/03/2024\r"},
             Cas{*depuis_civile(2019, 7, 14), 1, "m a expir\xE9 depuis 14/07/2019\r"},
             Cas{aujourdhui, 0, ""},
             Cas{36892, 0, ""},  // the entry dialog's fallback, unchecked
             Cas{aujourdhui, 2, "m arrive \xE0 expiration dans 0 Jours\r"},
             // Values the program never writes: a fraction counts towards zero...
             Cas{aujourdhui - 0.5, 1, "m arrive \xE0 expiration dans 0 Jours\r"},
             Cas{aujourdhui + 2.9, 1, "m arrive \xE0 expiration dans 2 Jours\r"},
             // ...outside the calendar the past shows no date, the rest no line.
             Cas{-inf, 1, "m a expir\xE9 depuis \r"},
             Cas{-1e300, 1, "m a expir\xE9 depuis \r"},
             Cas{inf, 1, ""},
             Cas{std::numeric_limits<double>::quiet_NaN(), 1, ""},
         }) {
        EXPECT_EQ(rappel_de({tache("m", c.expiration, c.verifier)}), c.ligne) << c.expiration;
    }
}

TEST(Rappel, OrdreDeLaTableEtDescriptionVide) {
    const std::vector<TTache> taches = {
        tache("loin", aujourdhui + 10, 1), tache("demain", aujourdhui + 1, 1),
        tache("", aujourdhui - 400, 1),    tache("sans", aujourdhui, 0),
        tache("hier", aujourdhui - 1, 1),
    };
    // The memo ten days ahead and the unchecked one give no line. An empty text still gives one,
    // which then starts with the space.
    EXPECT_EQ(rappel_de(taches),
              "demain arrive \xE0 expiration dans 1 Jours\r"
              " a expir\xE9 depuis 04/02/2023\r"
              "hier a expir\xE9 depuis 09/03/2024\r");
}

TEST(Rappel, RienADire) {
    EXPECT_EQ(rappel_de({}), "");
    EXPECT_EQ(rappel_de({tache("x", aujourdhui + 30, 1), tache("y", 0, 0)}), "");
}

TEST(Rappel, DateSelonLesReglages) {
    // The second setting replaces the slashes of the pattern, hence 3-5-2024.
    const FormatDate us({"M/d/yyyy", '-'});
    EXPECT_EQ(construire_rappel(std::vector{tache("x", aujourdhui - 5, 1)}, aujourdhui, us),
              "x a expir\xE9 depuis 3-5-2024\r");
}

TEST(Rappel, DatesPartageesOuNonCommeUneAUne) {
    // Many memos on few days, and more distinct days than are kept at once;
    // each line must read as if its date were written on its own.
    std::vector<TTache> taches;
    for (int i = 0; i < 3000; ++i) {
        // One memo in three is spread over distinct past days: i = 3 gives 23757 % 6000 = 5757, so
        // 5758 days ago. The next third shares four past days, the last falls 0 to 3 days ahead.
        const double exp = i % 3 == 0   ? aujourdhui - 1 - (i * 7919) % 6000
                           : i % 3 == 1 ? aujourdhui - 1 - i % 4
                                        : aujourdhui + i % 4;
        taches.push_back(tache("m" + std::to_string(i), exp, 1));
    }
    for (const ReglagesDate& r :
         {ReglagesDate{}, ReglagesDate{"d/M/yy", '.'},
          ReglagesDate{"dddd d MMMM yyyy '(ceci est un long texte de date)'", '/'}}) {
        const FormatDate format(r);
        std::string attendu;
        for (const TTache& t : taches) {
            const double d = t.date_expiration - aujourdhui;
            // Dates here are whole days, so int(d) below loses nothing; 3 days ahead is skipped.
            if (d > 2) continue;
            attendu += std::string(t.texte());
            attendu += d < 0
                           ? " a expir\xE9 depuis " + format(t.date_expiration) + "\r"
                           : " arrive \xE0 expiration dans " + std::to_string(int(d)) + " Jours\r";
        }
        EXPECT_EQ(construire_rappel(taches, aujourdhui, format), attendu) << r.format_court;
    }
}

}  // namespace
}  // namespace qv
