#include "liste_fichier.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>

#include "erreur_es.h"
#include "fichiers.h"
#include "fusion.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

// Records per read: large blocks, not one call per record.
constexpr std::size_t bloc = (4u << 20) / sizeof(TTache);
// What the table can count.
constexpr std::uint64_t taches_max = INT_MAX;

// A file that could not be opened leaves nothing to lose when it is not
// there, or is no list at all (a save refuses those anyway).
bool rien_a_perdre(const fs::path& chemin) {
    std::error_code ec;
    const fs::file_status st = fs::status(chemin, ec);
    if (st.type() == fs::file_type::not_found) return true;
    if (ec) return false;  // could not be checked
    return st.type() != fs::file_type::regular;
}

bool introuvable(const fs::path& chemin) {
    std::error_code ec;
    return fs::status(chemin, ec).type() == fs::file_type::not_found;
}

// What an interrupted save left under the complete name, when it holds a
// whole number of records; an empty one only where the list itself is empty
// or missing, never in place of records.
plateforme::Fichier reste_complet(const fs::path& chemin, bool liste_vide) {
    try {
        plateforme::Fichier reste =
            plateforme::Fichier::ouvrir_existant(plateforme::nom_complet(chemin));
        if (!reste.ouvert()) return {};
        const std::uint64_t taille = reste.taille();
        if (taille % sizeof(TTache) != 0 || (taille == 0 && !liste_vide)) return {};
        return reste;
    } catch (const ErreurES&) {
        return {};  // not a leftover that can be trusted
    }
}

// Room for the next n records; `annonces` is what the file claims is left.
// The room the file claims is only reserved, never touched: pages are
// mapped block by block as records are read, so memory follows what is read
// whatever a sparse file claims. Where the system will not reserve that
// much, the table grows with what is read instead.
std::span<TTache> place_pour(TableTaches& table, std::size_t n, std::uint64_t annonces) {
    const std::size_t nb = static_cast<std::size_t>(table.nb_taches());
    const std::size_t voulu = nb + n;
    if (table.capacite() < voulu) {
        // Some room past the end, so the first memos added after the load do
        // not move the whole table.
        const std::uint64_t tout = nb + annonces;
        const std::uint64_t annonce = std::min<std::uint64_t>(tout + tout / 32 + 64, taches_max);
        const std::uint64_t double_ = std::max<std::uint64_t>(2 * table.capacite(), bloc);
        bool fait = false;
        for (const std::uint64_t c : {annonce, std::min(double_, annonce)}) {
            try {
                table.grandir(static_cast<std::size_t>(std::max<std::uint64_t>(voulu, c)));
                fait = true;
                break;
            } catch (const std::bad_alloc&) {
            } catch (const std::length_error&) {
            }
        }
        if (!fait) {
            try {
                table.grandir(voulu);
            } catch (const std::exception&) {
                throw MemoireInsuffisante();
            }
        }
    }
    std::span<TTache> zone = table.preparer_fin(n);
    // A large table is mapped a block at a time, in whole large pages where
    // the system has them, rather than page by page as the reads fill it.
    const std::span<TTache> libre = table.reserve_libre();
    if (table.capacite() * sizeof(TTache) >= (std::size_t{16} << 20)) {
        constexpr std::uintptr_t grande = std::uintptr_t{2} << 20;
        const auto debut = reinterpret_cast<std::uintptr_t>(zone.data()) & ~(grande - 1);
        const auto fin =
            (reinterpret_cast<std::uintptr_t>(zone.data() + zone.size()) + grande - 1) &
            ~(grande - 1);
        const auto a = std::max(debut, reinterpret_cast<std::uintptr_t>(libre.data()));
        const auto b = std::min(fin, reinterpret_cast<std::uintptr_t>(libre.data() + libre.size()));
        plateforme::preparer_memoire(reinterpret_cast<void*>(a), b - a);
    }
    return zone;
}

// Appends the file's records to the table; whether it was read to the end
// its size gives. A read that ends early while the file still claims more
// (a broken chain of clusters) did not read it all.
bool lire_tout(plateforme::Fichier& fichier, TableTaches& table) {
    std::uint64_t lus = 0;  // records read so far
    std::uint64_t connus = fichier.taille() / sizeof(TTache);
    for (;;) {
        if (lus >= connus) {
            // Another program may have appended records meanwhile.
            connus = fichier.taille() / sizeof(TTache);
            if (lus >= connus) break;
        }
        if (static_cast<std::uint64_t>(table.nb_taches()) + (connus - lus) > taches_max) {
            throw MemoireInsuffisante();
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(connus - lus, bloc));
        std::span<TTache> zone = place_pour(table, n, connus - lus);
        auto* octets = reinterpret_cast<char*>(zone.data());
        const std::size_t voulu = n * sizeof(TTache);
        std::size_t recus = 0;
        // After a failed read nothing of it arrived: the block is read again
        // a record at a time, so every record that can be read is kept.
        bool par_enregistrement = false;
        bool fin = false;
        while (recus < voulu) {
            const std::size_t demande =
                par_enregistrement ? sizeof(TTache) - recus % sizeof(TTache) : voulu - recus;
            std::size_t r = 0;
            try {
                r = fichier.lire(octets + recus, demande);
            } catch (const ErreurES&) {
                if (!par_enregistrement) {
                    par_enregistrement = true;
                    continue;
                }
                table.valider_fin(recus / sizeof(TTache));
                throw;
            }
            if (r == 0) {
                fin = true;
                break;
            }
            recus += r;
        }
        table.valider_fin(recus / sizeof(TTache));
        lus += recus / sizeof(TTache);
        // Shortened by someone else: the list ends where the file now does,
        // without the record that was cut.
        if (fin) {
            const bool entier = fichier.taille() / sizeof(TTache) <= lus;
            fichier.fermer();
            return entier;
        }
    }
    fichier.fermer();
    return true;
}

// What the medium holds now under the list's name, with the same rules as
// the load: a save cut short is its whole leftover, a leftover beside a
// whole list that differs from it is merged in (nothing whole is lost).
// False when there is no list; raises when what is there cannot be read in
// full.
bool lire_disque(const fs::path& chemin, TableTaches& disque) {
    int code = 0;
    plateforme::Fichier fichier = plateforme::Fichier::ouvrir_existant(chemin, code);
    if (!fichier.ouvert() && !introuvable(chemin)) {
        throw ErreurES(code != 0 ? code : code_es::acces_refuse);
    }
    const std::uint64_t taille = fichier.ouvert() ? fichier.taille() : 0;
    const bool entiere = fichier.ouvert() && taille != 0 && taille % sizeof(TTache) == 0;
    plateforme::Fichier reste = reste_complet(chemin, !entiere);
    if (!entiere && reste.ouvert()) {
        if (!lire_tout(reste, disque)) throw ListeNonLueEnEntier();
        return true;
    }
    if (!fichier.ouvert()) return false;
    if (!lire_tout(fichier, disque)) throw ListeNonLueEnEntier();
    if (entiere && reste.ouvert()) {
        TableTaches autre;
        if (!lire_tout(reste, autre)) throw ListeNonLueEnEntier();
        if (nouveaux_de_copie(disque.taches(), autre.taches()) != 0) {
            const std::vector<TTache> tout = fusionner_copie(disque.taches(), autre.taches());
            disque.remplacer_tout(tout);
        }
    }
    return true;
}

bool memes_octets(std::span<const TTache> a, std::span<const TTache> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

void ecrire(const fs::path& chemin, std::span<const TTache> taches) {
    plateforme::remplacer_contenu(
        chemin, [&](plateforme::Fichier& f) { f.ecrire(taches.data(), taches.size_bytes()); });
}

}  // namespace

bool charger_liste(const fs::path& chemin, TableTaches& table, bool* reprise) {
    if (reprise) *reprise = false;
    table.marquer_lue_en_entier(false);
    plateforme::Fichier fichier = plateforme::Fichier::ouvrir_existant(chemin);
    const bool manquant = !fichier.ouvert() && introuvable(chemin);

    // A save cut short inside its last rename (a pulled key) can leave the
    // file missing, empty or cut, its new content whole under the complete
    // name: that is the last save, and it is put in place.
    if (manquant || fichier.ouvert()) {
        const std::uint64_t taille = fichier.ouvert() ? fichier.taille() : 0;
        if (taille % sizeof(TTache) != 0 || taille == 0) {
            plateforme::Fichier reste = reste_complet(chemin, taille == 0);
            if (reste.ouvert()) {
                fichier = plateforme::Fichier();  // a rename over it needs it closed
                if (!lire_tout(reste, table)) return true;
                plateforme::achever_remplacement(chemin);
                table.marquer_lue_en_entier(true);
                table.fixer_base();
                if (reprise) *reprise = true;
                return true;
            }
        }
    }
    if (!fichier.ouvert()) {
        table.marquer_lue_en_entier(rien_a_perdre(chemin));
        table.fixer_base();
        return false;
    }
    table.marquer_lue_en_entier(lire_tout(fichier, table));
    table.fixer_base();
    return true;
}

ListeNonLueEnEntier::ListeNonLueEnEntier()
    : std::runtime_error(
          "La liste n'a pas \xE9t\xE9 lue en entier : elle n'a pas \xE9t\xE9 remplac\xE9"
          "e") {}

Enregistrement enregistrer_liste(const fs::path& chemin, TableTaches& table) {
    if (!table.lue_en_entier()) throw ListeNonLueEnEntier();
    if (!table.base_connue()) {
        ecrire(chemin, table.taches());
        table.fixer_base();
        return {};
    }
    // From the look at the file to its replacement, no other copy saves.
    const plateforme::Verrou verrou = plateforme::verrouiller(chemin, plateforme::attente_verrou);
    TableTaches disque;
    const bool present = lire_disque(chemin, disque);
    const Empreinte sur_disque = empreinte(disque.taches());
    // A missing file is no change of anyone's: the table is written.
    if (!present || sur_disque == table.base()) {
        disque.liberer();
        ecrire(chemin, table.taches());
        table.fixer_base();
        return {};
    }
    std::vector<TTache> retires;
    std::vector<TTache> ajoutes;
    table.changements(retires, ajoutes);
    const std::vector<TTache> fusion = fusionner(disque.taches(), table.taches(), retires, ajoutes);
    // Both copies may have made the same changes: nothing new either way.
    if (!memes_octets(fusion, disque.taches())) ecrire(chemin, fusion);
    disque.liberer();
    if (memes_octets(fusion, table.taches())) {
        table.fixer_base();
        return {};
    }
    table.remplacer_tout(fusion);
    return {true};
}

Suivi suivre_liste(const fs::path& chemin, TableTaches& table) {
    if (!table.lue_en_entier()) return Suivi::inchange;
    try {
        // A save under way is waited for a moment, else looked at later.
        const plateforme::Verrou verrou =
            plateforme::verrouiller(chemin, std::chrono::milliseconds(200));
        TableTaches disque;
        // A list that vanished is being replaced: looked at again once back.
        if (!lire_disque(chemin, disque)) return Suivi::a_revoir;
        if (empreinte(disque.taches()) == table.base()) return Suivi::inchange;
        table.remplacer_tout(disque.taches());
        return Suivi::change;
    } catch (const std::exception&) {
        return Suivi::a_revoir;
    }
}

}  // namespace qv
