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
    static Fichier ouvrir_existant(const std::filesystem::path& chemin);

    bool ouvert() const noexcept;
    // Size in bytes, read afresh from the system.
    std::uint64_t taille() const;
    // Reads up to n bytes; fewer only at the end of the file (0 there).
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

// Replaces the content of the file at `chemin` with what `ecrire` writes.
// The new content goes to a temporary file beside the old one, is flushed,
// then renamed over it, so a failure at any step leaves the old file whole.
// An existing file that cannot be written is refused as before; a symbolic
// link is saved through to its target; the file keeps its permission bits.
// Where no temporary file can be made, the file is rewritten in place.
void remplacer_contenu(const std::filesystem::path& chemin,
                       const std::function<void(Fichier&)>& ecrire);

// Maps the pages of a buffer about to be filled, in one go rather than one
// fault at a time (a hint: nothing happens where the system cannot).
void preparer_memoire(void* debut, std::size_t octets) noexcept;

// The directory of the running program file, ending with a separator.
std::filesystem::path repertoire_programme();
// Full path of the running program file.
std::filesystem::path chemin_programme();

}  // namespace qv::plateforme
