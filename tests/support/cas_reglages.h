// Short date formats and date separators as the system gives them, with
// what each shows for 5 March 2025 and what it makes of typed texts in
// 2024: read by the date functions alone, and on Windows by the entry
// dialog through the system's settings.
#pragma once

#include <utility>
#include <vector>

namespace qv::test {

struct CasReglages {
    const char* format;
    const char* separateur;
    const char* montre;
    std::vector<std::pair<const char*, const char*>> lus;  // text, "Y-M-D" or "echec"
};

inline const std::vector<CasReglages>& cas_reglages_systeme() {
    static const std::vector<CasReglages> cas = {
        {"dd/MM/yyyy",
         "/",
         "05/03/2025",
         {{"05/03/2025", "2025-3-5"},
          {"13/5/2025", "2025-5-13"},
          {"5/3", "2024-3-5"},
          {"5/13/2025", "echec"},
          {"05.03.2025", "echec"}}},
        // The separator stands for "/" in the format.
        {"dd/MM/yyyy", "-", "05-03-2025", {{"05-03-2025", "2025-3-5"}, {"05/03/2025", "echec"}}},
        {"M/d/yyyy",
         "/",
         "3/5/2025",
         {{"3/5/2025", "2025-3-5"},
          {"5/13/2025", "2025-5-13"},
          {"3/5", "2024-3-5"},
          {"13/5/2025", "echec"}}},
        {"yyyy-MM-dd",
         "-",
         "2025-03-05",
         {{"2025-03-05", "2025-3-5"},
          {"25-3-5", "2025-3-5"},
          {"3-5", "2024-3-5"},
          {"05-03-2025", "echec"},
          {"2025/03/05", "echec"}}},
        // A separator of two characters: "/" is typed instead.
        {"d. M. yyyy",
         ". ",
         "5. 3. 2025",
         {{"5/3/2025", "2025-3-5"},
          {"05/03/2025", "2025-3-5"},
          {"5.3.2025", "echec"},
          {"5. 3. 2025", "echec"}}},
        {"d. M. yyyy",
         ".",
         "5. 3. 2025",
         {{"5. 3. 2025", "2025-3-5"},
          {"5.3.2025", "2025-3-5"},
          {"5. 3. 2025.", "2025-3-5"},
          {"5/3/2025", "echec"}}},
        // "e" first: year, month, day; the year of the era is the year.
        {"ee/MM/dd",
         "/",
         "2025/03/05",
         {{"25/3/5", "2025-3-5"},
          {"2025/03/05", "2025-3-5"},
          {"5/3/25", "2005-3-25"},
          {"05/03/2025", "echec"}}},
        // No d, e, y or m: month, day, year, and shown so.
        {"",
         "/",
         "3/5/2025",
         {{"3/5/2025", "2025-3-5"}, {"5/13/2025", "2025-5-13"}, {"13/5/2025", "echec"}}},
        // Text in quotes decides nothing: the "e" of "Le" is no year.
        {"'Le' dd/MM/yyyy",
         "/",
         "Le 05/03/2025",
         {{"05/03/2025", "2025-3-5"}, {"5/13/2025", "echec"}}},
        // No separator at all: "/".
        {"dd/MM/yyyy", "", "05/03/2025", {{"05/03/2025", "2025-3-5"}, {"05-03-2025", "echec"}}},
    };
    return cas;
}

}  // namespace qv::test
