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
                                   "d\xE9"
                                   "c."};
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
                                  "d\xE9"
                                  "cembre"};
const char* const jours_courts[] = {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."};
const char* const jours_longs[] = {"dimanche", "lundi",    "mardi", "mercredi",
                                   "jeudi",    "vendredi", "samedi"};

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
        if (minuscule == 'd' || minuscule == 'm' || minuscule == 'y') {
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
            } else {
                elements_.push_back({Genre::annee, k <= 2 ? 2 : 4, {}});
            }
        } else if (c == '/') {
            litteral(std::string(1, reglages.separateur));
            ++i;
        } else if (c == '\'' || c == '"') {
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
                ajouter_nombre(
                    sortie,
                    static_cast<unsigned>(e.largeur == 2 ? civile->annee % 100 : civile->annee),
                    e.largeur);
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

}  // namespace qv
