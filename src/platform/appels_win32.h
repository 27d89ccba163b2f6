// The system calls the Windows file layer makes, in one table, so tests can
// make them fail the way a full disk, a write-protected key or another
// program would: none of that can be brought about on purpose.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qv::plateforme {

struct AppelsWin32 {
    std::function<HANDLE(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)>
        creer_fichier = ::CreateFileW;
    std::function<BOOL(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)> lire = ::ReadFile;
    std::function<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)> ecrire = ::WriteFile;
    std::function<BOOL(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD)> positionner =
        ::SetFilePointerEx;
    std::function<BOOL(HANDLE)> couper = ::SetEndOfFile;
    std::function<BOOL(HANDLE, PLARGE_INTEGER)> taille = ::GetFileSizeEx;
    std::function<BOOL(HANDLE)> vider = ::FlushFileBuffers;
    std::function<BOOL(HANDLE)> fermer = ::CloseHandle;
    std::function<BOOL(LPCWSTR, LPCWSTR, DWORD)> deplacer = ::MoveFileExW;
    std::function<BOOL(LPCWSTR)> supprimer = ::DeleteFileW;
    std::function<DWORD(LPCWSTR)> attributs = ::GetFileAttributesW;
    std::function<BOOL(LPCWSTR, DWORD)> changer_attributs = ::SetFileAttributesW;
    std::function<BOOL(HANDLE, LPBY_HANDLE_FILE_INFORMATION)> informations =
        ::GetFileInformationByHandle;
    std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)> informations_ex =
        ::GetFileInformationByHandleEx;
    std::function<HANDLE(LPCWSTR, LPWIN32_FIND_DATAW)> chercher_premier = ::FindFirstFileW;
    std::function<BOOL(HANDLE, LPWIN32_FIND_DATAW)> chercher_suivant = ::FindNextFileW;
    std::function<BOOL(HANDLE)> fin_recherche = ::FindClose;
    std::function<UINT(LPCWSTR)> type_lecteur = ::GetDriveTypeW;
    std::function<BOOL(LPCWSTR, LPWSTR, DWORD)> racine = ::GetVolumePathNameW;
    // The file system's name is the last two arguments of both.
    std::function<BOOL(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD)> volume =
        ::GetVolumeInformationByHandleW;
    std::function<BOOL(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD)>
        volume_racine = ::GetVolumeInformationW;
};

// The table in use; tests replace entries and put them back.
AppelsWin32& appels_win32();

// A path as the system calls above take it: absolute paths in the extended
// form, so a program directory deeper than MAX_PATH still works.
std::wstring chemin_systeme(const std::filesystem::path& chemin);

}  // namespace qv::plateforme
