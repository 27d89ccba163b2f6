// Windows-only test helpers: file attributes, a file held open the way
// another program holds it, links, and the file layer's system calls
// replaced for one test (POSIX tests use enfant.h instead).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "appels_win32.h"

namespace qv::test {

DWORD attributs(const std::filesystem::path& chemin);
void definir_attributs(const std::filesystem::path& chemin, DWORD attributs);

// Opens a file sharing nothing, as another program can; closes it at the end.
class FichierTenu {
  public:
    explicit FichierTenu(const std::filesystem::path& chemin, DWORD partage = 0);
    ~FichierTenu();
    FichierTenu(const FichierTenu&) = delete;
    FichierTenu& operator=(const FichierTenu&) = delete;

  private:
    HANDLE h_;
};

// The file layer's system calls, changed through this object and put back
// when it goes.
class AppelsSimules {
  public:
    AppelsSimules() : avant_(plateforme::appels_win32()) {}
    ~AppelsSimules() { plateforme::appels_win32() = avant_; }
    AppelsSimules(const AppelsSimules&) = delete;
    AppelsSimules& operator=(const AppelsSimules&) = delete;
    plateforme::AppelsWin32* operator->() { return &plateforme::appels_win32(); }
    // The real calls, for a stand-in that does part of the work.
    const plateforme::AppelsWin32& reels() const { return avant_; }

  private:
    plateforme::AppelsWin32 avant_;
};

// Whether a CreateFileW call with these arguments makes a new file, or opens
// a folder to add one: what a folder without rights refuses.
bool cree_un_fichier(DWORD creation, DWORD acces, DWORD drapeaux);

// Makes `lien` a symbolic link to `cible`; false where the system will not.
bool lien_symbolique(const std::filesystem::path& lien, const std::filesystem::path& cible);

}  // namespace qv::test
