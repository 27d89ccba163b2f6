// Runs a piece of a test in a child process: without root's rights (so
// file permissions bind even when the tests run as root), or in a mount
// namespace of its own (so a test can mount a small or read-only tmpfs).
// POSIX only: the tests that use it are compiled only there.
#pragma once

#include <functional>
#include <string>

namespace qv::test {

struct OptionsEnfant {
    bool sans_privileges = false;  // as "nobody" when running as root
    bool montages_prives = false;  // own mount namespace (a user namespace too when not root)
};

// The child's answer, or "ECHEC ENFANT: ..." when it could not run it.
std::string dans_enfant(const std::function<std::string()>& travail, OptionsEnfant options);

// Mounts a tmpfs of `octets` bytes on `repertoire` (inside dans_enfant with
// montages_prives); "" or the reason it failed.
std::string monter_tmpfs(const std::string& repertoire, std::size_t octets);
// Makes the mount at `repertoire` read-only.
std::string proteger_en_ecriture(const std::string& repertoire);

}  // namespace qv::test
