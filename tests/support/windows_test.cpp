/*
 * Wraps the Win32 calls that Windows tests need, for attributes, held files and links. Failing to
 * set attributes or hold a file throws with the system's error code, while a refused link only
 * returns false.
 */
#include "windows_test.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

namespace fs = std::filesystem;

DWORD attributs(const fs::path& chemin) {
    return GetFileAttributesW(plateforme::chemin_systeme(chemin).c_str());
}

void definir_attributs(const fs::path& chemin, DWORD a) {
    if (!SetFileAttributesW(plateforme::chemin_systeme(chemin).c_str(), a)) {
        throw std::runtime_error("SetFileAttributesW " + std::to_string(GetLastError()));
    }
}

FichierTenu::FichierTenu(const fs::path& chemin, DWORD partage)
    : h_(CreateFileW(plateforme::chemin_systeme(chemin).c_str(), GENERIC_READ | GENERIC_WRITE,
                     partage, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    // Throwing here means the destructor does not run, so CloseHandle never receives an invalid
    // handle.
    if (h_ == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("CreateFileW " + std::to_string(GetLastError()));
    }
}

FichierTenu::~FichierTenu() { CloseHandle(h_); }

bool cree_un_fichier(DWORD creation, DWORD acces, DWORD drapeaux) {
    if (creation == CREATE_NEW || creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) return true;
    // FILE_ADD_FILE has the same bit as FILE_WRITE_DATA, so it counts only with the flag needed to
    // open a folder.
    return (drapeaux & FILE_FLAG_BACKUP_SEMANTICS) && (acces & FILE_ADD_FILE);
}

bool lien_symbolique(const fs::path& lien, const fs::path& cible) {
    const std::wstring nom = plateforme::chemin_systeme(lien);
    // `cible` is passed unchanged, so a relative target stays relative.
    if (!CreateSymbolicLinkW(nom.c_str(), cible.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return false;
    }
    // Wine 8 says it made the link and makes nothing.
    const DWORD a = GetFileAttributesW(nom.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace qv::test
