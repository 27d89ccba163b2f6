// The file layer's system calls, one by one, for tests that make them fail
// (POSIX systems only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv::plateforme {

enum class Appel {
    open,
    read,
    write,
    lseek,
    fstat,
    lstat,
    stat,
    readlink,
    fsync,
    ftruncate,
    fchmod,
    fchown,
    faccessat,
    close,
    renameat,
    linkat,
    unlinkat,
    flock,
    statfs,
};
inline constexpr int nombre_appels = static_cast<int>(Appel::statfs) + 1;
const char* nom_appel(Appel appel) noexcept;

// What becomes of one call: it fails with `erreur` (an errno) when that is
// not 0; otherwise it runs, with at most `limite` bytes for read and write.
struct Sort {
    int erreur = 0;
    std::size_t limite = SIZE_MAX;
};

// Asked before every call with the call, its descriptor (-1 when it has
// none) and the bytes asked for read and write (for open: 1 when it may
// make a new file). Empty: every call runs.
using Injection = std::function<Sort(Appel appel, int fd, std::size_t octets)>;
void injecter(Injection injection);

// Whether the save may write an unnamed temporary file and link it in
// (true by default, where the system has it).
void autoriser_temporaire_anonyme(bool autoriser);

// Told of every rename before it is asked for, with the folder's descriptor
// and both names (a test then leaves what a rename cut short leaves on a FAT
// driver). Empty: nobody is told.
using Renommage = std::function<void(int dossier, const char* de, const char* vers)>;
void observer_renommages(Renommage renommage);

// Makes every folder's file system answer `type` (a name as
// /proc/self/mountinfo gives it: "vfat", "fuse.fusefat", "fuseblk.exfat");
// empty: the system's own.
void forcer_type_systeme(std::string type);

// What the file layer makes of the mounts: the type of the mount of device
// `peripherique` (st_dev) in a /proc/self/mountinfo text, its source in
// `source`; empty when it is not there.
std::string type_de_montage(std::string_view mountinfo, std::uint64_t peripherique,
                            std::string& source);
// The file system a volume's first sector names: "exfat", "vfat", "ntfs";
// empty when it names none.
std::string type_du_secteur(std::string_view secteur);

}  // namespace qv::plateforme
