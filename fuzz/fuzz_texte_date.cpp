// Dates as text: a typed date read under a few short date formats, a
// locale's date pattern and a system's format turned into settings, and any
// format applied.
// Input: a format choice, the current year (2 bytes), a day (4 bytes), then
// the text.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "dates.h"
#include "texte_date.h"
#include "verifier.h"

namespace {

using namespace qv;

const ReglagesDate formats[] = {
    {"dd/MM/yyyy", '/'}, {"d/M/yy", '.'}, {"M/d/yyyy", '-'}, {"yyyy/MM/dd", '-'},
    {"yy/M/d", '.'},     {"M/d/yy", '/'}, {"dd/MM/yy", ','},
};

// Day, month and year each once, in one of the three orders the reading knows.
bool ordre_lisible(const std::string& format) {
    std::string genres;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (i == 0 || format[i - 1] == '/') genres += static_cast<char>(format[i] | 0x20);
    }
    return genres == "dmy" || genres == "mdy" || genres == "ymd";
}

bool champ_valide(std::string_view champ) {
    for (std::string_view c : {"d", "dd", "M", "MM", "yy", "yyyy"}) {
        if (champ == c) return true;
    }
    return false;
}

// A date shown under `r` reads back as the same day, unless the separator
// is a digit or the year is cut to two digits and falls outside the window.
void verifier_relecture(const ReglagesDate& r, double jour, int annee_courante) {
    if (!ordre_lisible(r.format_court) || (r.separateur >= '0' && r.separateur <= '9')) return;
    const int annee = vers_civile(jour)->annee;
    const bool deux_chiffres = r.format_court.find("yyyy") == std::string::npos;
    if (deux_chiffres && (annee < annee_courante - 50 || annee > annee_courante + 49)) return;
    const std::string texte = FormatDate(r)(jour);
    VERIFIER(!texte.empty());
    VERIFIER(lire_date(texte, r, annee_courante) == jour);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    auto octet = [&](std::size_t i) -> std::uint32_t { return i < taille ? donnees[i] : 0; };
    const std::uint8_t choix = static_cast<std::uint8_t>(octet(0));
    const int annee_courante = 1 + static_cast<int>((octet(1) | octet(2) << 8) % 9999);
    const std::uint32_t n = octet(3) | octet(4) << 8 | octet(5) << 16 | octet(6) << 24;
    const double jour = jour_min + static_cast<double>(n % (jour_max - jour_min + 1));
    const std::string_view texte =
        taille > 7 ? std::string_view(reinterpret_cast<const char*>(donnees) + 7, taille - 7)
                   : std::string_view();

    // A typed date: a whole day of the calendar, shown and read back unchanged.
    const ReglagesDate& reglages = formats[choix % std::size(formats)];
    if (const auto lue = lire_date(texte, reglages, annee_courante)) {
        VERIFIER(*lue == std::trunc(*lue) && *lue >= jour_min && *lue <= jour_max);
        verifier_relecture(reglages, *lue, annee_courante);
    }
    verifier_relecture(reglages, jour, annee_courante);

    // The text as a locale's pattern: three numeric fields, and what is
    // shown under them reads back.
    const ReglagesDate locale = reglages_depuis_motif(texte);
    std::size_t debut = 0;
    for (int champ = 0; champ < 3; ++champ) {
        const std::size_t fin =
            champ < 2 ? locale.format_court.find('/', debut) : std::string::npos;
        VERIFIER(champ == 2 || fin != std::string::npos);
        VERIFIER(champ_valide(std::string_view(locale.format_court).substr(debut, fin - debut)));
        debut = fin + 1;
    }
    verifier_relecture(locale, jour, annee_courante);

    // The text as the system's own format, with a separator of none, one or
    // two bytes: one byte stands, anything else gives "/"; a day always
    // shows something, and what is read is a whole day of the calendar.
    const std::string separateur(choix % 3, static_cast<char>(octet(1)));
    const ReglagesDate systeme = reglages_depuis_systeme(texte, separateur);
    VERIFIER(systeme.separateur == (separateur.size() == 1 ? separateur[0] : '/'));
    VERIFIER(!FormatDate(systeme)(jour).empty());
    if (const auto lue = lire_date(texte, systeme, annee_courante)) {
        VERIFIER(*lue == std::trunc(*lue) && *lue >= jour_min && *lue <= jour_max);
    }

    // The text as a format: a date outside the calendar shows nothing, and
    // the time of day changes nothing.
    const FormatDate format({std::string(texte), static_cast<char>(choix)});
    const std::string montre = format(jour);
    VERIFIER(format(jour + (jour >= 0 ? 0.5 : -0.5)) == montre);
    for (double hors : {double(jour_min) - 1, double(jour_max) + 1, std::nan(""), -HUGE_VAL}) {
        VERIFIER(format(hors).empty());
    }
    return 0;
}
