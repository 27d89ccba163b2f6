// Files on Windows: the system's error codes are already the ones the
// messages are chosen by.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
    int code = 0;
    return ouvrir_existant(chemin, code);
}

Fichier Fichier::ouvrir_existant(const fs::path& chemin, int& code) {
    const std::wstring nom = chemin_systeme(chemin);
    HANDLE h = ouvrir(nom, GENERIC_READ | GENERIC_WRITE, partage_lecture_ecriture, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        h = ouvrir(nom, GENERIC_READ, partage_lecture_ecriture, OPEN_EXISTING);
    }
    if (h == INVALID_HANDLE_VALUE) {
        code = static_cast<int>(GetLastError());
        return {};
    }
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
    } catch (const std::exception& e) {
        // A passing fault may hit the putting back too: it is tried again.
        // The first error is the one to report.
        bool remis = false;
        for (int essai = 0; essai < 3 && !remis; ++essai) {
            try {
                au_debut();
                fichier.ecrire(ancien.data(), ancien.size());
                if (!SetEndOfFile(h)) lever(GetLastError());
                fichier.synchroniser();
                remis = true;
            } catch (const ErreurES&) {
            }
        }
        if (!remis) {
            // The file holds neither list: the caller's next save writes over it.
            const auto* es = dynamic_cast<const ErreurES*>(&e);
            throw EcritureAbimee(es ? es->code() : code_es::hors_table, e.what());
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

// A handle closed at the end, whatever the close says.
class Poignee {
  public:
    explicit Poignee(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Poignee() { liberer(); }
    Poignee(const Poignee&) = delete;
    Poignee& operator=(const Poignee&) = delete;
    HANDLE h() const { return h_; }
    void adopter(HANDLE h) {
        liberer();
        h_ = h;
    }
    void liberer() {
        if (h_ != INVALID_HANDLE_VALUE) sys().fermer(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

  private:
    HANDLE h_;
};

// The lock of a file is a hidden file beside it, "<name>.verrou", open
// without sharing and deleted when closed: the system closes it when its
// holder ends however it ends, so a killed program leaves no lock; a key
// pulled during a save leaves the file, which the next save opens and
// removes. Share modes are kept by every filesystem, FAT and network
// folders included, where byte-range locks are not always.
std::wstring nom_verrou(const std::wstring& cible) { return cible + L".verrou"; }

// The locks this process holds, by their file's path as the system calls
// take it, in capitals (names are compared without case): a save made while
// the lock is held does not wait for itself.
struct VerrouTenu {
    HANDLE h;
    std::wstring cle;
};
std::mutex verrous_garde;
std::vector<VerrouTenu>& verrous_tenus() {
    static std::vector<VerrouTenu> v;
    return v;
}

std::wstring cle_verrou(const std::wstring& nom) {
    std::wstring cle = nom;
    for (wchar_t& c : cle) c = static_cast<wchar_t>(std::towupper(c));
    return cle;
}

enum class EtatVerrou { pris, deja_tenu, sans_verrous };

// Takes the lock of `cible`, waiting at most `attente` for another copy's
// save; `h` gets the lock's handle when taken. A lock file that cannot be
// made (read-only key, folder without rights) is no lock, never an error.
EtatVerrou prendre_verrou(const std::wstring& cible, std::chrono::milliseconds attente, HANDLE& h) {
    h = INVALID_HANDLE_VALUE;
    const std::wstring nom = nom_verrou(cible);
    const std::wstring cle = cle_verrou(nom);
    {
        const std::lock_guard<std::mutex> garde(verrous_garde);
        for (const VerrouTenu& v : verrous_tenus()) {
            if (v.cle == cle) return EtatVerrou::deja_tenu;
        }
    }
    const auto debut = std::chrono::steady_clock::now();
    const auto limite = debut + attente;
    // Right after its holder lets it go, a lock file something else still
    // looks at waits for deletion and refuses opens with 5 for a moment.
    const auto limite_suppression = debut + std::min(attente, std::chrono::milliseconds(200));
    for (;;) {
        h = sys().creer_fichier(nom.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        const DWORD e = GetLastError();
        const auto maintenant = std::chrono::steady_clock::now();
        bool occupe = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
        if (e == ERROR_ACCESS_DENIED && maintenant < limite_suppression) {
            const DWORD a = sys().attributs(nom.c_str());
            occupe = a != INVALID_FILE_ATTRIBUTES || GetLastError() == ERROR_ACCESS_DENIED;
        }
        if (!occupe) return EtatVerrou::sans_verrous;
        if (maintenant >= limite) throw ListeOccupee();
        Sleep(20);
    }
    try {
        const std::lock_guard<std::mutex> garde(verrous_garde);
        verrous_tenus().push_back({h, cle});
    } catch (...) {
        sys().fermer(h);
        throw;
    }
    return EtatVerrou::pris;
}

void liberer_verrou(HANDLE h) {
    {
        const std::lock_guard<std::mutex> garde(verrous_garde);
        auto& v = verrous_tenus();
        v.erase(std::remove_if(v.begin(), v.end(), [h](const VerrouTenu& t) { return t.h == h; }),
                v.end());
    }
    sys().fermer(h);
}

// The lock a save holds for as long as it runs.
class VerrouLocal {
  public:
    VerrouLocal(const std::wstring& cible, std::chrono::milliseconds attente)
        : etat_(prendre_verrou(cible, attente, h_)) {}
    ~VerrouLocal() {
        if (etat_ == EtatVerrou::pris) liberer_verrou(h_);
    }
    VerrouLocal(const VerrouLocal&) = delete;
    VerrouLocal& operator=(const VerrouLocal&) = delete;
    bool tenu() const { return etat_ != EtatVerrou::sans_verrous; }

  private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    EtatVerrou etat_;
};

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

// Saves that were killed leave their temporary files. A running save holds
// its own open, which an open sharing nothing is refused, so only files
// nobody holds go; they are deleted by that very open, with nothing between
// the look and the removal.
void retirer_temporaires_abandonnes(const std::wstring& cible) {
    const std::size_t fin = cible.find_last_of(L"\\/");
    if (fin == std::wstring::npos) return;
    const std::wstring repertoire = cible.substr(0, fin + 1);
    const std::wstring nom = cible.substr(fin + 1);
    WIN32_FIND_DATAW trouve{};
    const HANDLE recherche = sys().chercher_premier((cible + L".*").c_str(), &trouve);
    if (recherche == INVALID_HANDLE_VALUE) return;
    do {
        if ((trouve.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !temporaire_de(nom, trouve.cFileName)) {
            continue;
        }
        const HANDLE h = ouvrir(repertoire + trouve.cFileName, DELETE, 0, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
        if (h != INVALID_HANDLE_VALUE) sys().fermer(h);
    } while (sys().chercher_suivant(recherche, &trouve));
    sys().fin_recherche(recherche);
}

// A leftover under the complete name would pass for a save made after the
// one written in place: it goes first, or is emptied where it cannot go (an
// empty leftover never replaces records). One that stays whole stops the save.
void retirer_complet(const std::wstring& fini) {
    if (sys().supprimer(fini.c_str())) return;
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return;
    const HANDLE h = ouvrir(fini, GENERIC_WRITE, partage_lecture_ecriture, TRUNCATE_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND) return;
        lever(e);
    }
    Fichier vide = AccesFichier::adopter(h);
    vide.synchroniser();
    vide.fermer();
}

// Whether two handles open the same file. Both are open at once, so the
// identity holds even on FAT, where it follows the file's entry in its
// folder; where the medium gives none (some network folders), the bytes tell.
bool meme_fichier(HANDLE a, HANDLE b, const std::wstring& nom_b) {
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    if (!sys().informations(a, &ia) || !sys().informations(b, &ib)) lever(GetLastError());
    // Wine gives no volume to a handle whose file was renamed since it was
    // opened (0); a rename never leaves its volume anyway.
    const bool volumes = ia.dwVolumeSerialNumber != 0 && ib.dwVolumeSerialNumber != 0;
    if ((volumes && ia.dwVolumeSerialNumber != ib.dwVolumeSerialNumber) ||
        ia.nFileSizeHigh != ib.nFileSizeHigh || ia.nFileSizeLow != ib.nFileSizeLow) {
        return false;
    }
    if (ia.nFileIndexHigh != 0 || ia.nFileIndexLow != 0) {
        return ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    const Poignee lecture(
        ouvrir(nom_b, GENERIC_READ, partage_lecture_ecriture | FILE_SHARE_DELETE, OPEN_EXISTING));
    if (lecture.h() == INVALID_HANDLE_VALUE) lever(GetLastError());
    std::string tampon_a(1 << 16, '\0');
    std::string tampon_b(1 << 16, '\0');
    for (HANDLE h : {a, lecture.h()}) {
        if (!SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) lever(GetLastError());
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

}  // namespace

// Renames replace the list: MoveFileEx either puts the new file in place or
// leaves the old one, as long as the medium stays. ReplaceFile is not used:
// it can fail after moving the old file away (1176, 1177) and its
// write-through flag is not supported.
void remplacer(const fs::path& chemin, const std::function<void(Fichier&)>& ecrire, Lien lien,
               const Signature* lue) {
    // A link in place of the file is itself replaced by the rename.
    const std::wstring cible = chemin_systeme(lien == Lien::suivre ? cible_reelle(chemin) : chemin);
    // Saves of one file take turns, from the first look at the old file:
    // they share the complete name.
    const VerrouLocal verrou(cible, attente_verrou);
    if (verrou.tenu()) retirer_temporaires_abandonnes(cible);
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

    // The temporary file is shared for reading only, so that this save keeps
    // a second handle on it (below) while a copy tidying leftovers sees it
    // held.
    std::wstring temp;
    HANDLE temp_h = INVALID_HANDLE_VALUE;
    DWORD erreur_temp = ERROR_FILE_EXISTS;
    for (int essai = 0; essai < 100 && erreur_temp == ERROR_FILE_EXISTS; ++essai) {
        temp = cible + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
               std::to_wstring(compteur_temporaires++) + L".tmp";
        temp_h = ouvrir(temp, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH);
        erreur_temp = temp_h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    const std::wstring fini = nom_fini(cible);
    if (temp_h == INVALID_HANDLE_VALUE) {
        // Only a directory that refuses new files is worked around, by
        // rewriting the file itself; any other failure is reported.
        if (erreur_temp != ERROR_ACCESS_DENIED || !repertoire_ferme(cible)) lever(erreur_temp);
        if (!existe) {
            retirer_complet(fini);
            HANDLE h = ouvrir(cible, GENERIC_WRITE, partage_lecture_ecriture, CREATE_ALWAYS);
            if (h == INVALID_HANDLE_VALUE) lever(GetLastError());
            en_place = AccesFichier::adopter(h);
            remplir(en_place, ecrire);
            return;
        }
        // Without its old bytes a failure could not be undone.
        if (!lisible) lever(erreur_temp);
        retirer_complet(fini);
        if (lue && !(signature(chemin) == *lue)) throw ListeOccupee();
        ecrire_en_place(en_place, ecrire);
        return;
    }
    // The rename needs the old file closed.
    en_place = Fichier();

    // Filled and flushed, the new content takes the complete name, then the
    // file's: neither move is one uninterruptible step on a FAT or exFAT key,
    // and a key pulled during the second leaves the whole new list under the
    // complete name, for the next load to put in place.
    Fichier fichier_temp = AccesFichier::adopter(temp_h);
    // Kept open through both renames (they are allowed by its sharing), it
    // tells afterwards whether the list is the file this save wrote.
    Poignee garde;
    enum { sous_temp, sous_fini, en_place_faite } etape = sous_temp;
    try {
        garde.adopter(ouvrir(temp, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             OPEN_EXISTING));
        if (garde.h() == INVALID_HANDLE_VALUE) lever(GetLastError());
        remplir(fichier_temp, ecrire);
        if (existe && (attributs & attributs_gardes)) {
            const DWORD voulus = (attributs & attributs_gardes) | FILE_ATTRIBUTE_ARCHIVE;
            if (!sys().changer_attributs(temp.c_str(), voulus)) lever(GetLastError());
        }
        if (!sys().deplacer(temp.c_str(), fini.c_str(), deplacement)) lever(GetLastError());
        etape = sous_fini;
        // Without locks another copy may have saved since this one read the
        // file: its list is not replaced unseen.
        if (lue && !(signature(chemin) == *lue)) throw ListeOccupee();
        if (!sys().deplacer(fini.c_str(), cible.c_str(), deplacement)) lever(GetLastError());
        etape = en_place_faite;
        // Where locks are missing, another copy's save may have taken the
        // complete name between the two renames: the file must hold what
        // this save wrote.
        const Poignee pose(ouvrir(cible, FILE_READ_ATTRIBUTES,
                                  partage_lecture_ecriture | FILE_SHARE_DELETE, OPEN_EXISTING));
        if (pose.h() == INVALID_HANDLE_VALUE) lever(GetLastError());
        if (!meme_fichier(garde.h(), pose.h(), cible)) throw ListeOccupee();
    } catch (...) {
        fichier_temp = Fichier();
        garde.liberer();
        // The new list goes only while "liste.dat" is still there with a
        // whole list (or was never there): should the old one have vanished
        // all the same, the new one stays rather than be lost. Once in the
        // list's place, nothing is this save's to remove.
        if (etape != en_place_faite) {
            const bool la = sys().attributs(cible.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!existe || la) sys().supprimer((etape == sous_fini ? fini : temp).c_str());
        }
        throw;
    }
}

std::filesystem::path nom_complet(const std::filesystem::path& chemin) {
    return fs::path(cible_reelle(chemin).wstring() + L".new");
}

void achever_remplacement(const std::filesystem::path& chemin) {
    const std::wstring cible = chemin_systeme(cible_reelle(chemin));
    // A save of another copy of the program would race this rename.
    const VerrouLocal verrou(cible, attente_verrou);
    if (!sys().deplacer(nom_fini(cible).c_str(), cible.c_str(), deplacement)) {
        lever(GetLastError());
    }
}

struct AccesVerrou {
    static void poser(Verrou& v, HANDLE h) { v.poignee_ = reinterpret_cast<std::intptr_t>(h); }
};

Verrou::~Verrou() {
    if (poignee_ != -1) liberer_verrou(poignee(poignee_));
}

Verrou verrouiller(const fs::path& chemin, std::chrono::milliseconds attente) {
    const std::wstring cible = chemin_systeme(cible_reelle(chemin));
    HANDLE h = INVALID_HANDLE_VALUE;
    if (prendre_verrou(cible, attente, h) != EtatVerrou::pris) return {};
    Verrou v;
    AccesVerrou::poser(v, h);
    return v;
}

namespace {

// Nanoseconds since 1970 from the system's 100 ns since 1601.
std::int64_t nanosecondes(std::int64_t centaines) {
    constexpr std::int64_t ecart_1601_1970 = 116'444'736'000'000'000LL;
    return (centaines - ecart_1601_1970) * 100;
}

}  // namespace

Signature signature(const fs::path& chemin) noexcept {
    try {
        const Poignee h(ouvrir(chemin_systeme(chemin), FILE_READ_ATTRIBUTES,
                               partage_lecture_ecriture | FILE_SHARE_DELETE, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS));
        BY_HANDLE_FILE_INFORMATION i{};
        if (h.h() == INVALID_HANDLE_VALUE || !sys().informations(h.h(), &i)) return {};
        const auto mot = [](DWORD haut, DWORD bas) {
            return (static_cast<std::uint64_t>(haut) << 32) | bas;
        };
        Signature s;
        s.present = true;
        s.identite = mot(i.nFileIndexHigh, i.nFileIndexLow);
        s.volume = i.dwVolumeSerialNumber;
        s.taille = mot(i.nFileSizeHigh, i.nFileSizeLow);
        s.modification = nanosecondes(static_cast<std::int64_t>(
            mot(i.ftLastWriteTime.dwHighDateTime, i.ftLastWriteTime.dwLowDateTime)));
        // The time of the last change of the file or its attributes, where
        // the medium keeps one (not FAT): the write time else.
        FILE_BASIC_INFO base{};
        s.changement = GetFileInformationByHandleEx(h.h(), FileBasicInfo, &base, sizeof base) &&
                               base.ChangeTime.QuadPart != 0
                           ? nanosecondes(base.ChangeTime.QuadPart)
                           : s.modification;
        return s;
    } catch (...) {
        return {};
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
