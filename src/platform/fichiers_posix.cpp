#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_commun.h"

namespace fs = std::filesystem;

namespace qv::plateforme {

namespace {

// Windows error codes for the system's errors, so messages read as users
// of the program know them.
int code_windows(int err, const fs::path& chemin = {}) {
    switch (err) {
        case ENOENT: {
            // Windows tells a missing directory from a missing file.
            std::error_code ec;
            const fs::path parent = chemin.parent_path();
            if (!chemin.empty() && !parent.empty() && !fs::is_directory(parent, ec)) {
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
        default:
            return -1;
    }
}

[[noreturn]] void lever(int err, const fs::path& chemin = {}) {
    const int code = code_windows(err, chemin);
    if (code < 0) {
        throw ErreurES(err, "Erreur E/S " + std::to_string(err));
    }
    throw ErreurES(code);
}

int descripteur(std::intptr_t p) { return static_cast<int>(p); }

}  // namespace

struct AccesFichier {
    static Fichier adopter(int fd) {
        Fichier f;
        f.poignee_ = fd;
        return f;
    }
    static int fd(const Fichier& f) { return descripteur(f.poignee_); }
};

Fichier::~Fichier() {
    if (poignee_ >= 0) ::close(descripteur(poignee_));
}

Fichier::Fichier(Fichier&& autre) noexcept : poignee_(autre.poignee_) { autre.poignee_ = -1; }

Fichier& Fichier::operator=(Fichier&& autre) noexcept {
    if (this != &autre) {
        if (poignee_ >= 0) ::close(descripteur(poignee_));
        poignee_ = autre.poignee_;
        autre.poignee_ = -1;
    }
    return *this;
}

Fichier Fichier::ouvrir_existant(const fs::path& chemin) {
    int fd = ::open(chemin.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return {};
    }
    return AccesFichier::adopter(fd);
}

bool Fichier::ouvert() const noexcept { return poignee_ >= 0; }

std::uint64_t Fichier::taille() const {
    struct stat st {};
    if (::fstat(descripteur(poignee_), &st) != 0) lever(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t Fichier::lire(void* destination, std::size_t n) {
    auto* octets = static_cast<char*>(destination);
    std::size_t lus = 0;
    while (lus < n) {
        const ssize_t r = ::read(descripteur(poignee_), octets + lus, n - lus);
        if (r < 0) {
            if (errno == EINTR) continue;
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
        const ssize_t r = ::write(descripteur(poignee_), octets + ecrits, n - ecrits);
        if (r < 0) {
            if (errno == EINTR) continue;
            lever(errno);
        }
        if (r == 0) throw ErreurES(code_es::disque_plein);
        ecrits += static_cast<std::size_t>(r);
    }
}

void Fichier::synchroniser() {
    if (::fsync(descripteur(poignee_)) != 0 && errno != EINVAL) lever(errno);
}

void Fichier::fermer() {
    const int fd = descripteur(poignee_);
    poignee_ = -1;
    if (::close(fd) != 0) throw ErreurES(code_es::fermeture);
}

namespace {

std::atomic<unsigned> compteur_temporaires{0};

// A new file beside `cible`, or -1 with errno set.
int creer_temporaire(const fs::path& cible, fs::path& chemin_temp) {
    for (int essai = 0; essai < 100; ++essai) {
        chemin_temp = cible;
        chemin_temp.replace_filename("." + cible.filename().string() + "." +
                                     std::to_string(::getpid()) + "." +
                                     std::to_string(compteur_temporaires++) + ".tmp");
        const int fd = ::open(chemin_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void synchroniser_repertoire(const fs::path& repertoire) {
    const int fd =
        ::open(repertoire.empty() ? "." : repertoire.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

void remplacer_contenu(const fs::path& chemin, const std::function<void(Fichier&)>& ecrire) {
    const fs::path cible = cible_reelle(chemin);

    struct stat st {};
    const bool existe = ::stat(cible.c_str(), &st) == 0;
    if (!existe && errno != ENOENT) lever(errno, cible);
    if (existe && S_ISDIR(st.st_mode)) throw ErreurES(code_es::acces_refuse);

    // A file that cannot be written is refused, as a plain rewrite would be:
    // a rename would replace it all the same.
    Fichier en_place;
    if (existe) {
        const int fd = ::open(cible.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) lever(errno, cible);
        en_place = AccesFichier::adopter(fd);
    }

    fs::path chemin_temp;
    const int fd_temp = creer_temporaire(cible, chemin_temp);
    if (fd_temp < 0) {
        // No new file can be made here: rewrite the file itself.
        if (!existe) {
            const int fd = ::open(cible.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) lever(errno, cible);
            en_place = AccesFichier::adopter(fd);
        } else if (::ftruncate(AccesFichier::fd(en_place), 0) != 0) {
            lever(errno, cible);
        }
        remplir(en_place, ecrire);
        return;
    }
    en_place = Fichier();

    Fichier temp = AccesFichier::adopter(fd_temp);
    try {
        if (existe) {
            ::fchmod(fd_temp, st.st_mode & 07777);
            if (::geteuid() == 0) {
                [[maybe_unused]] int r = ::fchown(fd_temp, st.st_uid, st.st_gid);
            }
        }
        remplir(temp, ecrire);
        if (::rename(chemin_temp.c_str(), cible.c_str()) != 0) lever(errno, cible);
    } catch (...) {
        temp = Fichier();
        ::unlink(chemin_temp.c_str());
        throw;
    }
    synchroniser_repertoire(cible.parent_path());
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
