// Dates as text, by the user's short date format and date separator.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct ReglagesDate {
    // Windows-style pattern: d, dd, M, MM, yy, yyyy...; "/" stands for the separator.
    std::string format_court = "dd/MM/yyyy";
    char separateur = '/';
    bool operator==(const ReglagesDate&) const = default;
};

// A short date format read once, to format many dates quickly.
class FormatDate {
  public:
    explicit FormatDate(const ReglagesDate& reglages = {});

    // Appends the date's text; nothing for a date outside years 1 to 9999.
    void ajouter(std::string& sortie, double date) const;
    std::string operator()(double date) const;

  private:
    enum class Genre { litteral, jour, jour_nom, mois, mois_nom, annee };
    struct Element {
        Genre genre;
        int largeur;  // digits, or 1 short name / 2 long name
        std::string texte;
    };
    std::vector<Element> elements_;
};

}  // namespace qv
