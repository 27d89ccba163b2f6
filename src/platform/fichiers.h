// Files as the memo book needs them. Every failure but the opening of an
// existing file raises ErreurES with a Windows error code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>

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
    // The same; when it fails, `code` gets the Windows error code of why.
    static Fichier ouvrir_existant(const std::filesystem::path& chemin, int& code);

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
    int differee_ = 0;  // an error that came after some bytes, for the next read
};

// Saves of one list take turns, whichever copy of the program makes them:
// from the look at the file on the medium to the end of its replacement.
// The lock goes with its holder, even one that is killed or whose key is
// pulled. On Windows it is a hidden empty file beside the list, deleted
// when its holder closes it; a key pulled during a save may leave it, and
// the next save removes it.
class Verrou {
  public:
    Verrou() = default;
    ~Verrou();
    Verrou(Verrou&& autre) noexcept;
    Verrou& operator=(Verrou&& autre) noexcept;
    Verrou(const Verrou&) = delete;
    Verrou& operator=(const Verrou&) = delete;

    // False where the medium has no locks: saves then rely on their check
    // that the file holds what they wrote.
    bool tenu() const noexcept { return poignee_ != -1; }

  private:
    friend struct AccesVerrou;
    std::intptr_t poignee_ = -1;
};

// Another copy of the program is saving the list and did not finish in time.
class ListeOccupee : public std::runtime_error {
  public:
    ListeOccupee();
};

// Takes the lock of the list at `chemin`, waiting at most `attente` for
// another copy's save to end; raises ListeOccupee past that. A save of the
// same list by this process while the lock is held does not take it again.
Verrou verrouiller(const std::filesystem::path& chemin, std::chrono::milliseconds attente);
// How long a save waits for another copy's.
inline constexpr std::chrono::milliseconds attente_verrou{5000};

// What tells one version of a file from another without reading it: its
// identity on the medium, size and times. Equal signatures may still hide a
// change (times kept to 2 s on FAT, none at all on some network folders):
// only the bytes tell for sure.
struct Signature {
    bool present = false;
    std::uint64_t identite = 0;
    std::uint64_t volume = 0;
    std::uint64_t taille = 0;
    std::int64_t modification = 0;  // nanoseconds, as the medium keeps them
    std::int64_t changement = 0;
    friend bool operator==(const Signature&, const Signature&) = default;
};
Signature signature(const std::filesystem::path& chemin) noexcept;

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
// on failure, once a leftover under the complete name is gone (it would be
// taken for a later save). Saves take the lock of the file (see verrouiller)
// unless it is held already, and raise ListeOccupee when the file does not
// hold what they wrote once they end (a medium without locks where another
// copy saved at the same moment).
void remplacer_contenu(const std::filesystem::path& chemin,
                       const std::function<void(Fichier&)>& ecrire, Lien lien);
// The same, a link being followed.
void remplacer_contenu(const std::filesystem::path& chemin,
                       const std::function<void(Fichier&)>& ecrire);

// The same, a link being followed, for a save that read the file first: when
// the file is no longer what `lue` says at the moment the new content is to
// take its place (another copy saved it meanwhile, on a medium without
// locks), nothing is replaced and ListeOccupee is raised.
void remplacer_si_inchange(const std::filesystem::path& chemin,
                           const std::function<void(Fichier&)>& ecrire, const Signature& lue);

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
