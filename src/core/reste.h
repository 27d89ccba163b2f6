// What a save cut short leaves: its whole new list under the complete name
// (plateforme::nom_complet), beside a list that may be missing, empty or
// torn (a pulled key), or whole; on the FAT family also the old list set
// aside (plateforme::nom_ecarte) beside a missing list, the complete new
// one, or the new one in place. Only regular files with one name are
// taken: a file with another name elsewhere (a hard link) is not the
// folder's own.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "fichiers.h"
#include "table_taches.h"

namespace qv {

enum class EtatListe {
    manquante,
    vide,
    coupee,   // not a whole number of records
    entiere,  // whole records, at least one
};
EtatListe etat_liste(const plateforme::Signature& liste);

// The leftover beside a list in state `liste`, open, when it may stand for
// the list (a list without whole records) or be merged with it (a whole
// list): a regular file of whole records. An empty leftover stands only
// for a missing list: beside records, or beside an empty list, it brings
// nothing. Anything else under that name is left alone (closed file).
plateforme::Fichier ouvrir_reste(const plateforme::Dossier& dossier,
                                 const std::filesystem::path& nom, EtatListe liste);

// What stands for a list in state `liste` that is not whole, open, its name
// in `de`: the complete leftover as ouvrir_reste takes it (named only once
// whole and flushed: the newer list), else, beside a missing list, the old
// list set aside, whatever its size (it was the list). Closed when neither.
plateforme::Fichier ouvrir_suppleant(const plateforme::Dossier& dossier,
                                     const std::filesystem::path& nom, EtatListe liste,
                                     std::filesystem::path& de);

// The names a save leaves whose file has other names too (a hard link):
// never taken, left in place for the user to be told.
std::vector<std::filesystem::path> restes_partages(const plateforme::Dossier& dossier,
                                                   const std::filesystem::path& nom);

// The old list set aside beside a whole or empty list `nom` is older than
// it: removed, under `verrou` (on a medium without locks, once it has had
// time to be another copy's save under way).
void retirer_ecarte_perime(const plateforme::Dossier& dossier, const std::filesystem::path& nom,
                           const plateforme::Verrou& verrou);

// Whether a whole leftover beside a whole list is one: on a medium without
// locks it may be another copy's save under way, whose list is not merged
// before it has had time to end.
bool reste_de_confiance(const plateforme::Dossier& dossier, const std::filesystem::path& nom,
                        const plateforme::Verrou& verrou);

}  // namespace qv
