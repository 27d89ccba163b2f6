// What a save cut short leaves: its whole new list under the complete name
// (plateforme::nom_complet), beside a list that may be missing, empty or
// torn (a pulled key), or whole.
#pragma once

#include <filesystem>
#include <span>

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

// Whether a whole leftover beside a whole list is one: on a medium without
// locks it may be another copy's save under way, whose list is not merged
// before it has had time to end.
bool reste_de_confiance(const plateforme::Dossier& dossier, const std::filesystem::path& nom,
                        const plateforme::Verrou& verrou);

}  // namespace qv
