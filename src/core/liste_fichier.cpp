#include "liste_fichier.h"

#include <algorithm>

#include "erreur_es.h"
#include "fichiers.h"

namespace qv {

namespace {
// Records per read: large blocks, not one call per record.
constexpr std::uint64_t bloc = (4u << 20) / sizeof(TTache);
}  // namespace

bool charger_liste(const std::filesystem::path& chemin, TableTaches& table) {
    plateforme::Fichier fichier = plateforme::Fichier::ouvrir_existant(chemin);
    if (!fichier.ouvert()) return false;

    std::uint64_t lus = 0;  // records read so far
    std::uint64_t connus = fichier.taille() / sizeof(TTache);
    // Room for the file and a little more, so the first memos added after the
    // load do not move the whole table; untouched room costs no memory.
    const auto n = static_cast<std::size_t>(table.nb_taches() + connus);
    table.reserver(n + n / 32 + 64);
    // A large table is mapped at once (in large pages where the system has
    // them) rather than page by page as the reads fill it.
    const auto libre = table.reserve_libre();
    if (libre.size_bytes() >= (std::size_t{16} << 20)) {
        plateforme::preparer_memoire(libre.data(), libre.size_bytes());
    }
    for (;;) {
        if (lus >= connus) {
            // Another program may have appended records meanwhile.
            connus = fichier.taille() / sizeof(TTache);
            if (lus >= connus) break;
        }
        const auto n = static_cast<std::size_t>(std::min(connus - lus, bloc));
        auto zone = table.preparer_fin(n);
        const std::size_t octets = fichier.lire(zone.data(), n * sizeof(TTache));
        const std::size_t complets = octets / sizeof(TTache);
        table.valider_fin(complets);
        lus += complets;
        if (complets < n) throw ErreurES(code_es::lecture_fin_fichier);
    }
    fichier.fermer();
    return true;
}

void enregistrer_liste(const std::filesystem::path& chemin, const TableTaches& table) {
    const auto taches = table.taches();
    plateforme::remplacer_contenu(
        chemin, [&](plateforme::Fichier& f) { f.ecrire(taches.data(), taches.size_bytes()); });
}

}  // namespace qv
