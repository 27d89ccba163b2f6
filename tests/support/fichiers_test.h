// Small helpers for tests that handle files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "table_taches.h"
#include "tache.h"

namespace qv::test {

// A fresh directory, open to every user, removed at the end of the test.
class RepertoireTemp {
  public:
    RepertoireTemp();
    ~RepertoireTemp();
    RepertoireTemp(const RepertoireTemp&) = delete;
    RepertoireTemp& operator=(const RepertoireTemp&) = delete;
    const std::filesystem::path& chemin() const { return chemin_; }
    std::filesystem::path operator/(std::string_view nom) const { return chemin_ / nom; }

  private:
    std::filesystem::path chemin_;
};

void ecrire_octets(const std::filesystem::path& chemin, std::string_view octets);
std::string lire_octets(const std::filesystem::path& chemin);
// The names in a directory, sorted, separated by "|".
std::string noms_dans(const std::filesystem::path& repertoire);

// Where a save leaves the whole new list of `liste` before it takes its place.
std::filesystem::path chemin_complet(const std::filesystem::path& liste);
// Replaces the file's content the way the program does, the folder's lock taken.
void reecrire_fichier(const std::filesystem::path& chemin, std::string_view octets);
// The same as a save of the list does it: what is there when it looks is
// what it replaces, never through a link; raises ErreurES (code 0 when the
// file changed under it).
void livrer_liste(const std::filesystem::path& chemin, std::string_view octets);

// A record's 80 bytes; gaps and the bytes past the description get `remplissage`.
TTache tache(std::string_view libelle, double expiration, std::uint8_t verifier,
             double creation = 45000, char remplissage = 0);
std::string octets_de(const TTache& t);
// The bytes of a list of n records whose descriptions repeat `graine`.
std::string liste_de(int n, char graine);
// A table holding exactly these records, and a table's records as bytes.
TableTaches table_de(const std::string& octets);
std::string octets_table(const TableTaches& t);

}  // namespace qv::test
