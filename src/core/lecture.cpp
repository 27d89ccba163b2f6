#include "lecture.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "erreur_es.h"

namespace qv {

namespace {

// Records per read: large blocks, not one call per record.
constexpr std::size_t bloc = (4u << 20) / sizeof(TTache);
// What the table can count.
constexpr std::uint64_t taches_max = INT_MAX;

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

struct Bloc {
    std::size_t recus = 0;  // whole records read
    bool fin = false;       // the file ended before the block did
};

// Reads `zone`'s records; they join the table as they arrive whole. After
// a failed read nothing of it arrived: the block is read again a record at
// a time, so every record that can be read is kept.
Bloc lire_bloc(plateforme::Fichier& fichier, TableTaches& table, std::span<TTache> zone) {
    auto* octets = reinterpret_cast<char*>(zone.data());
    const std::size_t voulu = zone.size_bytes();
    std::size_t recus = 0;
    bool par_enregistrement = false;
    Bloc b;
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
            b.fin = true;
            break;
        }
        recus += r;
    }
    table.valider_fin(recus / sizeof(TTache));
    b.recus = recus / sizeof(TTache);
    return b;
}

}  // namespace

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
        const Bloc b = lire_bloc(fichier, table, zone);
        lus += b.recus;
        // Shortened by someone else: the list ends where the file now does,
        // without the record that was cut.
        if (b.fin) {
            const bool entier = fichier.taille() / sizeof(TTache) <= lus;
            fichier.fermer();
            return entier;
        }
    }
    fichier.fermer();
    return true;
}

bool lire_par_blocs(plateforme::Fichier& f, std::size_t par_bloc,
                    const std::function<void(std::span<const TTache>)>& rappel) {
    std::vector<TTache> tampon(par_bloc);
    std::uint64_t lus = 0;
    std::size_t reste = 0;  // bytes of a record cut by the last read
    for (;;) {
        const std::size_t r = f.lire(reinterpret_cast<char*>(tampon.data()) + reste,
                                     par_bloc * sizeof(TTache) - reste);
        if (r == 0) break;
        const std::size_t octets = reste + r;
        const std::size_t entiers = octets / sizeof(TTache);
        rappel(std::span<const TTache>(tampon.data(), entiers));
        lus += entiers;
        reste = octets % sizeof(TTache);
        if (reste != 0) std::memmove(tampon.data(), tampon.data() + entiers, reste);
    }
    return lus >= f.taille() / sizeof(TTache);
}

std::optional<Empreinte> lire_empreinte(plateforme::Fichier& f) {
    CalculEmpreinte calcul;
    const bool entier = lire_par_blocs(f, (1u << 20) / sizeof(TTache),
                                       [&](std::span<const TTache> b) { calcul.ajouter(b); });
    if (!entier) return std::nullopt;
    return calcul.resultat();
}

bool memes_octets(std::span<const TTache> a, std::span<const TTache> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

}  // namespace qv
