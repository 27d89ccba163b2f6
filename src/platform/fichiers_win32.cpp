// Files on Windows: the system's error codes are already the ones the
// messages are chosen by.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "appels_win32.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_commun.h"

namespace fs = std::filesystem;

namespace qv::plateforme {

AppelsWin32& appels_win32() {
    static AppelsWin32 appels;
    return appels;
}

std::wstring chemin_systeme(const fs::path& chemin) {
    const std::wstring brut = chemin.wstring();
    if (brut.starts_with(L"\\\\?\\")) return brut;
    // The extended form skips the system's clean-up of the path: done here.
    auto separateur = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (brut.size() > 2 && separateur(brut[0]) && separateur(brut[1])) {
        return L"\\\\?\\UNC\\" +
               fs::path(brut.substr(2)).lexically_normal().make_preferred().wstring();
    }
    fs::path complet = chemin;
    if (complet.is_relative()) {
        std::error_code ec;
        complet = fs::absolute(chemin, ec);
        if (ec) return brut;
    }
    const std::wstring s = complet.lexically_normal().make_preferred().wstring();
    if (s.size() >= 3 && s[1] == L':' && s[2] == L'\\') return L"\\\\?\\" + s;
    return s;
}

namespace {

AppelsWin32& sys() { return appels_win32(); }

[[noreturn]] void lever(DWORD code) {
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
        throw ErreurES(code_es::disque_plein);
    }
    throw ErreurES(static_cast<int>(code));
}

HANDLE poignee(std::intptr_t p) { return reinterpret_cast<HANDLE>(p); }

HANDLE ouvrir(const std::wstring& chemin, DWORD acces, DWORD partage, DWORD creation,
              DWORD drapeaux = FILE_ATTRIBUTE_NORMAL) {
    return sys().creer_fichier(chemin.c_str(), acces, partage, nullptr, creation, drapeaux,
                               nullptr);
}

constexpr DWORD partage_lecture_ecriture = FILE_SHARE_READ | FILE_SHARE_WRITE;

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
    if (poignee_ != -1) sys().fermer(poignee(poignee_));
}

Fichier::Fichier(Fichier&& autre) noexcept : poignee_(autre.poignee_) { autre.poignee_ = -1; }

Fichier& Fichier::operator=(Fichier&& autre) noexcept {
    if (this != &autre) {
        if (poignee_ != -1) sys().fermer(poignee(poignee_));
        poignee_ = autre.poignee_;
        autre.poignee_ = -1;
    }
    return *this;
}

Fichier Fichier::ouvrir_existant(const fs::path& chemin) {
    const std::wstring nom = chemin_systeme(chemin);
    HANDLE h = ouvrir(nom, GENERIC_READ | GENERIC_WRITE, partage_lecture_ecriture, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        h = ouvrir(nom, GENERIC_READ, partage_lecture_ecriture, OPEN_EXISTING);
    }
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
        if (!sys().lire(poignee(poignee_), octets + lus, voulu, &r, nullptr)) lever(GetLastError());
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
        if (!sys().ecrire(poignee(poignee_), octets + ecrits, voulu, &r, nullptr)) {
            lever(GetLastError());
        }
        if (r == 0) throw ErreurES(code_es::disque_plein);
        ecrits += r;
    }
}

void Fichier::synchroniser() {
    if (!sys().vider(poignee(poignee_))) lever(GetLastError());
}

void Fichier::fermer() {
    HANDLE h = poignee(poignee_);
    poignee_ = -1;
    if (!sys().fermer(h)) throw ErreurES(code_es::fermeture);
}

namespace {

std::atomic<unsigned> compteur_temporaires{0};

// What a save keeps of the old file's attributes; the archive bit marks the
// new content for backups, and read-only never gets this far.
constexpr DWORD attributs_gardes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The folder refuses new files: the file is rewritten where it is. The old
// bytes are kept in memory and written back if anything fails; a crash in
// the middle leaves a mix of both.
void ecrire_en_place(Fichier& fichier, const std::function<void(Fichier&)>& ecrire) {
    const HANDLE h = AccesFichier::h(fichier);
    const std::string ancien = lire_reste(fichier, fichier.taille());
    const auto au_debut = [h] {
        if (!SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) lever(GetLastError());
    };
    au_debut();
    try {
        ecrire(fichier);
        // Cut last, and only when the new list is the shorter.
        LARGE_INTEGER fin{};
        if (!SetFilePointerEx(h, LARGE_INTEGER{}, &fin, FILE_CURRENT)) lever(GetLastError());
        if (static_cast<std::uint64_t>(fin.QuadPart) < ancien.size() && !SetEndOfFile(h)) {
            lever(GetLastError());
        }
        fichier.synchroniser();
    } catch (...) {
        // A passing fault may hit the putting back too: it is tried again.
        // The first error is the one to report.
        for (int essai = 0; essai < 3; ++essai) {
            try {
                au_debut();
                fichier.ecrire(ancien.data(), ancien.size());
                if (!SetEndOfFile(h)) lever(GetLastError());
                fichier.synchroniser();
                break;
            } catch (const ErreurES&) {
            }
        }
        throw;
    }
    fichier.fermer();
}

// Whether the folder refuses new files to this program: a full FAT key
// also answers "access denied" to a new file, and its list must not be
// rewritten in place for that. Only a folder that can be looked at and says
// no is taken as refusing.
bool repertoire_ferme(const std::wstring& cible) {
    const std::size_t fin = cible.find_last_of(L"\\/");
    if (fin == std::wstring::npos) return false;
    std::wstring repertoire = cible.substr(0, fin);
    if (!repertoire.empty() && repertoire.back() == L':') repertoire += L'\\';  // a drive's root
    const HANDLE h = sys().creer_fichier(
        repertoire.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        sys().fermer(h);
        return false;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

// Where a save leaves the whole new content before it takes the file's place.
std::wstring nom_fini(const std::wstring& cible) { return cible + L".new"; }

constexpr DWORD deplacement = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

}  // namespace

// Renames replace the list: MoveFileEx either puts the new file in place or
// leaves the old one, as long as the medium stays. ReplaceFile is not used:
// it can fail after moving the old file away (1176, 1177) and its
// write-through flag is not supported.
void remplacer_contenu(const fs::path& chemin, const std::function<void(Fichier&)>& ecrire) {
    remplacer_contenu(chemin, ecrire, Lien::suivre);
}

void remplacer_contenu(const fs::path& chemin, const std::function<void(Fichier&)>& ecrire,
                       Lien lien) {
    // A link in place of the file is itself replaced by the rename.
    const std::wstring cible = chemin_systeme(lien == Lien::suivre ? cible_reelle(chemin) : chemin);
    const DWORD attributs = sys().attributs(cible.c_str());
    const bool existe = attributs != INVALID_FILE_ATTRIBUTES;
    if (!existe) {
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND) lever(e);
    }
    if (existe && (attributs & FILE_ATTRIBUTE_DIRECTORY)) throw ErreurES(code_es::acces_refuse);

    // A file that cannot be written is refused, as a plain rewrite would be:
    // read-only gives 5 (asked outright, as administrators can open it),
    // a file another program holds without sharing 32.
    if (existe && (attributs & FILE_ATTRIBUTE_READONLY)) throw ErreurES(code_es::acces_refuse);
    Fichier en_place;
    bool lisible = false;  // its old bytes can be kept
    if (existe) {
        HANDLE h =
            ouvrir(cible, GENERIC_READ | GENERIC_WRITE, partage_lecture_ecriture, OPEN_EXISTING);
        lisible = h != INVALID_HANDLE_VALUE;
        if (!lisible && GetLastError() == ERROR_ACCESS_DENIED) {
            h = ouvrir(cible, GENERIC_WRITE, partage_lecture_ecriture, OPEN_EXISTING);
        }
        if (h == INVALID_HANDLE_VALUE) lever(GetLastError());
        en_place = AccesFichier::adopter(h);
    }

    std::wstring temp;
    HANDLE temp_h = INVALID_HANDLE_VALUE;
    DWORD erreur_temp = ERROR_FILE_EXISTS;
    for (int essai = 0; essai < 100 && erreur_temp == ERROR_FILE_EXISTS; ++essai) {
        temp = cible + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
               std::to_wstring(compteur_temporaires++) + L".tmp";
        temp_h = ouvrir(temp, GENERIC_WRITE, 0, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH);
        erreur_temp = temp_h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (temp_h == INVALID_HANDLE_VALUE) {
        // Only a directory that refuses new files is worked around, by
        // rewriting the file itself; any other failure is reported.
        if (erreur_temp != ERROR_ACCESS_DENIED || !repertoire_ferme(cible)) lever(erreur_temp);
        if (!existe) {
            HANDLE h = ouvrir(cible, GENERIC_WRITE, partage_lecture_ecriture, CREATE_ALWAYS);
            if (h == INVALID_HANDLE_VALUE) lever(GetLastError());
            en_place = AccesFichier::adopter(h);
            remplir(en_place, ecrire);
            return;
        }
        // Without its old bytes a failure could not be undone.
        if (!lisible) lever(erreur_temp);
        ecrire_en_place(en_place, ecrire);
        return;
    }
    // The rename needs the old file closed.
    en_place = Fichier();

    // Filled and flushed, the new content takes the complete name, then the
    // file's: neither move is one uninterruptible step on a FAT or exFAT key,
    // and a key pulled during the second leaves the whole new list under the
    // complete name, for the next load to put in place.
    const std::wstring fini = nom_fini(cible);
    Fichier fichier_temp = AccesFichier::adopter(temp_h);
    bool complet = false;
    try {
        remplir(fichier_temp, ecrire);
        if (existe && (attributs & attributs_gardes)) {
            const DWORD voulus = (attributs & attributs_gardes) | FILE_ATTRIBUTE_ARCHIVE;
            if (!sys().changer_attributs(temp.c_str(), voulus)) lever(GetLastError());
        }
        if (!sys().deplacer(temp.c_str(), fini.c_str(), deplacement)) lever(GetLastError());
        complet = true;
        if (!sys().deplacer(fini.c_str(), cible.c_str(), deplacement)) lever(GetLastError());
    } catch (...) {
        fichier_temp = Fichier();
        // The new list goes only while "liste.dat" is still there with a
        // whole list (or was never there): should the old one have vanished
        // all the same, the new one stays rather than be lost.
        const bool la = sys().attributs(cible.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!existe || la) sys().supprimer((complet ? fini : temp).c_str());
        throw;
    }
}

std::filesystem::path nom_complet(const std::filesystem::path& chemin) {
    return fs::path(cible_reelle(chemin).wstring() + L".new");
}

void achever_remplacement(const std::filesystem::path& chemin) {
    const std::wstring cible = chemin_systeme(cible_reelle(chemin));
    if (!sys().deplacer(nom_fini(cible).c_str(), cible.c_str(), deplacement)) {
        lever(GetLastError());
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
