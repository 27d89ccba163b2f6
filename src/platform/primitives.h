// What each system gives the one replacement of a file (reecriture.cpp):
// small steps, each raising ErreurES with a Windows error code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "fichiers.h"

namespace qv::plateforme::systeme {

// A new file being written beside the one it is to replace.
class Temporaire {
  public:
    Temporaire() = default;
    ~Temporaire();
    Temporaire(Temporaire&& autre) noexcept;
    Temporaire& operator=(Temporaire&& autre) noexcept;
    Temporaire(const Temporaire&) = delete;
    Temporaire& operator=(const Temporaire&) = delete;

    Fichier fichier;             // open for writing until filled
    std::filesystem::path nom;   // its name in the folder; empty while it has none
    std::uint64_t identite = 0;  // as the medium knows it
    std::uint64_t volume = 0;
    std::intptr_t garde = -1;  // a second handle that tells the file afterwards (Windows)
};

// A new temporary file in `dossier` for the file `nom`; `seul`: the lock of
// the folder is held, so no other save of this list runs.
Temporaire creer_temporaire(const Dossier& dossier, const std::filesystem::path& nom, bool seul);
// Gives the filled temporary, still open, what the file it replaces had (permission
// bits, owner; hidden and system attributes), or the usual rights of a new
// file when there was none.
void garder_droits(const Dossier& dossier, Temporaire& temp, const std::filesystem::path& nom);
// Closes the filled temporary and names it `vers`, in place of whatever is
// there.
void nommer(const Dossier& dossier, Temporaire& temp, const std::filesystem::path& vers);
// Renames `de` to `vers`, in place of whatever is there.
void renommer(const Dossier& dossier, const std::filesystem::path& de,
              const std::filesystem::path& vers);
// The file system the folder lives on, by the name its system gives it
// ("ext4", "vfat", "exfat", "fuse.fusefat", "fuseblk.exfat"; "NTFS",
// "FAT32", "exFAT" on Windows). Raises when the folder cannot be asked.
std::string type_de_systeme(const Dossier& dossier);
// Renames the file `nom` to `vers`, where nothing is, and tells whether what
// went there is the file `lue` describes (its identity on the medium).
bool ecarter(const Dossier& dossier, const std::filesystem::path& nom,
             const std::filesystem::path& vers, const Signature& lue);
// Swaps the files `a` and `b` in one step; false where the system cannot.
bool echanger(const Dossier& dossier, const std::filesystem::path& a,
              const std::filesystem::path& b);
// Whether the file now under `nom` is the one written through `temp`.
bool est_le_fichier(const Dossier& dossier, const Temporaire& temp,
                    const std::filesystem::path& nom);
// Removes the temporary while it still has a name of its own.
void abandonner(const Dossier& dossier, Temporaire& temp) noexcept;
// Whether the folder refuses new files to this program for lack of rights
// (a full FAT key also refuses a new file, and that is no reason to write
// in place).
bool refuse_nouveaux(const Dossier& dossier);
// Puts the folder's names on the medium: a rename is there only then.
void synchroniser(const Dossier& dossier);
// What saves that were killed left of their temporaries, removed while
// the lock is held.
void retirer_abandonnes(const Dossier& dossier, const std::filesystem::path& nom) noexcept;
// The regular file `nom` open for reading and writing, or for writing only
// when it cannot be read (`lisible` false); never through a link.
Fichier ouvrir_pour_ecrire(const Dossier& dossier, const std::filesystem::path& nom, bool& lisible);

}  // namespace qv::plateforme::systeme
