// Reading a list file's records: into a table, or only its digest.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "fichiers.h"
#include "fusion.h"
#include "table_taches.h"

namespace qv {

// Appends the file's records to the table and closes it; whether it was
// read to the end its size gives. A read that ends early while the file
// still claims more (a broken chain of clusters) did not read it all. A
// remainder of 1 to 79 bytes is ignored; records appended meanwhile are
// read too. A failure raises, every record read in full kept.
bool lire_tout(plateforme::Fichier& fichier, TableTaches& table);

// The digest of the file's whole records, read through a small buffer, not
// kept; nothing when it ends before the size it claims.
std::optional<Empreinte> lire_empreinte(plateforme::Fichier& fichier);

// Reads the file by blocks of at most `par_bloc` records, each handed to
// `f`; false when it ends before the size it claims.
bool lire_par_blocs(plateforme::Fichier& fichier, std::size_t par_bloc,
                    const std::function<void(std::span<const TTache>)>& f);

bool memes_octets(std::span<const TTache> a, std::span<const TTache> b);

}  // namespace qv
