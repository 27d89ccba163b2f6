// Dates as text, by the user's short date format and date separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ReglagesDate {
    // Windows-style pattern: d, dd, M, MM, yy, yyyy, e (the year of the
    // era, which is the year here)...; "/" stands for the separator; text in
    // quotes is shown as it is.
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
    enum class Genre { litteral, jour, jour_nom, mois, mois_nom, annee, annee_ere };
    struct Element {
        Genre genre;
        int largeur;  // digits, or 1 short name / 2 long name
        std::string texte;
    };
    std::vector<Element> elements_;
};

// Reads a date typed by the user: day, month and year in the order given by
// the first d, e, y or m of the short date format outside quotes (month,
// day, year when it has none), numbers split by the date separator; a
// two-number text takes `annee_courante`, and a year of one or two digits
// falls within 50 years either side of it. The day at midnight, or nothing.
std::optional<double> lire_date(std::string_view texte, const ReglagesDate& reglages,
                                int annee_courante);

// Settings from the system's own short date format and date separator: the
// format as it is, the separator when it is one character, else "/". A
// format with no d, e, y or m outside quotes shows M/d/yyyy, the order it
// is read in.
ReglagesDate reglages_depuis_systeme(std::string_view format, std::string_view separateur);

// Settings from a locale's short date pattern (such as "dd.MM.yy"): the
// separator is what stands between its first two fields, "/" when that is
// longer than one character; the format keeps its three numeric fields.
ReglagesDate reglages_depuis_motif(std::string_view motif);

}  // namespace qv
