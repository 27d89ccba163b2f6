/*
 * Does file, folder and lock work on Linux with raw system calls, and throws their errno values as
 * ErreurES with Windows codes. Most calls go through small s_ wrappers into one function where
 * tests can inject errors and short transfers. Files in a Dossier are named relative to its open
 * descriptor. For a save, the functions in systeme make a temporary file beside the target, give
 * it the old file's mode, then name it, swap it in or abandon it. A lock is a separate descriptor
 * on the folder, held as long as its Verrou lives.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "appels_systeme.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "primitives.h"

namespace fs = std::filesystem;

namespace qv::plateforme {

namespace {

Injection& injection() {
    static Injection i;
    return i;
}

bool& anonyme_autorise() {
    static bool a = true;
    return a;
}

Renommage& renommage_vu() {
    static Renommage r;
    return r;
}

std::string& type_force() {
    static std::string t;
    return t;
}

// Runs one system call through the tests' seam. EINTR is retried (a close
// is never: the descriptor is gone whatever it says).
template <class F>
auto appeler(Appel appel, int fd, std::size_t octets, F&& f) {
    // An injected EINTR is retried like a real one, and the hook is asked again on each try. After
    // 101 tries in a row the EINTR goes to the caller, so a hook that keeps injecting it cannot
    // hang the loop.
    for (int essai = 0;; ++essai) {
        const Sort sort = injection() ? injection()(appel, fd, octets) : Sort{};
        decltype(f(octets)) r;
        if (sort.erreur != 0 && appel == Appel::close) {
            f(octets);  // the descriptor goes all the same
            errno = sort.erreur;
            r = -1;
        } else if (sort.erreur != 0) {
            errno = sort.erreur;
            r = -1;
        } else {
            r = f(std::min(octets, sort.limite));
        }
        if (r == -1 && errno == EINTR && appel != Appel::close && essai < 100) continue;
        return r;
    }
}

int s_open(const char* chemin, int drapeaux, mode_t mode = 0) {
    return appeler(Appel::open, -1, 0, [&](std::size_t) { return ::open(chemin, drapeaux, mode); });
}
int s_openat(int rep, const char* nom, int drapeaux, mode_t mode = 0) {
    // The seam is told whether the call may make a new file.
    const bool nouveau = (drapeaux & O_CREAT) != 0 || (drapeaux & O_TMPFILE) == O_TMPFILE;
    // O_TMPFILE contains the O_DIRECTORY bit on Linux, so all its bits are compared; a plain test
    // for non-zero would take the opening of a folder for the making of a file.
    return appeler(Appel::open, rep, nouveau ? 1 : 0,
                   [&](std::size_t) { return ::openat(rep, nom, drapeaux, mode); });
}
ssize_t s_read(int fd, void* tampon, std::size_t n) {
    return appeler(Appel::read, fd, n, [&](std::size_t m) { return ::read(fd, tampon, m); });
}
ssize_t s_write(int fd, const void* tampon, std::size_t n) {
    return appeler(Appel::write, fd, n, [&](std::size_t m) { return ::write(fd, tampon, m); });
}
off_t s_lseek(int fd, off_t position, int depuis) {
    return appeler(Appel::lseek, fd, 0, [&](std::size_t) { return ::lseek(fd, position, depuis); });
}
int s_fstat(int fd, struct stat* st) {
    return appeler(Appel::fstat, fd, 0, [&](std::size_t) { return ::fstat(fd, st); });
}
int s_fstatat(int rep, const char* nom, struct stat* st) {
    return appeler(Appel::lstat, rep, 0,
                   [&](std::size_t) { return ::fstatat(rep, nom, st, AT_SYMLINK_NOFOLLOW); });
}
int s_stat(const char* chemin, struct stat* st) {
    return appeler(Appel::stat, -1, 0, [&](std::size_t) { return ::stat(chemin, st); });
}
int s_statfs(const char* chemin, struct statfs* st) {
    return appeler(Appel::statfs, -1, 0, [&](std::size_t) { return ::statfs(chemin, st); });
}
int s_fstatfs(int fd, struct statfs* st) {
    return appeler(Appel::statfs, fd, 0, [&](std::size_t) { return ::fstatfs(fd, st); });
}
int s_fsync(int fd) {
    return appeler(Appel::fsync, fd, 0, [&](std::size_t) { return ::fsync(fd); });
}
int s_ftruncate(int fd, off_t longueur) {
    return appeler(Appel::ftruncate, fd, 0, [&](std::size_t) { return ::ftruncate(fd, longueur); });
}
int s_fchmod(int fd, mode_t mode) {
    return appeler(Appel::fchmod, fd, 0, [&](std::size_t) { return ::fchmod(fd, mode); });
}
int s_fchown(int fd, uid_t uid, gid_t gid) {
    return appeler(Appel::fchown, fd, 0, [&](std::size_t) { return ::fchown(fd, uid, gid); });
}
int s_faccessat(int rep, const char* nom, int mode) {
    return appeler(Appel::faccessat, rep, 0,
                   [&](std::size_t) { return ::faccessat(rep, nom, mode, AT_EACCESS); });
}
int s_close(int fd) {
    return appeler(Appel::close, fd, 0, [&](std::size_t) { return ::close(fd); });
}
int s_renameat(int rep, const char* de, const char* vers) {
    if (renommage_vu()) renommage_vu()(rep, de, vers);
    return appeler(Appel::renameat, rep, 0,
                   [&](std::size_t) { return ::renameat(rep, de, rep, vers); });
}
// Counts as renameat for the hook, so a fault injected there reaches both kinds of rename.
// RENAME_EXCHANGE swaps two existing names in one step, and neither is missing in between.
int s_echanger(int rep, const char* a, const char* b) {
    if (renommage_vu()) renommage_vu()(rep, a, b);
    return appeler(Appel::renameat, rep, 0,
                   [&](std::size_t) { return ::renameat2(rep, a, rep, b, RENAME_EXCHANGE); });
}
// `de` is an entry of /proc/self/fd, itself a symbolic link: AT_SYMLINK_FOLLOW gives the new name
// to the open file and not to the link in /proc.
int s_linkat(const char* de, int rep, const char* vers) {
    return appeler(Appel::linkat, rep, 0, [&](std::size_t) {
        return ::linkat(AT_FDCWD, de, rep, vers, AT_SYMLINK_FOLLOW);
    });
}
int s_unlinkat(int rep, const char* nom) {
    return appeler(Appel::unlinkat, rep, 0, [&](std::size_t) { return ::unlinkat(rep, nom, 0); });
}
int s_flock(int fd, int operation) {
    return appeler(Appel::flock, fd, 0, [&](std::size_t) { return ::flock(fd, operation); });
}

// Windows error codes for the system's errors, so messages read as users
// of the program know them.
int code_windows(int err, const fs::path& chemin = {}) {
    switch (err) {
        case ENOENT: {
            // Windows tells a missing directory from a missing file.
            struct stat st {};
            const fs::path parent = chemin.parent_path();
            // For "a/b.txt" a missing "a" gives chemin_introuvable; for "b.txt" the parent is
            // empty, nothing is looked up and the file itself is reported missing. A caller that
            // passes no path gets that second answer too.
            if (!chemin.empty() && !parent.empty() &&
                (s_stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
                return code_es::chemin_introuvable;
            }
            return code_es::fichier_introuvable;
        }
        case ENOTDIR:
            return code_es::chemin_introuvable;
        case EMFILE:
        case ENFILE:
            return code_es::trop_de_fichiers;
        case EACCES:
        case EPERM:
        case EISDIR:
            return code_es::acces_refuse;
        case EROFS:
            return code_es::support_protege;
        case EBUSY:
        case ETXTBSY:
            return code_es::partage;
        case EAGAIN:
            return 33;  // lock violation
        case ENOSPC:
        case EDQUOT:
            return code_es::disque_plein;
        case EEXIST:
            return 80;
        case EINVAL:
            return 87;
        case EXDEV:
            return 17;
        case ENAMETOOLONG:
            return 206;
        case EFBIG:
            return 223;
        case ELOOP:
            return 1921;
        case EIO:
            return 1117;
        case ENXIO:
        case ENODEV:
            return 21;  // device not ready
        case ENOMEM:
            return 8;
        default:
            return code_es::hors_table + err;
    }
}

[[noreturn]] void lever(int err, const fs::path& chemin = {}) {
    throw ErreurES(code_windows(err, chemin));
}

int descripteur(std::intptr_t p) { return static_cast<int>(p); }

// A descriptor closed at the end of its scope, whatever the close says.
class Descripteur {
  public:
    explicit Descripteur(int fd) : fd_(fd) {}
    ~Descripteur() {
        if (fd_ >= 0) s_close(fd_);
    }
    // A copy would close the same number twice, the second time perhaps a descriptor opened since
    // by another thread.
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;
    int fd() const { return fd_; }
    void lacher() { fd_ = -1; }

  private:
    int fd_;
};

}  // namespace

const char* nom_appel(Appel appel) noexcept {
    // Indexed by the enum's value, so the order must be that of Appel; a new call needs its name
    // at the same place.
    static const char* const noms[] = {"open",   "read",     "write",     "lseek", "fstat",
                                       "lstat",  "stat",     "readlink",  "fsync", "ftruncate",
                                       "fchmod", "fchown",   "faccessat", "close", "renameat",
                                       "linkat", "unlinkat", "flock",     "statfs"};
    return noms[static_cast<int>(appel)];
}

void injecter(Injection i) { injection() = std::move(i); }

void autoriser_temporaire_anonyme(bool autoriser) { anonyme_autorise() = autoriser; }

void observer_renommages(Renommage renommage) { renommage_vu() = std::move(renommage); }

void forcer_type_systeme(std::string type) { type_force() = std::move(type); }

struct AccesFichier {
    static Fichier adopter(int fd) {
        Fichier f;
        f.poignee_ = fd;
        return f;
    }
    static int fd(const Fichier& f) { return descripteur(f.poignee_); }
    // Gives the descriptor up without closing it.
    static int lacher(Fichier& f) {
        const int fd = descripteur(f.poignee_);
        f.poignee_ = -1;
        return fd;
    }
};

Fichier::~Fichier() {
    if (poignee_ >= 0) s_close(descripteur(poignee_));
}

Fichier::Fichier(Fichier&& autre) noexcept : poignee_(autre.poignee_), differee_(autre.differee_) {
    autre.poignee_ = -1;
    autre.differee_ = 0;
}

// What this object held is closed first and an error from that close is lost; fermer is the way to
// hear of one. A deferred read error moves along with its descriptor.
Fichier& Fichier::operator=(Fichier&& autre) noexcept {
    if (this != &autre) {
        if (poignee_ >= 0) s_close(descripteur(poignee_));
        poignee_ = autre.poignee_;
        differee_ = autre.differee_;
        autre.poignee_ = -1;
        autre.differee_ = 0;
    }
    return *this;
}

Fichier Fichier::ouvrir_existant(const fs::path& chemin) {
    int code = 0;
    return ouvrir_existant(chemin, code);
}

namespace {

// Opens the regular file `nom` relative to `rep` (AT_FDCWD: a path),
// never through a link: read-write, or read-only when it cannot be written.
Fichier ouvrir_regulier(int rep, const char* nom, int& code) {
    // Without O_NONBLOCK a pipe would wait for a writer for ever.
    constexpr int drapeaux = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat st {};
    // Looked at before opening, because opening a device can itself have an effect. On failure
    // `code` is set and a closed Fichier comes back; on success `code` is left alone, so ouvert()
    // tells the two apart.
    if (s_fstatat(rep, nom, &st) != 0) {
        code = code_windows(errno, rep == AT_FDCWD ? fs::path(nom) : fs::path());
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        code = code_es::acces_refuse;
        return {};
    }
    int fd = s_openat(rep, nom, O_RDWR | drapeaux);
    // Read only when it cannot be written; any other failure is the answer.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        fd = s_openat(rep, nom, O_RDONLY | drapeaux);
    }
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP means the name has become a symbolic link since the look above;
        // it is refused like the other things that are not regular files.
        code = errno == ELOOP ? code_es::acces_refuse : code_windows(errno);
        return {};
    }
    Fichier f = AccesFichier::adopter(fd);
    // It may have been swapped for something else since.
    if (s_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        code = code_es::acces_refuse;
        return {};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return f;
}

}  // namespace

Fichier Fichier::ouvrir_existant(const fs::path& chemin, int& code) {
    return ouvrir_regulier(AT_FDCWD, chemin.c_str(), code);
}

bool Fichier::ouvert() const noexcept { return poignee_ >= 0; }

std::uint64_t Fichier::taille() const {
    struct stat st {};
    if (s_fstat(descripteur(poignee_), &st) != 0) lever(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t Fichier::lire(void* destination, std::size_t n) {
    if (const int e = differee_; e != 0) {
        differee_ = 0;
        lever(e);
    }
    auto* octets = static_cast<char*>(destination);
    std::size_t lus = 0;
    // Goes on after short reads, so a result below n means the end of the file or a deferred
    // error: if 100 bytes are asked, 60 arrive and then EIO, this returns 60 and the next call
    // raises EIO.
    while (lus < n) {
        const ssize_t r = s_read(descripteur(poignee_), octets + lus, n - lus);
        if (r < 0) {
            // What arrived is the caller's; the error comes back on the next
            // call, even when the fault has passed by then.
            if (lus > 0) {
                differee_ = errno;
                break;
            }
            lever(errno);
        }
        if (r == 0) break;
        lus += static_cast<std::size_t>(r);
    }
    return lus;
}

void Fichier::ecrire(const void* source, std::size_t n) {
    const auto* octets = static_cast<const char*>(source);
    std::size_t ecrits = 0;
    while (ecrits < n) {
        const ssize_t r = s_write(descripteur(poignee_), octets + ecrits, n - ecrits);
        if (r < 0) lever(errno);
        // A write that takes nothing and reports no error would keep this loop turning for ever;
        // it is raised as a full disk.
        if (r == 0) throw ErreurES(code_es::disque_plein);
        ecrits += static_cast<std::size_t>(r);
    }
}

void Fichier::au_debut() {
    if (s_lseek(descripteur(poignee_), 0, SEEK_SET) != 0) lever(errno);
}

// For a rewrite in place: after au_debut and 60 bytes written over a file of 100, the position is
// 60 and the 40 old bytes behind it go. The position must not be moved before this call.
void Fichier::couper_ici() {
    const int fd = descripteur(poignee_);
    const off_t ici = s_lseek(fd, 0, SEEK_CUR);
    if (ici < 0 || s_ftruncate(fd, ici) != 0) lever(errno);
}

void Fichier::synchroniser() {
    // EINVAL means that what is open does not support fsync, which is not counted as a failure.
    if (s_fsync(descripteur(poignee_)) != 0 && errno != EINVAL) lever(errno);
}

void Fichier::fermer() {
    const int fd = descripteur(poignee_);
    // Forgotten before the close, so that the destructor does not close the number again when this
    // raises. EINTR is passed over because Linux has released the descriptor by then.
    poignee_ = -1;
    if (s_close(fd) != 0 && errno != EINTR) throw ErreurES(code_es::fermeture);
}

struct AccesDossier {
    static int fd(const Dossier& d) { return descripteur(d.poignee_); }
};

namespace {

int rep_de(const Dossier& d) { return AccesDossier::fd(d); }

// Filled by position, so the order must follow the fields of Signature. Times are in nanoseconds:
// 2 s and 5 ns give 2000000005, so two changes within one second can still differ.
Signature signature_de(const struct stat& st) {
    return {true,
            S_ISREG(st.st_mode),
            S_ISLNK(st.st_mode),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_size),
            st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec,
            static_cast<std::uint64_t>(st.st_nlink)};
}

// A filesystem that keeps no Unix modes (FAT) refuses to change one.
bool modes_non_gardes(int err) {
    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

// Errors that say unnamed files are not supported here; a kernel without O_TMPFILE sees a folder
// opened for writing and answers EISDIR. For others, such as a full disk, creer_temporaire raises
// instead of trying a named file.
bool sans_temporaire_anonyme(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// EBADF belongs here because NFS turns flock into a byte-range lock, whose exclusive form needs a
// descriptor open for writing, and a folder can be opened only for reading.
bool sans_verrous(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == EBADF || err == EINVAL || err == ENOSYS;
}

// Removes `nom` from the folder, trying again a few times; false when it stays.
bool effacer(int rep, const char* nom) {
    // A name already gone counts as removed. After false, errno is still that of the last try,
    // which callers pass to lever.
    for (int essai = 0; essai < 5; ++essai) {
        if (s_unlinkat(rep, nom) == 0 || errno == ENOENT) return true;
    }
    return false;
}

mode_t masque_creation() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

std::atomic<unsigned> compteur_temporaires{0};

}  // namespace

Dossier::Dossier(const fs::path& chemin) : chemin_(chemin.empty() ? fs::path(".") : chemin) {
    // The folder is held open: calls that name files relative to this descriptor reach the same
    // folder even if it is renamed meanwhile.
    const int fd = s_open(chemin_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) lever(errno, chemin_ / "");
    poignee_ = fd;
}

Dossier::~Dossier() {
    if (poignee_ >= 0) s_close(descripteur(poignee_));
}

Signature Dossier::examiner(const fs::path& nom) const {
    struct stat st {};
    if (s_fstatat(rep_de(*this), nom.c_str(), &st) != 0) {
        // Absence is an answer, the empty Signature; other failures raise, so that a refused
        // lookup is not mistaken for a missing file.
        if (errno == ENOENT) return {};
        lever(errno);
    }
    return signature_de(st);
}

Fichier Dossier::ouvrir(const fs::path& nom, int& code) const {
    return ouvrir_regulier(rep_de(*this), nom.c_str(), code);
}

bool Dossier::supprimer(const fs::path& nom) const {
    // A passing fault is tried again, as effacer does.
    for (int essai = 0; essai < 5; ++essai) {
        struct stat st {};
        if (s_fstatat(rep_de(*this), nom.c_str(), &st) != 0) {
            if (errno == ENOENT) return true;
            continue;
        }
        if (!S_ISREG(st.st_mode)) return false;
        return effacer(rep_de(*this), nom.c_str());
    }
    return false;
}

std::vector<fs::path> Dossier::noms() const {
    std::vector<fs::path> noms;
    std::error_code ec;
    // Listed through the path rather than the open descriptor. An error ends the loop without
    // raising, so the list may be empty or cut short and is no proof that a name is absent.
    for (fs::directory_iterator i(chemin_, ec), fin; !ec && i != fin; i.increment(ec)) {
        noms.push_back(i->path().filename());
    }
    return noms;
}

struct AccesVerrou {
    static Verrou faire(int fd, Verrou::Etat etat) {
        Verrou v;
        v.poignee_ = fd;
        v.etat_ = etat;
        return v;
    }
};

Verrou::~Verrou() {
    // Unlocked before the close: a flock belongs to the open file description, which a child made
    // by fork shares, so closing this descriptor alone could leave the lock held.
    if (poignee_ != -1) {
        ::flock(descripteur(poignee_), LOCK_UN);
        s_close(descripteur(poignee_));
    }
}

// flock on the folder itself: no file is left behind, a read-only key locks
// as well, and each take has a descriptor of its own, so two saves of one
// process wait for each other too.
Verrou essayer_verrou(const Dossier& dossier, const fs::path&, std::chrono::milliseconds) {
    // Opened afresh rather than duplicated: a duplicate would share the description of the
    // folder's own descriptor and with it the lock, and a second take in this process would
    // succeed.
    const int fd = s_openat(rep_de(dossier), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) lever(errno);
    Descripteur d(fd);
    // One try without waiting; the duration is not used, so a caller that wants to wait has to
    // call again.
    if (s_flock(fd, LOCK_EX | LOCK_NB) == 0) {
        d.lacher();
        return AccesVerrou::faire(fd, Verrou::Etat::tenu);
    }
    if (errno == EWOULDBLOCK) return AccesVerrou::faire(-1, Verrou::Etat::occupe);
    if (sans_verrous(errno)) return AccesVerrou::faire(-1, Verrou::Etat::sans_verrous);
    lever(errno);
}

fs::path nom_complet(const fs::path& nom) { return "." + nom.string() + ".new"; }
fs::path nom_ecarte(const fs::path& nom) { return "." + nom.string() + ".old"; }

std::string type_de_montage(std::string_view infos, std::uint64_t peripherique,
                            std::string& source) {
    // With device 8:1, the line "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" matches in
    // field 2; the dash is field 7, so "ext4" is returned and `source` becomes "/dev/sda1".
    const std::string voulu =
        std::to_string(major(peripherique)) + ":" + std::to_string(minor(peripherique));
    while (!infos.empty()) {
        const std::size_t fin = std::min(infos.find('\n'), infos.size());
        const std::string_view ligne = infos.substr(0, fin);
        infos.remove_prefix(std::min(fin + 1, infos.size()));
        // "id parent maj:min root point options [optional...] - type source super"
        std::vector<std::string_view> champs;
        for (std::size_t i = 0; i < ligne.size();) {
            const std::size_t j = std::min(ligne.find(' ', i), ligne.size());
            if (j > i) champs.push_back(ligne.substr(i, j - i));
            i = j + 1;
        }
        if (champs.size() < 3 || champs[2] != voulu) continue;
        // The optional fields start at 6 and their number varies, so the dash is searched for; the
        // bound keeps type and source inside the line. Without a dash the next line is tried.
        for (std::size_t i = 6; i + 2 < champs.size(); ++i) {
            if (champs[i] == "-") {
                source = champs[i + 2];
                return std::string(champs[i + 1]);
            }
        }
    }
    return {};
}

std::string type_du_secteur(std::string_view s) {
    // The size is tested first because the fixed offsets below rely on it. The two bytes at 510
    // mark a boot sector; without them the names below are not looked at.
    if (s.size() < 512 || s[510] != '\x55' || s[511] != '\xAA') return {};
    if (s.substr(3, 8) == "EXFAT   ") return "exfat";
    if (s.substr(3, 8) == "NTFS    ") return "ntfs";
    if (s.substr(82, 5) == "FAT32" || s.substr(54, 5) == "FAT12" || s.substr(54, 5) == "FAT16") {
        return "vfat";
    }
    return {};
}

namespace systeme {

namespace {
// Where a save with the lock held writes when unnamed files are not there.
std::string nom_temporaire_seul(const fs::path& nom) { return "." + nom.string() + ".tmp"; }
}  // namespace

// The destructor closes the file through Fichier but does not remove a named temporary; abandonner
// has to be called for that.
Temporaire::~Temporaire() = default;
Temporaire::Temporaire(Temporaire&&) noexcept = default;
Temporaire& Temporaire::operator=(Temporaire&&) noexcept = default;

Temporaire creer_temporaire(const Dossier& d, const fs::path& nom, bool seul) {
    const int rep = rep_de(d);
    Temporaire t;
    // An unnamed file leaves nothing behind if the program dies.
    int fd = -1;
    // This value stands when an unnamed file is not even tried, and leads into the named one
    // below.
    int err = EOPNOTSUPP;
    // nommer links an unnamed file through /proc/self/fd; where that is not there the file could
    // not get a name, so it is not made.
    if (anonyme_autorise() && ::access("/proc/self/fd", X_OK) == 0) {
        // O_EXCL is left out: with O_TMPFILE it would forbid the later linkat.
        fd = s_openat(rep, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        err = errno;
    }
    if (fd < 0 && sans_temporaire_anonyme(err)) {
        // Without the lock, a name of this save's own: another program's
        // temporary is never taken for a leftover.
        t.nom = seul ? nom_temporaire_seul(nom)
                     : "." + nom.string() + "." + std::to_string(::getpid()) + "." +
                           std::to_string(compteur_temporaires++) + ".tmp";
        // With the lock held, what a killed save left there is gone by now.
        if (!seul && !effacer(rep, t.nom.c_str())) lever(errno);
        // O_EXCL refuses a name that exists, a symbolic link included. With `seul` the name is
        // fixed, so retirer_abandonnes has to run first, or a leftover gives EEXIST here.
        fd = s_openat(rep, t.nom.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        err = errno;
        if (fd < 0) t.nom.clear();
    }
    if (fd < 0) lever(err);
    t.fichier = AccesFichier::adopter(fd);
    struct stat st {};
    if (s_fstat(fd, &st) != 0) {
        // Kept aside, since the close and the unlink in abandonner can change errno.
        const int e = errno;
        abandonner(d, t);
        lever(e);
    }
    t.identite = static_cast<std::uint64_t>(st.st_ino);
    t.volume = static_cast<std::uint64_t>(st.st_dev);
    return t;
}

// Created for the owner alone, the new file gets the old one's mode once
// filled.
void garder_droits(const Dossier& d, Temporaire& t, const fs::path& nom) {
    struct stat ancien {};
    if (s_fstatat(rep_de(d), nom.c_str(), &ancien) != 0 && errno != ENOENT) lever(errno);
    // When the name is absent, `ancien` is still all zeros and this is false. The new file then
    // gets the usual mode: with a umask of 022, 0666 becomes 0644.
    const bool existe = S_ISREG(ancien.st_mode);
    const mode_t mode = existe ? (ancien.st_mode & 07777) : (0666 & ~masque_creation());
    const int fd = AccesFichier::fd(t.fichier);
    struct stat actuel {};
    if (s_fstat(fd, &actuel) != 0) lever(errno);
    if ((actuel.st_mode & 07777) != mode && s_fchmod(fd, mode) != 0) {
        // Where modes are not kept, the filesystem's own mode stands, unless
        // it lets more people read the list than before.
        const bool plus_lisible = (actuel.st_mode & ~mode & 0044) != 0;
        // An old mode of 0600 on a volume that shows 0644 and refuses chmod: 0644 & ~0600 & 0044
        // is 0044, so this raises. Had the old mode been 0644 too, the two would be equal and
        // chmod not even tried.
        if (!modes_non_gardes(errno) || plus_lisible) lever(errno);
    }
    if (existe && ::geteuid() == 0 &&
        (actuel.st_uid != ancien.st_uid || actuel.st_gid != ancien.st_gid) &&
        s_fchown(fd, ancien.st_uid, ancien.st_gid) != 0) {
        lever(errno);
    }
}

// t.fichier must still be open, as both ways call fermer, which raises on a closed one. A named
// file is closed, then renamed over `vers` in one step; if either fails, t.nom is still set and
// abandonner can remove the file.
void nommer(const Dossier& d, Temporaire& t, const fs::path& vers) {
    const int rep = rep_de(d);
    if (!t.nom.empty()) {
        t.fichier.fermer();
        if (s_renameat(rep, t.nom.c_str(), vers.c_str()) != 0) lever(errno);
        t.nom.clear();
        return;
    }
    const std::string lien = "/proc/self/fd/" + std::to_string(AccesFichier::fd(t.fichier));
    // linkat does not replace an existing name, so `vers` is removed first and is missing until
    // the link is made; do not pass a name whose old content still matters. The file is closed
    // last, because its /proc path works only while the descriptor is open.
    if (!effacer(rep, vers.c_str())) lever(errno);
    if (s_linkat(lien.c_str(), rep, vers.c_str()) != 0) lever(errno);
    t.fichier.fermer();
}

void renommer(const Dossier& d, const fs::path& de, const fs::path& vers) {
    if (s_renameat(rep_de(d), de.c_str(), vers.c_str()) != 0) lever(errno);
}

namespace {

std::string lire_petit(const char* chemin, std::size_t max) {
    std::string octets;
    const int fd = s_open(chemin, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return octets;
    char tampon[4096];
    // Reads until nothing comes, as files in /proc report no useful size. `max` is checked before
    // each read and not inside it, so the result can pass it by up to 4095 bytes.
    for (ssize_t r; octets.size() < max && (r = s_read(fd, tampon, sizeof tampon)) > 0;) {
        octets.append(tampon, static_cast<std::size_t>(r));
    }
    s_close(fd);
    return octets;
}

// A block device's own file system: its first sector, where it can be
// read (the device under `source` must be the mount's), else what udev
// found in it.
std::string type_du_peripherique(const std::string& source, dev_t peripherique) {
    const int fd = s_open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        std::string secteur(512, '\0');
        // Just opened: the read starts at the first sector.
        const bool lu = s_fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) &&
                        st.st_rdev == peripherique &&
                        s_read(fd, secteur.data(), secteur.size()) == 512;
        s_close(fd);
        if (lu) {
            if (std::string t = type_du_secteur(secteur); !t.empty()) return t;
        }
    }
    const std::string udev = "/run/udev/data/b" + std::to_string(major(peripherique)) + ":" +
                             std::to_string(minor(peripherique));
    const std::string donnees = lire_petit(udev.c_str(), 1 << 16);
    const std::size_t i = donnees.find("E:ID_FS_TYPE=");
    if (i == std::string::npos) return {};
    const std::size_t debut = i + 13;
    // 13 is the length of the key. With no newline after the value, the length passed is huge and
    // substr stops at the end of the text: "E:ID_FS_TYPE=exfat" gives "exfat".
    return donnees.substr(debut, donnees.find('\n', debut) - debut);
}

// A user-space file system says what it is only in the mount table; a
// driver of block devices ("fuseblk") often not even there, so the device
// is asked.
std::string type_fuse(dev_t peripherique) {
    const std::string infos = lire_petit("/proc/self/mountinfo", 1 << 22);
    std::string source;
    std::string type = type_de_montage(infos, peripherique, source);
    // A type that already names its driver, such as "fuse.sshfs", is left as it is; a bare
    // "fuseblk" on an NTFS disk becomes "fuseblk.ntfs".
    if (type == "fuseblk" || type == "fuse") {
        if (const std::string propre = type_du_peripherique(source, peripherique);
            !propre.empty()) {
            type += "." + propre;
        }
    }
    return type.empty() ? "fuse" : type;
}

}  // namespace

std::string type_de_systeme(const Dossier& d) {
    if (!type_force().empty()) return type_force();
    struct statfs st {};
    if (s_fstatfs(rep_de(d), &st) != 0) lever(errno);
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0x4d44UL:  // MSDOS_SUPER_MAGIC: the kernel's vfat and msdos
            return "vfat";
        case 0x2011bab0UL:  // EXFAT_SUPER_MAGIC
            return "exfat";
        case 0x65735546UL: {  // FUSE_SUPER_MAGIC
            // The mount table is searched by device number, which comes from stat and not from
            // statfs.
            struct stat dossier {};
            if (s_fstat(rep_de(d), &dossier) != 0) lever(errno);
            return type_fuse(dossier.st_dev);
        }
        default: {
            char hexa[32];
            std::snprintf(hexa, sizeof hexa, "0x%lx", static_cast<unsigned long>(st.f_type));
            return hexa;
        }
    }
}

// Renamed first and looked at afterwards, so the answer is about what was really moved. False
// means that what `vers` now holds is not the file that was read; nothing is put back here.
bool ecarter(const Dossier& d, const fs::path& nom, const fs::path& vers, const Signature& lue) {
    renommer(d, nom, vers);
    const Signature s = d.examiner(vers);
    return s.present && s.identite == lue.identite && s.volume == lue.volume;
}

bool echanger(const Dossier& d, const fs::path& a, const fs::path& b) {
    if (s_echanger(rep_de(d), a.c_str(), b.c_str()) == 0) return true;
    // The exchange is not supported here and nothing was changed, so the caller needs another way
    // to replace the file.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP) {
        return false;
    }
    lever(errno);
}

bool est_le_fichier(const Dossier& d, const Temporaire& t, const fs::path& nom) {
    const Signature s = d.examiner(nom);
    return s.present && s.identite == t.identite && s.volume == t.volume;
}

void abandonner(const Dossier& d, Temporaire& t) noexcept {
    // Closing is enough for an unnamed file: with no name and no descriptor left it is gone. A
    // named one is unlinked as well, and a failure to do so is ignored.
    t.fichier = Fichier();
    if (!t.nom.empty()) effacer(rep_de(d), t.nom.c_str());
    t.nom.clear();
}

// Making an entry needs both write and search rights on the folder. True stands for a clear
// refusal; another error gives false, like success.
bool refuse_nouveaux(const Dossier& d) {
    if (s_faccessat(rep_de(d), ".", W_OK | X_OK) == 0) return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

// Puts the folder's entries on the medium, and with them a rename; syncing the file alone does not
// cover its name.
void synchroniser(const Dossier& d) {
    if (s_fsync(rep_de(d)) != 0 && errno != EINVAL) lever(errno);
}

// Call with the lock held: otherwise the fixed name could be the temporary of a save still
// running. Names made without the lock carry a process number and are not touched here.
void retirer_abandonnes(const Dossier& d, const fs::path& nom) noexcept {
    struct stat st {};
    const std::string temp = nom_temporaire_seul(nom);
    if (s_fstatat(rep_de(d), temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        effacer(rep_de(d), temp.c_str());
    }
}

Fichier ouvrir_pour_ecrire(const Dossier& d, const fs::path& nom, bool& lisible) {
    constexpr int drapeaux = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int rep = rep_de(d);
    int fd = s_openat(rep, nom.c_str(), O_RDWR | drapeaux);
    // Recorded before the second try: a file that may be written but not read is opened
    // write-only, and the caller learns that its old content cannot be read through this Fichier.
    lisible = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = s_openat(rep, nom.c_str(), O_WRONLY | drapeaux);
    if (fd < 0) {
        if (errno == ELOOP) throw ErreurES(code_es::acces_refuse);
        lever(errno);
    }
    Fichier f = AccesFichier::adopter(fd);
    struct stat st {};
    if (s_fstat(fd, &st) != 0) lever(errno);
    if (!S_ISREG(st.st_mode)) throw ErreurES(code_es::acces_refuse);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return f;
}

}  // namespace systeme

bool changements_annonces(const fs::path& dossier) noexcept {
    struct statfs st {};
    // When the type cannot be learned, the answer is the cautious one: do not count on being told
    // of changes.
    if (s_statfs(dossier.c_str(), &st) != 0) return false;
    // Changes made elsewhere reach these without a word to this system.
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0x65735546UL:  // FUSE
        case 0x6969UL:      // NFS
        case 0x517bUL:      // SMB
        case 0xfe534d42UL:  // SMB2
        case 0xff534d42UL:  // CIFS
        case 0x73757245UL:  // Coda
        case 0x5346414fUL:  // AFS
        case 0x01021997UL:  // 9P
        case 0x00c36400UL:  // Ceph
            return false;
        default:
            return true;
    }
}

Signature signature(const fs::path& chemin) noexcept {
    struct stat st {};
    // Calls lstat directly, outside the tests' hook. A failure of any kind gives the empty
    // Signature, so here, unlike in Dossier::examiner, a refused lookup looks like a missing file.
    if (::lstat(chemin.c_str(), &st) != 0) return {};
    return signature_de(st);
}

void preparer_memoire(void* debut, std::size_t octets) noexcept {
    // Whole 2 MiB pages inside the buffer, then the buffer's own pages.
    const auto adresse = reinterpret_cast<std::uintptr_t>(debut);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t grande = std::uintptr_t{2} << 20;
    // The start is rounded up and the end down, so memory outside the buffer is left alone. A
    // buffer of 5 MiB at address 3 MiB gives 4 to 8 MiB; one of 1 MiB there gives an empty range
    // and is skipped.
    const auto ga = (adresse + grande - 1) & ~(grande - 1);
    const auto gb = (adresse + octets) & ~(grande - 1);
    if (gb > ga) ::madvise(reinterpret_cast<void*>(ga), gb - ga, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto a = (adresse + page - 1) & ~(page - 1);
    const auto b = (adresse + octets) & ~(page - 1);
    // Has the pages made now rather than at the first write to each; their content is kept. It
    // follows the huge page advice so that large pages can be used. A refusal is ignored, as only
    // speed is lost.
    if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#endif
    (void)adresse;
}

void rendre_grands_blocs() noexcept {
#ifdef __GLIBC__
    // A fixed threshold: glibc's own rises with each large block freed (up
    // to 32 MiB), after which a merge's tables stay in the worker's heap.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

fs::path chemin_programme() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    // An empty path means the link could not be read; nothing is thrown for that.
    return ec ? fs::path() : p;
}

}  // namespace qv::plateforme
