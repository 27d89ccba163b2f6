// Files as the memo book needs them. Every failure but the opening of an
// existing file raises ErreurES with a Windows error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace qv::plateforme {

class Fichier {
  public:
    Fichier() = default;
    ~Fichier();
    Fichier(Fichier&& autre) noexcept;
    Fichier& operator=(Fichier&& autre) noexcept;
    Fichier(const Fichier&) = delete;
    Fichier& operator=(const Fichier&) = delete;

    // Opens an existing file for reading and writing, sharing both, or for
    // reading only when it cannot be written. Never raises: check ouvert().
    // Anything but a regular file (a device, a pipe, a folder) is not opened,
    // and opening never waits.
    static Fichier ouvrir_existant(const std::filesystem::path& chemin);

    bool ouvert() const noexcept;
    // Size in bytes, read afresh from the system.
    std::uint64_t taille() const;
    // Reads up to n bytes; fewer at the end of the file (0 there), or when
    // an error came after some bytes: the next call then raises it.
    std::size_t lire(void* destination, std::size_t n);
    // Writes all n bytes; a write that stores fewer raises 101.
    void ecrire(const void* source, std::size_t n);
    // Flushes what was written to the medium.
    void synchroniser();
    // Closes; a failed close raises code 1.
    void fermer();

  private:
    friend struct AccesFichier;
    std::intptr_t poignee_ = -1;
};

// What a save does with a symbolic link in the file's place.
enum class Lien {
    suivre,     // the link stays and its target gets the new content
    remplacer,  // the link itself is replaced by a regular file
};

// Replaces the content of the file at `chemin` with what `ecrire` writes.
// The new content goes to a temporary file beside the old one, is flushed,
// renamed to nom_complet(chemin), then renamed over the old file, so a
// failure at any step leaves the old file whole, and a rename cut short by a
// pulled key leaves the whole new content under the complete name. The file
// (a link's target) must be a regular file or missing: anything else is
// refused with code 5, as is an existing file that cannot be written; a link
// that cannot be looked up is an error. The file keeps its permission bits
// where the filesystem keeps any. Only where the folder refuses new files
// for lack of rights is the file rewritten in place, its old bytes put back
// on failure.
void remplacer_contenu(const std::filesystem::path& chemin,
                       const std::function<void(Fichier&)>& ecrire, Lien lien);
// The same, a link being followed.
void remplacer_contenu(const std::filesystem::path& chemin,
                       const std::function<void(Fichier&)>& ecrire);

// Where a save leaves the file's new content once it is whole and on the
// medium, for the moment before it takes the file's place (beside a link's
// target). Only a save puts a file there.
std::filesystem::path nom_complet(const std::filesystem::path& chemin);
// Puts what a save left under nom_complet(chemin) in the file's place, the
// way a save ends.
void achever_remplacement(const std::filesystem::path& chemin);

// Maps the pages of a buffer about to be filled, in one go rather than one
// fault at a time (a hint: nothing happens where the system cannot).
void preparer_memoire(void* debut, std::size_t octets) noexcept;

// The directory of the running program file, ending with a separator.
std::filesystem::path repertoire_programme();
// Full path of the running program file.
std::filesystem::path chemin_programme();

}  // namespace qv::plateforme
