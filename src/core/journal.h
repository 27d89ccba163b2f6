// The history's file beside the list ("liste.jnl" beside "liste.dat"):
// read with its sync engine's conflict copies and what a save of it cut
// short left, all united; written under the list's lock, before the list,
// by the list's own protocol. The list is the data: a history that cannot
// be read, trusted or written never stops a load or a save, and merges
// then take the union, as without one.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // How much of it is held: all of it (lire_journal), nothing yet, or
    // its summary: the versions a new one names as parents, without their
    // changes, and every part's place, copied as it is when it is
    // written.
    enum class Tenue { entiere, a_lire, sommaire };
    Tenue tenue = Tenue::entiere;
    struct Part {
        NomVersion nom;
        std::uint64_t generation;
        std::uint64_t nombre;  // records of its list
        std::size_t debut;
        std::size_t longueur;  // frame and check included
        std::uint64_t verification;
    };
    std::vector<Part> parts;  // in the file's order
};

// Never raises. Copies and leftovers are taken only as regular files of one
// name within the cap, all of them together too.
Journal lire_journal(const plateforme::Dossier& dossier, const std::filesystem::path& nom_liste);

// A history to be read when first needed.
Journal journal_a_lire();
// Reads the whole history unless it is held whole already (a summary is
// read again from the medium). Never raises.
void lire_en_entier(const plateforme::Dossier& dossier, const std::filesystem::path& nom_liste,
                    Journal& journal);
// Reads the history's summary, unless some of it is held already: a save
// that only adds its version to the file needs no more. Of the versions,
// only those named in `parents` are held (without their changes). Whole
// where a summary cannot stand for it (copies or leftovers beside it, a
// part damaged or not as the history keeps it, another format). Never
// raises.
void lire_sommaire(const plateforme::Dossier& dossier, const std::filesystem::path& nom_liste,
                   Journal& journal, std::span<const NomVersion> parents);

// Whether the folder holds a conflict copy or a leftover of the history.
bool journal_a_unir(const plateforme::Dossier& dossier, const std::filesystem::path& nom_liste);

// Writes the history with `nouvelles`, pruned, under `verrou`, unless the
// file changed since it was read: then it is read again, united, and
// written again. From a summary, the parts kept are copied from the file
// and checked again on the way; anything else (a version known already,
// the file changed) has it read whole first. False when it could not be
// written. Never raises. Written from a summary, it is to be read again.
bool ecrire_journal(const plateforme::Dossier& dossier, const plateforme::Verrou& verrou,
                    const std::filesystem::path& nom_liste, Journal& journal,
                    std::span<const Version> nouvelles);

}  // namespace qv
