/*
 * Forks a child, prepares its namespaces and user, runs the work there and carries the answer back
 * to the parent as bytes through a pipe. The preparation happens after the fork, so the calling
 * process keeps its own rights and mounts. The mount helpers act on whichever process calls them,
 * which is why they belong inside the work.
 */
#include "enfant.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace qv::test {

namespace {

bool ecrire_proc(const char* chemin, const std::string& texte) {
    std::ofstream f(chemin);
    f << texte;
    return static_cast<bool>(f.flush());
}

std::string preparer(const OptionsEnfant& options) {
    if (options.montages_prives) {
        // Read before unshare: in a new user namespace with no mapping yet, these calls would give
        // the overflow ids instead.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        const int drapeaux = uid == 0 ? CLONE_NEWNS : (CLONE_NEWUSER | CLONE_NEWNS);
        if (::unshare(drapeaux) != 0) return std::string("unshare: ") + std::strerror(errno);
        if (uid != 0) {
            // The kernel takes an unprivileged gid_map only once setgroups is denied, so this
            // write comes first.
            ecrire_proc("/proc/self/setgroups", "deny");
            if (!ecrire_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !ecrire_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
                return "uid_map";
            }
        }
        // Where "/" is shared, a mount made in the child would otherwise spread to the parent's
        // namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("mount private: ") + std::strerror(errno);
        }
    }
    if (options.sans_privileges && ::geteuid() == 0) {
        // The user id goes last: without root, the process could no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return std::string("setuid: ") + std::strerror(errno);
        }
    }
    return {};
}

}  // namespace

std::string dans_enfant(const std::function<std::string()>& travail, OptionsEnfant options) {
    int tube[2];
    if (::pipe(tube) != 0) return "ECHEC ENFANT: pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "ECHEC ENFANT: fork";
    if (pid == 0) {
        ::close(tube[0]);
        std::string reponse = preparer(options);
        if (!reponse.empty()) {
            reponse = "ECHEC ENFANT: " + reponse;
        } else {
            try {
                reponse = travail();
            } catch (const std::exception& e) {
                reponse = std::string("EXCEPTION: ") + e.what();
            }
        }
        std::size_t ecrits = 0;
        while (ecrits < reponse.size()) {
            const ssize_t r = ::write(tube[1], reponse.data() + ecrits, reponse.size() - ecrits);
            if (r <= 0) break;
            ecrits += static_cast<std::size_t>(r);
        }
        ::_exit(0);
    }
    ::close(tube[1]);
    std::string reponse;
    char tampon[4096];
    // Reads to the end of the pipe before waitpid: a child with an answer larger than the pipe
    // holds would block in write while the parent waited for its exit.
    for (;;) {
        const ssize_t r = ::read(tube[0], tampon, sizeof tampon);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        reponse.append(tampon, static_cast<std::size_t>(r));
    }
    ::close(tube[0]);
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    if (!WIFEXITED(statut))
        return "ECHEC ENFANT: termine par le signal " + std::to_string(WTERMSIG(statut));
    return reponse;
}

std::string monter_tmpfs(const std::string& repertoire, std::size_t octets) {
    // tmpfs rounds the size up to whole pages: 5000 becomes 8192 with pages of 4096 bytes.
    const std::string options = "size=" + std::to_string(octets) + ",mode=0777";
    if (::mount("tmpfs", repertoire.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return std::string("mount tmpfs: ") + std::strerror(errno);
    }
    return {};
}

std::string proteger_en_ecriture(const std::string& repertoire) {
    if (::mount(nullptr, repertoire.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return std::string("remount ro: ") + std::strerror(errno);
    }
    return {};
}

}  // namespace qv::test
