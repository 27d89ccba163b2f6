// Small helpers for tests that handle files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fichiers.h"
#include "table_taches.h"
#include "tache.h"

namespace qv::test {

// A fresh directory, open to every user, removed at the end of the test;
// under `racine`, else the system's temporary directory.
class RepertoireTemp {
  public:
    RepertoireTemp();
    explicit RepertoireTemp(const std::filesystem::path& racine);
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
// A file's name as its bytes, whatever the system's code page.
std::string nom_de(const std::filesystem::path& chemin);
// The names in a directory, sorted, separated by "|".
std::string noms_dans(const std::filesystem::path& repertoire);

// Where a save leaves the whole new list of `liste` before it takes its place.
std::filesystem::path chemin_complet(const std::filesystem::path& liste);
// Replaces the file's content the way a save does, the folder's lock taken.
plateforme::Reecriture reecrire_fichier(const std::filesystem::path& chemin,
                                        std::string_view octets);
// The same as a save of the list does it: what is there when it looks is
// what it replaces, never through a link; raises ErreurES (code 0 when the
// file changed under it).
void livrer_liste(const std::filesystem::path& chemin, std::string_view octets);

// "code message" of the ErreurES `f` raises, or "" when it raises none.
std::string code_de(const std::function<void()>& f);

// Saves `table` at `liste` while another holds the folder's lock: the save
// waits `attente`, then says the list is busy, and the file keeps `avant`.
void verifier_liste_occupee(const std::filesystem::path& liste, TableTaches& table,
                            std::chrono::milliseconds attente, std::string_view avant);

// A record's 80 bytes; gaps and the bytes past the description get `remplissage`.
TTache tache(std::string_view libelle, double expiration, std::uint8_t verifier,
             double creation = 45000, char remplissage = 0);
std::string octets_de(const TTache& t);
std::string octets_de(std::span<const TTache> taches);
// The bytes of a list of n records whose descriptions repeat `graine`.
std::string liste_de(int n, char graine);
// A table holding exactly these records, and a table's records as bytes.
TableTaches table_de(const std::string& octets);
std::string octets_table(const TableTaches& t);
// An observer of a table that lets every notice pass; a test overrides the
// ones it watches.
struct ObservateurMuet : ObservateurTable {
    void avant_insertion(int, int) override {}
    void apres_insertion() override {}
    void avant_suppression(int) override {}
    void apres_suppression() override {}
    void ligne_modifiee(int) override {}
    void avant_remise_a_zero() override {}
    void apres_remise_a_zero() override {}
};
// The whole records of `octets`; a remainder is dropped.
VecteurTaches taches_de(std::string_view octets);
// The records' descriptions, in order.
std::vector<std::string> textes(std::span<const TTache> taches);
// Each record's first letter, '?' for an empty description.
std::string lettres(std::span<const TTache> taches);

}  // namespace qv::test
