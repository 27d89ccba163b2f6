/*
 * Converts day-number dates to text and typed text back to dates, both by one short date pattern
 * and one separator character. The pattern is cut once into a list of elements, and writing a date
 * walks that list over the calendar fields from vers_civile. Reading takes just the first field
 * letter of the pattern, to fix the order of the numbers, then hands year, month and day to
 * depuis_civile. The last two functions derive these settings from a system format or a locale
 * pattern.
 */
#include "texte_date.h"

#include <chrono>
#include <cmath>

#include "dates.h"

namespace qv {

namespace {

// Windows-1252 bytes.
const char* const mois_courts[] = {"janv.",
                                   "f\xE9vr.",
                                   "mars",
                                   "avr.",
                                   "mai",
                                   "juin",
                                   "juil.",
                                   "ao\xFBt",
                                   "sept.",
                                   "oct.",
                                   "nov.",
                                   ("d\xE9"
                                    "c.")};
// The last name is split because a hex escape takes in the hex digits after it: the c would join
// \xE9. Both month tables are indexed by month minus 1.
const char* const mois_longs[] = {"janvier",
                                  "f\xE9vrier",
                                  "mars",
                                  "avril",
                                  "mai",
                                  "juin",
                                  "juillet",
                                  "ao\xFBt",
                                  "septembre",
                                  "octobre",
                                  "novembre",
                                  ("d\xE9"
                                   "cembre")};
// Sunday comes first because the day tables are indexed by weekday::c_encoding(), where Sunday is
// 0.
const char* const jours_courts[] = {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."};
const char* const jours_longs[] = {"dimanche", "lundi",    "mardi", "mercredi",
                                   "jeudi",    "vendredi", "samedi"};

// The digits go into a buffer lowest first, then are appended in reverse after the zeros that fill
// the width. The width is a minimum: 7 at width 2 gives "07", but 2024 at width 2 gives "2024".
// The do loop lets 0 yield one digit.
void ajouter_nombre(std::string& sortie, unsigned valeur, int largeur) {
    char chiffres[8];
    int n = 0;
    do {
        chiffres[n++] = static_cast<char>('0' + valeur % 10);
        valeur /= 10;
    } while (valeur != 0 && n < 8);
    for (int i = n; i < largeur; ++i) sortie.push_back('0');
    while (n > 0) sortie.push_back(chiffres[--n]);
}

}  // namespace

FormatDate::FormatDate(const ReglagesDate& reglages) {
    const std::string& f = reglages.format_court;
    // Joins neighbouring literal text into one element, so ", " costs one append per date instead
    // of two.
    auto litteral = [this](std::string texte) {
        if (!elements_.empty() && elements_.back().genre == Genre::litteral) {
            elements_.back().texte += texte;
        } else {
            elements_.push_back({Genre::litteral, 0, std::move(texte)});
        }
    };
    for (std::size_t i = 0; i < f.size();) {
        const char c = f[i];
        const char minuscule = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (minuscule == 'd' || minuscule == 'm' || minuscule == 'y' || minuscule == 'e') {
            // A run of one letter, in either case, is one field, and its length picks the form: d
            // and dd are numbers, ddd the short name, dddd or longer the long name.
            std::size_t n = 1;
            while (i + n < f.size() && (f[i + n] | 0x20) == minuscule) ++n;
            i += n;
            const int k = static_cast<int>(n);
            if (minuscule == 'd') {
                if (k <= 2)
                    elements_.push_back({Genre::jour, k, {}});
                else
                    elements_.push_back({Genre::jour_nom, k == 3 ? 1 : 2, {}});
            } else if (minuscule == 'm') {
                if (k <= 2)
                    elements_.push_back({Genre::mois, k, {}});
                else
                    elements_.push_back({Genre::mois_nom, k == 3 ? 1 : 2, {}});
            } else if (minuscule == 'y') {
                elements_.push_back({Genre::annee, k <= 2 ? 2 : 4, {}});
            } else {
                // Unlike yy, the width here is a mere minimum, so the year comes out whole: 2024
                // for e as for ee.
                elements_.push_back({Genre::annee_ere, k == 1 ? 1 : 2, {}});
            }
        } else if (c == '/') {
            litteral(std::string(1, reglages.separateur));
            ++i;
        } else if (c == '\'' || c == '"') {
            // Without a closing quote, the rest of the pattern is literal text and the loop ends.
            const std::size_t fin = f.find(c, i + 1);
            litteral(f.substr(i + 1, fin == std::string::npos ? std::string::npos : fin - i - 1));
            i = fin == std::string::npos ? f.size() : fin + 1;
        } else {
            litteral(std::string(1, c));
            ++i;
        }
    }
}

void FormatDate::ajouter(std::string& sortie, double date) const {
    const auto civile = vers_civile(date);
    if (!civile) return;
    for (const Element& e : elements_) {
        switch (e.genre) {
            case Genre::litteral:
                sortie += e.texte;
                break;
            case Genre::jour:
                ajouter_nombre(sortie, civile->jour, e.largeur);
                break;
            case Genre::mois:
                ajouter_nombre(sortie, civile->mois, e.largeur);
                break;
            case Genre::annee:
                // The century is dropped here because ajouter_nombre would not cut it: 2005 at
                // width 2 becomes 5, then "05".
                ajouter_nombre(
                    sortie,
                    static_cast<unsigned>(e.largeur == 2 ? civile->annee % 100 : civile->annee),
                    e.largeur);
                break;
            case Genre::annee_ere:
                ajouter_nombre(sortie, static_cast<unsigned>(civile->annee), e.largeur);
                break;
            case Genre::mois_nom:
                sortie += (e.largeur == 1 ? mois_courts : mois_longs)[civile->mois - 1];
                break;
            case Genre::jour_nom: {
                using namespace std::chrono;
                const year_month_day ymd{year{civile->annee}, month{civile->mois},
                                         day{civile->jour}};
                const unsigned j = weekday{sys_days{ymd}}.c_encoding();
                sortie += (e.largeur == 1 ? jours_courts : jours_longs)[j];
                break;
            }
        }
    }
}

std::string FormatDate::operator()(double date) const {
    std::string s;
    ajouter(s, date);
    return s;
}

namespace {

enum class Ordre { JMA, MJA, AMJ };

// The first of d, e, y and m in the format, in lower case, or 0. Text in
// quotes is no field: the "e" of 'Le' decides nothing.
char premier_champ(std::string_view format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // i lands on the closing quote and the loop's own step moves past it; an unclosed quote
        // hides the rest, as in FormatDate.
        if (c == '\'' || c == '"') {
            i = format.find(c, i + 1);
            if (i == std::string_view::npos) break;
            continue;
        }
        const char m = static_cast<char>(c | 0x20);
        if (m == 'd' || m == 'e' || m == 'y' || m == 'm') return m;
    }
    return 0;
}

Ordre ordre_des_champs(std::string_view format) {
    switch (premier_champ(format)) {
        case 'd':
            return Ordre::JMA;
        case 'y':
        case 'e':
            return Ordre::AMJ;
        default:
            return Ordre::MJA;
    }
}

// A cursor over the typed text. A number or separator that is not found leaves the position where
// it was, so the caller can try for an optional separator.
class Lecteur {
  public:
    explicit Lecteur(std::string_view texte) : t_(texte) {}

    // Blanks, then digits while the value read is below 1000.
    bool nombre(int& valeur, int& chiffres) {
        std::size_t i = blancs(p_);
        if (i >= t_.size() || t_[i] < '0' || t_[i] > '9') return false;
        valeur = 0;
        chiffres = 0;
        // The value cannot exceed 9999, so it does not overflow: "20245" reads as 2024, and the 5
        // left over makes lire_date refuse the text. Leading zeros count as digits, which lets
        // "0024" pass as a four-digit year.
        while (i < t_.size() && t_[i] >= '0' && t_[i] <= '9' && valeur < 1000) {
            valeur = valeur * 10 + (t_[i] - '0');
            ++chiffres;
            ++i;
        }
        p_ = i;
        return true;
    }
    // Blanks, then the separator.
    bool separateur(char sep) {
        const std::size_t i = blancs(p_);
        if (i < t_.size() && t_[i] == sep) {
            p_ = i + 1;
            return true;
        }
        return false;
    }
    bool fin() {
        p_ = blancs(p_);
        return p_ == t_.size();
    }

  private:
    std::size_t blancs(std::size_t i) const {
        while (i < t_.size() && t_[i] == ' ') ++i;
        return i;
    }
    std::string_view t_;
    std::size_t p_ = 0;
};

}  // namespace

std::optional<double> lire_date(std::string_view texte, const ReglagesDate& reglages,
                                int annee_courante) {
    const Ordre ordre = ordre_des_champs(reglages.format_court);
    const char sep = reglages.separateur;
    Lecteur l(texte);
    int n[3] = {0, 0, 0};
    int chiffres[3] = {0, 0, 0};
    if (!l.nombre(n[0], chiffres[0]) || !l.separateur(sep) || !l.nombre(n[1], chiffres[1])) {
        return std::nullopt;
    }
    int annee = 0, mois = 0, jour = 0;
    // A separator after the second number commits the text to a third: "12/05/" is refused, while
    // "12/05/24/" is accepted.
    if (l.separateur(sep)) {
        if (!l.nombre(n[2], chiffres[2])) return std::nullopt;
        l.separateur(sep);  // one trailing separator is allowed
        int a = 0;
        switch (ordre) {
            case Ordre::JMA:
                jour = n[0], mois = n[1], a = 2;
                break;
            case Ordre::MJA:
                mois = n[0], jour = n[1], a = 2;
                break;
            case Ordre::AMJ:
                a = 0, mois = n[1], jour = n[2];
                break;
        }
        annee = n[a];
        if (chiffres[a] <= 2) {
            // Finds the year with these last digits in the hundred years that start at
            // annee_courante - 50. For 2024 the base is 1974: 74 becomes 1974, while 73 first
            // becomes 1973, below the base, and so 2073.
            const int base = annee_courante - 50;
            annee += base - base % 100;
            if (annee < base) annee += 100;
        }
    } else {
        annee = annee_courante;
        // With no year typed, the year-first order is read as month, then day.
        if (ordre == Ordre::JMA) {
            jour = n[0], mois = n[1];
        } else {
            mois = n[0], jour = n[1];
        }
    }
    if (!l.fin()) return std::nullopt;
    // Nothing above checks ranges: a month of 13 reaches depuis_civile as typed.
    return depuis_civile(annee, mois, jour);
}

ReglagesDate reglages_depuis_systeme(std::string_view format, std::string_view separateur) {
    ReglagesDate r;
    // An empty or longer separator falls back to "/", since Lecteur matches a single byte.
    r.separateur = separateur.size() == 1 ? separateur[0] : '/';
    r.format_court = premier_champ(format) ? format : "M/d/yyyy";
    return r;
}

// Walks the pattern until three fields are found, so text after the third is dropped. For "d. M.
// yyyy" the fields are d, M and yyyy, entre holds ". " and is trimmed to ".", and the result is
// "d/M/yyyy" with "." as separator.
ReglagesDate reglages_depuis_motif(std::string_view motif) {
    // The three numeric fields in order, and what stands between the first two.
    std::string champs[3];
    std::string entre;
    int n = 0;
    for (std::size_t i = 0; i < motif.size() && n < 3;) {
        const char c = motif[i];
        const char m = static_cast<char>(c | 0x20);
        if (c == '\'') {
            // Quoted text between the first two fields counts as part of the separator: "d 'de' M"
            // leaves "de", too long for one character, hence "/".
            const std::size_t fin = motif.find('\'', i + 1);
            if (n == 1)
                entre += motif.substr(i + 1, fin == std::string_view::npos ? fin : fin - i - 1);
            i = fin == std::string_view::npos ? motif.size() : fin + 1;
            continue;
        }
        if (m == 'd' || m == 'm' || m == 'y') {
            std::size_t k = 1;
            while (i + k < motif.size() && (motif[i + k] | 0x20) == m) ++k;
            i += k;
            if (m == 'd' && k > 2) continue;  // a day name is no field of a short date
            if (m == 'd') champs[n++] = k == 1 ? "d" : "dd";
            // A month name becomes a two-digit number, because lire_date reads numbers alone.
            if (m == 'm') champs[n++] = k == 1 ? "M" : "MM";
            if (m == 'y') champs[n++] = k <= 2 ? "yy" : "yyyy";
            continue;
        }
        if (n == 1) entre += c;
        ++i;
    }
    if (n < 3) return ReglagesDate();
    // Blanks around a separator are read as blanks anyway.
    const std::size_t debut = entre.find_first_not_of(' ');
    const std::string sep = debut == std::string::npos
                                ? std::string()
                                : entre.substr(debut, entre.find_last_not_of(' ') - debut + 1);
    ReglagesDate r;
    r.separateur = sep.size() == 1 ? sep[0] : '/';
    // The "/" is a placeholder here; FormatDate puts separateur in its place.
    r.format_court = champs[0] + "/" + champs[1] + "/" + champs[2];
    return r;
}

}  // namespace qv
