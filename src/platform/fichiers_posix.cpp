#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "appels_systeme.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_commun.h"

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

// Runs one system call through the tests' seam. EINTR is retried (a close
// is never: the descriptor is gone whatever it says).
template <class F>
auto appeler(Appel appel, int fd, std::size_t octets, F&& f) {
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
    return appeler(Appel::open, rep, 0,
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
int s_lstat(const char* chemin, struct stat* st) {
    return appeler(Appel::lstat, -1, 0, [&](std::size_t) { return ::lstat(chemin, st); });
}
int s_stat(const char* chemin, struct stat* st) {
    return appeler(Appel::stat, -1, 0, [&](std::size_t) { return ::stat(chemin, st); });
}
ssize_t s_readlink(const char* chemin, char* tampon, std::size_t n) {
    return appeler(Appel::readlink, -1, n,
                   [&](std::size_t m) { return ::readlink(chemin, tampon, m); });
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
    return appeler(Appel::renameat, rep, 0,
                   [&](std::size_t) { return ::renameat(rep, de, rep, vers); });
}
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
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;
    int fd() const { return fd_; }
    void lacher() { fd_ = -1; }

  private:
    int fd_;
};

}  // namespace

const char* nom_appel(Appel appel) noexcept {
    static const char* const noms[] = {"open",   "read",     "write",     "lseek", "fstat",
                                       "lstat",  "stat",     "readlink",  "fsync", "ftruncate",
                                       "fchmod", "fchown",   "faccessat", "close", "renameat",
                                       "linkat", "unlinkat", "flock"};
    return noms[static_cast<int>(appel)];
}

void injecter(Injection i) { injection() = std::move(i); }

void autoriser_temporaire_anonyme(bool autoriser) { anonyme_autorise() = autoriser; }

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

Fichier Fichier::ouvrir_existant(const fs::path& chemin, int& code) {
    // Without O_NONBLOCK a pipe would wait for a writer for ever.
    constexpr int drapeaux = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat st {};
    if (s_stat(chemin.c_str(), &st) != 0) {
        code = code_windows(errno, chemin);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        code = code_es::acces_refuse;
        return {};
    }
    int fd = s_open(chemin.c_str(), O_RDWR | drapeaux);
    // Read only when it cannot be written; any other failure is the answer.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        fd = s_open(chemin.c_str(), O_RDONLY | drapeaux);
    }
    if (fd < 0) {
        code = code_windows(errno, chemin);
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
        if (r == 0) throw ErreurES(code_es::disque_plein);
        ecrits += static_cast<std::size_t>(r);
    }
}

void Fichier::synchroniser() {
    if (s_fsync(descripteur(poignee_)) != 0 && errno != EINVAL) lever(errno);
}

void Fichier::fermer() {
    const int fd = descripteur(poignee_);
    poignee_ = -1;
    if (s_close(fd) != 0 && errno != EINTR) throw ErreurES(code_es::fermeture);
}

namespace {

// The file a save writes: a symbolic link is followed to its target (each
// link in turn), so the link itself stays. A lookup that fails is an error:
// saving over the link would leave the target's old list.
fs::path suivre_liens(const fs::path& chemin) {
    fs::path p = chemin;
    for (int sauts = 0;; ++sauts) {
        struct stat st {};
        if (s_lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT) return p;  // created there
            lever(errno, p);
        }
        if (!S_ISLNK(st.st_mode)) return p;
        if (sauts == 40) lever(ELOOP);
        std::string cible(static_cast<std::size_t>(st.st_size) + 1, '\0');
        for (;;) {
            const ssize_t n = s_readlink(p.c_str(), cible.data(), cible.size());
            if (n < 0) lever(errno, p);
            if (static_cast<std::size_t>(n) < cible.size()) {
                cible.resize(static_cast<std::size_t>(n));
                break;
            }
            cible.resize(cible.size() * 2);  // the link grew meanwhile
        }
        const fs::path suivant(cible);
        p = suivant.is_absolute() ? suivant : p.parent_path() / suivant;
    }
}

bool refus_de_droits(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Whether the folder itself refuses new files to this process: a full FAT
// key also answers EPERM to a new file, and its list must not be rewritten
// in place for that.
bool repertoire_ferme(int rep) {
    if (s_faccessat(rep, ".", W_OK | X_OK) == 0) return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

// A filesystem that keeps no Unix modes (FAT) refuses to change one.
bool modes_non_gardes(int err) {
    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

bool sans_temporaire_anonyme(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// Removes `nom` from the folder, trying again a few times; false when it
// stays.
bool effacer(int rep, const std::string& nom) {
    for (int essai = 0; essai < 5; ++essai) {
        if (s_unlinkat(rep, nom.c_str()) == 0 || errno == ENOENT) return true;
    }
    return false;
}

// Writes `octets` at the start of the file, puts the file at that length and
// on the medium.
void poser(int fd, const std::string& octets, std::uint64_t longueur_actuelle) {
    if (s_lseek(fd, 0, SEEK_SET) != 0) lever(errno);
    Fichier f = AccesFichier::adopter(fd);
    try {
        f.ecrire(octets.data(), octets.size());
    } catch (...) {
        AccesFichier::lacher(f);
        throw;
    }
    AccesFichier::lacher(f);
    if (longueur_actuelle > octets.size() &&
        s_ftruncate(fd, static_cast<off_t>(octets.size())) != 0) {
        lever(errno);
    }
    if (s_fsync(fd) != 0 && errno != EINVAL) lever(errno);
}

// The error of a save in place whose old bytes could not go back.
[[noreturn]] void lever_abime(const std::exception& e) {
    const auto* es = dynamic_cast<const ErreurES*>(&e);
    throw EcritureAbimee(es ? es->code() : code_es::hors_table, e.what());
}

// The folder refuses new files: the file is rewritten where it is. The old
// bytes are kept in memory and written back if anything fails; a crash in
// the middle leaves a mix of both.
void ecrire_en_place(Fichier& fichier, const std::function<void(Fichier&)>& ecrire,
                     const fs::path& chemin) {
    const int fd = AccesFichier::fd(fichier);
    struct stat st {};
    if (s_fstat(fd, &st) != 0) lever(errno);
    const std::string ancien = lire_reste(fichier, static_cast<std::uint64_t>(st.st_size));
    if (s_lseek(fd, 0, SEEK_SET) != 0) lever(errno);
    try {
        ecrire(fichier);
        const off_t fin = s_lseek(fd, 0, SEEK_CUR);
        if (fin < 0) lever(errno);
        if (static_cast<std::uint64_t>(fin) < ancien.size() && s_ftruncate(fd, fin) != 0) {
            lever(errno);
        }
        fichier.synchroniser();
    } catch (const std::exception& e) {
        // A passing fault may hit the putting back too: it is tried again.
        // The first error is the one to report.
        bool remis = false;
        for (int essai = 0; essai < 3 && !remis; ++essai) {
            struct stat apres {};
            const std::uint64_t longueur =
                s_fstat(fd, &apres) == 0 ? static_cast<std::uint64_t>(apres.st_size) : UINT64_MAX;
            try {
                poser(fd, ancien, longueur);
                remis = true;
            } catch (const ErreurES&) {
            }
        }
        if (!remis) lever_abime(e);
        throw;
    }
    try {
        fichier.fermer();
    } catch (const ErreurES& e) {
        // A save that reports a failure leaves the old list: opened again
        // to put it back.
        bool remis = false;
        for (int essai = 0; essai < 3 && !remis; ++essai) {
            const int fd2 = s_open(chemin.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd2 < 0) continue;
            const Descripteur d(fd2);
            try {
                poser(fd2, ancien, UINT64_MAX);
                remis = true;
            } catch (const ErreurES&) {
            }
        }
        if (!remis) lever_abime(e);
        throw;
    }
}

// The folders whose lock this process holds, by device and inode: a save
// made while the lock is held does not wait for itself.
using CleRepertoire = std::pair<dev_t, ino_t>;
std::vector<CleRepertoire>& verrous_tenus() {
    static std::vector<CleRepertoire> v;
    return v;
}

bool verrou_tenu(const CleRepertoire& cle) {
    const auto& v = verrous_tenus();
    return std::find(v.begin(), v.end(), cle) != v.end();
}

bool sans_verrous(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == EBADF || err == EINVAL || err == ENOSYS;
}

enum class EtatVerrou { pris, deja_tenu, sans_verrous };

// Locks the folder open as `fd_rep` (flock on the folder itself: no file is
// left behind, a read-only key locks as well), waiting at most `attente`.
EtatVerrou verrouiller_repertoire(int fd_rep, std::chrono::milliseconds attente) {
    struct stat st {};
    if (s_fstat(fd_rep, &st) != 0) lever(errno);
    if (verrou_tenu({st.st_dev, st.st_ino})) return EtatVerrou::deja_tenu;
    const auto limite = std::chrono::steady_clock::now() + attente;
    for (;;) {
        if (s_flock(fd_rep, LOCK_EX | LOCK_NB) == 0) break;
        if (sans_verrous(errno)) return EtatVerrou::sans_verrous;
        if (errno != EWOULDBLOCK) lever(errno);
        if (std::chrono::steady_clock::now() >= limite) throw ListeOccupee();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    verrous_tenus().emplace_back(st.st_dev, st.st_ino);
    return EtatVerrou::pris;
}

void liberer_repertoire(int fd_rep) {
    struct stat st {};
    if (::fstat(fd_rep, &st) == 0) {
        auto& v = verrous_tenus();
        const auto i = std::find(v.begin(), v.end(), CleRepertoire{st.st_dev, st.st_ino});
        if (i != v.end()) v.erase(i);
    }
    ::flock(fd_rep, LOCK_UN);
}

// The lock a save holds on its folder for as long as it runs.
class VerrouLocal {
  public:
    VerrouLocal(int fd_rep, std::chrono::milliseconds attente)
        : fd_(fd_rep), etat_(verrouiller_repertoire(fd_rep, attente)) {}
    ~VerrouLocal() {
        if (etat_ == EtatVerrou::pris) liberer_repertoire(fd_);
    }
    VerrouLocal(const VerrouLocal&) = delete;
    VerrouLocal& operator=(const VerrouLocal&) = delete;
    bool sans_verrous() const { return etat_ == EtatVerrou::sans_verrous; }

  private:
    int fd_;
    EtatVerrou etat_;
};

// A leftover under the complete name would pass for a save made after the
// one written in place: it goes first, or is emptied where the folder will
// not let it go (an empty leftover never replaces records). One that
// cannot be removed either way stops the save.
void retirer_complet(int rep, const std::string& nom_fini) {
    if (effacer(rep, nom_fini)) return;
    const int fd = s_openat(rep, nom_fini.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        lever(errno);
    }
    const Descripteur d(fd);
    if (s_ftruncate(fd, 0) != 0) lever(errno);
    if (s_fsync(fd) != 0 && errno != EINVAL) lever(errno);
}

mode_t masque_creation() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace

void remplacer(const fs::path& chemin, const std::function<void(Fichier&)>& ecrire, Lien lien,
               const Signature* lue) {
    const fs::path cible = lien == Lien::suivre ? suivre_liens(chemin) : chemin;
    const fs::path repertoire = cible.has_parent_path() ? cible.parent_path() : fs::path(".");
    const std::string nom = cible.filename().string();
    std::string nom_temp = "." + nom + ".tmp";
    // The new content takes this name only once it is whole and on the
    // medium: a leftover under it is a complete save (see nom_complet).
    const std::string nom_fini = "." + nom + ".new";

    const int fd_rep = s_open(repertoire.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_rep < 0) lever(errno, cible);
    const Descripteur rep(fd_rep);
    // Saves in one folder take turns, from the first look at the old file:
    // they share the temporary name, and one must not see the other's rename
    // as a file swapped under it.
    const VerrouLocal verrou(fd_rep, attente_verrou);
    if (verrou.sans_verrous()) {
        // No locks here: a name of this program's own, so that another
        // program's temporary file is never taken for a leftover.
        nom_temp = "." + nom + "." + std::to_string(::getpid()) + ".tmp";
    }

    struct stat st {};
    bool existe = false;
    const bool present = s_lstat(cible.c_str(), &st) == 0;
    const struct stat avant = st;  // what is in the file's place
    if (present) {
        existe = !S_ISLNK(st.st_mode);
        // Only a regular file is replaced: a device or a pipe is no list.
        if (existe && !S_ISREG(st.st_mode)) throw ErreurES(code_es::acces_refuse);
        if (!existe && lien == Lien::suivre) throw ErreurES(code_es::acces_refuse);  // changed
    } else if (errno != ENOENT) {
        lever(errno, cible);
    }

    // An existing file that cannot be written is refused, as a plain rewrite
    // would be: a rename would replace it all the same.
    Fichier ancien;
    bool lisible = false;  // its old bytes can be kept
    if (existe) {
        constexpr int drapeaux = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = s_open(cible.c_str(), O_RDWR | drapeaux);
        lisible = fd >= 0;
        if (fd < 0 && errno == EACCES) fd = s_open(cible.c_str(), O_WRONLY | drapeaux);
        if (fd < 0) lever(errno, cible);
        ancien = AccesFichier::adopter(fd);
        struct stat ouvert {};
        if (s_fstat(fd, &ouvert) != 0) lever(errno);
        if (!S_ISREG(ouvert.st_mode) || ouvert.st_ino != st.st_ino || ouvert.st_dev != st.st_dev) {
            throw ErreurES(code_es::acces_refuse);
        }
        st = ouvert;
    }

    // An unnamed file leaves nothing behind if the program dies.
    int fd_temp = -1;
    int err = EOPNOTSUPP;
    if (anonyme_autorise() && ::access("/proc/self/fd", X_OK) == 0) {
        fd_temp = s_openat(fd_rep, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        err = errno;
    }
    bool nomme = false;
    if (fd_temp < 0 && sans_temporaire_anonyme(err)) {
        // Left by a save that was killed: at most one such file exists.
        if (!effacer(fd_rep, nom_temp)) lever(errno, cible);
        fd_temp = s_openat(fd_rep, nom_temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        err = errno;
        nomme = fd_temp >= 0;
    }
    if (fd_temp < 0) {
        // Only a folder that refuses new files for lack of rights falls back
        // to writing in place; a full disk or a failing medium leaves the
        // file as it was, even when it says EPERM.
        if (existe && lisible && refus_de_droits(err) && repertoire_ferme(fd_rep)) {
            retirer_complet(fd_rep, nom_fini);
            if (lue && !(signature(cible) == *lue)) throw ListeOccupee();
            ecrire_en_place(ancien, ecrire, cible);
            return;
        }
        lever(err, cible);
    }
    ancien = Fichier();

    Fichier temp = AccesFichier::adopter(fd_temp);
    bool fini = false;      // the content is under nom_fini
    struct stat actuel {};  // the new file, as the medium knows it
    try {
        ecrire(temp);
        temp.synchroniser();
        // Created for the owner alone, given the old file's mode once filled.
        const mode_t mode = existe ? (st.st_mode & 07777) : (0666 & ~masque_creation());
        if (s_fstat(fd_temp, &actuel) != 0) lever(errno);
        if ((actuel.st_mode & 07777) != mode && s_fchmod(fd_temp, mode) != 0) {
            // Where modes are not kept, the filesystem's own mode stands,
            // unless it lets more people read the list than before.
            const bool plus_lisible = (actuel.st_mode & ~mode & 0044) != 0;
            if (!modes_non_gardes(errno) || plus_lisible) lever(errno);
        }
        if (existe && ::geteuid() == 0 &&
            (actuel.st_uid != st.st_uid || actuel.st_gid != st.st_gid) &&
            s_fchown(fd_temp, st.st_uid, st.st_gid) != 0) {
            lever(errno);
        }
        if (!nomme) {
            const std::string lien_fd = "/proc/self/fd/" + std::to_string(fd_temp);
            if (!effacer(fd_rep, nom_fini)) lever(errno, cible);
            if (s_linkat(lien_fd.c_str(), fd_rep, nom_fini.c_str()) != 0) lever(errno, cible);
            fini = true;
            temp.fermer();
        } else {
            temp.fermer();
            if (s_renameat(fd_rep, nom_temp.c_str(), nom_fini.c_str()) != 0) lever(errno, cible);
            nomme = false;
            fini = true;
        }
        // Without locks another copy may have saved since this one read the
        // file: its list is not replaced unseen.
        if (lue && !(signature(cible) == *lue)) throw ListeOccupee();
        if (s_renameat(fd_rep, nom_fini.c_str(), nom.c_str()) != 0) lever(errno, cible);
        // Without locks another copy's save may have taken the complete name
        // at the same moment: the file must hold what this save wrote.
        struct stat pose {};
        if (s_lstat(cible.c_str(), &pose) != 0) lever(errno, cible);
        if (pose.st_ino != actuel.st_ino || pose.st_dev != actuel.st_dev) throw ListeOccupee();
    } catch (...) {
        temp = Fichier();
        if (nomme) effacer(fd_rep, nom_temp);  // else the next save removes it
        // The complete new list goes only while the old file is still in
        // place as it was: a rename cut short may have taken it away.
        if (fini) {
            struct stat apres {};
            const bool la = s_lstat(cible.c_str(), &apres) == 0;
            const bool inchange = present ? la && apres.st_ino == avant.st_ino &&
                                                apres.st_dev == avant.st_dev &&
                                                apres.st_size == avant.st_size
                                          : !la && errno == ENOENT;
            if (inchange) effacer(fd_rep, nom_fini);
        }
        throw;
    }
    // The rename is on the medium only once the folder is.
    if (s_fsync(fd_rep) != 0 && errno != EINVAL) lever(errno, cible);
}

fs::path nom_complet(const fs::path& chemin) {
    const fs::path cible = suivre_liens(chemin);
    return cible.parent_path() / ("." + cible.filename().string() + ".new");
}

void achever_remplacement(const fs::path& chemin) {
    const fs::path cible = suivre_liens(chemin);
    const fs::path repertoire = cible.has_parent_path() ? cible.parent_path() : fs::path(".");
    const std::string nom = cible.filename().string();
    const int fd_rep = s_open(repertoire.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_rep < 0) lever(errno, cible);
    const Descripteur rep(fd_rep);
    // A save of another copy of the program would race this rename.
    const VerrouLocal verrou(fd_rep, attente_verrou);
    const std::string nom_fini = "." + nom + ".new";
    if (s_renameat(fd_rep, nom_fini.c_str(), nom.c_str()) != 0) lever(errno, cible);
    if (s_fsync(fd_rep) != 0 && errno != EINVAL) lever(errno, cible);
}

struct AccesVerrou {
    static void poser(Verrou& v, int fd) { v.poignee_ = fd; }
};

Verrou::~Verrou() {
    if (poignee_ != -1) {
        liberer_repertoire(descripteur(poignee_));
        s_close(descripteur(poignee_));
    }
}

Verrou verrouiller(const fs::path& chemin, std::chrono::milliseconds attente) {
    const fs::path cible = suivre_liens(chemin);
    const fs::path repertoire = cible.has_parent_path() ? cible.parent_path() : fs::path(".");
    const int fd_rep = s_open(repertoire.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_rep < 0) lever(errno, cible);
    Descripteur rep(fd_rep);
    if (verrouiller_repertoire(fd_rep, attente) != EtatVerrou::pris) return {};
    Verrou v;
    AccesVerrou::poser(v, fd_rep);
    rep.lacher();
    return v;
}

Signature signature(const fs::path& chemin) noexcept {
    struct stat st {};
    if (::stat(chemin.c_str(), &st) != 0) return {};
    return {true,
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_size),
            st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

void preparer_memoire(void* debut, std::size_t octets) noexcept {
    // Whole 2 MiB pages inside the buffer, then the buffer's own pages.
    const auto adresse = reinterpret_cast<std::uintptr_t>(debut);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t grande = std::uintptr_t{2} << 20;
    const auto ga = (adresse + grande - 1) & ~(grande - 1);
    const auto gb = (adresse + octets) & ~(grande - 1);
    if (gb > ga) ::madvise(reinterpret_cast<void*>(ga), gb - ga, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto a = (adresse + page - 1) & ~(page - 1);
    const auto b = (adresse + octets) & ~(page - 1);
    if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#endif
    (void)adresse;
}

fs::path chemin_programme() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

}  // namespace qv::plateforme
