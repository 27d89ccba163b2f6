// The memo book as a window uses it: the table on the owner's thread, the
// list's file worked on by a thread of the session's own, so a slow key or
// a network folder never holds the owner up. Results come back to the
// owner through `Poster`, in order, as what happened (events) for the
// owner to say, each once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fichiers.h"
#include "liste_fichier.h"
#include "table_taches.h"

namespace qv {

struct Evenement {
    enum class Genre {
        interruption_terminee,  // the list loaded is a save cut short, now in place
        de_copies,              // `nombre` memos came back from conflict copies
        d_interruption,         // `nombre` memos came back from a save cut short
        copie_laissee,          // `copie` could not be taken back: it stays
        erreur,                 // `erreur`, for the default error display
        // An older list put back over the newest one stays: `nombre` memos
        // came back with it, `partis` went.
        restauration,
        // The history beside the list could not be written: the list is,
        // but a memo deleted here may come back from another computer.
        historique_non_ecrit,
    };
    Genre genre = Genre::erreur;
    std::size_t nombre = 0;
    std::filesystem::path copie;
    std::exception_ptr erreur;
    // de_copies: some came through a union, without a common list, where a
    // memo deleted on one side may be among them.
    bool reunion = false;
    std::size_t partis = 0;
};
using Evenements = std::vector<Evenement>;

// The file as last seen by the session: a look finds nothing new while
// both signatures stay.
struct Vu {
    plateforme::Signature liste;
    plateforme::Signature dossier;
    friend bool operator==(const Vu&, const Vu&) = default;
};

// "liste.dat" beside the program.
std::filesystem::path chemin_de_la_liste();
std::filesystem::path repertoire_du_programme();

// Which thread touches what: the owner's thread (the one that made the
// session) calls every function here and alone changes the table, through
// changer(); the worker reads the table only while a piece of work of its
// own is under way, when no change runs, and writes nothing the owner
// reads but the result it hands back. The path is the session's for its
// whole life; what else the worker reads of the owner's side is copied
// into each piece of work as it is handed over.
class SessionListe {
  public:
    // Runs a function on the owner's thread, later, in the order given.
    using Poster = std::function<void(std::function<void()>)>;

    SessionListe(std::filesystem::path chemin, Poster poster);
    // Waits for the work under way: a save is never cut short.
    ~SessionListe();
    SessionListe(const SessionListe&) = delete;
    SessionListe& operator=(const SessionListe&) = delete;

    const TableTaches& table() const noexcept { return table_; }
    const std::filesystem::path& chemin() const noexcept { return chemin_; }

    // Work is under way or waiting: the table is being read.
    bool occupee() const noexcept { return en_cours_ > 0; }
    // Runs `action` on the owner's thread once no work is under way; at
    // once when none is.
    void quand_libre(std::function<void()> action);
    // The one way to change the table: `changement` runs as quand_libre's
    // action does, given the table, which it may keep only for the call.
    void changer(std::function<void(TableTaches&)> changement);
    // Who is told of each change of the table (a list over it), or nobody.
    void observer(ObservateurTable* observateur) noexcept { table_.observer(observateur); }

    struct Ouverture {
        bool chargee = false;  // the file could be opened: the reminders follow
        bool lue = false;      // the load went through: the file may be followed
        bool annonces = true;  // the system announces the folder's changes
        Evenements evenements;
    };
    // Loads the list, then takes back what conflict copies and a save cut
    // short left beside it. The table holds the list when `fini` runs.
    void ouvrir(std::function<void(Ouverture&)> fini);

    struct FinEnregistrement {
        bool reussi = false;
        bool fusion = false;   // another copy's changes were kept: said by the owner
        bool reunion = false;  // kept without a common list: a deleted memo may be back
        std::exception_ptr erreur;
        Evenements evenements;
    };
    // Saves the table; where another copy's changes were kept, the table
    // takes in the merged list (the observer told of it) before `fini`.
    void enregistrer(std::function<void(FinEnregistrement&)> fini);

    struct FinRegard {
        bool a_revoir = false;  // the file could not be looked at whole now
        bool change = false;    // the table now holds what another copy saved
        Evenements evenements;
    };
    // Looks at the file after a change: conflict copies and leftovers are
    // taken back, and a table without unsaved changes follows what another
    // copy saved. Nothing is read while the file and its folder look as
    // last seen, unless `forcer`.
    void regarder(bool forcer, std::function<void(FinRegard&)> fini);

    struct FinAutorun {
        std::optional<std::string> refus;  // why it could not be written (Windows-1252)
        std::exception_ptr erreur;
    };
    // How long a conflict copy whose list the history does not know yet
    // waits for the history's own copy before it is merged as a union.
    static constexpr std::chrono::seconds attente_historique{30};
    using Horloge = std::function<std::chrono::steady_clock::time_point()>;
    // For tests: the clock the wait is measured with.
    void installer_horloge(Horloge horloge) { horloge_ = std::move(horloge); }

    // Writes "autorun.inf" in `repertoire`.
    void ecrire_autorun(std::filesystem::path repertoire, std::function<void(FinAutorun&)> fini);

  private:
    // What the worker reads of the owner's side, as it was when the piece
    // of work was handed over.
    struct Etat {
        Vu vu;
        bool annonces = true;
        bool suivre = true;    // no unsaved changes: the table may follow the file
        bool attendre = true;  // copies the history cannot place yet still wait
    };
    // A piece of work runs on the worker and returns what the owner's
    // thread then does with its result.
    using Travail = std::function<std::function<void()>(const Etat&)>;
    void lancer(Travail travail);
    void suivant();
    void boucle();
    // On the owner's thread: a piece of work's result, then what waited.
    void rendu(const std::function<void()>& suite);
    // Keeps what is said once: a copy left named once, a look's error
    // until a look goes through.
    void filtrer(Evenements& evenements, bool d_un_regard);
    bool chez_le_proprietaire() const noexcept {
        return std::this_thread::get_id() == proprietaire_;
    }

    const std::filesystem::path chemin_;
    const std::thread::id proprietaire_;
    Poster poster_;
    TableTaches table_;
    TableTaches reserve_;  // read into by follows: the memory of the table before
    Vu vu_;
    bool annonces_ = true;
    // Owner's side: one piece of work at a time is with the worker, so
    // the worker never touches what the owner changes.
    std::deque<Travail> a_faire_;
    bool en_main_ = false;
    int en_cours_ = 0;
    std::vector<std::function<void()>> quand_libre_;
    std::vector<std::filesystem::path> copies_dites_;
    std::optional<std::string> erreur_dite_;
    bool historique_dit_ = false;
    // Since when copies wait for the history's copy.
    std::optional<std::chrono::steady_clock::time_point> attente_depuis_;
    Horloge horloge_ = [] { return std::chrono::steady_clock::now(); };
    // After a look: copies still waiting start or keep the wait.
    void noter_attente(bool en_attente);

    // The worker's side.
    std::mutex verrou_;
    std::condition_variable reveil_;
    std::optional<std::pair<Travail, Etat>> donne_;
    bool arret_ = false;
    std::thread travailleur_;
};

}  // namespace qv
