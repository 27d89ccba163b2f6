#include "conflits.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qv {

namespace {

bool chiffres(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contient_sans_casse(std::string_view texte, std::string_view mot) {
    const auto i =
        std::search(texte.begin(), texte.end(), mot.begin(), mot.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return i != texte.end();
}

}  // namespace

bool est_copie_de_conflit(std::string_view liste, std::string_view nom) {
    const std::size_t point = liste.rfind('.');
    if (point == std::string_view::npos) return false;
    const std::string_view radical = liste.substr(0, point);
    const std::string_view extension = liste.substr(point);
    if (nom.size() <= liste.size() || !nom.starts_with(radical) || !nom.ends_with(extension)) {
        return false;
    }
    const std::string_view milieu =
        nom.substr(radical.size(), nom.size() - radical.size() - extension.size());
    // Syncthing: ".sync-conflict-20240102-153045-ABCDEFG".
    if (milieu.starts_with(".sync-conflict-") && milieu.size() == 15 + 8 + 1 + 6 + 1 + 7) {
        const std::string_view d = milieu.substr(15);
        return chiffres(d.substr(0, 8)) && d[8] == '-' && chiffres(d.substr(9, 6)) &&
               d[15] == '-' && std::all_of(d.begin() + 16, d.end(), [](char c) {
                   return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               });
    }
    // Dropbox, Nextcloud: " (conflicted copy 2024-01-02 153045)",
    // " (Jean's conflicted copy 2024-01-02)"; Seafile: " (SFConflict …)".
    if (milieu.starts_with(" (") && milieu.ends_with(")")) {
        return contient_sans_casse(milieu, "conflicted copy") ||
               milieu.starts_with(" (SFConflict ");
    }
    // ownCloud: "_conflict-20240102-153045".
    if (milieu.starts_with("_conflict-") && milieu.size() == 10 + 8 + 1 + 6) {
        const std::string_view d = milieu.substr(10);
        return chiffres(d.substr(0, 8)) && d[8] == '-' && chiffres(d.substr(9));
    }
    return false;
}

namespace {

std::string nom_de(const std::filesystem::path& p) {
    const std::u8string u = p.filename().u8string();
    return {u.begin(), u.end()};
}

}  // namespace

std::vector<std::filesystem::path> noms_de_copies(const plateforme::Dossier& d,
                                                  const std::filesystem::path& nom) {
    std::vector<std::filesystem::path> copies;
    const std::string liste = nom_de(nom);
    for (std::filesystem::path& n : d.noms()) {
        if (est_copie_de_conflit(liste, nom_de(n))) copies.push_back(std::move(n));
    }
    std::sort(copies.begin(), copies.end(),
              [](const std::filesystem::path& a, const std::filesystem::path& b) {
                  return nom_de(a) < nom_de(b);
              });
    return copies;
}

}  // namespace qv
