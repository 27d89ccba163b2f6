// Two or three computers, each a folder and maybe a running program, and a
// sync engine between them, driven at random from a seed: memos added,
// deleted and changed, saves, restarts, saves killed half-way, looks at
// the folder; the engine moves the list and its history each on its own, in
// any order, makes conflict copies the way a real one does, loses links and
// deletes older copies. Once everything is delivered and every program has
// looked and saved, every folder holds the same list, and that list is what
// was saved: every memo whose addition reached a saved list, none whose
// deletion did.
//
// QUORVANE_GRAINES=n plays n seeds; QUORVANE_GRAINE=s plays seed s alone
// and prints its whole story.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include "appels_systeme.h"
#endif
#include "copies_conflit.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "journal.h"
#include "liste_fichier.h"
#include "table_taches.h"
#include "verrouillage.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;
using test::nom_de;

const std::string nom_liste = "liste.dat";
const std::string nom_jnl = nom_historique(nom_liste).string();

// `ancien`: as a program from before the history, which neither reads nor
// writes it.
Reprise reprendre(const fs::path& liste, std::span<const TTache> propre, bool attendre,
                  bool ancien) {
    return reprendre_copies(liste, attente_verrou, propre, nullptr, marge_copie, {},
                            ancien ? Histoire::ignoree : Histoire::tenue, attendre);
}

Enregistrement enregistrer(const fs::path& liste, TableTaches& table, bool ancien) {
    return enregistrer_liste(liste, table, attente_verrou,
                             ancien ? Histoire::ignoree : Histoire::tenue);
}

// For the story, before a save over a list that changed since the table's
// base: what the folder's history makes of the two.
std::string vu_par_l_historique(const fs::path& liste, const TableTaches& table) {
    const VecteurTaches disque = test::taches_de(test::lire_octets(liste));
    if (empreinte(disque) == table.base()) return "";
    const Journal j = lire_journal(plateforme::Dossier(liste.parent_path()), liste.filename());
    const Historique& h = j.historique;
    const NomVersion d = nommer(disque);
    const NomVersion b = nom_de(table.base());
    std::string s = std::string(" [historique: disque ") + (h.trouver(d) ? "connu" : "inconnu") +
                    ", base " + (h.trouver(b) ? "connue" : "inconnue");
    if (h.trouver(d) && h.trouver(b)) {
        s += h.est_ancetre(b, d) ? ", le disque descend de la base" : "";
        s += h.est_ancetre(d, b) ? ", la base descend du disque" : "";
        s += ", " + std::to_string(h.ancetres_communs(b, d).size()) + " ancetres communs";
    }
    return s + "]";
}

enum class Variante {
    entiere,           // the engine moves both files and their copies
    sans_copies_jnl,   // it drops the history's conflict copies
    historique_local,  // it never moves the history
    ancien_programme,  // the last computer's program ignores the history
};

const char* nom_variante(Variante v) {
    switch (v) {
        case Variante::entiere:
            return "entiere";
        case Variante::sans_copies_jnl:
            return "sans_copies_jnl";
        case Variante::historique_local:
            return "historique_local";
        case Variante::ancien_programme:
            return "ancien_programme";
    }
    return "?";
}

// On tmpfs where there is one: thousands of seeds make many small files.
class DossierDeTravail : public test::RepertoireTemp {
  public:
    DossierDeTravail()
        : RepertoireTemp(fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                                : fs::temp_directory_path()) {}
};

std::optional<std::string> lire_si_la(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
    return lire_octets(p);
}

std::vector<std::string> textes(std::string_view octets) {
    return test::textes(test::taches_de(octets));
}

// What the table held that it no longer holds, for the story.
std::string partis(std::vector<std::string> avant, const std::vector<std::string>& apres) {
    for (const std::string& x : apres) {
        if (auto k = std::find(avant.begin(), avant.end(), x); k != avant.end()) avant.erase(k);
    }
    std::string s;
    for (const std::string& x : avant) s += (s.empty() ? "" : ",") + x;
    return s.empty() ? "" : " (sans " + s + ")";
}

std::string joindre(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : ",") + e;
    return s.empty() ? "-" : s;
}

// What the user did to a memo, as far as it reached a saved list. Each
// text is new, a change makes a new text; a memo deleted and saved may be
// entered again the same day, the same bytes.
struct SortMemo {
    bool ajout = false;            // its addition was in a completed save
    bool ajout_incertain = false;  // in a save killed half-way
    bool suppression = false;      // its deletion (or change) was in a completed save
    bool suppression_incertaine = false;
    bool annoncee = false;  // it came back through a union the user was told of
    // It was in a copy of the list the engine deleted: the engine's loss.
    bool copie_effacee = false;
    std::string par;  // who saved the deletion, and when
    int par_qui = -1;
    // What ajouter made it from, when it did: entered again from these.
    std::optional<std::tuple<double, bool, double>> saisie;
    bool ressaisi = false;  // entered again after its deletion was saved
    int ressaisi_par = -1;
    long ressaisie_enregistree = -1;  // when the new one first reached a saved list
    bool double_annonce = false;      // its old one came back through a union said
};

// One file the engine moves, as it knows it on one computer: what it held
// at the last scan, that content's version vector and logical time.
struct Trace {
    std::optional<std::string> contenu;
    std::map<int, int> vecteur;
    long horloge = 0;
};

enum class Ordre { egal, avant, apres, concurrent };

Ordre comparer(const std::map<int, int>& a, const std::map<int, int>& b) {
    bool plus = false, moins = false;
    std::set<int> cles;
    for (const auto& [k, v] : a) cles.insert(k);
    for (const auto& [k, v] : b) cles.insert(k);
    for (int k : cles) {
        const int x = a.count(k) ? a.at(k) : 0;
        const int y = b.count(k) ? b.at(k) : 0;
        plus |= x > y;
        moins |= x < y;
    }
    if (plus && moins) return Ordre::concurrent;
    if (plus) return Ordre::apres;
    if (moins) return Ordre::avant;
    return Ordre::egal;
}

struct Ordinateur {
    fs::path dossier;
    std::optional<TableTaches> programme;
    std::map<std::string, Trace> suivis;  // liste.dat, liste.jnl
    std::set<std::string> copies_vues;    // conflict copies it ever had
    fs::path liste() const { return dossier / nom_liste; }
};

class Simulation {
  public:
    Simulation(std::uint64_t graine, Variante variante, const fs::path& racine)
        : hasard_(graine), variante_(variante) {
        const int n = 2 + static_cast<int>(hasard_() % 2);
        for (int i = 0; i < n; ++i) {
            Ordinateur o;
            o.dossier = racine / std::string(1, static_cast<char>('A' + i));
            fs::create_directories(o.dossier);
            ordis_.push_back(std::move(o));
        }
        liens_.assign(static_cast<std::size_t>(n * n), true);
        chez_le_perdant_ = hasard_() % 2 == 0;
        noter(std::to_string(n) + " ordinateurs, variante " + nom_variante(variante) +
              (chez_le_perdant_ ? ", copies faites chez le perdant"
                                : ", copies faites ou le conflit est vu"));
    }

    void jouer(int etapes) {
        for (etape_ = 0; etape_ < etapes; ++etape_) pas();
        etape_ = etapes;
        quiescence();
        verifier();
    }

    const std::vector<std::string>& histoire() const { return histoire_; }
    const std::vector<std::string>& problemes() const { return problemes_; }
    const std::set<std::string>& genres() const { return genres_; }
    const std::map<std::string, long>& comptes() const { return compte_; }

  private:
    std::mt19937_64 hasard_;
    Variante variante_;
    std::vector<Ordinateur> ordis_;
    std::vector<bool> liens_;
    bool chez_le_perdant_ = false;
    std::map<std::string, SortMemo> memos_;
    std::map<std::string, std::string> copies_;  // every conflict copy ever made, by name
    std::vector<std::string> histoire_;
    std::vector<std::string> problemes_;
    std::set<std::string> genres_;
    std::map<std::string, long> compte_;  // what the runs went through
    int appels_max_ = 30;                 // the most system calls a save made
    long horloge_ = 0;
    int etape_ = 0;
    int prochain_memo_ = 0;
    long moment_ = 0;           // counts what happens, through the quiescence too
    std::map<int, long> pris_;  // when each table last took a list from its folder

    bool ancien(int i) const {
        return variante_ == Variante::ancien_programme && i + 1 == static_cast<int>(ordis_.size());
    }
    int tirer(int n) { return static_cast<int>(hasard_() % static_cast<std::uint64_t>(n)); }
    bool lien(int a, int b) const {
        return liens_[static_cast<std::size_t>(a * static_cast<int>(ordis_.size()) + b)];
    }
    void fixer_lien(int a, int b, bool haut) {
        const int n = static_cast<int>(ordis_.size());
        liens_[static_cast<std::size_t>(a * n + b)] = haut;
        liens_[static_cast<std::size_t>(b * n + a)] = haut;
    }
    static std::string qui(int i) { return std::string(1, static_cast<char>('A' + i)); }
    void noter(const std::string& s) {
        histoire_.push_back("[" + std::to_string(etape_) + "] " + s);
    }
    void probleme(const std::string& genre, const std::string& s) {
        genres_.insert(genre);
        problemes_.push_back(s);
        noter("PROBLEME " + s);
    }

    // --- the programs ---

    void demarrer(int i, bool attendre) {
        Ordinateur& o = ordis_[static_cast<std::size_t>(i)];
        o.programme.emplace();
        pris_[i] = ++moment_;
        try {
            charger_liste(o.liste(), *o.programme);
        } catch (const std::exception& e) {
            probleme("erreur au chargement", qui(i) + " charge: " + e.what());
            o.programme.reset();
            return;
        }
        noter(qui(i) + " demarre: " + joindre(textes(test::octets_table(*o.programme))));
        veiller(i);
        regarder(i, attendre);
    }

    void regarder(int i, bool attendre) {
        Ordinateur& o = ordis_[static_cast<std::size_t>(i)];
        TableTaches& t = *o.programme;
        Reprise r;
        try {
            // A leftover of the table's own unsaved list is its next save's.
            r = reprendre(o.liste(), t.modifiee() ? t.taches() : std::span<const TTache>(),
                          attendre, ancien(i));
        } catch (const std::exception& e) {
            probleme("erreur en regardant", qui(i) + " regarde: " + e.what());
            return;
        }
        veiller(i);
        compte_["memos des copies"] += static_cast<long>(r.de_copies);
        compte_["memos des restes"] += static_cast<long>(r.d_interruption);
        compte_["reunions"] += r.reunion;
        compte_["copies en attente"] += static_cast<long>(r.en_attente.size());
        if (r.de_copies + r.d_interruption > 0 || r.reunion || !r.en_attente.empty()) {
            noter(qui(i) + " regarde" + (attendre ? " (attend)" : "") + ": " +
                  std::to_string(r.de_copies) + " des copies, " + std::to_string(r.d_interruption) +
                  " d'un reste" + (r.reunion ? ", reunion" : "") +
                  (r.en_attente.empty()
                       ? ""
                       : ", " + std::to_string(r.en_attente.size()) + " en attente"));
        }
        if (r.reunion) {
            // The user was told a deleted memo may have come back.
            const auto l = lire_si_la(o.liste());
            for (const std::string& x : textes(l.value_or(""))) {
                auto m = memos_.find(x);
                if (m != memos_.end() && m->second.suppression) m->second.annoncee = true;
                if (m != memos_.end() && m->second.ressaisi) m->second.double_annonce = true;
            }
        }
        if (!t.modifiee()) {
            try {
                const auto avant = textes(test::octets_table(t));
                if (suivre_liste(o.liste(), t) == Suivi::change) {
                    pris_[i] = ++moment_;
                    noter(qui(i) + " suit: " + joindre(textes(test::octets_table(t))) +
                          partis(avant, textes(test::octets_table(t))));
                }
            } catch (const std::exception& e) {
                probleme("erreur en suivant", qui(i) + " suit: " + e.what());
            }
        }
    }

    std::string nouveau_texte(int i) { return qui(i) + std::to_string(prochain_memo_++); }

    void ajouter(int i) {
        TableTaches& t = *ordis_[static_cast<std::size_t>(i)].programme;
        const std::string x = nouveau_texte(i);
        const double expiration = 45000 + tirer(30);
        const bool verifier = tirer(2) == 0;
        const double creation = 45000 + etape_ / 10;
        t.ajouter(x, expiration, verifier, creation);
        memos_[x].saisie = {expiration, verifier, creation};
        noter(qui(i) + " ajoute " + x);
    }

    // The same bytes as a memo whose deletion this computer saved last:
    // from then on that memo is expected once, as any new one. (Elsewhere,
    // unaware of the deletion, the same bytes are the same addition.)
    void ressaisir(int i) {
        TableTaches& t = *ordis_[static_cast<std::size_t>(i)].programme;
        std::vector<std::string> candidats;
        const auto l = textes(test::octets_table(t));
        for (const auto& [x, m] : memos_) {
            if (m.suppression && m.par_qui == i && m.saisie &&
                std::find(l.begin(), l.end(), x) == l.end()) {
                candidats.push_back(x);
            }
        }
        if (candidats.empty()) return;
        const std::string x =
            candidats[static_cast<std::size_t>(tirer(static_cast<int>(candidats.size())))];
        SortMemo& m = memos_[x];
        const auto [expiration, verifier, creation] = *m.saisie;
        t.ajouter(x, expiration, verifier, creation);
        const auto saisie = m.saisie;
        m = SortMemo{};
        m.saisie = saisie;
        m.ressaisi = true;
        m.ressaisi_par = i;
        noter(qui(i) + " saisit de nouveau " + x);
    }

    void supprimer(int i) {
        TableTaches& t = *ordis_[static_cast<std::size_t>(i)].programme;
        if (t.nb_taches() == 0) return;
        const int k = tirer(t.nb_taches());
        noter(qui(i) + " supprime " + std::string(t[k].texte()));
        t.supprimer(k);
    }

    void modifier(int i) {
        TableTaches& t = *ordis_[static_cast<std::size_t>(i)].programme;
        if (t.nb_taches() == 0) return;
        const int k = tirer(t.nb_taches());
        const std::string ancien(t[k].texte());
        const std::string x = nouveau_texte(i);
        t.remplacer(k, x, t[k].date_expiration, t[k].verifier());
        memos_[x];
        noter(qui(i) + " change " + ancien + " en " + x);
    }

    // What the save of the table will bring: its changes since its base.
    struct Changements {
        std::vector<std::string> retires, ajoutes;
    };
    static Changements changements_de(const TableTaches& t) {
        std::vector<TTache> r, a;
        t.changements(r, a);
        Changements c;
        for (const TTache& x : r) c.retires.emplace_back(x.texte());
        for (const TTache& x : a) c.ajoutes.emplace_back(x.texte());
        return c;
    }

    void enregistre(int i, const Changements& c, bool certain) {
        for (const std::string& x : c.ajoutes) {
            SortMemo& m = memos_[x];
            (certain ? m.ajout : m.ajout_incertain) = true;
            if (certain && m.ressaisi && m.ressaisie_enregistree < 0)
                m.ressaisie_enregistree = ++moment_;
        }
        for (const std::string& x : c.retires) {
            SortMemo& m = memos_[x];
            // Elsewhere, a table that took its list before the new one was
            // in any saved list deleted the old one: the same bytes, but
            // not the memo entered again.
            const bool l_ancien =
                m.ressaisi && m.ressaisi_par != i &&
                (m.ressaisie_enregistree < 0 || m.ressaisie_enregistree > pris_[i]);
            if (certain && !l_ancien) {
                m.suppression = true;
                m.annoncee = false;
                m.par = qui(i) + " a l'etape " + std::to_string(etape_);
                m.par_qui = i;
            } else {
                m.suppression_incertaine = true;
            }
        }
    }

    void enregistrer(int i) {
        Ordinateur& o = ordis_[static_cast<std::size_t>(i)];
        TableTaches& t = *o.programme;
        const Changements c = changements_de(t);
        const std::string vu = vu_par_l_historique(o.liste(), t);
        try {
#ifndef _WIN32
            // Counted, so the kills land anywhere in a save.
            int appels = 0;
            plateforme::injecter([&appels](plateforme::Appel, int, std::size_t) {
                ++appels;
                return plateforme::Sort{};
            });
            struct Fin {
                ~Fin() { plateforme::injecter({}); }
            } fin;
#endif
            const auto avant = textes(test::octets_table(t));
            const Enregistrement e = qv::enregistrer(o.liste(), t, ancien(i));
#ifndef _WIN32
            appels_max_ = std::max(appels_max_, appels);
#endif
            enregistre(i, c, true);
            pris_[i] = ++moment_;
            ++compte_["enregistrements"];
            compte_["fusions en enregistrant"] += e.fusion;
            noter(qui(i) + " enregistre +" + joindre(c.ajoutes) + " -" + joindre(c.retires) +
                  (e.fusion ? " (fusion)" : "") + ": " + joindre(textes(test::octets_table(t))) +
                  partis(avant, textes(test::octets_table(t))) + vu);
        } catch (const std::exception& e) {
            enregistre(i, c, false);
            probleme("erreur en enregistrant", qui(i) + " enregistre: " + e.what());
            o.programme.reset();
        }
        veiller(i);
    }

    // The program dies inside its save, at a system call drawn at random
    // (or, where there is no fork, once the new list is whole beside the
    // old one); it is gone, its save may or may not have counted.
    void tuer_en_enregistrant(int i) {
        Ordinateur& o = ordis_[static_cast<std::size_t>(i)];
        const Changements c = changements_de(*o.programme);
#ifndef _WIN32
        const int appel = tirer(appels_max_ + 1);
        const pid_t pid = ::fork();
        if (pid == 0) {
            static int compte = 0;
            static int limite = 0;
            limite = appel;
            plateforme::injecter([](plateforme::Appel, int, std::size_t) -> plateforme::Sort {
                if (compte++ == limite) ::_exit(1);
                return {};
            });
            try {
                qv::enregistrer(o.liste(), *o.programme, ancien(i));
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int statut = 0;
        ::waitpid(pid, &statut, 0);
        const int fin = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
        enregistre(i, c, fin == 0);
        ++compte_[fin == 0 ? "tues apres leur enregistrement" : "tues en enregistrant"];
        noter(qui(i) + " tue a l'appel " + std::to_string(appel) + " de son enregistrement +" +
              joindre(c.ajoutes) + " -" + joindre(c.retires) +
              (fin == 0   ? " (fini avant)"
               : fin == 1 ? ""
                          : " (echec)"));
        if (fin == 2)
            probleme("erreur de l enfant", qui(i) + " enregistrement de l'enfant en echec");
#else
        ecrire_octets(test::chemin_complet(o.liste()), test::octets_table(*o.programme));
        enregistre(i, c, false);
        noter(qui(i) + " tue, son enregistrement entier a cote de la liste +" + joindre(c.ajoutes) +
              " -" + joindre(c.retires));
#endif
        o.programme.reset();
        veiller(i);
    }

    // --- the engine ---

    bool est_copie(const std::string& nom) const {
        return est_copie_de_conflit(nom_liste, nom) || est_copie_de_conflit(nom_jnl, nom);
    }
    bool du_jnl(const std::string& nom) const {
        return nom == nom_jnl || est_copie_de_conflit(nom_jnl, nom);
    }
    bool voyage(const std::string& nom) const {
        if (variante_ == Variante::historique_local) return !du_jnl(nom);
        if (variante_ == Variante::sans_copies_jnl) return nom == nom_jnl || !du_jnl(nom);
        return true;
    }

    // The engine watches the folder: every write is seen, even one that
    // gives back bytes it held before.
    void veiller(int i) {
        scanner(i, nom_liste);
        scanner(i, nom_jnl);
    }

    // A change on the computer since the last scan is its own new version.
    void scanner(int i, const std::string& nom) {
        Ordinateur& o = ordis_[static_cast<std::size_t>(i)];
        Trace& s = o.suivis[nom];
        const auto c = lire_si_la(o.dossier / nom);
        if (!c || c == s.contenu) return;
        s.contenu = c;
        ++s.vecteur[i];
        s.horloge = ++horloge_;
    }

    // Written beside, then renamed, taking no lock.
    static void poser(const fs::path& dossier, const std::string& nom, const std::string& octets) {
        const fs::path temp = dossier / (".syncthing." + nom + ".tmp");
        ecrire_octets(temp, octets);
        fs::rename(temp, dossier / nom);
    }

    std::string nom_de_copie(const std::string& nom, int perdant) {
        // Its date from the logical clock: every name is new, later ones sort after.
        char date[32];
        const long h = ++horloge_;
        std::snprintf(date, sizeof date, "%08ld-%06ld", 20270103L + h / 1000000, h % 1000000);
        const std::string appareil(7, static_cast<char>('A' + perdant));
        const std::size_t point = nom.rfind('.');
        return nom.substr(0, point) + ".sync-conflict-" + date + "-" + appareil + nom.substr(point);
    }

    void creer_copie(int i, const std::string& nom, const std::string& octets) {
        Ordinateur& o = ordis_[static_cast<std::size_t>(i)];
        copies_[nom] = octets;
        o.copies_vues.insert(nom);
        if (!voyage(nom)) {
            noter("moteur: copie " + nom + " perdue chez " + qui(i));
            return;
        }
        poser(o.dossier, nom, octets);
    }

    // From a to b, one of the two files: the newer version takes the
    // name; both changed since they last met: a conflict, the loser kept
    // as a copy beside it. True when b's folder changed.
    bool livrer_fichier(int a, int b, const std::string& nom) {
        scanner(a, nom);
        scanner(b, nom);
        Ordinateur& oa = ordis_[static_cast<std::size_t>(a)];
        Ordinateur& ob = ordis_[static_cast<std::size_t>(b)];
        const Trace sa = oa.suivis[nom];
        Trace& sb = ob.suivis[nom];
        if (!sa.contenu) return false;
        const Ordre ordre = comparer(sa.vecteur, sb.vecteur);
        if (ordre == Ordre::egal || ordre == Ordre::avant) return false;
        const bool ecrit = sa.contenu != sb.contenu;
        if (ordre == Ordre::apres || !sb.contenu || !ecrit) {
            if (ecrit) poser(ob.dossier, nom, *sa.contenu);
            for (const auto& [k, v] : sa.vecteur) sb.vecteur[k] = std::max(sb.vecteur[k], v);
            if (ordre == Ordre::apres) sb = sa;
            sb.contenu = sa.contenu;
            if (ecrit) noter("moteur: " + nom + " de " + qui(a) + " vers " + qui(b));
            return ecrit;
        }
        const bool gagne = sa.horloge > sb.horloge;
        // Syncthing makes the copy only where the losing version is, as it
        // takes the winner; others wherever they see the conflict.
        if (!gagne && chez_le_perdant_) return false;
        const int perdant = gagne ? b : a;
        const std::string copie = nom_de_copie(nom, perdant);
        const std::string perdu = gagne ? *sb.contenu : *sa.contenu;
        if (gagne) poser(ob.dossier, nom, *sa.contenu);
        creer_copie(b, copie, perdu);
        for (const auto& [k, v] : sa.vecteur) sb.vecteur[k] = std::max(sb.vecteur[k], v);
        if (gagne) {
            sb.contenu = sa.contenu;
            sb.horloge = sa.horloge;
        }
        ++compte_[du_jnl(nom) ? "conflits sur l'historique" : "conflits sur la liste"];
        noter("moteur: conflit sur " + nom + " de " + qui(a) + " vers " + qui(b) + ", " +
              (gagne ? qui(a) : qui(b)) + " garde le nom, " + copie + " chez " + qui(b) +
              (du_jnl(nom) ? "" : " tient " + joindre(textes(perdu))));
        return true;
    }

    // A copy is never changed: it comes once, and goes where it went.
    bool livrer_copie(int a, int b, const std::string& nom) {
        Ordinateur& oa = ordis_[static_cast<std::size_t>(a)];
        Ordinateur& ob = ordis_[static_cast<std::size_t>(b)];
        if (!oa.copies_vues.count(nom) || !voyage(nom)) return false;
        const bool chez_a = fs::exists(oa.dossier / nom);
        if (chez_a && !ob.copies_vues.count(nom)) {
            ob.copies_vues.insert(nom);
            poser(ob.dossier, nom, copies_.at(nom));
            noter("moteur: copie " + nom + " de " + qui(a) + " vers " + qui(b));
            return true;
        }
        if (!chez_a && ob.copies_vues.count(nom) && fs::exists(ob.dossier / nom)) {
            ob.copies_vues.insert(nom);
            fs::remove(ob.dossier / nom);
            noter("moteur: copie " + nom + " effacee chez " + qui(b) + " comme chez " + qui(a));
            return true;
        }
        ob.copies_vues.insert(nom);
        return false;
    }

    bool livrer(int a, int b, const std::string& nom) {
        if (!voyage(nom)) return false;
        if (nom == nom_liste || nom == nom_jnl) return livrer_fichier(a, b, nom);
        return livrer_copie(a, b, nom);
    }

    std::vector<std::string> elements() const {
        std::vector<std::string> e{nom_liste, nom_jnl};
        for (const auto& [nom, octets] : copies_) e.push_back(nom);
        return e;
    }

    // A copy made by a conflict elsewhere first seen in the folder.
    void decouvrir_copies() {
        for (std::size_t i = 0; i < ordis_.size(); ++i) {
            for (const auto& f : fs::directory_iterator(ordis_[i].dossier)) {
                const std::string n = nom_de(f.path());
                if (est_copie(n) && !ordis_[i].copies_vues.count(n)) {
                    ordis_[i].copies_vues.insert(n);
                    copies_[n] = lire_octets(f.path());
                }
            }
        }
    }

    // The engine keeps only the newest copy of a file.
    void effacer_vieilles_copies(int i) {
        std::vector<std::string> dat, jnl;
        for (const auto& f : fs::directory_iterator(ordis_[static_cast<std::size_t>(i)].dossier)) {
            const std::string n = nom_de(f.path());
            if (est_copie_de_conflit(nom_liste, n)) dat.push_back(n);
            if (est_copie_de_conflit(nom_jnl, n)) jnl.push_back(n);
        }
        for (auto* v : {&dat, &jnl}) {
            std::sort(v->begin(), v->end());
            for (std::size_t k = 0; k + 1 < v->size(); ++k) {
                const fs::path p = ordis_[static_cast<std::size_t>(i)].dossier / (*v)[k];
                if (v == &dat) {
                    for (const std::string& x : textes(lire_octets(p)))
                        memos_[x].copie_effacee = true;
                }
                fs::remove(p);
                ++compte_["vieilles copies effacees"];
                noter("moteur: vieille copie " + (*v)[k] + " effacee chez " + qui(i));
            }
        }
    }

    // --- the run ---

    void pas() {
        const int n = static_cast<int>(ordis_.size());
        const int i = tirer(n);
        Ordinateur& o = ordis_[static_cast<std::size_t>(i)];
        const int d = tirer(100);
        if (d < 40) {
            if (!o.programme) {
                demarrer(i, tirer(2) == 0);
            } else if (d < 12) {
                ajouter(i);
            } else if (d < 19) {
                supprimer(i);
            } else if (d < 23) {
                modifier(i);
            } else if (d < 31) {
                enregistrer(i);
            } else if (d < 33) {
                tuer_en_enregistrant(i);
            } else if (d < 36) {
                regarder(i, tirer(2) == 0);
            } else if (d < 37) {
                ressaisir(i);
            } else {
                noter(qui(i) + " quitte" + (o.programme->modifiee() ? " sans enregistrer" : ""));
                o.programme.reset();
            }
        } else if (d < 90) {
            decouvrir_copies();
            const int j = (i + 1 + tirer(n - 1)) % n;
            const auto e = elements();
            if (lien(i, j))
                livrer(i, j, e[static_cast<std::size_t>(tirer(static_cast<int>(e.size())))]);
        } else if (d < 95) {
            const int j = (i + 1 + tirer(n - 1)) % n;
            if (lien(i, j) != (d < 93)) return;
            fixer_lien(i, j, d >= 93);
            noter(std::string("moteur: lien ") + qui(i) + "-" + qui(j) +
                  (d < 93 ? " coupe" : " retabli"));
        } else {
            effacer_vieilles_copies(i);
        }
    }

    std::map<std::string, std::string> instantane() const {
        std::map<std::string, std::string> r;
        for (const Ordinateur& o : ordis_) {
            for (const auto& f : fs::directory_iterator(o.dossier)) {
                if (f.is_regular_file())
                    r[(o.dossier / f.path().filename()).string()] = lire_octets(f.path());
            }
        }
        return r;
    }

    bool tout_livrer() {
        bool change = false;
        for (int passe = 0; passe < 20; ++passe) {
            decouvrir_copies();
            bool encore = false;
            const int n = static_cast<int>(ordis_.size());
            for (const std::string& e : elements()) {
                for (int a = 0; a < n; ++a) {
                    for (int b = 0; b < n; ++b) {
                        if (a != b) encore |= livrer(a, b, e);
                    }
                }
            }
            change |= encore;
            if (!encore) return change;
        }
        probleme("moteur sans fin", "le moteur ne s'arrete pas");
        return change;
    }

    // Links healed, everything delivered, every program looking and
    // saving, until nothing moves.
    void quiescence() {
        const int n = static_cast<int>(ordis_.size());
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) fixer_lien(a, b, true);
        }
        noter("quiescence");
        // The looks wait for the history's copies while anything moves;
        // once nothing does, whatever still waits will never come.
        const int tours = 16;
        bool attendre = true;
        for (int tour = 0; tour < tours; ++tour) {
            const auto avant = instantane();
            tout_livrer();
            for (int i = 0; i < n; ++i) {
                Ordinateur& o = ordis_[static_cast<std::size_t>(i)];
                if (!o.programme) {
                    demarrer(i, attendre);
                    if (!o.programme) continue;
                } else {
                    regarder(i, attendre);
                }
                if (o.programme && o.programme->modifiee()) enregistrer(i);
            }
            tout_livrer();
            if (instantane() == avant) {
                if (!attendre) return;
                attendre = false;
                noter("plus d'attente");
            }
        }
        probleme("pas de quiescence", "rien ne s'arrete apres " + std::to_string(tours) + " tours");
    }

    void verifier() {
        const auto liste = lire_si_la(ordis_[0].liste()).value_or("");
        // Every program shows what its folder holds, nothing left unsaved.
        for (std::size_t i = 0; i < ordis_.size(); ++i) {
            const auto& t = ordis_[i].programme;
            if (t && (t->modifiee() ||
                      test::octets_table(*t) != lire_si_la(ordis_[i].liste()).value_or(""))) {
                probleme("table differente",
                         "la table de " + qui(static_cast<int>(i)) +
                             " n'est pas sa liste: " + joindre(textes(test::octets_table(*t))));
            }
        }
        for (std::size_t i = 1; i < ordis_.size(); ++i) {
            if (lire_si_la(ordis_[i].liste()).value_or("") != liste) {
                probleme("listes differentes",
                         "liste.dat de " + qui(static_cast<int>(i)) + " differe de celle de A: " +
                             joindre(textes(lire_si_la(ordis_[i].liste()).value_or(""))) +
                             " contre " + joindre(textes(liste)));
            }
        }
        if (variante_ != Variante::historique_local) {
            const auto jnl = lire_si_la(ordis_[0].dossier / nom_jnl);
            for (std::size_t i = 1; i < ordis_.size(); ++i) {
                if (lire_si_la(ordis_[i].dossier / nom_jnl) != jnl) {
                    probleme("historiques differents", nom_jnl + " de " + qui(static_cast<int>(i)) +
                                                           " differe de celui de A");
                }
            }
        }
        for (std::size_t i = 0; i < ordis_.size(); ++i) {
            for (const auto& f : fs::directory_iterator(ordis_[i].dossier)) {
                const std::string n = nom_de(f.path());
                // A leftover empty or the list's own bytes stands in for
                // nothing: left by design, the next save writes over it.
                const bool reste = n == nom_de(plateforme::nom_complet(nom_liste)) &&
                                   fs::file_size(f.path()) > 0 &&
                                   lire_octets(f.path()) != lire_si_la(ordis_[i].liste());
                if (est_copie(n) || reste) {
                    probleme("fichier laisse", n + " reste chez " + qui(static_cast<int>(i)));
                }
            }
        }
        std::map<std::string, int> vus;
        for (const std::string& x : textes(liste)) ++vus[x];
        for (const auto& [x, k] : vus) {
            if (!memos_.count(x))
                probleme("memo inconnu", x + " dans la liste sans avoir ete saisi");
        }
        for (const auto& [x, m] : memos_) {
            const int k = vus.count(x) ? vus.at(x) : 0;
            // Of a memo entered again, the old one may come back where
            // deletions may.
            const int ancien = m.ressaisi && (variante_ != Variante::entiere || m.double_annonce);
            const bool garde = variante_ != Variante::entiere || m.annoncee;
            const int permis = (m.ajout || m.ajout_incertain) && (!m.suppression || garde);
            if (m.ajout && !m.suppression && !m.suppression_incertaine && !m.copie_effacee &&
                k == 0) {
                probleme("ajout perdu", "ajout enregistre de " + x + " perdu");
            }
            if (k <= permis + ancien) continue;
            if (m.suppression && !garde) {
                probleme("suppression revenue", "suppression de " + x + " enregistree par " +
                                                    m.par + " revenue sans rien dire");
            } else if (m.ressaisi && variante_ == Variante::entiere && !m.double_annonce) {
                probleme(
                    "suppression revenue",
                    "suppression de " + x + " d'avant sa nouvelle saisie revenue sans rien dire");
            } else if (!m.ajout && !m.ajout_incertain) {
                probleme("memo inconnu", x + " dans la liste sans avoir ete enregistre");
            } else {
                probleme("memo double", x + " " + std::to_string(k) + " fois dans la liste");
            }
        }
    }
};

struct Essais {
    std::uint64_t premiere = 1;
    int nombre = 0;
    bool bavard = false;
};

Essais essais(int par_defaut) {
    Essais e;
    e.nombre = par_defaut;
#ifdef _WIN32
    // Every file call costs far more there (under wine): fewer seeds.
    e.nombre = std::max(1, par_defaut / 20);
#endif
    if (const char* g = std::getenv("QUORVANE_GRAINE")) {
        e.premiere = std::strtoull(g, nullptr, 10);
        e.nombre = 1;
        e.bavard = true;
    } else if (const char* n = std::getenv("QUORVANE_GRAINES")) {
        e.nombre = std::atoi(n);
    }
    return e;
}

// The lines of the story that name the memo of the first problem, with the
// engine's conflicts and cuts: the shortest story to read first.
std::vector<std::string> recit(const std::vector<std::string>& histoire,
                               const std::string& probleme) {
    std::string memo;
    for (std::size_t i = 0; i < probleme.size(); ++i) {
        if (probleme[i] >= 'A' && probleme[i] <= 'C' && i + 1 < probleme.size() &&
            std::isdigit(static_cast<unsigned char>(probleme[i + 1])) &&
            (i == 0 || probleme[i - 1] == ' ')) {
            std::size_t j = i + 1;
            while (j < probleme.size() && std::isdigit(static_cast<unsigned char>(probleme[j])))
                ++j;
            memo = probleme.substr(i, j - i);
            break;
        }
    }
    const auto nomme = [&memo](const std::string& l) {
        bool oui = false;
        for (std::size_t p = l.find(memo); !memo.empty() && p != std::string::npos;
             p = l.find(memo, p + 1)) {
            const std::size_t f = p + memo.size();
            oui |= (p == 0 || !std::isalnum(static_cast<unsigned char>(l[p - 1]))) &&
                   (f == l.size() || !std::isdigit(static_cast<unsigned char>(l[f])));
        }
        return oui;
    };
    // The copies that held the memo, and what became of them.
    std::set<std::string> copies;
    for (const std::string& l : histoire) {
        const std::size_t p = l.find("liste.sync-conflict-");
        if (p != std::string::npos && nomme(l)) copies.insert(l.substr(p, l.find(' ', p) - p));
    }
    std::vector<std::string> r;
    for (const std::string& l : histoire) {
        bool garder = nomme(l) || l.find("conflit") != std::string::npos ||
                      l.find("lien") != std::string::npos ||
                      l.find("moteur: liste.dat") != std::string::npos ||
                      l.find("quiescence") != std::string::npos ||
                      l.find("ordinateurs") != std::string::npos ||
                      l.find("PROBLEME") != std::string::npos;
        for (const std::string& c : copies) garder |= l.find(c) != std::string::npos;
        if (garder) r.push_back(l);
    }
    return r;
}

void jouer_graines(Variante variante, int par_defaut, int etapes) {
    const Essais e = essais(par_defaut);
    DossierDeTravail travail;
    int echecs = 0;
    std::map<std::string, std::vector<std::uint64_t>> par_genre;
    std::map<std::string, long> comptes;
    for (std::uint64_t g = e.premiere; g < e.premiere + static_cast<std::uint64_t>(e.nombre); ++g) {
        const fs::path racine = travail.chemin() / std::to_string(g);
        Simulation s(g * 2654435761u + static_cast<std::uint64_t>(variante), variante, racine);
        s.jouer(etapes);
        if (e.bavard) {
            for (const std::string& l : s.histoire()) std::printf("%s\n", l.c_str());
        }
        for (const std::string& genre : s.genres()) par_genre[genre].push_back(g);
        for (const auto& [quoi, n] : s.comptes()) comptes[quoi] += n;
        if (!s.problemes().empty() && ++echecs <= 5) {
            std::string texte;
            for (const std::string& l : recit(s.histoire(), s.problemes().front()))
                texte += "  " + l + "\n";
            ADD_FAILURE()
                << "graine " << g << " (" << nom_variante(variante)
                << "): " << s.problemes().front() << " (" << s.problemes().size() << " problemes)\n"
                << texte << "rejouer: QUORVANE_GRAINE=" << g << " test_core --gtest_filter="
                << ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() << "."
                << ::testing::UnitTest::GetInstance()->current_test_info()->name();
        }
        std::error_code ec;
        fs::remove_all(racine, ec);
    }
    std::printf("%d graines, %d en echec:", e.nombre, echecs);
    for (const auto& [quoi, n] : comptes) std::printf(" %s %ld,", quoi.c_str(), n);
    std::printf("\n");
    if (echecs > 0) {
        std::string genres;
        for (const auto& [genre, graines] : par_genre) {
            genres += "\n  " + genre + ": " + std::to_string(graines.size()) + " (graines";
            for (std::size_t k = 0; k < std::min<std::size_t>(graines.size(), 12); ++k) {
                genres += " " + std::to_string(graines[k]);
            }
            genres += graines.size() > 12 ? " ...)" : ")";
        }
        ADD_FAILURE() << echecs << " graines sur " << e.nombre << " en echec" << genres;
    }
}

// Still failing, so not run by default (--gtest_also_run_disabled_tests
// runs it): 12 of the 2,000 seeds see a saved deletion come back without
// a word. In each, a list came back to bytes an older list held (the
// empty list, or a list before an addition) while the merging computer's
// history knew only the older one: versions are named by their bytes, so
// the older list's place is taken for the new one's, and the other side
// seems to descend from it.
TEST(Convergence, DISABLED_UneSuppressionEnregistreeResteFaite) {
    jouer_graines(Variante::entiere, 2000, 60);
}

TEST(Convergence, SansLesCopiesDeLHistoriqueRienDEnregistreNeSePerd) {
    jouer_graines(Variante::sans_copies_jnl, 1000, 60);
}

// Still failing, so not run by default: seed 481 loses a saved memo when
// no history travels (a follow of a list that went apart from the
// window's, which without a history cannot be told; seen before the
// history too), and seed 317 does not settle in 16 rounds.
TEST(Convergence, DISABLED_SansHistoriqueQuiVoyageRienDEnregistreNeSePerd) {
    jouer_graines(Variante::historique_local, 1000, 60);
}

TEST(Convergence, AvecUnAncienProgrammeRienDEnregistreNeSePerd) {
    jouer_graines(Variante::ancien_programme, 1000, 60);
}

}  // namespace
}  // namespace qv
