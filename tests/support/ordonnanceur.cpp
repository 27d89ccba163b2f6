#include "ordonnanceur.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "appels_systeme.h"

#if __has_include("verrouillage.h")
#include "verrouillage.h"
#define QV_PAUSE_REMPLACABLE 1
#endif

namespace qv::test {

namespace {

// Own steps after a wait during which the actor still counts as waiting:
// the try at the lock that follows the pause, and what goes with it.
constexpr int fenetre_attente = 3;

// splitmix64: the same numbers from a seed on every system.
struct Hasard {
    std::uint64_t etat;
    std::uint64_t operator()() {
        std::uint64_t z = (etat += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int sous(int n) { return static_cast<int>((*this)() % static_cast<std::uint64_t>(n)); }
};

struct Acteur {
    std::string nom;
    std::function<void()> travail;
    std::condition_variable cv;
    bool lance = false;     // reached its first point
    bool au_point = false;  // parked, waiting to be chosen
    bool fini = false;
    std::string quoi;  // the step it waits to make
    long priorite = 0;
    int pas = 0;  // own steps made
    int derniere_attente = INT_MIN / 2;
    bool precedent_flock = false;
    int tue_au = 0;
    bool mort = false;
};

// The file behind a descriptor, by its name; "dossier" for a folder.
std::string fichier_de(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return "dossier";
    char lien[64];
    std::snprintf(lien, sizeof lien, "/proc/self/fd/%d", fd);
    char cible[512];
    const ssize_t n = ::readlink(lien, cible, sizeof cible - 1);
    if (n <= 0) return {};
    std::string s(cible, static_cast<std::size_t>(n));
    const auto barre = s.rfind('/');
    return barre == std::string::npos || barre + 1 == s.size() ? s : s.substr(barre + 1);
}

}  // namespace

struct Ordonnanceur::Etat {
    ReglagesOrdonnanceur r;
    std::vector<std::unique_ptr<Acteur>> acteurs;
    std::mutex m;
    std::condition_variable cv_fin;  // the main thread's: all there, all done
    int arrives = 0;
    int courant = -1;  // the actor let through, -1 while none is
    int pas = 0;       // steps let through so far
    int dernier_progres = 0;
    long plancher = 0;  // the priority the next waiting actor drops to
    std::vector<int> changements;
    bool abandon = false;
    Deroulement d;

    bool passer(int id, std::string quoi, bool attente, bool flock);
    void choisir();
    bool tous_finis() const {
        return std::all_of(acteurs.begin(), acteurs.end(), [](const auto& a) { return a->fini; });
    }
    void vie(int id);
    void abandonner() {
        abandon = true;
        d.bloque = true;
        for (auto& a : acteurs) a->cv.notify_all();
        cv_fin.notify_all();
    }
};

namespace {

// The schedule and actor of the calling thread (none for other threads).
struct Lien {
    void* etat = nullptr;
    int id = -1;
};
thread_local Lien lien_courant;

}  // namespace

bool Ordonnanceur::Etat::passer(int id, std::string quoi, bool attente, bool flock) {
    std::unique_lock<std::mutex> l(m);
    Acteur& a = *acteurs[static_cast<std::size_t>(id)];
    if (abandon) return false;
    // A lock tried again right after a try is a wait, where the memo book
    // has no pause to tell it.
    if (flock && a.precedent_flock) attente = true;
    a.precedent_flock = flock;
    a.quoi = std::move(quoi);
    a.au_point = true;
    if (courant == id) {
        // The step it just made may be a point where it drops.
        for (std::size_t j = 0; j < changements.size(); ++j) {
            if (changements[j] == pas) a.priorite = static_cast<long>(changements.size() - j);
        }
        if (attente) {
            a.priorite = --plancher;
            a.derniere_attente = a.pas + 1;
        }
        courant = -1;
        choisir();
    } else if (!a.lance) {
        a.lance = true;
        ++arrives;
        cv_fin.notify_all();
    }
    a.cv.wait(l, [&] { return courant == id || abandon; });
    a.au_point = false;
    return !abandon && !a.mort;
}

void Ordonnanceur::Etat::choisir() {
    Acteur* choisi = nullptr;
    int n = -1;
    for (std::size_t i = 0; i < acteurs.size(); ++i) {
        Acteur& a = *acteurs[i];
        if (a.fini) continue;
        if (!a.au_point) {
            // Every actor but the one let through waits at a point.
            std::fprintf(stderr, "ordonnanceur: %s n'est pas a un point\n", a.nom.c_str());
            std::abort();
        }
        if (!choisi || a.priorite > choisi->priorite) {
            choisi = &a;
            n = static_cast<int>(i);
        }
    }
    if (!choisi) {
        cv_fin.notify_all();
        return;
    }
    ++pas;
    ++choisi->pas;
    std::string quoi = choisi->quoi;
    if (choisi->tue_au > 0 && choisi->pas >= choisi->tue_au && !choisi->mort) {
        choisi->mort = true;
        quoi += " [tue]";
    }
    d.trace.push_back({n, std::move(quoi)});
    if (choisi->pas - choisi->derniere_attente > fenetre_attente) dernier_progres = pas;
    if (pas - dernier_progres > r.attente_max || pas >= r.pas_max) {
        abandonner();
        return;
    }
    courant = n;
    choisi->cv.notify_one();
}

void Ordonnanceur::Etat::vie(int id) {
    lien_courant = {this, id};
    Acteur& a = *acteurs[static_cast<std::size_t>(id)];
    // Killed at its first step, its work still runs, every call failing.
    passer(id, "debut", false, false);
    try {
        a.travail();
    } catch (const std::exception& x) {
        d.echappees[static_cast<std::size_t>(id)] = x.what();
    } catch (...) {
        d.echappees[static_cast<std::size_t>(id)] = "exception inconnue";
    }
    std::lock_guard<std::mutex> l(m);
    a.fini = true;
    a.au_point = false;
    if (courant == id) {
        courant = -1;
        if (!abandon) choisir();
    }
    cv_fin.notify_all();
    lien_courant = {};
}

Ordonnanceur::Ordonnanceur(ReglagesOrdonnanceur reglages) : e_(std::make_unique<Etat>()) {
    e_->r = reglages;
}

Ordonnanceur::~Ordonnanceur() = default;

int Ordonnanceur::acteur(std::string nom, std::function<void()> travail) {
    auto a = std::make_unique<Acteur>();
    a->nom = std::move(nom);
    a->travail = std::move(travail);
    e_->acteurs.push_back(std::move(a));
    return static_cast<int>(e_->acteurs.size()) - 1;
}

void Ordonnanceur::tuer_au_pas(int acteur, int n) {
    e_->acteurs[static_cast<std::size_t>(acteur)]->tue_au = n;
}

bool Ordonnanceur::point(std::string_view quoi) {
    const Lien l = lien_courant;
    if (!l.etat) return true;
    return static_cast<Etat*>(l.etat)->passer(l.id, std::string(quoi), false, false);
}

bool Ordonnanceur::point_d_attente() {
    const Lien l = lien_courant;
    if (!l.etat) return true;
    return static_cast<Etat*>(l.etat)->passer(l.id, "attente", true, false);
}

Deroulement Ordonnanceur::executer() {
    Etat& e = *e_;
    const int n = static_cast<int>(e.acteurs.size());
    const int d = std::max(1, e.r.profondeur);
    const int k = std::max(1, e.r.pas_estimes);
    Hasard h{e.r.graine};
    // Priorities d .. d + n - 1 in a random order; the j-th point where
    // the running actor drops gives it d - 1 - j, below all of them.
    std::vector<long> priorites(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) priorites[static_cast<std::size_t>(i)] = d + i;
    for (int i = n - 1; i > 0; --i) {
        std::swap(priorites[static_cast<std::size_t>(i)],
                  priorites[static_cast<std::size_t>(h.sous(i + 1))]);
    }
    for (int i = 0; i < n; ++i) {
        e.acteurs[static_cast<std::size_t>(i)]->priorite = priorites[static_cast<std::size_t>(i)];
    }
    while (static_cast<int>(e.changements.size()) < std::min(d - 1, k)) {
        const int c = 1 + h.sous(k);
        if (std::find(e.changements.begin(), e.changements.end(), c) == e.changements.end()) {
            e.changements.push_back(c);
        }
    }
    for (const auto& a : e.acteurs) e.d.noms.push_back(a->nom);
    e.d.echappees.assign(static_cast<std::size_t>(n), "");

    const bool detail = e.r.detail;
    plateforme::injecter([&e, detail](plateforme::Appel appel, int fd, std::size_t) {
        const Lien l = lien_courant;
        if (l.etat != &e) return plateforme::Sort{};
        std::string quoi = plateforme::nom_appel(appel);
        if (detail && fd >= 0) quoi += " " + fichier_de(fd);
        plateforme::Sort sort;
        if (!e.passer(l.id, std::move(quoi), false, appel == plateforme::Appel::flock)) {
            sort.erreur = EIO;
        }
        return sort;
    });
#ifdef QV_PAUSE_REMPLACABLE
    installer_pause([] { Ordonnanceur::point_d_attente(); });
#endif

    std::vector<std::thread> fils;
    for (int i = 0; i < n; ++i) fils.emplace_back([&e, i] { e.vie(i); });
    {
        std::unique_lock<std::mutex> l(e.m);
        e.cv_fin.wait(l, [&] { return e.arrives == n; });
        e.choisir();
        // Nothing is decided by the clock: it only tells a step that never
        // comes back (a call that blocks in the system).
        int vu = -1;
        while (!e.cv_fin.wait_for(l, std::chrono::seconds(60), [&] { return e.tous_finis(); })) {
            if (e.pas == vu) {
                std::fprintf(stderr, "ordonnanceur: graine %llu, un pas ne revient pas\n%s",
                             static_cast<unsigned long long>(e.r.graine), e.d.resume().c_str());
                std::abort();
            }
            vu = e.pas;
        }
    }
    for (auto& f : fils) f.join();

    plateforme::injecter({});
#ifdef QV_PAUSE_REMPLACABLE
    installer_pause({});
#endif
    for (const auto& a : e.acteurs) e.d.pas_par_acteur.push_back(a->pas);
    return std::move(e.d);
}

std::string Deroulement::resume() const {
    std::string s;
    std::size_t i = 0;
    while (i < trace.size()) {
        const int qui = trace[i].acteur;
        std::size_t j = i;
        while (j < trace.size() && trace[j].acteur == qui) ++j;
        s += "  " + noms[static_cast<std::size_t>(qui)] + " (" + std::to_string(j - i) + "):";
        for (std::size_t x = i; x < j;) {
            std::size_t y = x;
            while (y < j && trace[y].quoi == trace[x].quoi) ++y;
            s += " " + trace[x].quoi;
            if (y - x > 1) s += " x" + std::to_string(y - x);
            if (y < j) s += ",";
            x = y;
        }
        s += "\n";
        i = j;
    }
    if (bloque) s += "  (abandonne : bloque)\n";
    return s;
}

}  // namespace qv::test
