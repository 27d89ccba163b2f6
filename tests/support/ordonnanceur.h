// Runs a few actor threads one step at a time, a step being a system call
// of the file layer (through its seam) or an explicit point, in an order
// drawn from a seed: each actor gets a distinct random priority, the
// highest one that can go runs, and at d - 1 random steps among the k
// expected the running actor drops below every other (probabilistic
// concurrency testing). The same seed gives the same order. POSIX only: it
// stands in the file layer's seam.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

struct ReglagesOrdonnanceur {
    std::uint64_t graine = 0;
    int profondeur = 2;    // d: d - 1 steps where the running actor drops
    int pas_estimes = 50;  // k: how many steps the schedule is expected to take
    // Steps in a row with every actor waiting for a lock: stuck.
    int attente_max = 400;
    int pas_max = 100000;  // stuck too, whatever the actors do
    // Each system call's file in the trace (a read of /proc per step).
    bool detail = false;
};

struct PasTrace {
    int acteur;
    std::string quoi;
};

struct Deroulement {
    bool bloque = false;  // given up: stuck, or too many steps
    std::vector<std::string> noms;
    std::vector<PasTrace> trace;
    std::vector<int> pas_par_acteur;
    // What escaped each actor's work, "" when nothing did.
    std::vector<std::string> echappees;
    int pas() const { return static_cast<int>(trace.size()); }
    // The trace, one line per run of steps of one actor.
    std::string resume() const;
};

class Ordonnanceur {
  public:
    explicit Ordonnanceur(ReglagesOrdonnanceur reglages);
    ~Ordonnanceur();
    Ordonnanceur(const Ordonnanceur&) = delete;
    Ordonnanceur& operator=(const Ordonnanceur&) = delete;

    // An actor, run in a thread of its own by executer(); its number.
    int acteur(std::string nom, std::function<void()> travail);
    // The actor is killed at its n-th step (1: before its first): that
    // step and every later one does nothing, each system call failing with
    // EIO, as if the program had died there and the system closed its files.
    void tuer_au_pas(int acteur, int n);

    // Runs every actor to its end, the seam (and the pause between two
    // tries at a lock, where the memo book has one) taken over meanwhile.
    // Threads that are not actors pass freely. Runs once.
    Deroulement executer();

    // From an actor's thread: a step that is no system call of the file
    // layer. False once the actor is killed or the schedule given up: the
    // step is not to be made. Elsewhere nothing happens (true).
    static bool point(std::string_view quoi);
    // The same for an actor waiting for another (between two tries at a
    // lock): it drops below every other, so the one it waits for goes on.
    static bool point_d_attente();

  private:
    struct Etat;
    std::unique_ptr<Etat> e_;
};

}  // namespace qv::test
