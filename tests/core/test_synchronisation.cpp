// Two or three computers whose folders a file sync engine keeps in step:
// each folder is a computer, and the engine is the renames one makes. It
// moves "liste.dat" and its history apart, in any order; a plain delivery
// writes a temporary name, then renames it over; where both sides changed
// the file since their last delivery, the receiving side's file becomes a
// conflict copy and the incoming one takes the name. What was deleted must
// stay deleted; what was saved must never go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "copies_conflit.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "historique.h"
#include "journal.h"
#include "liste_fichier.h"
#include "liste_fichier_test.h"
#include "verrouillage.h"
#ifdef _WIN32
#include "windows_test.h"
#else
#include "appels_systeme.h"
#endif

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;

const fs::path nom_liste = "liste.dat";
const fs::path nom_jnl = nom_historique(nom_liste);

// A memo by its description, entered on one day: two of one description
// are the same 80 bytes, as a memo entered again the same day.
TTache memo(std::string_view texte) { return test::tache(texte, 45100, 0, 45000); }

// The descriptions of a list, sorted, each followed by "|": what the user
// sees, whatever the order.
std::string memos(std::span<const TTache> taches) {
    std::vector<std::string> v = test::textes(taches);
    std::sort(v.begin(), v.end());
    std::string s;
    for (const auto& m : v) s += m + "|";
    return s;
}

std::string memos_de(const std::string& octets) { return memos(test::taches_de(octets)); }

std::string memos(const fs::path& liste) { return memos_de(lire_octets(liste)); }

LectureHistorique historique_de(const std::string& octets) {
    return lire_historique({reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size()});
}

// The folders, and what the engine knows: the bytes each file had at the
// last delivery between two folders.
class Moteur {
  public:
    explicit Moteur(int ordinateurs = 2) {
        for (int i = 0; i < ordinateurs; ++i) fs::create_directory(dossier(i));
    }
    fs::path dossier(int i) const { return dir_ / std::string(1, char('A' + i)); }
    fs::path liste(int i) const { return dossier(i) / nom_liste; }
    fs::path historique(int i) const { return dossier(i) / nom_jnl; }
    // The day conflict copies are named with; their times follow each other.
    std::string jour = "20270103";

    // One file (the list, its history or a conflict copy) from `de` to `vers`.
    void livrer(int de, int vers, const fs::path& nom) {
        const fs::path source = dossier(de) / nom;
        if (!fs::exists(source)) return;
        const std::string octets = lire_octets(source);
        const auto cle = std::make_tuple(nom.string(), std::min(de, vers), std::max(de, vers));
        const fs::path cible = dossier(vers) / nom;
        if (fs::exists(cible)) {
            const std::string la = lire_octets(cible);
            const auto phase = en_phase_.find(cle);
            if (la != octets && (phase == en_phase_.end() || la != phase->second)) {
                mettre_de_cote(vers, nom);
            }
        }
        poser(vers, nom, octets);
        en_phase_[cle] = octets;
    }
    // The list and its history, in that order or the other.
    void livrer_tout(int de, int vers, bool historique_d_abord = false) {
        livrer(de, vers, historique_d_abord ? nom_jnl : nom_liste);
        livrer(de, vers, historique_d_abord ? nom_liste : nom_jnl);
    }
    // `nom` changed on both sides at once: each side's own becomes a
    // conflict copy and the other's takes the name.
    void croiser(const fs::path& nom) {
        if (!fs::exists(dossier(0) / nom) || !fs::exists(dossier(1) / nom)) return;
        const std::string a = lire_octets(dossier(0) / nom);
        const std::string b = lire_octets(dossier(1) / nom);
        mettre_de_cote(0, nom);
        mettre_de_cote(1, nom);
        poser(0, nom, b);
        poser(1, nom, a);
        en_phase_.erase(std::make_tuple(nom.string(), 0, 1));
    }
    // The conflict copies of `de` that `vers` has not.
    void livrer_copies(int de, int vers) {
        for (const auto& f : fs::directory_iterator(dossier(de))) {
            const fs::path nom = f.path().filename();
            if (nom.string().find(".sync-conflict-") != std::string::npos &&
                !fs::exists(dossier(vers) / nom)) {
                livrer(de, vers, nom);
            }
        }
    }

  private:
    void mettre_de_cote(int i, const fs::path& nom) {
        fs::rename(dossier(i) / nom, dossier(i) / nom_de_conflit(nom, i));
    }
    // Under a temporary name first, then renamed over.
    void poser(int i, const fs::path& nom, const std::string& octets) {
        const fs::path temporaire = dossier(i) / (".syncthing." + nom.string() + ".tmp");
        ecrire_octets(temporaire, octets);
        fs::rename(temporaire, dossier(i) / nom);
    }
    fs::path nom_de_conflit(const fs::path& nom, int vers) {
        const std::string appareil(7, char('A' + vers));
        return nom.stem().string() + ".sync-conflict-" + jour + "-" +
               std::to_string(120000 + conflits_++) + "-" + appareil + nom.extension().string();
    }
    test::RepertoireTemp dir_;
    std::map<std::tuple<std::string, int, int>, std::string> en_phase_;
    int conflits_ = 0;
};

// One copy of the program on one computer, without a window: the table as
// the session holds it, its start, its looks at the folder and its saves.
struct Programme {
    explicit Programme(fs::path c, Histoire h = Histoire::tenue)
        : chemin(std::move(c)), histoire(h) {}
    fs::path chemin;
    Histoire histoire;
    TableTaches table;

    // A start: a fresh table loaded, then the copies beside it taken back.
    Reprise demarrer(bool attendre = false) {
        table = TableTaches{};
        charger_liste(chemin, table);
        return regarder(attendre);
    }
    // A look: the copies taken back; a table without unsaved changes
    // follows the file.
    Reprise regarder(bool attendre = false) {
        Reprise r = reprendre_copies(chemin, attente_verrou, {}, nullptr, marge_copie,
                                     table.taches(), histoire, attendre);
        if (!table.modifiee() && fs::exists(chemin)) {
            EXPECT_NE(suivre_liste(chemin, table), Suivi::a_revoir);
        }
        return r;
    }
    Enregistrement enregistrer() {
        return enregistrer_liste(chemin, table, attente_verrou, histoire);
    }

    int indice(std::string_view texte) const {
        for (int i = 0; i < table.nb_taches(); ++i) {
            if (table[i].texte() == texte) return i;
        }
        ADD_FAILURE() << "pas de memo " << texte;
        return -1;
    }
    void ajouter(std::string_view texte) {
        const TTache m = memo(texte);
        table.ajouter(texte, m.date_expiration, false, m.date_creation);
    }
    void supprimer(std::string_view texte) {
        if (const int i = indice(texte); i >= 0) table.supprimer(i);
    }
    void modifier(std::string_view texte, std::string_view nouveau) {
        if (const int i = indice(texte); i >= 0) {
            table.remplacer(i, nouveau, table[i].date_expiration, false);
        }
    }
};

// The conflict copies and leftovers beside the list, by name.
std::string restes(const fs::path& dossier) {
    std::string s;
    for (const auto& f : fs::directory_iterator(dossier)) {
        const std::string nom = f.path().filename().string();
        if (nom != nom_liste && nom != nom_jnl) s += nom + " ";
    }
    return s;
}

// Both computers hold `depart`, saved by A with its history, in step.
void depart(Moteur& m, Programme& a, Programme& b, const std::vector<std::string>& depart) {
    a.demarrer();
    for (const auto& d : depart) a.ajouter(d);
    a.enregistrer();
    m.livrer_tout(0, 1);
    b.demarrer();
}

const std::vector<std::string> cinq = {"m1", "m2", "m3", "m4", "m5"};

enum class Arrivee { liste_d_abord, historique_d_abord, historique_jamais };

// What each folder holds at the end.
struct Fin {
    std::string liste_a, liste_b, jnl_a, jnl_b;
};

// A deletes m2 while B adds n; the engine brings A's files to B in the
// order given, B looking after each, then gives A what B holds, and both
// merge; `horloge` runs between the steps.
Fin supprimer_contre_ajouter(Moteur& m, Arrivee arrivee, const std::function<void()>& horloge,
                             std::string_view nom) {
    Programme a{m.liste(0)};
    Programme b{m.liste(1)};
    depart(m, a, b, cinq);
    a.supprimer("m2");
    a.enregistrer();
    b.ajouter("n");
    b.enregistrer();
    horloge();

    const bool jnl_d_abord = arrivee == Arrivee::historique_d_abord;
    m.livrer(0, 1, jnl_d_abord ? nom_jnl : nom_liste);
    horloge();
    Reprise r = b.regarder(true);
    if (arrivee == Arrivee::liste_d_abord) {
        // The list's copy (B's own list) waits for the history of the list
        // now under the name.
        EXPECT_EQ(r.en_attente.size(), 1u) << nom;
        EXPECT_EQ(memos(m.liste(1)), "m1|m3|m4|m5|") << nom;
    }
    if (arrivee != Arrivee::historique_jamais) m.livrer(0, 1, jnl_d_abord ? nom_liste : nom_jnl);
    // A gets what B holds now: the copies, and B's history as its last
    // look left it.
    m.livrer_copies(1, 0);
    if (arrivee != Arrivee::historique_jamais) m.livrer(1, 0, nom_jnl);
    horloge();

    r = b.regarder(true);
    Reprise ra = a.regarder(true);
    if (arrivee == Arrivee::historique_jamais) {
        // Nothing tells the copy's version yet: it waits, then is a union.
        EXPECT_EQ(r.en_attente.size(), 1u) << nom;
        EXPECT_EQ(ra.en_attente.size(), 1u) << nom;
        r = b.regarder(false);
        ra = a.regarder(false);
        EXPECT_TRUE(r.reunion) << nom;
        EXPECT_TRUE(ra.reunion) << nom;
        EXPECT_EQ(memos(m.liste(1)), "m1|m2|m3|m4|m5|n|") << nom;
    } else {
        EXPECT_TRUE(r.en_attente.empty()) << nom;
        EXPECT_FALSE(r.reunion) << nom;
        EXPECT_FALSE(ra.reunion) << nom;
        EXPECT_EQ(memos(m.liste(1)), "m1|m3|m4|m5|n|") << nom;
    }
    EXPECT_EQ(memos(b.table.taches()), memos(m.liste(1))) << nom;
    EXPECT_EQ(memos(a.table.taches()), memos(m.liste(0))) << nom;
    EXPECT_EQ(restes(m.dossier(0)), "") << nom;
    EXPECT_EQ(restes(m.dossier(1)), "") << nom;
    return {lire_octets(m.liste(0)), lire_octets(m.liste(1)), lire_octets(m.historique(0)),
            lire_octets(m.historique(1))};
}

TEST(Synchronisation, SupprimerContreAjouterDansChaqueOrdreDArrivee) {
    struct Cas {
        const char* nom;
        Arrivee arrivee;
    };
    for (const Cas& c : {Cas{"liste d'abord", Arrivee::liste_d_abord},
                         Cas{"historique d'abord", Arrivee::historique_d_abord},
                         Cas{"historique jamais", Arrivee::historique_jamais}}) {
        Moteur m;
        const Fin f = supprimer_contre_ajouter(
            m, c.arrivee, [] {}, c.nom);
        // The same inputs give the same bytes of both files on both;
        // histories that never travelled stay each side's own.
        EXPECT_EQ(memos_de(f.liste_a), memos_de(f.liste_b)) << c.nom;
        EXPECT_TRUE(f.liste_a == f.liste_b) << c.nom;
        if (c.arrivee != Arrivee::historique_jamais) {
            EXPECT_TRUE(f.jnl_a == f.jnl_b) << c.nom;
        }
        EXPECT_EQ(historique_de(f.jnl_a).etat, EtatHistorique::intact) << c.nom;
    }
}

// The number of memos of that description in the list.
int nombre(const fs::path& liste, std::string_view texte) {
    const TableTaches table = test::table_de(lire_octets(liste));
    int n = 0;
    for (const TTache& t : table.taches()) n += t.texte() == texte;
    return n;
}

using Actions = std::function<void(Programme&)>;

// A and B start in step with `depart` and change their lists apart; A's
// files reach B (the list, then the history), and B looks; the merge then
// goes back to A.
TEST(Synchronisation, ChangementsFaitsAPartFusionnesSurLeurVraieBase) {
    struct Cas {
        const char* nom;
        std::vector<std::string> depart;
        Actions a;
        Actions b;
        bool redemarrer;  // B quits and starts again before A's files come
        const char* attendu;
    };
    const Actions supprimer_m2 = [](Programme& p) {
        p.supprimer("m2");
        p.enregistrer();
    };
    const Actions ajouter_n = [](Programme& p) {
        p.ajouter("n");
        p.enregistrer();
    };
    // Each day a save that changes m2's text, the program quit each
    // evening; m4 deleted on the third.
    const Actions semaine = [](Programme& p) {
        std::string ancien = "m2";
        for (int jour = 1; jour <= 7; ++jour) {
            const std::string nouveau = "m2 jour " + std::to_string(jour);
            p.modifier(ancien, nouveau);
            ancien = nouveau;
            if (jour == 3) p.supprimer("m4");
            p.enregistrer();
            p.demarrer();
        }
    };
    for (const Cas& c : {
             Cas{"B tourne", cinq, supprimer_m2, ajouter_n, false, "m1|m3|m4|m5|n|"},
             Cas{"B redemarre", cinq, supprimer_m2, ajouter_n, true, "m1|m3|m4|m5|n|"},
             Cas{"les deux suppriment m2", cinq,
                 [](Programme& p) {
                     p.supprimer("m2");
                     p.ajouter("a");
                     p.enregistrer();
                 },
                 [](Programme& p) {
                     p.supprimer("m2");
                     p.ajouter("b");
                     p.enregistrer();
                 },
                 false, "a|b|m1|m3|m4|m5|"},
             // The changed text stays; what B deleted stays deleted.
             Cas{"une semaine hors ligne", cinq, supprimer_m2, semaine, true,
                 "m1|m2 jour 7|m3|m5|"},
             Cas{"deux memos identiques, un supprime",
                 {"m1", "d", "d", "m3"},
                 [](Programme& p) {
                     p.supprimer("d");
                     p.enregistrer();
                 },
                 ajouter_n,
                 false,
                 "d|m1|m3|n|"},
             // The same 80 bytes as the memo deleted before: a new memo.
             Cas{"ressaisi le meme jour",
                 {"m1", "x", "m3"},
                 [](Programme& p) {
                     p.supprimer("x");
                     p.enregistrer();
                     p.ajouter("x");
                     p.enregistrer();
                 },
                 ajouter_n,
                 false,
                 "m1|m3|n|x|"},
         }) {
        Moteur m;
        Programme a{m.liste(0)};
        Programme b{m.liste(1)};
        depart(m, a, b, c.depart);
        c.a(a);
        c.b(b);
        if (c.redemarrer) b.demarrer();
        m.livrer_tout(0, 1);
        const Reprise r = b.regarder(true);
        EXPECT_TRUE(r.en_attente.empty()) << c.nom;
        EXPECT_FALSE(r.reunion) << c.nom;
        EXPECT_EQ(memos(m.liste(1)), c.attendu) << c.nom;
        EXPECT_EQ(memos(b.table.taches()), c.attendu) << c.nom;
        EXPECT_EQ(restes(m.dossier(1)), "") << c.nom;
        m.livrer_tout(1, 0);
        a.regarder(true);
        EXPECT_EQ(memos(a.table.taches()), c.attendu) << c.nom;
        EXPECT_EQ(restes(m.dossier(0)), "") << c.nom;
        EXPECT_TRUE(lire_octets(m.liste(0)) == lire_octets(m.liste(1))) << c.nom;
    }
}

TEST(Synchronisation, TroisOrdinateursSeRetrouventParUnSeul) {
    // A deletes m2, B adds n, C deletes m4, all apart; B receives A's
    // files, then C's, merging each time, and hands the result to both.
    // In either order of A and C, every computer ends with the same list.
    for (const bool a_d_abord : {true, false}) {
        Moteur m(3);
        Programme a{m.liste(0)};
        Programme b{m.liste(1)};
        Programme c{m.liste(2)};
        depart(m, a, b, cinq);
        m.livrer_tout(1, 2);
        c.demarrer();
        a.supprimer("m2");
        a.enregistrer();
        b.ajouter("n");
        b.enregistrer();
        c.supprimer("m4");
        c.enregistrer();
        for (const int de : a_d_abord ? std::vector{0, 2} : std::vector{2, 0}) {
            m.livrer_tout(de, 1);
            const Reprise r = b.regarder(true);
            EXPECT_TRUE(r.en_attente.empty()) << a_d_abord;
            EXPECT_FALSE(r.reunion) << a_d_abord;
        }
        m.livrer_tout(1, 0);
        m.livrer_tout(1, 2);
        a.regarder(true);
        c.regarder(true);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(memos(m.liste(i)), "m1|m3|m5|n|") << a_d_abord << " " << i;
            EXPECT_EQ(restes(m.dossier(i)), "") << a_d_abord << " " << i;
        }
        EXPECT_EQ(memos(a.table.taches()), "m1|m3|m5|n|") << a_d_abord;
        EXPECT_EQ(memos(c.table.taches()), "m1|m3|m5|n|") << a_d_abord;
    }
}

// Saves find no locks on the medium, as on some network folders, and rely
// on their checks alone.
class SansVerrous {
  public:
#ifdef _WIN32
    SansVerrous() {
        appels_->creer_fichier = [vrai = appels_->creer_fichier](
                                     LPCWSTR nom, DWORD acces, DWORD partage,
                                     LPSECURITY_ATTRIBUTES s, DWORD creation, DWORD drapeaux,
                                     HANDLE modele) {
            if (std::wstring_view(nom).ends_with(L".verrou")) {
                SetLastError(ERROR_NOT_SUPPORTED);
                return INVALID_HANDLE_VALUE;
            }
            return vrai(nom, acces, partage, s, creation, drapeaux, modele);
        };
    }

  private:
    test::AppelsSimules appels_;
#else
    SansVerrous() {
        plateforme::injecter([](plateforme::Appel a, int, std::size_t) {
            return a == plateforme::Appel::flock ? plateforme::Sort{ENOLCK} : plateforme::Sort{};
        });
    }
    ~SansVerrous() { plateforme::injecter({}); }
    SansVerrous(const SansVerrous&) = delete;
    SansVerrous& operator=(const SansVerrous&) = delete;
#endif
};

// Runs `pendant` once, just before a save puts a list in place under
// "liste.dat": the save under way has written its history and its list
// whole, and another copy comes in between.
class JusteAvantLaListe {
  public:
    bool fait() const { return fait_; }
#ifdef _WIN32
    explicit JusteAvantLaListe(std::function<void()> pendant) {
        appels_->deplacer = [this, vrai = appels_->deplacer, pendant = std::move(pendant)](
                                LPCWSTR de, LPCWSTR vers, DWORD drapeaux) {
            if (!fait_ && std::wstring_view(vers).ends_with(L"\\liste.dat")) {
                fait_ = true;
                pendant();
            }
            return vrai(de, vers, drapeaux);
        };
    }

  private:
    test::AppelsSimules appels_;
#else
    explicit JusteAvantLaListe(std::function<void()> pendant) : pendant_(std::move(pendant)) {
        plateforme::observer_renommages([this](int, const char*, const char* vers) {
            if (!fait_ && std::string_view(vers) == nom_liste.string()) {
                fait_ = true;
                pendant_();
            }
        });
    }
    ~JusteAvantLaListe() { plateforme::observer_renommages({}); }
    JusteAvantLaListe(const JusteAvantLaListe&) = delete;
    JusteAvantLaListe& operator=(const JusteAvantLaListe&) = delete;

  private:
    std::function<void()> pendant_;
#endif
    bool fait_ = false;
};

TEST(Synchronisation, DeuxCopiesSurUneCleAvecEtSansVerrous) {
    // P and Q run on one key (folder A), C on another computer. P deletes
    // m2, Q adds q and merges on save (without locks, also in the midst of
    // P's save); C adds c; C's files then reach the key. The key's history
    // must hold what both copies saved.
    struct Cas {
        const char* nom;
        bool verrous;
        bool entrelaces;  // Q saves between P's history and P's list
    };
    for (const Cas& k : {Cas{"verrous", true, false}, Cas{"sans verrous", false, false},
                         Cas{"sans verrous, entrelaces", false, true}}) {
        Moteur m;
        Programme p{m.liste(0)};
        Programme q{m.liste(0)};
        Programme c{m.liste(1)};
        depart(m, p, c, cinq);
        q.demarrer();
        {
            std::optional<SansVerrous> sans;
            if (!k.verrous) sans.emplace();
            const plateforme::Dossier d(m.dossier(0));
            EXPECT_EQ(
                plateforme::essayer_verrou(d, nom_liste, {}).etat(),
                k.verrous ? plateforme::Verrou::Etat::tenu : plateforme::Verrou::Etat::sans_verrous)
                << k.nom;
            std::string echec_q;
            const auto sauver_q = [&] {
                q.ajouter("q");
                echec_q = test::erreur_de([&] { q.enregistrer(); });
            };
            p.supprimer("m2");
            if (k.entrelaces) {
                const JusteAvantLaListe entre(sauver_q);
                p.enregistrer();
                EXPECT_TRUE(entre.fait()) << k.nom;
                // Windows may refuse the second save while the first one
                // renames (5): said, its change kept for the next save.
                if (!echec_q.empty()) {
                    EXPECT_TRUE(q.table.modifiee()) << k.nom << " " << echec_q;
                    q.enregistrer();
                }
            } else {
                p.enregistrer();
                sauver_q();
            }
            p.regarder();
            q.regarder();
            EXPECT_EQ(memos(m.liste(0)), "m1|m3|m4|m5|q|") << k.nom;
            EXPECT_EQ(memos(p.table.taches()), "m1|m3|m4|m5|q|") << k.nom;
        }
        c.ajouter("c");
        c.enregistrer();
        m.livrer_tout(1, 0);
        const Reprise r = p.regarder(true);
        EXPECT_FALSE(r.reunion) << k.nom;
        EXPECT_EQ(memos(m.liste(0)), "c|m1|m3|m4|m5|q|") << k.nom;
        EXPECT_EQ(restes(m.dossier(0)), "") << k.nom;
        q.regarder();
        EXPECT_EQ(memos(q.table.taches()), "c|m1|m3|m4|m5|q|") << k.nom;
    }
}

TEST(Synchronisation, UnResteEnfantDeLaListeLAvance) {
    // A save cut before its last rename leaves its history written and its
    // whole list under the complete name, beside the list it replaces:
    // taking it back keeps what that save deleted deleted.
    struct Cas {
        const char* nom;
        Actions changer;
        const char* attendu;
    };
    for (const Cas& c : {
             Cas{"m2 supprime", [](Programme& p) { p.supprimer("m2"); }, "m1|m3|m4|m5|"},
             Cas{"m2 supprime, n ajoute",
                 [](Programme& p) {
                     p.supprimer("m2");
                     p.ajouter("n");
                 },
                 "m1|m3|m4|m5|n|"},
             Cas{"m2 modifie", [](Programme& p) { p.modifier("m2", "m2 bis"); },
                 "m1|m2 bis|m3|m4|m5|"},
         }) {
        // B is where the save that will be cut runs on A's files.
        Moteur m;
        Programme a{m.liste(0)};
        Programme ailleurs{m.liste(1)};
        depart(m, a, ailleurs, cinq);
        c.changer(ailleurs);
        ailleurs.enregistrer();
        const fs::path reste = test::chemin_complet(m.liste(0));
        EXPECT_TRUE(fs::exists(m.historique(1))) << c.nom;
        if (fs::exists(m.historique(1))) fs::rename(m.historique(1), m.historique(0));
        fs::rename(m.liste(1), reste);
        const std::string ecrite = lire_octets(reste);

        Programme p{m.liste(0)};
        const Reprise r = p.demarrer(true);
        EXPECT_FALSE(r.reunion) << c.nom;
        EXPECT_TRUE(lire_octets(m.liste(0)) == ecrite) << c.nom << " " << memos(m.liste(0));
        EXPECT_EQ(memos(p.table.taches()), c.attendu) << c.nom;
        EXPECT_EQ(restes(m.dossier(0)), "") << c.nom;
    }
}

TEST(Synchronisation, UneSauvegardeDUnAncienProgrammeEntreDeux) {
    // On A, a program that ignores the history deletes m3 and adds v; ours
    // then deletes m2, from a table loaded before that save (its base is
    // known: its save bridges the other's list) or after it (nothing known
    // to bridge from), or never. B adds n. Nothing saved is lost, and a
    // deletion that comes back is said.
    enum class Notre { jamais, depuis_avant, depuis_apres };
    struct Cas {
        const char* nom;
        Notre notre;
    };
    for (const Cas& c : {Cas{"sans sauvegarde des notres", Notre::jamais},
                         Cas{"table chargee avant", Notre::depuis_avant},
                         Cas{"table chargee apres", Notre::depuis_apres}}) {
        Moteur m;
        Programme a{m.liste(0)};
        Programme b{m.liste(1)};
        depart(m, a, b, cinq);
        const std::string jnl = lire_octets(m.historique(0));
        Programme ancien{m.liste(0), Histoire::ignoree};
        ancien.demarrer();
        ancien.supprimer("m3");
        ancien.ajouter("v");
        ancien.enregistrer();
        EXPECT_TRUE(lire_octets(m.historique(0)) == jnl) << c.nom;
        if (c.notre != Notre::jamais) {
            if (c.notre == Notre::depuis_apres) a.demarrer();
            a.supprimer("m2");
            a.enregistrer();
        }
        b.ajouter("n");
        b.enregistrer();
        m.livrer_tout(0, 1);
        const Reprise r = b.regarder(false);
        for (const char* garde : {"m1", "m4", "m5", "n", "v"}) {
            EXPECT_EQ(nombre(m.liste(1), garde), 1) << c.nom << " " << garde;
        }
        for (const char* peut_revenir : {"m2", "m3"}) {
            EXPECT_LE(nombre(m.liste(1), peut_revenir), 1) << c.nom << " " << peut_revenir;
        }
        // The other's list is none the history knows: whether it came from
        // this table's base or from a computer whose history is still on
        // its way cannot be told, so no save claims it descends from that
        // base, and the merge keeps both, and says so.
        EXPECT_TRUE(r.reunion) << c.nom;
        EXPECT_EQ(restes(m.dossier(1)), "") << c.nom;
    }
}

// Makes `lien` a symbolic link to `cible`; false where the system will not.
bool lier(const fs::path& lien, const fs::path& cible) {
#ifdef _WIN32
    return test::lien_symbolique(lien, cible);
#else
    fs::create_symlink(cible, lien);
    return true;
#endif
}

TEST(Synchronisation, UnHistoriqueDouteuxEstIgnoreSansRienPerdre) {
    // A deleted m2, B added n, and B's list came to A as a conflict copy;
    // then A's history is damaged. The load, the merge and the next save
    // go on as without a history, and nothing is written through a link.
    struct Cas {
        const char* nom;
        std::function<bool(const fs::path& jnl, const fs::path& dehors)> abimer;
        // The save writes the history again, from the parts it could
        // check; else it leaves it as it is.
        bool reecrit;
    };
    for (const Cas& c : {
             Cas{"octet change",
                 [](const fs::path&jnl, const fs::path&) {
                     std::string o = lire_octets(jnl);
                     o[o.size() / 2] = static_cast<char>(o[o.size() / 2] ^ 0x20);
                     ecrire_octets(jnl, o);
                     return true;
                 },
                 true},
             Cas{"coupe en deux",
                 [](const fs::path&jnl, const fs::path&) {
                     fs::resize_file(jnl, fs::file_size(jnl) / 2);
                     return true;
                 },
                 true},
             Cas{"trop grand",
                 [](const fs::path&jnl, const fs::path&) {
                     fs::resize_file(jnl, taille_historique_max + 1);
                     return true;
                 },
                 false},
             Cas{"lien dur",
                 [](const fs::path&jnl, const fs::path&dehors) {
                     fs::rename(jnl, dehors);
                     fs::create_hard_link(dehors, jnl);
                     return true;
                 },
                 false},
             Cas{"lien symbolique",
                 [](const fs::path&jnl, const fs::path&dehors) {
                     fs::rename(jnl, dehors);
                     return lier(jnl, dehors);
                 },
                 false},
         }) {
        Moteur m;
        Programme a{m.liste(0)};
        Programme b{m.liste(1)};
        depart(m, a, b, cinq);
        a.supprimer("m2");
        a.enregistrer();
        b.ajouter("n");
        b.enregistrer();
        m.livrer(1, 0, nom_liste);
        const fs::path dehors = m.dossier(1) / "dehors.jnl";
        ASSERT_TRUE(fs::exists(m.historique(0))) << "pas d'historique";
        if (!c.abimer(m.historique(0), dehors)) {
            std::cout << c.nom << ": no symbolic links here\n";
            continue;
        }
        const std::string octets_dehors = fs::exists(dehors) ? lire_octets(dehors) : "";

        Programme p{m.liste(0)};
        try {
            p.demarrer(false);
            for (const char* garde : {"m1", "m3", "m4", "m5", "n"}) {
                EXPECT_EQ(nombre(m.liste(0), garde), 1) << c.nom << " " << garde;
            }
            EXPECT_LE(nombre(m.liste(0), "m2"), 1) << c.nom;
            const auto taille = fs::file_size(m.historique(0));
            p.ajouter("apres");
            EXPECT_EQ(p.enregistrer().historique, c.reecrit) << c.nom;
            if (c.reecrit) {
                EXPECT_EQ(historique_de(lire_octets(m.historique(0))).etat, EtatHistorique::intact)
                    << c.nom;
            } else {
                EXPECT_EQ(fs::file_size(m.historique(0)), taille) << c.nom;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.nom << ": " << e.what();
        }
        EXPECT_EQ(nombre(m.liste(0), "apres"), 1) << c.nom;
        EXPECT_EQ(memos(m.liste(0)), memos(p.table.taches())) << c.nom;
        if (fs::exists(dehors)) {
            EXPECT_EQ(lire_octets(dehors), octets_dehors) << c.nom;
        }
        EXPECT_EQ(restes(m.dossier(0)).find("sync-conflict"), std::string::npos) << c.nom;
    }
}

TEST(Synchronisation, LElagageConverge) {
    // Both computers hold a history past its cap; each saves, which prunes
    // its oldest generations. Their histories then cross: each
    // side's own becomes a conflict copy and the other's takes the name.
    // Both merge the same lists against the base the pruning kept, and
    // write the same history.
    const VecteurTaches l0 = [] {
        VecteurTaches v;
        for (const auto& t : cinq) v.push_back(memo(t));
        return v;
    }();
    Historique h;
    const std::uint64_t anciennes = generations_gardees - 1;
    for (std::uint64_t g = 1; g <= anciennes; ++g) {
        Version v;
        v.nom = {g, g * 7};
        v.generation = g;
        if (g > 1) {
            Changement c;
            c.parent = {g - 1, (g - 1) * 7};
            c.ajoutes.push_back(memo("ancien " + std::to_string(g)));
            v.changements.push_back(std::move(c));
        }
        h.ajouter(std::move(v));
    }
    Changement depuis_ancien;
    depuis_ancien.parent = {anciennes, anciennes * 7};
    depuis_ancien.ajoutes = l0;
    h.ajouter(nouvelle_version(h, l0, {depuis_ancien}));
    const std::vector<std::uint8_t> jnl = ecrire_historique(h);

    Moteur m;
    for (int i = 0; i < 2; ++i) {
        ecrire_octets(m.liste(i),
                      {reinterpret_cast<const char*>(l0.data()), l0.size() * sizeof(TTache)});
        ecrire_octets(m.historique(i), {reinterpret_cast<const char*>(jnl.data()), jnl.size()});
    }
    m.livrer_tout(0, 1);  // the engine sees them in step
    Programme a{m.liste(0)};
    Programme b{m.liste(1)};
    a.demarrer();
    b.demarrer();
    a.supprimer("m2");
    a.enregistrer();
    b.ajouter("n");
    b.enregistrer();
    m.livrer(0, 1, nom_liste);
    m.croiser(nom_jnl);
    m.livrer_copies(0, 1);
    m.livrer_copies(1, 0);
    EXPECT_TRUE(lire_octets(m.historique(0)) != lire_octets(m.historique(1)));

    const Reprise ra = a.regarder(true);
    const Reprise rb = b.regarder(true);
    EXPECT_FALSE(ra.reunion);
    EXPECT_FALSE(rb.reunion);
    EXPECT_EQ(memos(m.liste(0)), "m1|m3|m4|m5|n|");
    EXPECT_TRUE(lire_octets(m.liste(0)) == lire_octets(m.liste(1)));
    const std::string fin = lire_octets(m.historique(0));
    EXPECT_TRUE(fin == lire_octets(m.historique(1)));
    EXPECT_EQ(restes(m.dossier(0)), "");
    EXPECT_EQ(restes(m.dossier(1)), "");
    const LectureHistorique lu = historique_de(fin);
    EXPECT_EQ(lu.etat, EtatHistorique::intact);
    // Past the size cap, whole oldest generations went.
    std::set<std::uint64_t> generations;
    for (const auto& [nom, v] : lu.historique.versions()) generations.insert(v.generation);
    EXPECT_LT(generations.size(), generations_gardees);
    EXPECT_LE(fin.size(), taille_historique_min);
    EXPECT_EQ(lu.historique.trouver({1, 7}), nullptr);
    EXPECT_EQ(lu.historique.trouver({2, 14}), nullptr);
}

// A chain of `n` versions from the list "v0", each `par_version` memos
// more than its parent.
Historique chaine(int n, int par_version) {
    Historique h;
    VecteurTaches l{memo("v0")};
    Version v = nouvelle_version(h, l, {});
    for (int k = 1; k < n; ++k) {
        const VecteurTaches avant = l;
        for (int i = 0; i < par_version; ++i)
            l.push_back(memo("v" + std::to_string(k) + "." + std::to_string(i)));
        Version w = nouvelle_version(h, l, {changement_entre(v.nom, avant, l)});
        h.ajouter(std::move(v));
        v = std::move(w);
    }
    h.ajouter(std::move(v));
    return h;
}

// The newest version's child, one memo more.
Version enfant_du_dernier(const Historique& h, const std::string& texte) {
    const Version* dernier = nullptr;
    for (const auto& [nom, v] : h.versions())
        if (dernier == nullptr || v.generation > dernier->generation) dernier = &v;
    Changement c{dernier->nom, {}, {memo(texte)}};
    Version v;
    v.nom = {dernier->nom.haut ^ 1, dernier->nom.bas + 1};
    v.contenu = dernier->contenu;
    v.generation = dernier->generation + 1;
    v.changements.push_back(std::move(c));
    return v;
}

TEST(Journal, DuSommaireLesOctetsDuJournalEntier) {
    // A save that only adds its version copies the file's kept parts
    // rather than reading them: the file it writes must be the one the
    // whole history gives, in every case, the fallbacks included.
    struct Cas {
        const char* quoi;
        std::string jnl;  // empty: no file
        std::function<std::vector<Version>(const Historique&)> nouvelles;
        bool abimer = false;   // a kept part changed in place after the look
        bool sommaire = true;  // a summary stands for the file
    };
    const auto octets_de = [](const Historique& h) {
        const auto o = ecrire_historique(h);
        return std::string(o.begin(), o.end());
    };
    const Historique petit = chaine(30, 2);
    const Historique au_plafond = chaine(24, 600);  // past 1 MiB with one more
    // A version whose changes are not by their parents' names: its part
    // is not what the history writes.
    std::string desordre;
    {
        const Historique h = chaine(3, 1);
        Version v = enfant_du_dernier(h, "x");
        Changement autre = v.changements[0];
        autre.parent = {0, 1};
        v.changements.push_back(autre);
        if (v.changements[0].parent < v.changements[1].parent)
            std::swap(v.changements[0], v.changements[1]);
        const auto avant = ecrire_historique(h);
        EcritureHistorique e(
            [&](std::span<const std::uint8_t> b) { desordre.append(b.begin(), b.end()); });
        e.entete(h.taille() + 1);
        e.part(std::span(avant).subspan(32));
        e.version(v);
        e.finir();
    }
    const auto un_enfant = [](const Historique& h) {
        return std::vector<Version>{enfant_du_dernier(h, "nouveau")};
    };
    const Cas cas[] = {
        {"an addition", octets_de(petit), un_enfant},
        {"past the cap", octets_de(au_plafond), un_enfant},
        {"a version known already", octets_de(petit),
         [](const Historique& h) {
             // The newest again, with one more parent.
             Version v = *h.trouver(enfant_du_dernier(h, "").changements[0].parent);
             v.changements.push_back({h.versions().begin()->first, {}, {}});
             return std::vector<Version>{v};
         }},
        {"parts not as the history keeps them", desordre, un_enfant, false, false},
        {"a root beside", octets_de(petit),
         [&](const Historique& h) {
             std::vector<Version> v = un_enfant(h);
             Version racine;
             racine.nom = {42, 42};
             v.push_back(racine);
             return v;
         }},
        {"no file", "", [](const Historique&) { return std::vector<Version>{}; }},
        {"a part changed in place", octets_de(petit), un_enfant, true, true},
    };
    for (const Cas& c : cas) {
        Moteur m;
        std::string resultats[2];
        for (int i = 0; i < 2; ++i) {
            if (!c.jnl.empty()) ecrire_octets(m.historique(i), c.jnl);
            const plateforme::Dossier d(m.dossier(i));
            const plateforme::Verrou verrou = verrouiller(d, nom_liste, attente_verrou);
            Journal j = journal_a_lire();
            if (i == 0) {
                const NomVersion tous[] = {petit.versions().begin()->first};
                lire_sommaire(d, nom_liste, j, tous);
                EXPECT_EQ(j.tenue == Journal::Tenue::sommaire, c.sommaire) << c.quoi;
            }
            if (c.abimer) {
                std::string o = lire_octets(m.historique(i));
                o[o.size() - 20] ^= 1;
                std::fstream f(m.historique(i), std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(static_cast<std::streamoff>(o.size() - 20));
                f.put(o[o.size() - 20]);
                f.close();
                // As if the change had kept the file's signature (times
                // kept to 2 s on FAT): only the copy's own check tells.
                if (i == 0) j.signature = d.examiner(nom_jnl);
            }
            if (i == 1) j = lire_journal(d, nom_liste);
            const LectureHistorique lu = historique_de(c.jnl);
            const std::vector<Version> nouvelles = c.nouvelles(lu.historique);
            EXPECT_TRUE(ecrire_journal(d, verrou, nom_liste, j, nouvelles)) << c.quoi;
            resultats[i] = lire_octets(m.historique(i));
        }
        EXPECT_TRUE(resultats[0] == resultats[1]) << c.quoi;
        EXPECT_EQ(historique_de(resultats[0]).etat, EtatHistorique::intact) << c.quoi;
    }
}

// Sets the times of every file in the folders; `recul` moves each call's
// times further back.
struct Horloge {
    Moteur& m;
    std::optional<std::chrono::sys_days> jour;
    bool recul = false;
    int appels = 0;
    void operator()() {
        using namespace std::chrono;
        sys_days quand = jour.value_or(sys_days{year{2027} / 1 / 3});
        if (recul) quand -= days{30 * ++appels};
        for (int i = 0; i < 2; ++i) {
            for (const auto& f : fs::directory_iterator(m.dossier(i))) {
                fs::last_write_time(f.path(), file_clock::from_sys(sys_seconds{quand}));
            }
        }
    }
};

TEST(Synchronisation, LHeureNeChangeRien) {
    // The history orders versions by generation, never by a clock: file
    // times in 2001 or far ahead, times going back between the steps and
    // conflict copies dated 2001 or 9990 leave the same bytes as a run
    // left alone. (The process clock itself: the ctest runs of this suite
    // under libfaketime.)
    using namespace std::chrono;
    struct Cas {
        const char* nom;
        const char* jour;  // of conflict copies' names
        std::optional<sys_days> fichiers;
        bool recul;
    };
    Moteur temoin;
    const Fin attendu = supprimer_contre_ajouter(
        temoin, Arrivee::historique_d_abord, [] {}, "temoin");
    for (const Cas& c : {
             Cas{"2001", "20010101", sys_days{year{2001} / 1 / 1}, false},
             Cas{"loin devant", "99901231", sys_days{year{2400} / 12 / 31}, false},
             Cas{"a reculons", "20270103", std::nullopt, true},
         }) {
        for (const Arrivee arrivee : {Arrivee::historique_d_abord, Arrivee::liste_d_abord}) {
            Moteur m;
            m.jour = c.jour;
            const Fin f =
                supprimer_contre_ajouter(m, arrivee, Horloge{m, c.fichiers, c.recul}, c.nom);
            EXPECT_EQ(memos_de(f.liste_a), memos_de(attendu.liste_a)) << c.nom;
            EXPECT_TRUE(f.liste_a == attendu.liste_a) << c.nom;
            EXPECT_TRUE(f.jnl_a == attendu.jnl_a) << c.nom;
            EXPECT_TRUE(f.jnl_b == attendu.jnl_b) << c.nom;
        }
    }
}

// Puts `octets` in the list's place as a user restoring a backup does: a
// copy beside it, renamed over.
void remettre(const fs::path& liste, const std::string& octets) {
    const fs::path copie = liste.parent_path() / "sauvegarde.tmp";
    ecrire_octets(copie, octets);
    fs::rename(copie, liste);
}

TEST(Synchronisation, UneRestaurationGagneSaufSiLaListeEstPerimee) {
    // A saved m1..m5, then deleted m2, then deleted m3 and added p; the
    // first list is then put back. With one newest version, that is a
    // restore: it wins, with what the user has not saved yet. With two
    // (B added q meanwhile and its history came), it is a stale list: a
    // merge, and what was deleted stays deleted.
    struct Cas {
        const char* nom;
        bool deux_tetes;
        bool non_enregistre;  // A adds u before the list is put back, and saves after
        const char* attendu;
        std::optional<Restauration> dite;  // what that save says came back and went
    };
    for (const Cas& c : {
             Cas{"une tete", false, false, "m1|m2|m3|m4|m5|", std::nullopt},
             Cas{"une tete, changement non enregistre", false, true, "m1|m2|m3|m4|m5|u|",
                 Restauration{2, 1}},
             Cas{"deux tetes", true, false, "m1|m4|m5|p|", std::nullopt},
             Cas{"deux tetes, changement non enregistre", true, true, "m1|m4|m5|p|u|",
                 std::nullopt},
         }) {
        Moteur m;
        Programme a{m.liste(0)};
        Programme b{m.liste(1)};
        depart(m, a, b, cinq);
        const std::string sauvegarde = lire_octets(m.liste(0));
        a.supprimer("m2");
        a.enregistrer();
        m.livrer_tout(0, 1);
        b.regarder();
        a.supprimer("m3");
        a.ajouter("p");
        a.enregistrer();
        if (c.deux_tetes) {
            b.ajouter("q");
            b.enregistrer();
            m.croiser(nom_jnl);
            a.regarder(true);
        }
        if (c.non_enregistre) a.ajouter("u");
        remettre(m.liste(0), sauvegarde);
        if (c.non_enregistre) {
            EXPECT_EQ(a.enregistrer().restauration, c.dite) << c.nom;
            // Said once.
            a.ajouter("w");
            EXPECT_EQ(a.enregistrer().restauration, std::nullopt) << c.nom;
            a.supprimer("w");
            a.enregistrer();
        } else {
            a.regarder(true);
        }
        EXPECT_EQ(memos(a.table.taches()), c.attendu) << c.nom;
        EXPECT_EQ(memos(m.liste(0)), c.attendu) << c.nom;
        // A start afterwards holds the same.
        Programme apres{m.liste(0)};
        apres.demarrer(true);
        EXPECT_EQ(memos(apres.table.taches()), c.attendu) << c.nom;
    }
}

}  // namespace
}  // namespace qv
