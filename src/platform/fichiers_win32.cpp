// Files on Windows: the system's error codes are already the ones the
// messages are chosen by.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_commun.h"

namespace fs = std::filesystem;

namespace qv::plateforme {

namespace {

[[noreturn]] void lever(DWORD code) {
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
        throw ErreurES(code_es::disque_plein);
    }
    throw ErreurES(static_cast<int>(code));
}

HANDLE poignee(std::intptr_t p) { return reinterpret_cast<HANDLE>(p); }

HANDLE ouvrir(const fs::path& chemin, DWORD acces, DWORD creation) {
    return CreateFileW(chemin.c_str(), acces, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

struct AccesFichier {
    static Fichier adopter(HANDLE h) {
        Fichier f;
        f.poignee_ = reinterpret_cast<std::intptr_t>(h);
        return f;
    }
    static HANDLE h(const Fichier& f) { return poignee(f.poignee_); }
};

Fichier::~Fichier() {
    if (poignee_ != -1) CloseHandle(poignee(poignee_));
}

Fichier::Fichier(Fichier&& autre) noexcept : poignee_(autre.poignee_) { autre.poignee_ = -1; }

Fichier& Fichier::operator=(Fichier&& autre) noexcept {
    if (this != &autre) {
        if (poignee_ != -1) CloseHandle(poignee(poignee_));
        poignee_ = autre.poignee_;
        autre.poignee_ = -1;
    }
    return *this;
}

Fichier Fichier::ouvrir_existant(const fs::path& chemin) {
    HANDLE h = ouvrir(chemin, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) h = ouvrir(chemin, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return {};
    return AccesFichier::adopter(h);
}

bool Fichier::ouvert() const noexcept { return poignee_ != -1; }

std::uint64_t Fichier::taille() const {
    LARGE_INTEGER t{};
    if (!GetFileSizeEx(poignee(poignee_), &t)) lever(GetLastError());
    return static_cast<std::uint64_t>(t.QuadPart);
}

std::size_t Fichier::lire(void* destination, std::size_t n) {
    auto* octets = static_cast<char*>(destination);
    std::size_t lus = 0;
    while (lus < n) {
        DWORD r = 0;
        const DWORD voulu = static_cast<DWORD>(std::min<std::size_t>(n - lus, 1u << 30));
        if (!ReadFile(poignee(poignee_), octets + lus, voulu, &r, nullptr)) lever(GetLastError());
        if (r == 0) break;
        lus += r;
    }
    return lus;
}

void Fichier::ecrire(const void* source, std::size_t n) {
    const auto* octets = static_cast<const char*>(source);
    std::size_t ecrits = 0;
    while (ecrits < n) {
        DWORD r = 0;
        const DWORD voulu = static_cast<DWORD>(std::min<std::size_t>(n - ecrits, 1u << 30));
        if (!WriteFile(poignee(poignee_), octets + ecrits, voulu, &r, nullptr)) {
            lever(GetLastError());
        }
        if (r == 0) throw ErreurES(code_es::disque_plein);
        ecrits += r;
    }
}

void Fichier::synchroniser() {
    if (!FlushFileBuffers(poignee(poignee_))) lever(GetLastError());
}

void Fichier::fermer() {
    HANDLE h = poignee(poignee_);
    poignee_ = -1;
    if (!CloseHandle(h)) throw ErreurES(code_es::fermeture);
}

namespace {
std::atomic<unsigned> compteur_temporaires{0};
}  // namespace

void remplacer_contenu(const fs::path& chemin, const std::function<void(Fichier&)>& ecrire) {
    const fs::path cible = cible_reelle(chemin);
    const DWORD attributs = GetFileAttributesW(cible.c_str());
    const bool existe = attributs != INVALID_FILE_ATTRIBUTES;
    if (existe && (attributs & FILE_ATTRIBUTE_DIRECTORY)) throw ErreurES(code_es::acces_refuse);

    // A file that cannot be written is refused, as a plain rewrite would be.
    Fichier en_place;
    if (existe) {
        HANDLE h = ouvrir(cible, GENERIC_WRITE, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) lever(GetLastError());
        en_place = AccesFichier::adopter(h);
    }

    fs::path chemin_temp;
    HANDLE temp_h = INVALID_HANDLE_VALUE;
    for (int essai = 0; essai < 100 && temp_h == INVALID_HANDLE_VALUE; ++essai) {
        chemin_temp = cible;
        chemin_temp.replace_filename(cible.filename().wstring() + L"." +
                                     std::to_wstring(GetCurrentProcessId()) + L"." +
                                     std::to_wstring(compteur_temporaires++) + L".tmp");
        temp_h = ouvrir(chemin_temp, GENERIC_WRITE, CREATE_NEW);
        if (temp_h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (temp_h == INVALID_HANDLE_VALUE) {
        // No new file can be made here: rewrite the file itself.
        if (!existe) {
            HANDLE h = ouvrir(cible, GENERIC_WRITE, CREATE_ALWAYS);
            if (h == INVALID_HANDLE_VALUE) lever(GetLastError());
            en_place = AccesFichier::adopter(h);
        } else if (!SetEndOfFile(AccesFichier::h(en_place))) {
            lever(GetLastError());
        }
        remplir(en_place, ecrire);
        return;
    }
    en_place = Fichier();

    Fichier temp = AccesFichier::adopter(temp_h);
    try {
        remplir(temp, ecrire);
        // ReplaceFile keeps the old file's attributes and security.
        const BOOL remplace =
            existe ? ReplaceFileW(cible.c_str(), chemin_temp.c_str(), nullptr,
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                   : MoveFileExW(chemin_temp.c_str(), cible.c_str(), MOVEFILE_WRITE_THROUGH);
        if (!remplace) lever(GetLastError());
    } catch (...) {
        temp = Fichier();
        DeleteFileW(chemin_temp.c_str());
        throw;
    }
}

void preparer_memoire(void*, std::size_t) noexcept {}

fs::path chemin_programme() {
    std::wstring tampon(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, tampon.data(), static_cast<DWORD>(tampon.size()));
        if (n == 0) return {};
        if (n < tampon.size()) {
            tampon.resize(n);
            return tampon;
        }
        tampon.resize(tampon.size() * 2);
    }
}

}  // namespace qv::plateforme
