// Copies of the program, a sync engine and a save killed midway, run one
// system call at a time in orders drawn from seeds (see ordonnanceur.h).
// After each order: nothing that a save said it kept is lost, nothing is
// there twice, the list is a whole number of records, and once the conflict
// copies are merged a fresh load sees every memo saved. QV_ENTRELACEMENTS
// scales the number of orders (2: twice as many); QV_GRAINE runs that seed
// alone, its trace printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fichiers.h"
#include "fichiers_test.h"
#include "liste_fichier.h"
#include "ordonnanceur.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Deroulement;
using test::Ordonnanceur;
using test::ReglagesOrdonnanceur;

constexpr std::chrono::milliseconds attente_reprise{5000};
// Two distinct names, because a copy placed beforehand and one made by the engine can lie in the
// folder together, and a rename onto the same name would replace the first.
const char* const copie_autre = "liste.sync-conflict-20240102-153045-AUTRE01.dat";
const char* const copie_moteur = "liste.sync-conflict-20240102-153046-MOTEUR1.dat";

double echelle() {
    const char* v = std::getenv("QV_ENTRELACEMENTS");
    const double e = v ? std::atof(v) : 1.0;
    // Text that is not a number reads as 0, and zero or negative values fall back to 1, so the
    // variable can change the number of orders but not cancel it.
    return e > 0 ? e : 1.0;
}

std::optional<std::uint64_t> graine_seule() {
    const char* v = std::getenv("QV_GRAINE");
    // An empty variable counts as unset. Text that is not a number reads as seed 0, which is then
    // run as the only seed.
    if (!v || !*v) return std::nullopt;
    return std::strtoull(v, nullptr, 10);
}

// The other fields are fixed, so two memos made here differ by their label alone. Each scenario
// must give its memos different labels, or the byte comparisons below would count them as the same
// one.
TTache memo(std::string_view libelle) { return test::tache(libelle, 46000, 1); }

const std::vector<TTache>& liste_initiale() {
    static const std::vector<TTache> d = {memo("appeler le garage"), memo("acheter du pain"),
                                          memo("rendre les livres")};
    return d;
}

std::string octets_de(std::span<const TTache> t) {
    return {reinterpret_cast<const char*>(t.data()), t.size_bytes()};
}

std::vector<TTache> taches_de(const std::string& octets) {
    // The division drops a last partial record, so a torn list would look whole here. That is why
    // verifier_fichier looks at the remainder before calling this. The copy is skipped when there
    // is no record, since data() may then be null.
    std::vector<TTache> t(octets.size() / sizeof(TTache));
    if (!t.empty()) std::memcpy(t.data(), octets.data(), t.size() * sizeof(TTache));
    return t;
}

// The whole record is compared, not just the label, so a memo whose other fields were altered
// counts as unknown and not as found.
bool meme(const TTache& a, const TTache& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int compte(std::span<const TTache> l, const TTache& t) {
    return static_cast<int>(
        std::count_if(l.begin(), l.end(), [&](const TTache& x) { return meme(x, t); }));
}

// The program's messages are in Windows-1252: bytes past ASCII are shown as codes.
std::string lisible(std::string_view s) {
    std::string r;
    for (const char c : s) {
        // Without the cast, a byte past ASCII is negative where char is signed, passes the test
        // and goes out raw. With it, byte 0xE9 becomes the four characters \xE9.
        if (static_cast<unsigned char>(c) < 0x80) {
            r += c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
            r += code;
        }
    }
    return r;
}

std::string nom(const TTache& t) { return "\"" + std::string(t.texte()) + "\""; }

// Where a memo must be once the order has run.
enum class Place {
    liste,           // its save said it was kept: in the list
    liste_ou_copie,  // the other computer's: in the list or a conflict copy
    au_plus,         // its save failed or was killed: at most once
};
struct Attendu {
    TTache t;
    Place place;
};

std::vector<Attendu> avec_initiale(std::vector<Attendu> autres) {
    std::vector<Attendu> v;
    // The initial memos come first and the caller's follow in the order given, so a caller can
    // reach the last memo it passed with back(), as enregistrement_interrompu does.
    for (const TTache& t : liste_initiale()) v.push_back({t, Place::liste});
    v.insert(v.end(), autres.begin(), autres.end());
    return v;
}

// A list read back: only known memos, none twice, those saved there.
std::string verifier_taches(std::span<const TTache> l, const std::vector<Attendu>& memos,
                            const std::vector<std::vector<TTache>>& copies) {
    // Records are looked up by all their bytes, so one pieced together from two writes is caught
    // here, even when the file's size is a whole number of records.
    for (const TTache& t : l) {
        const bool connu =
            std::any_of(memos.begin(), memos.end(), [&](const Attendu& a) { return meme(a.t, t); });
        if (!connu) return "un enregistrement inconnu " + nom(t);
    }
    for (const Attendu& a : memos) {
        const int n = compte(l, a.t);
        if (n > 1) return nom(a.t) + " " + std::to_string(n) + " fois";
        // Past this line the memo is absent from the list and its place demands it somewhere.
        if (n == 1 || a.place == Place::au_plus) continue;
        // A conflict copy excuses only a memo marked liste_ou_copie. One marked liste that is
        // found in a copy alone still counts as lost, since its save reported success on the list
        // itself.
        const bool en_copie = a.place == Place::liste_ou_copie &&
                              std::any_of(copies.begin(), copies.end(),
                                          [&](const auto& c) { return compte(c, a.t); });
        if (!en_copie) return nom(a.t) + " perdu";
    }
    return {};
}

std::vector<std::vector<TTache>> copies_dans(const fs::path& dossier) {
    std::vector<std::vector<TTache>> copies;
    for (const fs::path& c : copies_de_conflit(dossier / "liste.dat")) {
        copies.push_back(taches_de(test::lire_octets(c)));
    }
    return copies;
}

std::string verifier_fichier(const fs::path& dossier, const std::vector<Attendu>& memos) {
    const fs::path liste = dossier / "liste.dat";
    // With the error code, a missing file gives false and a readable message instead of an
    // exception.
    std::error_code ec;
    if (!fs::is_regular_file(liste, ec)) return "liste.dat n'est plus la";
    const std::string octets = test::lire_octets(liste);
    if (octets.size() % sizeof(TTache) != 0) {
        return "liste.dat de " + std::to_string(octets.size()) + " octets";
    }
    const std::string f = verifier_taches(taches_de(octets), memos, copies_dans(dossier));
    return f.empty() ? f : "dans liste.dat : " + f;
}

// Conflict copies merged, then loaded afresh: every memo kept is there once.
std::string verifier_reprise(const fs::path& dossier, std::vector<Attendu> memos) {
    const fs::path liste = dossier / "liste.dat";
    try {
        // The load comes before the merge, as when the program starts. The table t then plays no
        // part in the checks: what counts is relue, read from the file after the merge.
        TableTaches t;
        charger_liste(liste, t);
        reprendre_copies(liste, attente_reprise);
        if (!copies_de_conflit(liste).empty()) return "apres reprise : une copie de conflit reste";
        TableTaches relue;
        if (!charger_liste(liste, relue)) return "apres reprise : liste.dat ne s'ouvre pas";
        // No conflict copy is left at this point, so a memo that could be in either place must now
        // be in the list. The vector was taken by value, which leaves the caller's places as they
        // were for later checks.
        for (Attendu& a : memos) {
            if (a.place == Place::liste_ou_copie) a.place = Place::liste;
        }
        const std::string f = verifier_taches(relue.taches(), memos, {});
        return f.empty() ? f : "apres reprise : " + f;
    } catch (const std::exception& x) {
        return std::string("apres reprise : ") + x.what();
    }
}

// Outcome of one action run inside an actor. A std::exception is kept as text for the scenario to
// judge, not let out of the actor. Since reussie is set after the action returns, a save stopped
// midway leaves it false, possibly with erreur empty.
struct Sauvegarde {
    bool reussie = false;
    std::string erreur;
    void faire(const std::function<void()>& f) {
        try {
            f();
            reussie = true;
        } catch (const std::exception& x) {
            erreur = x.what();
        }
    }
};

TableTaches chargee(const fs::path& liste) {
    TableTaches t;
    // Inside a scenario the exception ends the order, and explorer turns it into that order's
    // fault.
    if (!charger_liste(liste, t)) throw std::runtime_error("liste.dat ne s'ouvre pas");
    return t;
}

// A new memo in the table; the record as the table made it.
TTache ajouter(TableTaches& t, std::string_view libelle) {
    t.ajouter(libelle, 46100, false, 45500);
    // This relies on the table putting a new memo last. The record is returned by value, so the
    // checks can still look for it after a save has changed the table.
    return t[t.nb_taches() - 1];
}

// A sync engine bringing the other computer's version of the list: what it
// read plus a memo of its own, written beside it, then put in place by a
// rename only while the list still holds what it read, as a conflict copy
// otherwise. The look and the rename are one step: nothing runs between.
// Whether it replaced the list.
bool livrer(const fs::path& dossier, const TTache& sien) {
    const fs::path liste = dossier / "liste.dat";
    const fs::path temp = dossier / ".syncthing.liste.dat.tmp";
    Ordonnanceur::point("moteur: lit liste.dat");
    const std::string lu = test::lire_octets(liste);
    // Another actor can run at each point, so the list may change between the engine's read and
    // its comparison. The write goes to the temporary name, which leaves the list alone until the
    // rename.
    Ordonnanceur::point("moteur: ecrit .syncthing.liste.dat.tmp");
    test::ecrire_octets(temp, lu + test::octets_de(sien));
    Ordonnanceur::point("moteur: compare et renomme");
    const bool inchangee = test::lire_octets(liste) == lu;
    // If copy A saved after the engine's read, the second read differs and the engine's version
    // goes beside the list, which keeps A's memo. If nothing changed, the rename replaces the
    // list, and the engine's version already holds everything that was there.
    fs::rename(temp, inchangee ? liste : dossier / copie_moteur);
    return inchangee;
}

// A conflict copy that the sync engine brings in by a rename.
void deposer_copie(const fs::path& dossier, const std::string& octets) {
    // The bytes are all written under the temporary name first. The conflict name appears only
    // with the rename, so whoever looks for copies finds either nothing or a whole one.
    const fs::path temp = dossier / (std::string(".syncthing.") + copie_autre + ".tmp");
    Ordonnanceur::point("moteur: ecrit la copie de conflit");
    test::ecrire_octets(temp, octets);
    Ordonnanceur::point("moteur: renomme la copie de conflit");
    fs::rename(temp, dossier / copie_autre);
}

// One order of one scenario.
struct Essai {
    fs::path dossier;
    ReglagesOrdonnanceur reglages;
    // Computed from the seed alone, so a replay draws the same values.
    std::uint64_t hasard = 0;        // the scenario's own draws
    // Indexed by the number that acteur() returns. It is empty in the first order, and that
    // emptiness is what sets calibrage.
    std::vector<int> pas_calibrage;  // each actor's steps in the first order
    bool calibrage = false;          // the first order: nothing killed
    // Counts of outcomes worth printing that are not faults. It belongs to the caller and must be
    // set before the scenario runs, because scenarios dereference it without a test.
    std::map<std::string, int>* constats = nullptr;
    Deroulement deroulement;
};
using Scenario = std::function<std::string(Essai&)>;  // what went wrong, or ""

std::string deroule(Essai& e, Ordonnanceur& o) {
    // Stored in the trial before any check, so explorer still has the trace and the step counts
    // when the scenario returns early with a fault.
    e.deroulement = o.executer();
    if (e.deroulement.bloque) return "ordre bloque : chaque acteur attend";
    // The names and the escaped errors are parallel, one entry per actor. The first actor with an
    // error gives the message.
    for (std::size_t i = 0; i < e.deroulement.echappees.size(); ++i) {
        if (!e.deroulement.echappees[i].empty()) {
            return e.deroulement.noms[i] + " : " + e.deroulement.echappees[i];
        }
    }
    return {};
}

std::string deux_copies(Essai& e) {
    const fs::path liste = e.dossier / "liste.dat";
    test::ecrire_octets(liste, octets_de(liste_initiale()));
    // Both tables are loaded before either save, so whichever copy saves second finds a list that
    // has changed since its load and has to merge. Loading inside the actors would let some orders
    // avoid that case.
    TableTaches a = chargee(liste);
    TableTaches b = chargee(liste);
    const TTache ma = ajouter(a, "memo de la copie A");
    const TTache mb = ajouter(b, "memo de la copie B");
    Sauvegarde sa, sb;
    Ordonnanceur o(e.reglages);
    o.acteur("copie A", [&] { sa.faire([&] { enregistrer_liste(liste, a); }); });
    o.acteur("copie B", [&] { sb.faire([&] { enregistrer_liste(liste, b); }); });
    if (std::string f = deroule(e, o); !f.empty()) return f;
    // Nothing failed on the medium: a save has no reason to.
    if (!sa.reussie) return "copie A n'a pas enregistre : " + sa.erreur;
    if (!sb.reussie) return "copie B n'a pas enregistre : " + sb.erreur;
    const auto memos = avec_initiale({{ma, Place::liste}, {mb, Place::liste}});
    if (std::string f = verifier_fichier(e.dossier, memos); !f.empty()) return f;
    // The copy that saved last holds what it wrote.
    const std::string fin = test::lire_octets(liste);
    // The file is known by now to hold five records, the three initial ones and one from each
    // copy. Matching a table byte for byte therefore means that the last copy to save also took
    // the other's memo into its own table, not only into the file.
    if (fin != octets_de(a.taches()) && fin != octets_de(b.taches())) {
        return "liste.dat n'est la table d'aucune des copies";
    }
    return verifier_reprise(e.dossier, memos);
}

std::string reprise_pendant_livraison(Essai& e) {
    const fs::path liste = e.dossier / "liste.dat";
    const TTache autre = memo("memo de l'autre ordinateur");
    const TTache du_moteur = memo("memo livre par le moteur");
    std::vector<TTache> copie = liste_initiale();
    copie.push_back(autre);
    test::ecrire_octets(liste, octets_de(liste_initiale()));
    test::ecrire_octets(e.dossier / copie_autre, octets_de(copie));
    Sauvegarde reprise;
    bool remplace = false;
    Ordonnanceur o(e.reglages);
    o.acteur("reprise", [&] { reprise.faire([&] { reprendre_copies(liste, attente_reprise); }); });
    o.acteur("moteur", [&] { remplace = livrer(e.dossier, du_moteur); });
    if (std::string f = deroule(e, o); !f.empty()) return f;
    ++(*e.constats)[remplace ? "livre par renommage" : "livre en copie de conflit"];
    // A failed merge is counted, not reported as a fault: the memo may stay in its conflict copy
    // for now. The merge in verifier_reprise, run with no other actor, must then succeed.
    if (!reprise.reussie) ++(*e.constats)["reprise en echec (" + lisible(reprise.erreur) + ")"];
    // Example: the engine reads three records, the merge adds the other computer's memo, and the
    // comparison then fails. The list holds four records and the engine's memo is in a copy of its
    // own. Both memos may therefore be in either place until the copies are merged.
    const auto memos =
        avec_initiale({{autre, Place::liste_ou_copie}, {du_moteur, Place::liste_ou_copie}});
    if (std::string f = verifier_fichier(e.dossier, memos); !f.empty()) return f;
    return verifier_reprise(e.dossier, memos);
}

std::string suivi_pendant_enregistrement(Essai& e) {
    const fs::path liste = e.dossier / "liste.dat";
    const TTache conflit = memo("memo d'une copie de conflit");
    std::vector<TTache> copie = liste_initiale();
    copie.push_back(conflit);
    test::ecrire_octets(liste, octets_de(liste_initiale()));
    TableTaches a = chargee(liste);
    TableTaches fenetre = chargee(liste);
    const TTache ma = ajouter(a, "memo de la copie A");
    Sauvegarde sa, reprise;
    Ordonnanceur o(e.reglages);
    o.acteur("copie A", [&] { sa.faire([&] { enregistrer_liste(liste, a); }); });
    o.acteur("fenetre", [&] {
        // The window follows the file before and after its own merge, so the other copy's save and
        // the arriving conflict copy can fall before, between or after these steps. The results
        // are not looked at here, because the file may change again; the check comes once the
        // actors have ended.
        suivre_liste(liste, fenetre);
        reprise.faire([&] { reprendre_copies(liste, attente_reprise); });
        suivre_liste(liste, fenetre);
    });
    o.acteur("moteur", [&] { deposer_copie(e.dossier, octets_de(copie)); });
    if (std::string f = deroule(e, o); !f.empty()) return f;
    if (!sa.reussie) return "copie A n'a pas enregistre : " + sa.erreur;
    if (!reprise.reussie) ++(*e.constats)["reprise en echec (" + lisible(reprise.erreur) + ")"];
    auto memos = avec_initiale({{ma, Place::liste}, {conflit, Place::liste_ou_copie}});
    if (std::string f = verifier_fichier(e.dossier, memos); !f.empty()) return f;
    // Once nobody saves, the window shows what the file holds.
    if (suivre_liste(liste, fenetre) == Suivi::a_revoir)
        return "la fenetre ne suit plus le fichier";
    // Equal bytes also mean the same order of records, not just the same memos.
    if (octets_de(fenetre.taches()) != test::lire_octets(liste)) {
        return "la fenetre ne montre pas ce que tient liste.dat";
    }
    // And what it saves next keeps everything.
    const TTache mf = ajouter(fenetre, "memo de la fenetre");
    Sauvegarde sf;
    sf.faire([&] { enregistrer_liste(liste, fenetre); });
    if (!sf.reussie) return "la fenetre n'enregistre pas ensuite : " + sf.erreur;
    memos.push_back({mf, Place::liste});
    return verifier_reprise(e.dossier, memos);
}

std::string enregistrement_interrompu(Essai& e) {
    const fs::path liste = e.dossier / "liste.dat";
    test::ecrire_octets(liste, octets_de(liste_initiale()));
    TableTaches k = chargee(liste);
    TableTaches b = chargee(liste);
    const TTache mk = ajouter(k, "memo de la copie tuee");
    const TTache mb = ajouter(b, "memo de la copie B");
    Sauvegarde sk, sb;
    TableTaches relue;
    bool ouverte = false;
    Ordonnanceur o(e.reglages);
    const int tuee =
        o.acteur("copie tuee", [&] { sk.faire([&] { enregistrer_liste(liste, k); }); });
    o.acteur("copie B", [&] {
        sb.faire([&] { enregistrer_liste(liste, b); });
        ouverte = static_cast<bool>(charger_liste(liste, relue));
    });
    if (!e.calibrage) {
        // The first order has no step counts yet, so nothing is killed in it. Afterwards the step
        // is drawn from 1 to the count measured then: with 12 steps and a draw of 30, 30 % 12 is 6
        // and the kill comes at step 7. The max keeps the divisor above zero.
        const int pas = std::max(1, e.pas_calibrage[static_cast<std::size_t>(tuee)]);
        o.tuer_au_pas(tuee, 1 + static_cast<int>(e.hasard % static_cast<std::uint64_t>(pas)));
    }
    if (std::string f = deroule(e, o); !f.empty()) return f;
    if (!sb.reussie) return "copie B n'a pas enregistre : " + sb.erreur;
    // This counts the orders where the save had returned before any kill took effect, the first
    // order included, since nothing is killed there.
    if (sk.reussie) ++(*e.constats)["copie tuee apres son enregistrement"];
    // A save that was stopped may or may not have reached the list, so its memo is allowed once or
    // not at all. One that returned must be found. The memo is passed last because lus.back()
    // below has to designate it.
    auto memos =
        avec_initiale({{mb, Place::liste}, {mk, sk.reussie ? Place::liste : Place::au_plus}});
    if (!ouverte) return "copie B ne relit pas liste.dat";
    // Its load may come before the killed copy's save ends.
    auto lus = memos;
    lus.back().place = Place::au_plus;
    if (std::string f = verifier_taches(relue.taches(), lus, {}); !f.empty()) {
        return "relu par la copie B : " + f;
    }
    if (std::string f = verifier_fichier(e.dossier, memos); !f.empty()) return f;
    if (std::string f = verifier_reprise(e.dossier, memos); !f.empty()) return f;
    // Another copy started afterwards saves over whatever was left.
    try {
        // Copy C loads and saves in the folder as the killed copy left it. Its memo joins the
        // expected ones before the save, and an exception from either call is reported as a fault.
        TableTaches c = chargee(liste);
        memos.push_back({ajouter(c, "memo de la copie C"), Place::liste});
        enregistrer_liste(liste, c);
    } catch (const std::exception& x) {
        return std::string("copie C : ") + x.what();
    }
    return verifier_reprise(e.dossier, memos);
}

struct Bilan {
    long deroulements = 0;
    double secondes = 0;
};
// The static is built on first use, so the totals do not depend on the order in which globals are
// initialised.
Bilan& bilan() {
    static Bilan b;
    return b;
}

class BilanEntrelacements : public ::testing::Environment {
  public:
    void TearDown() override {
        const Bilan& b = bilan();
        // Nothing is printed when no scenario ran, for instance when a filter chose only the
        // scheduler's tests.
        if (b.deroulements == 0) return;
        std::printf("[entrelacements] %ld ordres en tout, %.0f par seconde\n", b.deroulements,
                    static_cast<double>(b.deroulements) / std::max(b.secondes, 1e-9));
    }
};
// A global's initialiser registers the environment before the tests start. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const bilan_inscrit =
    ::testing::AddGlobalTestEnvironment(new BilanEntrelacements);

// Spreads consecutive seeds over the 64 bits, so that the steps drawn from them by a remainder do
// not simply follow the seeds' order. The arithmetic wraps, and distinct seeds keep distinct
// results; 0 stays 0.
std::uint64_t melange(std::uint64_t x) {
    x = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCDull;
    x = (x ^ (x >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}

// The scenario under `fois` orders (scaled), the first measuring how many
// steps one takes; the first order that fails is run again with each
// call's file in its trace.
void explorer(const char* titre, int fois, const Scenario& scenario) {
    const test::RepertoireTemp rep;
    std::map<std::string, int> constats;
    int numero = 0;
    // Plays one order in a new folder and returns its fault with its trace. The map is a parameter
    // so that a replay can count elsewhere.
    const auto jouer = [&](std::uint64_t graine, int k, const std::vector<int>& calibre,
                           bool detail, std::map<std::string, int>& vus) {
        Essai e;
        // The number goes up at each call, replays included, so no order sees files left by
        // another, even if removing a folder failed.
        e.dossier = rep / ("ordre-" + std::to_string(numero++));
        fs::create_directory(e.dossier);
        e.reglages.graine = graine;
        // Even seeds get 2 and odd seeds 3, so a run over consecutive seeds covers both depths
        // equally.
        e.reglages.profondeur = 2 + static_cast<int>(graine % 2);
        e.reglages.pas_estimes = k;
        e.reglages.detail = detail;
        e.hasard = melange(graine);
        e.pas_calibrage = calibre;
        e.calibrage = calibre.empty();
        e.constats = &vus;
        std::string faute;
        try {
            faute = scenario(e);
        } catch (const std::exception& x) {
            faute = x.what();
        }
        std::error_code ec;
        fs::remove_all(e.dossier, ec);
        return std::make_pair(lisible(faute), std::move(e.deroulement));
    };

    const auto debut = std::chrono::steady_clock::now();
    // Seed 0 runs first with a guess of 50 steps, and its real count then serves all the others.
    // It also runs when QV_GRAINE is set: a seed gives the same order only with the same k and the
    // same steps per actor.
    const auto [faute0, calibre] = jouer(0, 50, {}, false, constats);
    EXPECT_EQ(faute0, "") << titre << ", graine 0\n" << calibre.resume();
    const int k = std::max(1, calibre.pas());
    const std::vector<int>& pas_acteurs = calibre.pas_par_acteur;

    const std::optional<std::uint64_t> seule = graine_seule();
    std::vector<std::uint64_t> graines;
    if (seule) {
        graines.push_back(*seule);
    } else {
        // The seeds are 1 to n, the same at each run, and a larger scale only adds to them. A base
        // of 1000 scaled by 0.5 gives 500 orders, and a scale that would give none still gives
        // one.
        const int n = std::max(1, static_cast<int>(fois * echelle()));
        for (int g = 1; g <= n; ++g) graines.push_back(static_cast<std::uint64_t>(g));
    }
    std::vector<std::uint64_t> en_echec;
    std::string premier;
    for (const std::uint64_t g : graines) {
        auto [faute, d] = jouer(g, k, pas_acteurs, seule.has_value(), constats);
        if (seule) {
            std::printf("%s, graine %llu :\n%s", titre, static_cast<unsigned long long>(g),
                        d.resume().c_str());
        }
        if (faute.empty()) continue;
        en_echec.push_back(g);
        // Only the first failing seed is replayed and described; the later ones are just listed by
        // number.
        if (!premier.empty()) continue;
        premier = "graine " + std::to_string(g) + " (QV_GRAINE=" + std::to_string(g) +
                  " la rejoue) : " + faute + "\n";
        if (seule) continue;
        // The replay counts into a map of its own, so the printed outcomes include each order
        // once.
        std::map<std::string, int> ignores;
        const auto [encore, detail] = jouer(g, k, pas_acteurs, true, ignores);
        // A different result on replay is written in the message, because it means that something
        // besides the seed decided the outcome.
        if (encore != faute) premier += "rejouee : " + (encore.empty() ? "passe" : encore) + "\n";
        premier += detail.resume();
    }
    const double secondes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    // One more than the seeds, for the calibration order. A replay is not counted, though its time
    // is part of the rate.
    const long joues = static_cast<long>(graines.size()) + 1;
    bilan().deroulements += joues;
    bilan().secondes += secondes;
    std::string vus;
    for (const auto& [quoi, n] : constats) vus += ", " + quoi + " " + std::to_string(n);
    std::printf("[entrelacements] %s : %ld ordres de ~%d pas, %.0f par seconde%s\n", titre, joues,
                k, static_cast<double>(joues) / std::max(secondes, 1e-9), vus.c_str());
    if (!en_echec.empty()) {
        std::string liste;
        for (std::size_t i = 0; i < en_echec.size() && i < 10; ++i) {
            liste += " " + std::to_string(en_echec[i]);
        }
        ADD_FAILURE() << titre << " : " << en_echec.size() << " ordres sur " << graines.size()
                      << " en echec (graines" << liste << (en_echec.size() > 10 ? " ..." : "")
                      << ")\n"
                      << premier;
    }
}

TEST(Entrelacements, DeuxCopiesEnregistrentChacuneUnMemo) {
    explorer("deux copies", 1000, deux_copies);
}

TEST(Entrelacements, RepriseDesCopiesPendantUneLivraison) {
    explorer("reprise pendant une livraison", 2000, reprise_pendant_livraison);
}

TEST(Entrelacements, FenetreQuiSuitPendantUnEnregistrement) {
    explorer("fenetre qui suit", 800, suivi_pendant_enregistrement);
}

TEST(Entrelacements, EnregistrementTueEnCours) {
    explorer("enregistrement tue", 1200, enregistrement_interrompu);
}

// The scheduler itself.

struct Pistes {
    std::vector<int> ordre;  // who made each step, as the actors saw it
    // Counts the actors between two points, and is atomic because it has to detect an overlap. The
    // vector and the maximum are plain: they rely on the very rule under test, that one actor runs
    // at a time.
    std::atomic<int> dedans{0};
    int dedans_max = 0;
};

// n actors of `etapes` points each, noting who goes.
Deroulement compter(std::uint64_t graine, int n, int etapes, Pistes& p) {
    ReglagesOrdonnanceur r;
    r.graine = graine;
    r.profondeur = 2 + static_cast<int>(graine % 2);
    // Each actor takes a step to start and one per point: 3 actors with 4 points make 15.
    r.pas_estimes = n * (etapes + 1);
    Ordonnanceur o(r);
    for (int a = 0; a < n; ++a) {
        o.acteur("acteur " + std::to_string(a), [&p, a, etapes] {
            for (int i = 0; i < etapes; ++i) {
                Ordonnanceur::point("pas");
                p.dedans_max = std::max(p.dedans_max, ++p.dedans);
                p.ordre.push_back(a);
                --p.dedans;
            }
        });
    }
    return o.executer();
}

TEST(Ordonnanceur, UnActeurALaFoisDansLOrdreDeLaTrace) {
    for (std::uint64_t g = 1; g <= 40; ++g) {
        Pistes p;
        const Deroulement d = compter(g, 3, 4, p);
        std::vector<int> trace;
        for (const auto& s : d.trace) {
            // The trace also has steps that are not these points, such as each actor's start, and
            // the actors do not record those.
            if (s.quoi == "pas") trace.push_back(s.acteur);
        }
        EXPECT_EQ(p.dedans_max, 1) << "graine " << g;
        EXPECT_EQ(p.ordre, trace) << "graine " << g;
        EXPECT_FALSE(d.bloque);
        // The same seed, the same order.
        Pistes encore;
        EXPECT_EQ(compter(g, 3, 4, encore).resume(), d.resume()) << "graine " << g;
    }
}

TEST(Ordonnanceur, LesGrainesDonnentDesOrdresVaries) {
    std::set<std::vector<int>> ordres;
    for (std::uint64_t g = 1; g <= 200; ++g) {
        Pistes p;
        compter(g, 2, 3, p);
        ordres.insert(p.ordre);
    }
    // Two actors with three points each can interleave in 20 ways. Both unbroken runs must appear,
    // and at least six orders in all, so at least four of them are mixed.
    EXPECT_TRUE(ordres.count({0, 0, 0, 1, 1, 1}));
    EXPECT_TRUE(ordres.count({1, 1, 1, 0, 0, 0}));
    // Some with the other actor coming in between.
    EXPECT_GE(ordres.size(), 6u);
}

TEST(Ordonnanceur, AttenteSansFinSignalee) {
    struct Cas {
        const char* nom;
        bool l_autre_libere;  // the second actor lets the first go after a few steps
        bool bloque;
    };
    const Cas cas[] = {{"chacun attend l'autre", false, true},
                       {"l'un attend l'autre", true, false}};
    for (const Cas& c : cas) {
        for (std::uint64_t g = 1; g <= 20; ++g) {
            ReglagesOrdonnanceur r;
            r.graine = g;
            // A low limit on waiting, so that an order where nobody can advance ends quickly.
            r.attente_max = 50;
            Ordonnanceur o(r);
            bool libre = false;
            o.acteur("premier", [&] {
                // In the case where each waits for the other, libre is never set, so the loops end
                // only when point_d_attente returns false. A plain bool is enough, since the
                // actors do not run at the same time.
                while (!libre && Ordonnanceur::point_d_attente()) {
                }
            });
            o.acteur("second", [&] {
                if (!c.l_autre_libere) {
                    while (Ordonnanceur::point_d_attente()) {
                    }
                    return;
                }
                for (int i = 0; i < 3; ++i) Ordonnanceur::point("pas");
                libre = true;
            });
            const Deroulement d = o.executer();
            EXPECT_EQ(d.bloque, c.bloque) << c.nom << ", graine " << g;
            // Bounds the whole order, so a wait that is reported only after a long spin fails too.
            EXPECT_LT(d.pas(), 200) << c.nom << ", graine " << g;
        }
    }
}

TEST(Ordonnanceur, UnActeurTueNeFaitPlusRien) {
    const test::RepertoireTemp rep;
    test::ecrire_octets(rep / "f", "x");
    // Step 1 is the start, then one per point, then the open; 0 kills nothing.
    for (int tue_au = 0; tue_au <= 5; ++tue_au) {
        ReglagesOrdonnanceur r;
        r.graine = static_cast<std::uint64_t>(tue_au);
        Ordonnanceur o(r);
        int faits = 0;
        bool ouvert = false;
        const int a = o.acteur("tue", [&] {
            // Adds what each point returns, so faits is the number of points the actor really got
            // past.
            for (int i = 0; i < 3; ++i) faits += Ordonnanceur::point("pas");
            ouvert = plateforme::Fichier::ouvrir_existant(rep / "f").ouvert();
        });
        o.acteur("temoin", [] { Ordonnanceur::point("pas"); });
        o.tuer_au_pas(a, tue_au);
        o.executer();
        // Killed at step 1 or 2, the actor passes no point: the start or the first point is where
        // it stops. At step 4 it has passed 4 - 2 = 2, and at step 5 all three, with only the open
        // refused.
        EXPECT_EQ(faits, tue_au == 0 ? 3 : std::clamp(tue_au - 2, 0, 3)) << "tue au pas " << tue_au;
        EXPECT_EQ(ouvert, tue_au == 0) << "tue au pas " << tue_au;
    }
}

}  // namespace
}  // namespace qv
