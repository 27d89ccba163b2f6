// Files as the memo book needs them. Every failure but the opening of an
// existing file raises ErreurES with a Windows error code. Names in a folder
// are never followed through a link: only regular files are opened, written
// over or removed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace qv::plateforme {

class Fichier {
  public:
    Fichier() = default;
    ~Fichier();
    Fichier(Fichier&& autre) noexcept;
    Fichier& operator=(Fichier&& autre) noexcept;
    Fichier(const Fichier&) = delete;
    Fichier& operator=(const Fichier&) = delete;

    // Opens an existing regular file for reading and writing, sharing both,
    // or for reading only when it cannot be written. Never raises: check
    // ouvert(). A link, a device, a pipe or a folder is not opened (code 5),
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
    // Back to the first byte.
    void au_debut();
    // Ends the file where the next write would go.
    void couper_ici();
    // Flushes what was written to the medium.
    void synchroniser();
    // Closes; a failed close raises code 1.
    void fermer();

  private:
    friend struct AccesFichier;
    std::intptr_t poignee_ = -1;
    int differee_ = 0;  // an error that came after some bytes, for the next read
};

// What tells one version of a file from another without reading it: its
// identity on the medium, size and times, as the name itself has them (a
// link is not followed). Equal signatures may still hide a change (times
// kept to 2 s on FAT, none at all on some network folders): only the bytes
// tell for sure.
struct Signature {
    bool present = false;
    bool regulier = false;  // a regular file, not a link, a folder or a device
    bool lien = false;      // a symbolic link (or a reparse point)
    std::uint64_t identite = 0;
    std::uint64_t volume = 0;
    std::uint64_t taille = 0;
    std::int64_t modification = 0;  // nanoseconds, as the medium keeps them
    std::int64_t changement = 0;
    // Names the file has: above 1, the same bytes live elsewhere too (a hard
    // link), and the file is not the folder's own (0 where the medium does
    // not count them).
    std::uint64_t liens = 0;
    friend bool operator==(const Signature&, const Signature&) = default;
};
// Never raises: a name that cannot be looked at is not present.
Signature signature(const std::filesystem::path& chemin) noexcept;

// Whether the system tells of every change in the folder as it happens
// (local disks, keys through their drivers): not so on network folders
// and user-space file systems, where changes made elsewhere go untold.
// False when it cannot be known.
bool changements_annonces(const std::filesystem::path& dossier) noexcept;

// A folder the list lives in, open for as long as a load, a save or a merge
// runs: every name below is looked up in it, never through a link.
class Dossier {
  public:
    // Raises ErreurES when the folder cannot be opened.
    explicit Dossier(const std::filesystem::path& chemin);
    ~Dossier();
    Dossier(Dossier&& autre) noexcept;
    Dossier& operator=(Dossier&& autre) noexcept;
    Dossier(const Dossier&) = delete;
    Dossier& operator=(const Dossier&) = delete;

    const std::filesystem::path& chemin() const noexcept { return chemin_; }
    // What is under `nom` now; raises when it cannot be looked at.
    Signature examiner(const std::filesystem::path& nom) const;
    // The regular file `nom`, as Fichier::ouvrir_existant opens it, never
    // through a link. Never raises.
    Fichier ouvrir(const std::filesystem::path& nom, int& code) const;
    // Removes the regular file `nom`; false when it stays. A link or
    // anything else under that name is left alone (false).
    bool supprimer(const std::filesystem::path& nom) const;
    // The names in the folder, whatever they are (examiner tells).
    std::vector<std::filesystem::path> noms() const;

  private:
    friend struct AccesDossier;
    std::filesystem::path chemin_;
    std::intptr_t poignee_ = -1;
};

// The lock saves of one folder's list take turns under, whichever copy of
// the program makes them. It goes with its holder, even one that is killed
// or whose key is pulled. On Windows it is a hidden empty file beside the
// list, deleted when its holder closes it; a key pulled during a save may
// leave it, and the next save removes it.
class Verrou {
  public:
    enum class Etat {
        aucun,         // nothing asked yet
        tenu,          // this holder has it
        occupe,        // another holder has it
        sans_verrous,  // the medium has none: saves rely on their checks
    };
    Verrou() = default;
    ~Verrou();
    Verrou(Verrou&& autre) noexcept;
    Verrou& operator=(Verrou&& autre) noexcept;
    Verrou(const Verrou&) = delete;
    Verrou& operator=(const Verrou&) = delete;

    Etat etat() const noexcept { return etat_; }
    // Whether a save may go on under it: held, or no locks on this medium.
    bool permet_d_ecrire() const noexcept {
        return etat_ == Etat::tenu || etat_ == Etat::sans_verrous;
    }

  private:
    friend struct AccesVerrou;
    std::intptr_t poignee_ = -1;
    Etat etat_ = Etat::aucun;
};

// One try at the lock of the list `nom` in `dossier`; never waits (the
// memo book decides how long to). `depuis`: how long the caller has been
// trying (a lock file just let go refuses opens for a moment on Windows).
// Raises ErreurES on a failure that is neither "held by another" nor "no
// locks here".
Verrou essayer_verrou(const Dossier& dossier, const std::filesystem::path& nom,
                      std::chrono::milliseconds depuis);

// How a replacement ended.
enum class Reecriture {
    fait,          // the file holds the new content
    change,        // it changed since it was read: nothing was replaced
    pas_le_notre,  // another writer's file took its place at the same moment
};

// Replaces the regular file `nom` in `dossier` with `contenu`, under
// `verrou` (which must permit writing). The new content goes to a
// temporary file, is flushed, renamed to nom_complet(nom), then renamed
// over the old file, so a failure at any step leaves the old file whole,
// and a rename cut short by a pulled key leaves the whole new content under
// the complete name. With `lue`, a file that is no longer as read is not
// replaced, and anything but a regular file or nothing under `nom` is
// refused with code 5; without, a link there is itself replaced, never
// followed. An existing file that cannot be written is refused with 5. Only where
// the folder refuses new files for lack of rights is an existing file
// rewritten in place, its old bytes put back on failure (EcritureAbimee
// when they cannot be). Where a rename over a file is no single step (the
// FAT family), the file read (`lue`) first moves to nom_ecarte(nom), the
// new content takes its name, and the old one goes last. Raises ErreurES
// on failure.
Reecriture reecrire(const Dossier& dossier, const Verrou& verrou, const std::filesystem::path& nom,
                    std::span<const std::byte> contenu, const Signature* lue);
// The same with the content in pieces, written one after the other: a
// list and what a merge adds to it, without a copy of the whole.
using Morceaux = std::span<const std::span<const std::byte>>;
Reecriture reecrire(const Dossier& dossier, const Verrou& verrou, const std::filesystem::path& nom,
                    Morceaux contenu, const Signature* lue);
// The same with the content made as it is written: `contenu` hands its
// bytes, in order, to the writer it is given, and may raise ErreurES to
// give the replacement up (nothing is then replaced). Called once.
using Ecrivain = std::function<void(std::span<const std::byte>)>;
using Producteur = std::function<void(const Ecrivain&)>;
Reecriture reecrire(const Dossier& dossier, const Verrou& verrou, const std::filesystem::path& nom,
                    const Producteur& contenu, const Signature* lue);

// Where a save leaves the file's new content once it is whole and on the
// medium, for the moment before it takes the file's place. Only a save
// puts a file there.
std::filesystem::path nom_complet(const std::filesystem::path& nom);
// Whether a rename over an existing file in the folder is one step the
// medium keeps: not on the FAT family (FAT12/16/32 and exFAT, whose drivers
// remove the old name's entries, then the renamed file's, then write the
// new ones, each on its own), told by the file system's type. Raises when
// the type cannot be asked.
bool renomme_d_un_coup(const Dossier& dossier);
// Whether the file system named `type`, as the system names it, is one of
// the FAT family.
bool famille_fat(std::string_view type);

// Where a save moves the old file on a medium that cannot rename over it in
// one step (the FAT family), from the moment the new content is whole under
// nom_complet(nom) until it is under `nom`. Only a save puts a file there.
std::filesystem::path nom_ecarte(const std::filesystem::path& nom);
// Puts what a save left under `de` (nom_complet(nom), or nom_ecarte(nom)
// where no list and no complete leftover is) in the file's place, the way a
// save ends, under `verrou`; the old file set aside goes once it is older.
void achever_reecriture(const Dossier& dossier, const Verrou& verrou,
                        const std::filesystem::path& nom, const std::filesystem::path& de);

// Maps the pages of a buffer about to be filled, in one go rather than one
// fault at a time (a hint: nothing happens where the system cannot).
void preparer_memoire(void* debut, std::size_t octets) noexcept;
// From now on a large block goes back to the system as soon as it is
// freed, rather than staying in the allocator's heaps (a thread's heap
// never gives back its top): once, at the start.
void rendre_grands_blocs() noexcept;

// The directory of the running program file, ending with a separator.
std::filesystem::path repertoire_programme();
// Full path of the running program file.
std::filesystem::path chemin_programme();

}  // namespace qv::plateforme
