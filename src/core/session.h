// The memo book as a window uses it: the table on the owner's thread, the
// list's file worked on by a thread of the session's own, so a slow key or
// a network folder never holds the owner up. Results come back to the
// owner through `Poster`, in order, as what happened (events) for the
// owner to say, each once.
#pragma once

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
    };
    Genre genre = Genre::erreur;
    std::size_t nombre = 0;
    std::filesystem::path copie;
    std::exception_ptr erreur;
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

class SessionListe {
  public:
    // Runs a function on the owner's thread, later, in the order given.
    using Poster = std::function<void(std::function<void()>)>;

    SessionListe(std::filesystem::path chemin, Poster poster);
    // Waits for the work under way: a save is never cut short.
    ~SessionListe();
    SessionListe(const SessionListe&) = delete;
    SessionListe& operator=(const SessionListe&) = delete;

    // Owner's thread only; not to be changed while occupee().
    TableTaches& table() noexcept { return table_; }
    const TableTaches& table() const noexcept { return table_; }
    const std::filesystem::path& chemin() const noexcept { return chemin_; }
    void changer_chemin(std::filesystem::path chemin) { chemin_ = std::move(chemin); }

    // Work is under way or waiting: the table is being read.
    bool occupee() const noexcept { return en_cours_ > 0; }
    // Runs `action` on the owner's thread once no work is under way; at
    // once when none is.
    void quand_libre(std::function<void()> action);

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
        bool fusion = false;  // another copy's changes were kept: said by the owner
        std::exception_ptr erreur;
    };
    // Runs, on the owner's thread, the table's taking in of another list
    // (given), so the owner notes what it shows first.
    using Autour = std::function<void(const std::function<void()>&)>;

    // Saves the table; `autour` runs around the table's taking in of a
    // merge, `fini` after.
    void enregistrer(Autour autour, std::function<void(FinEnregistrement&)> fini);

    struct FinRegard {
        bool a_revoir = false;  // the file could not be looked at whole now
        bool change = false;    // the table now holds what another copy saved
        Evenements evenements;
    };
    // Looks at the file after a change: conflict copies and leftovers are
    // taken back, and with `suivre` (no unsaved changes) the table follows
    // what another copy saved. Nothing is read while the file and its
    // folder look as last seen, unless `forcer`.
    void regarder(bool suivre, bool forcer, Autour autour, std::function<void(FinRegard&)> fini);

    struct FinAutorun {
        std::optional<std::string> refus;  // why it could not be written (Windows-1252)
        std::exception_ptr erreur;
    };
    // Writes "autorun.inf" in `repertoire`.
    void ecrire_autorun(std::filesystem::path repertoire, std::function<void(FinAutorun&)> fini);

  private:
    // A piece of work runs on the worker and returns what the owner's
    // thread then does with its result.
    using Travail = std::function<std::function<void()>()>;
    void lancer(Travail travail);
    void suivant();
    void boucle();
    // On the owner's thread: a piece of work's result, then what waited.
    void rendu(const std::function<void()>& suite);
    // Keeps what is said once: a copy left named once, a look's error
    // until a look goes through.
    void filtrer(Evenements& evenements, bool d_un_regard);

    std::filesystem::path chemin_;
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

    // The worker's side.
    std::mutex verrou_;
    std::condition_variable reveil_;
    std::optional<Travail> donne_;
    bool arret_ = false;
    std::thread travailleur_;
};

}  // namespace qv
