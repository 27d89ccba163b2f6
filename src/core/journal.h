// The history's file beside the list ("liste.jnl" beside "liste.dat"):
// read with its sync engine's conflict copies and what a save of it cut
// short left, all united; written under the list's lock, before the list,
// by the list's own protocol. The list is the data: a history that cannot
// be read, trusted or written never stops a load or a save, and merges
// then take the union, as without one.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "fichiers.h"
#include "historique.h"

namespace qv {

// Whether a save or a merge keeps the history: `ignoree` is what a program
// that knows none does.
enum class Histoire { tenue, ignoree };

std::filesystem::path nom_historique(const std::filesystem::path& nom_liste);

struct Journal {
    Historique historique;
    // Its file may be replaced: there is none, or it is a regular file of
    // one name, of this format, read whole (parts that failed their check
    // are left out). Another format, a link or a file past the cap is left
    // as it is, and nothing is written.
    bool ecrivable = false;
    plateforme::Signature signature;  // its file as looked at before the read
    struct Pris {
        std::filesystem::path nom;
        plateforme::Signature signature;
    };
    // Conflict copies and leftovers united: removed, as read, once the
    // history holding them is written.
    std::vector<Pris> unis;
};

// Never raises. Copies and leftovers are taken only as regular files of one
// name within the cap, all of them together too.
Journal lire_journal(const plateforme::Dossier& dossier, const std::filesystem::path& nom_liste);

// Whether the folder holds a conflict copy or a leftover of the history.
bool journal_a_unir(const plateforme::Dossier& dossier, const std::filesystem::path& nom_liste);

// Writes the history with `nouvelles`, pruned, under `verrou`, unless the
// file changed since it was read: then it is read again, united, and
// written again. False when it could not be written. Never raises.
bool ecrire_journal(const plateforme::Dossier& dossier, const plateforme::Verrou& verrou,
                    const std::filesystem::path& nom_liste, Journal& journal,
                    std::span<const Version> nouvelles);

}  // namespace qv
