// The load of "liste.dat": any bytes as the file, loaded into a table that
// may already hold memos.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "liste_fichier.h"
#include "verifier.h"

namespace {

std::filesystem::path& chemin_liste() {
    static std::filesystem::path chemin;
    return chemin;
}

void nettoyer() {
    std::error_code ec;
    std::filesystem::remove_all(chemin_liste().parent_path(), ec);
}

// Follows the table's notices as the main window's list does, row for row.
class Lignes : public qv::ObservateurTable {
  public:
    int nb = 0;
    void avant_insertion(int premier, int dernier) override {
        VERIFIER(premier == nb && dernier >= premier);
        attendues_ = nb + dernier - premier + 1;
    }
    void apres_insertion() override { nb = attendues_; }
    void avant_suppression(int) override { VERIFIER(false); }
    void apres_suppression() override { VERIFIER(false); }
    void ligne_modifiee(int) override { VERIFIER(false); }
    void avant_remise_a_zero() override { VERIFIER(false); }
    void apres_remise_a_zero() override { VERIFIER(false); }

  private:
    int attendues_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A file rewritten this often belongs in memory: /dev/shm unless TMPDIR
    // names another place.
    std::vector<std::filesystem::path> dossiers;
    if (std::getenv("TMPDIR") == nullptr) dossiers.emplace_back("/dev/shm");
    std::error_code ec;
    if (auto tmp = std::filesystem::temp_directory_path(ec); !ec) dossiers.push_back(tmp);
    for (const auto& dossier : dossiers) {
        std::string modele = (dossier / "qv-fuzz-liste-XXXXXX").string();
        if (mkdtemp(modele.data()) != nullptr) {
            chemin_liste() = std::filesystem::path(modele) / "liste.dat";
            std::atexit(nettoyer);
            return 0;
        }
    }
    std::perror("mkdtemp");
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    std::FILE* f = std::fopen(chemin_liste().c_str(), "wb");
    VERIFIER(f != nullptr);
    VERIFIER(std::fwrite(donnees, 1, taille, f) == taille);
    VERIFIER(std::fclose(f) == 0);

    // Memos already in the table stay before the loaded ones.
    const int avant = taille == 0 ? 0 : donnees[0] % 3;
    qv::TableTaches table;
    for (int i = 0; i < avant; ++i) table.ajouter("avant", i, true, i);
    Lignes lignes;
    lignes.nb = avant;
    table.observer(&lignes);

    static_cast<void>(qv::charger_liste(chemin_liste(), table));

    // Every whole record, as its bytes; a remainder of 1 to 79 bytes is dropped.
    const std::size_t n = taille / sizeof(qv::TTache);
    VERIFIER(static_cast<std::size_t>(table.nb_taches()) == avant + n);
    VERIFIER(lignes.nb == table.nb_taches());
    VERIFIER(n == 0 ||
             std::memcmp(table.taches().data() + avant, donnees, n * sizeof(qv::TTache)) == 0);
    for (int i = 0; i < avant; ++i) {
        VERIFIER(table[i].texte() == "avant" && table[i].date_expiration == i);
    }
    for (const qv::TTache& t : table.taches()) VERIFIER(t.texte().size() <= 50);
    return 0;
}
