// How long the real program's main window stops answering, on an Xvfb of
// this benchmark's own with no window manager, its list at a million memos:
// a pinger in this process sends the window the EWMH _NET_WM_PING every
// 2 ms, which Qt's xcb platform answers from the window's event loop, and
// each event's figure is the longest wait for an answer from the event to
// the program settled. The events: the start, liste.dat replaced by a
// rename, another copy's save, an unrelated file in the folder, its own
// Enregistrer typed with the keyboard, Enregistrer merging another copy's
// save, a conflict copy arriving, a start beside a conflict copy. Each one
// is taken in every round, and printed as median (min-max) beside the
// start's own load stall. The program is judged from outside only: it may
// do its file work on the window's thread or on another.
//
//   bench_reactivite [directory] [memos] [rounds] [program]
//   (default: ./bench-reactivite, 1000000, 7, ../src/app/quorvane beside this)

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bureau.h"
#include "dates.h"
#include "liste_fichier.h"
#include "mesures.h"
#include "tache.h"

namespace fs = std::filesystem;
using namespace qv::banc;

namespace {

constexpr double periode_ping_ms = 2;

// Sends the pings and takes the answers, on a thread and an X connection
// of its own. Qt answers a ping by sending it back to the root window to
// StructureNotify (Qt 6) or SubstructureNotify (Qt 5) listeners and to the
// window manager's SubstructureRedirect: both notify masks are selected,
// not SubstructureRedirect, whose holder would have to map every window
// itself. Each ping carries its number.
class Sonde {
  public:
    Sonde() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) throw std::runtime_error("pinger: no X display");
        racine_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        protocoles_ = atome("WM_PROTOCOLS");
        ping_ = atome("_NET_WM_PING");
        const std::uint32_t masque =
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, racine_, XCB_CW_EVENT_MASK, &masque);
        xcb_flush(c_);
        fil_ = std::thread([this] { boucle(); });
    }
    ~Sonde() {
        fin_ = true;
        fil_.join();
        xcb_disconnect(c_);
    }
    Sonde(const Sonde&) = delete;
    Sonde& operator=(const Sonde&) = delete;

    // Pings `fenetre` from now on; 0 stops. The pings left to the window
    // before are no longer awaited. Gives the number of this aim: the
    // server hands a new program the window ids of one that ended, so the
    // pings are told apart by aim, not by window.
    std::uint32_t viser(xcb_window_t fenetre) {
        std::lock_guard verrou(m_);
        cible_ = fenetre;
        ++visee_;
        derniere_reponse_ = pings_.size();
        return visee_;
    }

    // The longest wait for an answer within [debut, fin] of a ping sent to
    // the window of aim `visee`, counted from `debut` for one sent before; and the
    // pinger's own longest gap between two pings, which a busy machine
    // stretches too. A ping left unanswered while a later one was answered
    // was lost on the way: its wait ends with that answer, for the window
    // answered by then.
    struct Bilan {
        double attente_ms = 0;
        double debut_attente = 0;  // when the longest wait began
        double ecart_sonde_ms = 0;
        std::size_t pings = 0, perdus = 0;
    };
    Bilan bilan(std::uint32_t visee, double debut, double fin) const {
        std::lock_guard verrou(m_);
        Bilan b;
        const auto n = static_cast<std::size_t>(
            std::upper_bound(pings_.begin(), pings_.end(), fin,
                             [](double t, const Ping& p) { return t < p.envoi; }) -
            pings_.begin());
        double reponse_suivante = fin;  // none after: still waited for at the end
        double envoi_suivant = -1;
        for (std::size_t i = n; i-- > 0;) {
            const Ping& p = pings_[i];
            if (p.visee != visee) continue;
            if (p.reponse >= 0) reponse_suivante = std::min(reponse_suivante, p.reponse);
            const double arrivee = std::min(reponse_suivante, fin);
            if (arrivee < debut) break;  // answered in order: all before too
            if (p.reponse < 0 && reponse_suivante < fin) ++b.perdus;
            const double depuis = std::max(p.envoi, debut);
            if (arrivee - depuis > b.attente_ms) {
                b.attente_ms = arrivee - depuis;
                b.debut_attente = depuis;
            }
            if (p.envoi >= debut) {
                ++b.pings;
                if (envoi_suivant >= 0)
                    b.ecart_sonde_ms = std::max(b.ecart_sonde_ms, envoi_suivant - p.envoi);
                envoi_suivant = p.envoi;
            }
        }
        return b;
    }

    // Whether the oldest ping not yet answered has waited more than `ms`.
    bool en_attente(double ms) const {
        std::lock_guard verrou(m_);
        if (cible_ == 0 || derniere_reponse_ >= pings_.size()) return false;
        return instant_ms() - pings_[derniere_reponse_].envoi > ms;
    }

  private:
    struct Ping {
        double envoi = 0, reponse = -1;
        std::uint32_t visee = 0;
    };

    xcb_atom_t atome(const char* nom) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(
                c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(nom)), nom),
                nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // False when there is no window to ping.
    bool envoyer(double t) {
        std::uint32_t numero = 0;
        xcb_window_t cible = 0;
        {
            std::lock_guard verrou(m_);
            cible = cible_;
            if (cible == 0) return false;
            numero = static_cast<std::uint32_t>(pings_.size());
            pings_.push_back({t, -1, visee_});
        }
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = cible;
        e.type = protocoles_;
        e.data.data32[0] = ping_;
        e.data.data32[1] = numero;  // the timestamp's place: Qt copies it back as it came
        e.data.data32[2] = cible;
        e.data.data32[3] = numero;
        xcb_send_event(c_, 0, cible, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
        return true;
    }

    void recevoir(const xcb_generic_event_t* e, double t) {
        if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return;
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
        if (m->window != racine_ || m->type != protocoles_ || m->data.data32[0] != ping_) return;
        const std::size_t numero = m->data.data32[3];
        std::lock_guard verrou(m_);
        if (numero >= pings_.size() || pings_[numero].reponse >= 0) return;
        pings_[numero].reponse = t;
        // Answers come in order: the next one is the oldest awaited.
        if (pings_[numero].visee == visee_)
            derniere_reponse_ = std::max(derniere_reponse_, numero + 1);
    }

    void boucle() {
        const int fd = xcb_get_file_descriptor(c_);
        double prochain = instant_ms();
        while (!fin_) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                recevoir(e, instant_ms());
                std::free(e);
            }
            const double t = instant_ms();
            if (t >= prochain) {
                // Late, it sends one and keeps the pace: no burst to catch up.
                prochain = envoyer(t)
                               ? std::max(prochain + periode_ping_ms, t + periode_ping_ms / 2)
                               : t + periode_ping_ms;
            }
            const double attente = std::max(0.0, prochain - instant_ms());
            timespec ts{};
            ts.tv_sec = static_cast<time_t>(attente / 1000);
            ts.tv_nsec = static_cast<long>((attente - static_cast<double>(ts.tv_sec) * 1000) * 1e6);
            pollfd p{fd, POLLIN, 0};
            ::ppoll(&p, 1, &ts, nullptr);
        }
    }

    xcb_connection_t* c_;
    xcb_window_t racine_ = 0;
    xcb_atom_t protocoles_ = XCB_ATOM_NONE, ping_ = XCB_ATOM_NONE;
    mutable std::mutex m_;
    std::vector<Ping> pings_;
    xcb_window_t cible_ = 0;
    std::uint32_t visee_ = 0;
    std::size_t derniere_reponse_ = 0;
    std::atomic<bool> fin_{false};
    std::thread fil_;
};

// One event's figures.
struct Releve {
    double attente_ms = 0;        // the longest stall
    double debut_attente_ms = 0;  // when it began, from the trigger
    double cpu_ms = 0;            // the program's processor time, all its threads
    double lus = 0;               // bytes it read, in list files
    double effet_ms = -1;         // trigger to the file showing the effect
    double ecart_sonde_ms = 0;
    std::size_t pings = 0, perdus = 0;
};

class Banc {
  public:
    Banc(fs::path base, fs::path programme, int memos)
        : base_(std::move(base)),
          dossier_(base_ / "programme"),
          liste_(dossier_ / "liste.dat"),
          xvfb_(base_ / "xvfb.txt") {
        fs::copy_file(programme, dossier_ / "quorvane", fs::copy_options::overwrite_existing);
        aujourdhui_ = qv::aujourd_hui();
        ecrire_livre(liste_, memos, aujourdhui_);
        // What was written before, here and by earlier benchmarks, goes to
        // the disk now rather than during the events.
        ::sync();
        ecran_.emplace();
        sonde_.emplace();
    }
    ~Banc() { arreter(); }

    const fs::path& liste() const { return liste_; }
    std::size_t memos_du_fichier() const { return taille_de(liste_) / sizeof(qv::TTache); }

    // Starts the program and measures from its main window mapped until it
    // settled: `messages` "Information" boxes dismissed (the reminder, and
    // what a merge says), `fait` true. `jusqu_au_message` gets the part up
    // to the first box shown.
    std::optional<Releve> demarrer(int messages, const std::function<bool()>& fait,
                                   std::optional<Releve>* jusqu_au_message = nullptr) {
        const double lancement = instant_ms();
        pid_ = lancer_processus({(dossier_ / "quorvane").string()}, base_, base_ / "quorvane.txt");
        fenetre_ = ecran_->attendre("Quorvane", 60'000, 1);
        if (trace_)
            std::fprintf(
                stderr, "    window after %.0f ms, %.2f lists read by then\n",
                instant_ms() - lancement,
                static_cast<double>(octets_lus(pid_)) / static_cast<double>(taille_de(liste_)));
        if (fenetre_ == 0) {
            std::ifstream journal(base_ / "quorvane.txt");
            const std::string dit((std::istreambuf_iterator<char>(journal)), {});
            return echec("the main window did not show, the program " +
                         std::string(vivant(pid_) ? "running" : "ended") + ", it said: " + dit);
        }
        const double debut = instant_ms();
        visee_ = sonde_->viser(fenetre_);
        const Repos r = attendre_repos(debut, messages, fait);
        if (!r.atteint) return echec(r.raison);
        if (jusqu_au_message && r.premier_message >= 0) {
            Releve avant = releve(debut, r.premier_message, 0, 0);
            *jusqu_au_message = avant;
        }
        return releve(debut, r.fin, 0, 0, r.effet);
    }

    void arreter() {
        if (sonde_) sonde_->viser(0);
        arreter_processus(pid_);
        // Gone from the server too, before the next start looks for its window.
        if (ecran_ && fenetre_ != 0) ecran_->attendre_fin(fenetre_, "Quorvane", 5000);
        pid_ = -1;
        fenetre_ = 0;
    }

    // Runs `declencher` and measures until the program settled.
    std::optional<Releve> mesurer(const std::function<void()>& declencher, int messages = 0,
                                  const std::function<bool()>& fait = nullptr) {
        if (!vivant(pid_)) return echec("the program is not running");
        const double cpu = cpu_processus_ms(pid_);
        const long long lus = octets_lus(pid_);
        const double debut = instant_ms();
        try {
            declencher();
        } catch (const std::exception& e) {
            return echec(e.what());
        }
        const Repos r = attendre_repos(debut, messages, fait);
        if (!r.atteint) return echec(r.raison);
        return releve(debut, r.fin, cpu, lus, r.effet);
    }

    // Nothing happening for `ms`: what an answer takes when nothing
    // stalls, and the processor time the program spends answering pings
    // alone, which the waits for a settled program allow for.
    double au_repos(double ms) {
        const double cpu = cpu_processus_ms(pid_);
        const double debut = instant_ms();
        dormir_ms(ms);
        const double fin = instant_ms();
        cpu_au_repos_ms_ = (cpu_processus_ms(pid_) - cpu) * 1000 / (fin - debut);
        return sonde_->bilan(visee_, debut, fin).attente_ms;
    }

    // The program held still for `ms` by SIGSTOP, then SIGCONT: a known
    // stall, what the pinger makes of it.
    std::optional<Releve> arret_connu(double ms) {
        return mesurer([this, ms] {
            ::kill(pid_, SIGSTOP);
            dormir_ms(ms);
            ::kill(pid_, SIGCONT);
        });
    }

    // An unsaved memo made with the keyboard, as a person does: from the
    // list Tab to Ajouter, Enter; a description, Tab, a date, Tab Tab to
    // Valider, Enter. The focus is then on Ajouter.
    bool ajouter_au_clavier(const std::string& libelle) {
        touches(fenetre_, "Tab Return");
        const xcb_window_t saisie = ecran_->attendre("Saisie", 15'000);
        if (saisie == 0) return refus("the entry dialog did not open: was the focus on the list?");
        taper_texte(saisie, libelle);
        touches(saisie, "Tab");
        taper_texte(saisie, "25/12/2030");
        touches(saisie, "Tab Tab Return");
        if (!ecran_->attendre_fin(saisie, "Saisie", 60'000)) {
            touches(saisie, "Escape");  // Annuler: the next events find the window free
            return refus("the entry dialog stayed");
        }
        const Repos r = attendre_repos(instant_ms(), 0, nullptr, 500);
        return r.atteint || refus(r.raison);
    }

    // From Ajouter, Tab to Enregistrer (Supprimer is off with no row
    // chosen); Enter is the trigger.
    std::optional<Releve> enregistrer_au_clavier(std::size_t memos_attendus, int messages) {
        touches(fenetre_, "Tab");
        dormir_ms(150);
        return mesurer(
            [] {
                if (std::system("xdotool key Return") != 0)
                    std::fprintf(stderr, "xdotool failed\n");
            },
            messages, [this, memos_attendus] { return memos_du_fichier() == memos_attendus; });
    }

    // The list with `ajoutes` memos after it, delivered as `nom`.
    void poser(const std::string& nom, const std::vector<std::string>& ajoutes) {
        std::vector<qv::TTache> memos;
        for (const std::string& a : ajoutes) memos.push_back(memo_d_ailleurs(a, aujourdhui_));
        livrer_avec_ajouts(liste_, dossier_ / nom, memos);
    }

    const fs::path& dossier() const { return dossier_; }
    double cpu_au_repos_ms() const { return cpu_au_repos_ms_; }

    std::optional<Releve> echec(const std::string& raison) {
        std::fprintf(stderr, "  (not measured: %s; on the screen:", raison.c_str());
        for (const std::string& t : ecran_->titres()) std::fprintf(stderr, " \"%s\"", t.c_str());
        std::fprintf(stderr, ")\n");
        return std::nullopt;
    }

  private:
    bool refus(const std::string& raison) {
        echec(raison);
        return false;
    }

    struct Repos {
        bool atteint = false;
        double fin = 0, premier_message = -1, effet = -1;
        std::string raison;
    };

    // Settled: at least `min_ms` since `debut` (the watch waits a moment
    // after a change, and looks once a second), `messages` boxes dismissed,
    // `fait` true, the program's processor time still for a second and no
    // ping left waiting. A box is dismissed with Enter once it shows; it
    // answers pings while shown, so its time is no stall.
    Repos attendre_repos(double debut, int messages, const std::function<bool()>& fait,
                         double min_ms = 2000) {
        Repos r;
        std::vector<std::pair<double, double>> cpu;  // (when, processor ms)
        int vus = 0;
        double derniere_trace = instant_ms();
        for (;;) {
            const double t = instant_ms();
            if (!vivant(pid_)) {
                r.raison = "the program ended";
                return r;
            }
            const auto boites = ecran_->fenetres("Information");
            if (!boites.empty()) {
                if (r.premier_message < 0) r.premier_message = t;
                // Last in the stacking order: the one above, that takes the key.
                const xcb_window_t boite = boites.back();
                touches(boite, "Return");
                if (!ecran_->attendre_fin(boite, "Information", 60'000)) {
                    r.raison = "a message box did not close";
                    return r;
                }
                ++vus;
                continue;
            }
            if (r.effet < 0 && (!fait || fait())) r.effet = t;
            cpu.emplace_back(t, cpu_processus_ms(pid_));
            std::size_t premier = 0;
            while (premier + 1 < cpu.size() && cpu[premier + 1].first <= t - 2000) ++premier;
            cpu.erase(cpu.begin(), cpu.begin() + static_cast<long>(premier));
            const bool calme = processeur_calme(cpu, t);
            if (t - debut >= min_ms && vus >= messages && r.effet >= 0 && calme &&
                !sonde_->en_attente(50)) {
                r.atteint = true;
                r.fin = t;
                return r;
            }
            if (trace_ && t - derniere_trace >= 1000) {
                derniere_trace = t;
                std::fprintf(
                    stderr,
                    "    %.0f ms: %d boxes, effect %s, cpu %.1f ms in 1 s, ping waiting %s\n",
                    t - debut, vus, r.effet >= 0 ? "seen" : "not yet",
                    cpu.back().second - cpu_a(cpu, t - 1000),
                    sonde_->en_attente(50) ? "yes" : "no");
            }
            if (t - debut > 180'000) {
                r.raison = "not settled within 180 s";
                return r;
            }
            dormir_ms(10);
        }
    }

    // The processor time at `quand`, from samples in time order.
    static double cpu_a(const std::vector<std::pair<double, double>>& cpu, double quand) {
        double v = cpu.front().second;
        for (const auto& [t, ms] : cpu) {
            if (t > quand) break;
            v = ms;
        }
        return v;
    }

    // Answering 500 pings a second takes processor time of its own: the
    // program is still when its last second took no more than that, and a
    // margin. Before that was measured (the first start), still is two
    // seconds alike.
    bool processeur_calme(const std::vector<std::pair<double, double>>& cpu, double t) {
        if (cpu.front().first > t - 2000) return false;
        const double dernier = cpu.back().second - cpu_a(cpu, t - 1000);
        if (cpu_au_repos_ms_ >= 0) return dernier < 1.5 * cpu_au_repos_ms_ + 10;
        const double avant = cpu_a(cpu, t - 1000) - cpu.front().second;
        if (std::abs(dernier - avant) > 0.15 * std::max(dernier, avant) + 3) return false;
        cpu_au_repos_ms_ = std::min(dernier, avant);
        return true;
    }

    Releve releve(double debut, double fin, double cpu, long long lus, double effet = -1) {
        const Sonde::Bilan b = sonde_->bilan(visee_, debut, fin);
        Releve v;
        v.attente_ms = b.attente_ms;
        v.debut_attente_ms = b.debut_attente - debut;
        v.ecart_sonde_ms = b.ecart_sonde_ms;
        v.pings = b.pings;
        v.perdus = b.perdus;
        v.cpu_ms = cpu_processus_ms(pid_) - cpu;
        v.lus =
            static_cast<double>(octets_lus(pid_) - lus) / static_cast<double>(taille_de(liste_));
        v.effet_ms = effet >= 0 ? effet - debut : -1;
        return v;
    }

    fs::path base_, dossier_, liste_;
    Xvfb xvfb_;
    std::optional<Ecran> ecran_;
    std::optional<Sonde> sonde_;
    double aujourdhui_ = 0;
    pid_t pid_ = -1;
    xcb_window_t fenetre_ = 0;
    std::uint32_t visee_ = 0;
    double cpu_au_repos_ms_ = -1;  // a second of the program answering pings alone
    // QUORVANE_BANC_TRACE=1: what the wait for a settled program sees, each second.
    bool trace_ = std::getenv("QUORVANE_BANC_TRACE") != nullptr;
};

struct Serie {
    const char* nom;
    bool effet;  // a visible end: the file
    std::vector<Releve> releves;
};

}  // namespace

int main(int argc, char** argv) {
    // Absolute: the programs start in it, and are named from it.
    const fs::path base =
        argc > 1 ? fs::absolute(argv[1]) : fs::current_path() / "bench-reactivite";
    const int memos = argc > 2 ? std::atoi(argv[2]) : 1'000'000;
    const int tours = argc > 3 ? std::atoi(argv[3]) : 7;
    const fs::path programme = argc > 4 ? fs::absolute(argv[4]) : programme_construit();
    preparer_banc(base);

    std::vector<Serie> series = {
        {"the program stopped 300 ms (SIGSTOP, SIGCONT)", false, {}},
        {"start: window shown to the reminder shown", false, {}},
        {"start: window shown to settled (reminder gone)", false, {}},
        {"liste.dat replaced by a rename", false, {}},
        {"another copy saves, one memo added", false, {}},
        {"an unrelated file created in the folder", false, {}},
        {"its own Enregistrer", true, {}},
        {"Enregistrer merging another copy's save", true, {}},
        {"a conflict copy arrives (list + 3 memos)", true, {}},
        {"start beside a conflict copy, window to settled", true, {}},
    };
    std::vector<double> repos;
    double plancher_ms = 0;
    try {
        Banc banc(base, programme, memos);
        const std::size_t octets_liste = taille_de(banc.liste());
        lecture_simple(banc.liste());  // in the page cache, as a list used a moment ago
        plancher_ms = mediane_ms(5, [&] { lecture_comme_la_table(banc.liste()); });
        std::printf(
            "Main window stalls of the real program, %d memos (%.1f MB list), %d rounds, on an "
            "Xvfb of its own without a window manager.\n"
            "Pinger: this benchmark's own, in C++ with xcb (nothing added to the program): it "
            "sends the main window _NET_WM_PING every %.0f ms, which Qt's xcb platform answers "
            "from the window's event loop. An event's stall is the longest wait for an answer "
            "from the event until the program settled: at least 2 s, its processor time back to "
            "what answering pings takes for 1 s, no ping waiting, the file showing the effect "
            "where there is one, every \"Information\" box dismissed with Enter (a box answers "
            "pings while shown, so its time is no stall).\n"
            "Median (min-max) over the rounds; then, medians: against the start's own stall (the "
            "list loaded at the first activation, the reminder built and shown), the program's "
            "processor time over the event (the start's: since it was launched), the bytes it "
            "read, in list files, and for saves the time until the file held the result.\n",
            memos, static_cast<double>(octets_liste) / 1e6, tours, periode_ping_ms);
        std::fflush(stdout);

        for (int tour = 0; tour < tours; ++tour) {
            auto ajouter = [&series](std::size_t i, const std::optional<Releve>& r) {
                if (r) series[i].releves.push_back(*r);
            };
            std::optional<Releve> avant_rappel;
            const auto debut = banc.demarrer(1, nullptr, &avant_rappel);
            if (!debut) break;
            ajouter(1, avant_rappel);
            ajouter(2, debut);
            repos.push_back(banc.au_repos(2000));
            ajouter(0, banc.arret_connu(300));
            const std::string n = std::to_string(tour);

            ajouter(3, banc.mesurer([&] { banc.poser("liste.dat", {"Banc " + n + " renomme"}); }));

            ajouter(4, banc.mesurer([&] {
                // What another copy of the program does when it saves.
                qv::TableTaches t;
                qv::charger_liste(banc.liste(), t);
                t.ajouter("Banc " + n + " autre copie", qv::aujourd_hui() + 100, true,
                          qv::aujourd_hui());
                qv::enregistrer_liste(banc.liste(), t);
            }));

            ajouter(5, banc.mesurer([&] {
                std::ofstream(banc.dossier() / ("notes-" + n + ".txt")) << "Sans rapport\n";
            }));

            std::size_t attendus = banc.memos_du_fichier();
            if (banc.ajouter_au_clavier("Banc " + n + " propre")) {
                ajouter(6, banc.enregistrer_au_clavier(attendus + 1, 0));
            }

            attendus = banc.memos_du_fichier();
            if (banc.ajouter_au_clavier("Banc " + n + " a fusionner")) {
                const auto autre = banc.mesurer([&] {
                    qv::TableTaches t;
                    qv::charger_liste(banc.liste(), t);
                    t.ajouter("Banc " + n + " de l'autre", qv::aujourd_hui() + 100, true,
                              qv::aujourd_hui());
                    qv::enregistrer_liste(banc.liste(), t);
                });
                if (autre) ajouter(7, banc.enregistrer_au_clavier(attendus + 2, 1));
            }

            char nom[80];
            std::snprintf(nom, sizeof nom, "liste.sync-conflict-20240101-1200%02d-ABCDEFG.dat",
                          tour % 60);
            const fs::path copie = banc.dossier() / nom;
            attendus = banc.memos_du_fichier() + 3;
            ajouter(
                8,
                banc.mesurer(
                    [&] {
                        banc.poser(nom, {"Banc " + n + " copie 1", "Banc " + n + " copie 2",
                                         "Banc " + n + " copie 3"});
                    },
                    1, [&] { return !fs::exists(copie) && banc.memos_du_fichier() == attendus; }));

            banc.arreter();
            std::snprintf(nom, sizeof nom, "liste.sync-conflict-20240102-1200%02d-ABCDEFG.dat",
                          tour % 60);
            const fs::path copie_depart = banc.dossier() / nom;
            attendus = banc.memos_du_fichier() + 3;
            banc.poser(nom, {"Banc " + n + " depart 1", "Banc " + n + " depart 2",
                             "Banc " + n + " depart 3"});
            ajouter(9, banc.demarrer(2, [&] {
                return !fs::exists(copie_depart) && banc.memos_du_fichier() == attendus;
            }));
            banc.arreter();
            // Each event's stall and when it began: where a round went its own way.
            std::fprintf(stderr, "  round %d of %d, stall ms (at ms from the trigger):", tour + 1,
                         tours);
            for (const Serie& s : series) {
                if (s.releves.size() == static_cast<std::size_t>(tour) + 1) {
                    std::fprintf(stderr, " %.0f (%.0f)", s.releves.back().attente_ms,
                                 s.releves.back().debut_attente_ms);
                } else {
                    std::fprintf(stderr, " -");
                }
            }
            std::fprintf(stderr, "\n");
        }
    } catch (const std::exception& e) {
        // Banc is gone by now, and with it the program and the X server.
        std::fprintf(stderr, "stopped: %s\n", e.what());
        return 1;
    }

    const auto resume = [](const Serie& s, double Releve::*champ) {
        std::vector<double> v;
        for (const Releve& r : s.releves) v.push_back(r.*champ);
        return v;
    };
    const double depart = mediane(resume(series[1], &Releve::attente_ms));
    std::printf("  nothing happening for 2 s (a ping's own answer): %7.2f ms (%.2f-%.2f)\n",
                mediane(repos), repos.empty() ? 0 : *std::min_element(repos.begin(), repos.end()),
                repos.empty() ? 0 : *std::max_element(repos.begin(), repos.end()));
    std::printf("  read() of the list into memory as the table's, this process: %7.1f ms\n",
                plancher_ms);
    std::printf("  %-50s %26s %8s %9s %6s %10s\n", "", "stall ms, median (min-max)", "x start",
                "cpu ms", "read", "landed ms");
    double ecart = 0;
    std::size_t pings = 0, perdus = 0;
    for (const Serie& s : series) {
        const auto attentes = resume(s, &Releve::attente_ms);
        if (attentes.empty()) {
            std::printf("  %-50s %26s\n", s.nom, "not measured");
            continue;
        }
        char plage[64];
        std::snprintf(plage, sizeof plage, "%.1f (%.1f-%.1f)", mediane(attentes),
                      *std::min_element(attentes.begin(), attentes.end()),
                      *std::max_element(attentes.begin(), attentes.end()));
        char effet[32] = "-";
        if (s.effet)
            std::snprintf(effet, sizeof effet, "%.0f", mediane(resume(s, &Releve::effet_ms)));
        std::printf("  %-50s %26s %8.2f %9.0f %6.2f %10s\n", s.nom, plage,
                    depart > 0 ? mediane(attentes) / depart : 0,
                    mediane(resume(s, &Releve::cpu_ms)), mediane(resume(s, &Releve::lus)), effet);
        for (const Releve& r : s.releves) {
            ecart = std::max(ecart, r.ecart_sonde_ms);
            pings += r.pings;
            perdus += r.perdus;
        }
    }
    std::printf(
        "  the pinger's own longest gap between two pings: %.1f ms (a busy machine delays it "
        "too); pings lost on the way (unanswered, a later one answered): %zu of %zu\n",
        ecart, perdus, pings);
    fs::remove_all(base);
    return 0;
}
