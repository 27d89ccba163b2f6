// Files on Windows: the system's error codes are already the ones the
// messages are chosen by. A folder is its path: every name in it is opened
// with FILE_FLAG_OPEN_REPARSE_POINT, and a reparse point counts as a link.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "appels_win32.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "primitives.h"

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

int code_de(DWORD code) {
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return code_es::disque_plein;
    return static_cast<int>(code);
}

[[noreturn]] void lever(DWORD code) { throw ErreurES(code_de(code)); }

HANDLE poignee(std::intptr_t p) { return reinterpret_cast<HANDLE>(p); }
std::intptr_t entier(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

constexpr DWORD partage_lecture_ecriture = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD partage_tout = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The name itself is opened, never what a link there leads to.
constexpr DWORD sans_suivre = FILE_FLAG_OPEN_REPARSE_POINT;
// What makes a name no regular file.
constexpr DWORD pas_regulier =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

HANDLE ouvrir_systeme(const std::wstring& chemin, DWORD acces, DWORD partage, DWORD creation,
                      DWORD drapeaux = FILE_ATTRIBUTE_NORMAL) {
    return sys().creer_fichier(chemin.c_str(), acces, partage, nullptr, creation, drapeaux,
                               nullptr);
}

// A handle closed at the end, whatever the close says.
class Poignee {
  public:
    explicit Poignee(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Poignee() {
        if (h_ != INVALID_HANDLE_VALUE) sys().fermer(h_);
    }
    Poignee(const Poignee&) = delete;
    Poignee& operator=(const Poignee&) = delete;
    HANDLE h() const { return h_; }

  private:
    HANDLE h_;
};

std::wstring chemin_de(const Dossier& d, const fs::path& nom) {
    return chemin_systeme(d.chemin() / nom);
}

std::uint64_t mot(DWORD haut, DWORD bas) { return (static_cast<std::uint64_t>(haut) << 32) | bas; }

// Nanoseconds since 1970 from the system's 100 ns since 1601.
std::int64_t nanosecondes(std::int64_t centaines) {
    constexpr std::int64_t ecart_1601_1970 = 116'444'736'000'000'000LL;
    return (centaines - ecart_1601_1970) * 100;
}

void deplacer(const std::wstring& de, const std::wstring& vers) {
    // MoveFileEx either puts the new file in place or leaves the old one, as
    // long as the medium stays. ReplaceFile is not used: it can fail after
    // moving the old file away (1176, 1177) and its write-through flag is
    // not supported.
    if (!sys().deplacer(de.c_str(), vers.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        lever(GetLastError());
    }
}

// Removes a file, trying again a few times; false when it stays.
bool effacer(const std::wstring& chemin) {
    for (int essai = 0; essai < 5; ++essai) {
        if (sys().supprimer(chemin.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    }
    return false;
}

}  // namespace

struct AccesFichier {
    static Fichier adopter(HANDLE h) {
        Fichier f;
        f.poignee_ = entier(h);
        return f;
    }
    static HANDLE h(const Fichier& f) { return poignee(f.poignee_); }
};

Fichier::~Fichier() {
    if (poignee_ != -1) sys().fermer(poignee(poignee_));
}

Fichier::Fichier(Fichier&& autre) noexcept : poignee_(autre.poignee_), differee_(autre.differee_) {
    autre.poignee_ = -1;
    autre.differee_ = 0;
}

Fichier& Fichier::operator=(Fichier&& autre) noexcept {
    if (this != &autre) {
        if (poignee_ != -1) sys().fermer(poignee(poignee_));
        poignee_ = autre.poignee_;
        differee_ = autre.differee_;
        autre.poignee_ = -1;
        autre.differee_ = 0;
    }
    return *this;
}

namespace {

// Opens the regular file at `chemin` (as the system calls take it), never
// through a link: read-write, or read-only when it cannot be written.
Fichier ouvrir_regulier(const std::wstring& chemin, int& code) {
    constexpr DWORD drapeaux = FILE_ATTRIBUTE_NORMAL | sans_suivre;
    HANDLE h = ouvrir_systeme(chemin, GENERIC_READ | GENERIC_WRITE, partage_lecture_ecriture,
                              OPEN_EXISTING, drapeaux);
    DWORD e = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    // Read only when it cannot be written; any other failure is the answer.
    if (e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT || e == ERROR_SHARING_VIOLATION) {
        h = ouvrir_systeme(chemin, GENERIC_READ, partage_lecture_ecriture, OPEN_EXISTING, drapeaux);
        e = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (h == INVALID_HANDLE_VALUE) {
        code = code_de(e);
        return {};
    }
    Fichier f = AccesFichier::adopter(h);
    BY_HANDLE_FILE_INFORMATION i{};
    if (!sys().informations(h, &i)) {
        code = code_de(GetLastError());
        return {};
    }
    if (i.dwFileAttributes & pas_regulier) {
        code = code_es::acces_refuse;
        return {};
    }
    return f;
}

}  // namespace

Fichier Fichier::ouvrir_existant(const fs::path& chemin) {
    int code = 0;
    return ouvrir_existant(chemin, code);
}

Fichier Fichier::ouvrir_existant(const fs::path& chemin, int& code) {
    return ouvrir_regulier(chemin_systeme(chemin), code);
}

bool Fichier::ouvert() const noexcept { return poignee_ != -1; }

std::uint64_t Fichier::taille() const {
    LARGE_INTEGER t{};
    if (!sys().taille(poignee(poignee_), &t)) lever(GetLastError());
    return static_cast<std::uint64_t>(t.QuadPart);
}

std::size_t Fichier::lire(void* destination, std::size_t n) {
    if (const int e = differee_; e != 0) {
        differee_ = 0;
        throw ErreurES(e);
    }
    auto* octets = static_cast<char*>(destination);
    std::size_t lus = 0;
    while (lus < n) {
        DWORD r = 0;
        const DWORD voulu = static_cast<DWORD>(std::min<std::size_t>(n - lus, 1u << 30));
        if (!sys().lire(poignee(poignee_), octets + lus, voulu, &r, nullptr)) {
            const DWORD e = GetLastError();
            // What arrived is the caller's; the error comes with the next call.
            if (lus > 0) {
                differee_ = code_de(e);
                break;
            }
            lever(e);
        }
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

void Fichier::au_debut() {
    if (!sys().positionner(poignee(poignee_), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
        lever(GetLastError());
    }
}

void Fichier::couper_ici() {
    if (!sys().couper(poignee(poignee_))) lever(GetLastError());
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

// What is under `chemin` (as the system calls take it), the name itself;
// not present when nothing is. Raises when it cannot be looked at.
Signature examiner_chemin(const std::wstring& chemin) {
    // Backup semantics: a folder is looked at too. Only the attributes are
    // asked for, which no sharing refuses.
    const Poignee h(ouvrir_systeme(chemin, FILE_READ_ATTRIBUTES, partage_tout, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | sans_suivre));
    if (h.h() == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
        lever(e);
    }
    BY_HANDLE_FILE_INFORMATION i{};
    if (!sys().informations(h.h(), &i)) lever(GetLastError());
    Signature s;
    s.present = true;
    s.regulier = (i.dwFileAttributes & pas_regulier) == 0;
    s.lien = (i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    s.identite = mot(i.nFileIndexHigh, i.nFileIndexLow);
    s.volume = i.dwVolumeSerialNumber;
    s.taille = mot(i.nFileSizeHigh, i.nFileSizeLow);
    s.liens = i.nNumberOfLinks;
    s.modification = nanosecondes(static_cast<std::int64_t>(
        mot(i.ftLastWriteTime.dwHighDateTime, i.ftLastWriteTime.dwLowDateTime)));
    // The time of the last change of the file or its attributes, where the
    // medium keeps one (not FAT): the write time else.
    FILE_BASIC_INFO base{};
    s.changement = sys().informations_ex(h.h(), FileBasicInfo, &base, sizeof base) &&
                           base.ChangeTime.QuadPart != 0
                       ? nanosecondes(base.ChangeTime.QuadPart)
                       : s.modification;
    return s;
}

}  // namespace

Signature signature(const fs::path& chemin) noexcept {
    try {
        return examiner_chemin(chemin_systeme(chemin));
    } catch (...) {
        return {};
    }
}

bool changements_annonces(const fs::path& dossier) noexcept {
    try {
        // A remote drive tells only of the changes made through this system.
        std::wstring racine(MAX_PATH + 1, L'\0');
        const std::wstring chemin = chemin_systeme(dossier);
        if (!sys().racine(chemin.c_str(), racine.data(), static_cast<DWORD>(racine.size()))) {
            return false;
        }
        return sys().type_lecteur(racine.c_str()) != DRIVE_REMOTE;
    } catch (...) {
        return false;
    }
}

// Looked at once, so that a folder that is not there fails here; names in
// it are then looked up by path, each open refusing links (poignee_ stays
// unused).
Dossier::Dossier(const fs::path& chemin) : chemin_(chemin.empty() ? fs::path(".") : chemin) {
    const Poignee h(ouvrir_systeme(chemin_systeme(chemin_), FILE_READ_ATTRIBUTES, partage_tout,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    // A missing folder is a path that is not there, as a name in it says.
    if (h.h() == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        lever(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
    }
    BY_HANDLE_FILE_INFORMATION i{};
    if (!sys().informations(h.h(), &i)) lever(GetLastError());
    if (!(i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) lever(ERROR_PATH_NOT_FOUND);
}

Dossier::~Dossier() = default;

Signature Dossier::examiner(const fs::path& nom) const {
    return examiner_chemin(chemin_de(*this, nom));
}

Fichier Dossier::ouvrir(const fs::path& nom, int& code) const {
    return ouvrir_regulier(chemin_de(*this, nom), code);
}

bool Dossier::supprimer(const fs::path& nom) const {
    const std::wstring chemin = chemin_de(*this, nom);
    Signature s;
    try {
        s = examiner_chemin(chemin);
    } catch (const ErreurES&) {
        return false;
    }
    if (!s.present) return true;
    if (!s.regulier) return false;
    return effacer(chemin);
}

std::vector<fs::path> Dossier::noms() const {
    std::vector<fs::path> noms;
    WIN32_FIND_DATAW trouve{};
    const HANDLE recherche = sys().chercher_premier(chemin_de(*this, "*").c_str(), &trouve);
    if (recherche == INVALID_HANDLE_VALUE) return noms;
    try {
        do {
            const std::wstring nom = trouve.cFileName;
            if (nom != L"." && nom != L"..") noms.emplace_back(nom);
        } while (sys().chercher_suivant(recherche, &trouve));
    } catch (...) {
        sys().fin_recherche(recherche);
        throw;
    }
    sys().fin_recherche(recherche);
    return noms;
}

struct AccesVerrou {
    static Verrou faire(HANDLE h, Verrou::Etat etat) {
        Verrou v;
        v.poignee_ = entier(h);
        v.etat_ = etat;
        return v;
    }
};

Verrou::~Verrou() {
    if (poignee_ != -1) sys().fermer(poignee(poignee_));
}

namespace {

// Right after its holder lets it go, a lock file something else still looks
// at waits for deletion and refuses opens with 5 for a moment.
constexpr std::chrono::milliseconds suppression_en_cours{200};

// A read-only key, a folder without rights, a full key, a medium that
// deletes nothing on close: no lock file can be made there.
bool sans_fichier_de_verrou(DWORD e) {
    return e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT || e == ERROR_INVALID_PARAMETER ||
           e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_DISK_FULL ||
           e == ERROR_HANDLE_DISK_FULL;
}

fs::path nom_verrou(const fs::path& nom) { return fs::path(nom.wstring() + L".verrou"); }

}  // namespace

// The lock is a hidden file beside the list, "<name>.verrou", open without
// sharing and deleted when closed: the system closes it when its holder
// ends however it ends, so a killed program leaves no lock; a key pulled
// during a save leaves the file, which the next save opens and removes.
// Share modes are kept by every filesystem, FAT and network folders
// included, where byte-range locks are not always.
Verrou essayer_verrou(const Dossier& dossier, const fs::path& nom,
                      std::chrono::milliseconds depuis) {
    const std::wstring chemin = chemin_de(dossier, nom_verrou(nom));
    const HANDLE h = sys().creer_fichier(
        chemin.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | sans_suivre, nullptr);
    if (h != INVALID_HANDLE_VALUE) return AccesVerrou::faire(h, Verrou::Etat::tenu);
    const DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) {
        return AccesVerrou::faire(INVALID_HANDLE_VALUE, Verrou::Etat::occupe);
    }
    if (e == ERROR_ACCESS_DENIED && depuis < suppression_en_cours) {
        const DWORD a = sys().attributs(chemin.c_str());
        if (a != INVALID_FILE_ATTRIBUTES || GetLastError() == ERROR_ACCESS_DENIED) {
            return AccesVerrou::faire(INVALID_HANDLE_VALUE, Verrou::Etat::occupe);
        }
    }
    if (sans_fichier_de_verrou(e)) {
        return AccesVerrou::faire(INVALID_HANDLE_VALUE, Verrou::Etat::sans_verrous);
    }
    lever(e);
}

fs::path nom_complet(const fs::path& nom) { return fs::path(nom.wstring() + L".new"); }
fs::path nom_ecarte(const fs::path& nom) { return fs::path(nom.wstring() + L".old"); }

namespace {

// Whether two handles open the same file. Both are open at once, so the
// identity holds even on FAT, where it follows the file's entry in its
// folder; where the medium gives none (some network folders), the bytes tell.
bool meme_fichier(HANDLE a, HANDLE b, const std::wstring& chemin_b) {
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    if (!sys().informations(a, &ia) || !sys().informations(b, &ib)) lever(GetLastError());
    // Wine gives no volume to a handle whose file was renamed since it was
    // opened (0); a rename never leaves its volume anyway.
    const bool volumes = ia.dwVolumeSerialNumber != 0 && ib.dwVolumeSerialNumber != 0;
    if ((volumes && ia.dwVolumeSerialNumber != ib.dwVolumeSerialNumber) ||
        ia.nFileSizeHigh != ib.nFileSizeHigh || ia.nFileSizeLow != ib.nFileSizeLow ||
        (ib.dwFileAttributes & pas_regulier)) {
        return false;
    }
    if (ia.nFileIndexHigh != 0 || ia.nFileIndexLow != 0) {
        return ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    const Poignee lecture(
        ouvrir_systeme(chemin_b, GENERIC_READ, partage_tout, OPEN_EXISTING, sans_suivre));
    if (lecture.h() == INVALID_HANDLE_VALUE) lever(GetLastError());
    std::string tampon_a(1 << 16, '\0');
    std::string tampon_b(1 << 16, '\0');
    for (HANDLE h : {a, lecture.h()}) {
        if (!sys().positionner(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) lever(GetLastError());
    }
    for (;;) {
        DWORD lus_a = 0;
        DWORD lus_b = 0;
        const auto taille = static_cast<DWORD>(tampon_a.size());
        if (!sys().lire(a, tampon_a.data(), taille, &lus_a, nullptr) ||
            !sys().lire(lecture.h(), tampon_b.data(), taille, &lus_b, nullptr)) {
            lever(GetLastError());
        }
        if (lus_a != lus_b || tampon_a.compare(0, lus_a, tampon_b, 0, lus_b) != 0) return false;
        if (lus_a == 0) return true;
    }
}

// Whether `candidat` is a temporary name of a save of `nom`:
// "<nom>.<process>.<count>.tmp".
bool temporaire_de(const std::wstring& nom, const std::wstring& candidat) {
    if (!candidat.starts_with(nom + L".") || !candidat.ends_with(L".tmp")) return false;
    const std::wstring milieu = candidat.substr(nom.size() + 1, candidat.size() - nom.size() - 5);
    const std::size_t point = milieu.find(L'.');
    if (point == std::wstring::npos) return false;
    const auto chiffres = [](const std::wstring& s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    };
    return chiffres(milieu.substr(0, point)) && chiffres(milieu.substr(point + 1));
}

std::atomic<unsigned> compteur_temporaires{0};

// What a save keeps of the old file's attributes; the archive bit marks the
// new content for backups, and read-only never gets this far.
constexpr DWORD attributs_gardes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

namespace systeme {

Temporaire::~Temporaire() {
    if (garde != -1) sys().fermer(poignee(garde));
}

Temporaire::Temporaire(Temporaire&& autre) noexcept
    : fichier(std::move(autre.fichier)),
      nom(std::move(autre.nom)),
      identite(autre.identite),
      volume(autre.volume),
      garde(autre.garde) {
    autre.nom.clear();
    autre.garde = -1;
}

Temporaire& Temporaire::operator=(Temporaire&& autre) noexcept {
    if (this != &autre) {
        if (garde != -1) sys().fermer(poignee(garde));
        fichier = std::move(autre.fichier);
        nom = std::move(autre.nom);
        identite = autre.identite;
        volume = autre.volume;
        garde = autre.garde;
        autre.nom.clear();
        autre.garde = -1;
    }
    return *this;
}

// Every save names its temporary after its process, so another copy's file
// is never taken for its own. The file is shared for reading only: a copy
// tidying leftovers sees it held.
Temporaire creer_temporaire(const Dossier& d, const fs::path& nom, bool) {
    Temporaire t;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD e = ERROR_FILE_EXISTS;
    std::wstring chemin;
    for (int essai = 0; essai < 100 && e == ERROR_FILE_EXISTS; ++essai) {
        t.nom = nom.wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                std::to_wstring(compteur_temporaires++) + L".tmp";
        chemin = chemin_de(d, t.nom);
        h = ouvrir_systeme(chemin, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH);
        e = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (h == INVALID_HANDLE_VALUE) {
        t.nom.clear();
        lever(e);
    }
    t.fichier = AccesFichier::adopter(h);
    // Kept open through both renames (its sharing allows them), it tells
    // afterwards whether a name holds the file this save wrote.
    const HANDLE g = ouvrir_systeme(chemin, GENERIC_READ, partage_tout, OPEN_EXISTING);
    if (g == INVALID_HANDLE_VALUE) {
        e = GetLastError();
        abandonner(d, t);
        lever(e);
    }
    t.garde = entier(g);
    return t;
}

namespace {

bool introuvable(DWORD e) {
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_NO_MORE_FILES;
}

// The attributes of `nom` itself, INVALID_FILE_ATTRIBUTES when nothing is
// there. A name the attributes call does not find is looked for in the
// folder's listing too: a network folder can lose a name for a moment, and
// a hidden list must not come back visible for it.
DWORD attributs_de(const Dossier& d, const fs::path& nom) {
    const std::wstring chemin = chemin_de(d, nom);
    const DWORD a = sys().attributs(chemin.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) return a;
    if (const DWORD e = GetLastError(); !introuvable(e)) lever(e);
    WIN32_FIND_DATAW trouve{};
    const HANDLE recherche = sys().chercher_premier(chemin.c_str(), &trouve);
    if (recherche == INVALID_HANDLE_VALUE) {
        if (const DWORD e = GetLastError(); !introuvable(e)) lever(e);
        return INVALID_FILE_ATTRIBUTES;
    }
    sys().fin_recherche(recherche);
    return trouve.dwFileAttributes;
}

}  // namespace

void garder_droits(const Dossier& d, Temporaire& t, const fs::path& nom) {
    const DWORD a = attributs_de(d, nom);
    if (a == INVALID_FILE_ATTRIBUTES || (a & pas_regulier) || !(a & attributs_gardes)) return;
    const DWORD voulus = (a & attributs_gardes) | FILE_ATTRIBUTE_ARCHIVE;
    if (!sys().changer_attributs(chemin_de(d, t.nom).c_str(), voulus)) lever(GetLastError());
}

// The handle that wrote it shares no deletion: it goes before the rename.
void nommer(const Dossier& d, Temporaire& t, const fs::path& vers) {
    t.fichier.fermer();
    deplacer(chemin_de(d, t.nom), chemin_de(d, vers));
    t.nom.clear();
}

void renommer(const Dossier& d, const fs::path& de, const fs::path& vers) {
    deplacer(chemin_de(d, de), chemin_de(d, vers));
}

namespace {

std::string etroit(const std::wstring& nom) {
    std::string s;
    for (const wchar_t c : nom) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
}

}  // namespace

// The volume is asked through a handle on the folder, else through its root.
std::string type_de_systeme(const Dossier& d) {
    std::wstring nom(MAX_PATH + 1, L'\0');
    const auto taille = static_cast<DWORD>(nom.size());
    const std::wstring chemin = chemin_systeme(d.chemin());
    {
        const Poignee h(ouvrir_systeme(chemin, FILE_READ_ATTRIBUTES, partage_tout, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS));
        if (h.h() != INVALID_HANDLE_VALUE &&
            sys().volume(h.h(), nullptr, 0, nullptr, nullptr, nullptr, nom.data(), taille)) {
            return etroit(nom.c_str());
        }
    }
    std::wstring racine(MAX_PATH + 1, L'\0');
    if (!sys().racine(chemin.c_str(), racine.data(), static_cast<DWORD>(racine.size())) ||
        !sys().volume_racine(racine.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nom.data(),
                             taille)) {
        lever(GetLastError());
    }
    return etroit(nom.c_str());
}

// On FAT the file's index follows its entry in the folder, and a rename
// changes it: the file is held open across the move, and the handle tells.
bool ecarter(const Dossier& d, const fs::path& nom, const fs::path& vers, const Signature& lue) {
    const std::wstring de = chemin_de(d, nom);
    // Read too: where the medium gives no index, the bytes tell.
    const Poignee h(ouvrir_systeme(de, GENERIC_READ | FILE_READ_ATTRIBUTES, partage_tout,
                                   OPEN_EXISTING, sans_suivre));
    if (h.h() == INVALID_HANDLE_VALUE) lever(GetLastError());
    BY_HANDLE_FILE_INFORMATION i{};
    if (!sys().informations(h.h(), &i)) lever(GetLastError());
    const bool lu = mot(i.nFileIndexHigh, i.nFileIndexLow) == lue.identite &&
                    i.dwVolumeSerialNumber == lue.volume &&
                    mot(i.nFileSizeHigh, i.nFileSizeLow) == lue.taille;
    const std::wstring a = chemin_de(d, vers);
    deplacer(de, a);
    if (!lu) return false;
    const Poignee la(ouvrir_systeme(a, FILE_READ_ATTRIBUTES, partage_tout, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | sans_suivre));
    if (la.h() == INVALID_HANDLE_VALUE) lever(GetLastError());
    return meme_fichier(h.h(), la.h(), a);
}

// Windows swaps no two names in one step.
bool echanger(const Dossier&, const fs::path&, const fs::path&) { return false; }

bool est_le_fichier(const Dossier& d, const Temporaire& t, const fs::path& nom) {
    if (t.garde == -1) return false;
    const std::wstring chemin = chemin_de(d, nom);
    const Poignee la(ouvrir_systeme(chemin, FILE_READ_ATTRIBUTES, partage_tout, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | sans_suivre));
    if (la.h() == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
        lever(e);
    }
    return meme_fichier(poignee(t.garde), la.h(), chemin);
}

// Once it has no name of its own, the garde stays: it still tells whether
// the file it went to is this save's.
void abandonner(const Dossier& d, Temporaire& t) noexcept {
    t.fichier = Fichier();
    if (t.nom.empty()) return;
    if (t.garde != -1) sys().fermer(poignee(t.garde));
    t.garde = -1;
    try {
        effacer(chemin_de(d, t.nom));
    } catch (...) {
    }
    t.nom.clear();
}

// A full FAT key also answers "access denied" to a new file: only a folder
// that can be looked at and says no is taken as refusing.
bool refuse_nouveaux(const Dossier& d) {
    const HANDLE h = ouvrir_systeme(chemin_systeme(d.chemin()), FILE_ADD_FILE, partage_tout,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h != INVALID_HANDLE_VALUE) {
        sys().fermer(h);
        return false;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

// Every rename is written through (MOVEFILE_WRITE_THROUGH): a folder has
// nothing more to flush.
void synchroniser(const Dossier&) {}

// A running save holds its own temporary open, which an open sharing
// nothing is refused, so only files nobody holds go; they are deleted by
// that very open, with nothing between the look and the removal.
void retirer_abandonnes(const Dossier& d, const fs::path& nom) noexcept {
    try {
        const std::wstring liste = nom.wstring();
        WIN32_FIND_DATAW trouve{};
        const HANDLE recherche =
            sys().chercher_premier(chemin_de(d, liste + L".*").c_str(), &trouve);
        if (recherche == INVALID_HANDLE_VALUE) return;
        do {
            if ((trouve.dwFileAttributes & pas_regulier) ||
                !temporaire_de(liste, trouve.cFileName)) {
                continue;
            }
            const HANDLE h =
                ouvrir_systeme(chemin_de(d, trouve.cFileName), DELETE, 0, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | sans_suivre);
            if (h != INVALID_HANDLE_VALUE) sys().fermer(h);
        } while (sys().chercher_suivant(recherche, &trouve));
        sys().fin_recherche(recherche);
    } catch (...) {
    }
}

Fichier ouvrir_pour_ecrire(const Dossier& d, const fs::path& nom, bool& lisible) {
    const std::wstring chemin = chemin_de(d, nom);
    constexpr DWORD drapeaux = FILE_ATTRIBUTE_NORMAL | sans_suivre;
    HANDLE h = ouvrir_systeme(chemin, GENERIC_READ | GENERIC_WRITE, partage_lecture_ecriture,
                              OPEN_EXISTING, drapeaux);
    lisible = h != INVALID_HANDLE_VALUE;
    if (!lisible && GetLastError() == ERROR_ACCESS_DENIED) {
        h = ouvrir_systeme(chemin, GENERIC_WRITE | FILE_READ_ATTRIBUTES, partage_lecture_ecriture,
                           OPEN_EXISTING, drapeaux);
    }
    if (h == INVALID_HANDLE_VALUE) lever(GetLastError());
    Fichier f = AccesFichier::adopter(h);
    BY_HANDLE_FILE_INFORMATION i{};
    if (!sys().informations(h, &i)) lever(GetLastError());
    // Read-only is refused outright, as administrators can open it.
    if (i.dwFileAttributes & (pas_regulier | FILE_ATTRIBUTE_READONLY)) {
        throw ErreurES(code_es::acces_refuse);
    }
    return f;
}

}  // namespace systeme

void preparer_memoire(void*, std::size_t) noexcept {}

// The process heap already gives blocks past its threshold (under 1 MiB)
// back to the system when they are freed.
void rendre_grands_blocs() noexcept {}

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
