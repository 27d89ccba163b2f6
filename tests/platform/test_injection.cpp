// Every system call of the save, the load and the autorun write fails in
// turn, once or for good, with each error a disk or a system gives; every
// write is also cut short. After each run: the old bytes whole after an
// error, the new bytes after a success, no temporary file left, the table
// unchanged, the error reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "appels_systeme.h"
#include "autorun.h"
#include "balayage.h"
#include "enfant.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "historique.h"
#include "liste_fichier.h"

namespace qv::plateforme {
namespace {

namespace fs = std::filesystem;
using test::code_de;
using test::ecrire_octets;
using test::lire_octets;
using test::liste_de;
using test::livrer_liste;
using test::octets_table;
using test::table_de;

const std::uint32_t erreurs[] = {EIO,   ENOSPC, EDQUOT, EACCES, EROFS, EMFILE,
                                 EINTR, EXDEV,  EBUSY,  EFBIG,  EPERM};
const std::size_t limites[] = {1, 79, 4096};

// One run's faults: from call `premier` on (once, or for good), or every
// write cut to `limite` bytes.
struct Fautes {
    int premier = -1;
    int second = -1;  // a second single fault
    int erreur = 0;
    bool durable = false;
    std::size_t limite = SIZE_MAX;
    bool refuser_temporaire = false;  // the folder takes no new file

    int appels = 0;
    int injectees = 0;
    int courtes = 0;
    bool renomme = false;     // the rename ran
    int renommes = 0;         // renames that ran
    int renommes_avant = -1;  // of them, before the first fault
    bool effacement_rate = false;
    int premiere_sorte = -1;  // of the first call that failed
    std::string fichier;      // the list itself
    bool ecrit_en_place = false;
    std::set<int> sortes;

    Sort operator()(Appel appel, int fd, std::size_t octets) {
        Sort sort;
        // A new file in the folder is created relative to the folder, whose
        // rights are then asked.
        if (refuser_temporaire &&
            ((appel == Appel::open && octets == 1) || (appel == Appel::faccessat && fd >= 0))) {
            sort.erreur = EACCES;
            return sort;
        }
        const int i = appels++;
        sortes.insert(static_cast<int>(appel));
        if (appel == Appel::write && !fichier.empty()) {
            std::error_code ec;
            const auto ouvert = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            if (!ec && ouvert == fichier) ecrit_en_place = true;
        }
        if (erreur != 0 && (i == premier || i == second || (durable && i > premier))) {
            sort.erreur = erreur;
            if (injectees == 0) {
                premiere_sorte = static_cast<int>(appel);
                renommes_avant = renommes;
            }
            ++injectees;
            if (appel == Appel::unlinkat) effacement_rate = true;
            return sort;
        }
        if (appel == Appel::renameat) {
            renomme = true;
            ++renommes;
        }
        if (appel == Appel::write && octets > limite) {
            sort.limite = limite;
            ++courtes;
        }
        return sort;
    }
};

Fautes fautes_de(const test::Faute& f) {
    Fautes r;
    r.premier = f.premier;
    r.second = f.second;
    r.erreur = static_cast<int>(f.erreur);
    r.durable = f.durable;
    r.limite = f.limite;
    return r;
}

// Files other than the ones the scenario knows.
// What a save left beside the list but the list, the history and the
// scenarios' own files; the history's leftovers apart, in `historique`.
int etrangers(const fs::path& dir, std::string* noms = nullptr, int* historique = nullptr) {
    int n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string nom = e.path().filename().string();
        if (nom == "liste.dat" || nom == "liste.jnl" || nom == "autorun.inf" || nom == "vrai.dat" ||
            nom == "sous")
            continue;
        if (historique != nullptr && nom.find("liste.jnl") != std::string::npos) {
            ++*historique;
            continue;
        }
        ++n;
        if (noms != nullptr) *noms += " " + nom;
    }
    return n;
}

struct Scenario {
    std::string nom{};
    std::string ancien{};  // "" with `absent`: no file before
    bool absent = false;
    std::string nouveau{};
    bool en_place = false;
    bool anonyme = true;
    bool autre_proprietaire = false;  // the old file belongs to someone else
    bool suivie = false;  // the table was loaded from the old file: the save looks at it first
    bool fat = false;     // renames over a file are not one step: the old list is set aside
    // The history is written first, by the same protocol (the others
    // ignore it, so their faults all fall on the list).
    bool historique = false;
    enum { liste, autorun, autorun_lien } sorte = liste;
};

struct Bilan {
    std::set<int> sortes;
    long points = 0;
    long essais = 0;  // runs
    long paires = 0;  // runs with two faults
    long injectees = 0;
    long courtes = 0;
    long erreurs_signalees = 0;
    long en_place_nouveaux = 0;  // in place, a lasting fault: the new bytes stayed
    long en_place_abimes = 0;    // in place, a lasting fault: the old bytes could not go back
    std::string fautes;          // what went wrong
};

fs::path fichier_de(const Scenario& s, const fs::path& dir) {
    const bool autorun = s.sorte == Scenario::autorun || s.sorte == Scenario::autorun_lien;
    return dir / (autorun ? "autorun.inf" : "liste.dat");
}

void preparer(const Scenario& s, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "sous");
    if (s.sorte == Scenario::autorun_lien) {
        // A link planted in its place: replaced, its target never written.
        ecrire_octets(dir / "sous" / "vrai.dat", s.ancien);
        fs::create_symlink("sous/vrai.dat", dir / "autorun.inf");
        return;
    }
    if (!s.absent) ecrire_octets(fichier_de(s, dir), s.ancien);
    if (s.autre_proprietaire && ::geteuid() == 0) {
        [[maybe_unused]] const int r = ::chown(fichier_de(s, dir).c_str(), 65534, 65534);
    }
}

// Whether the history beside the list holds the list written: a fault
// there never stops the save, and is told through this.
bool sauver(const Scenario& s, const fs::path& dir, TableTaches& table) {
    if (s.sorte == Scenario::autorun || s.sorte == Scenario::autorun_lien) {
        ecrire_autorun(dir);
        return true;
    }
    return enregistrer_liste(dir / "liste.dat", table, attente_verrou,
                             s.historique ? Histoire::tenue : Histoire::ignoree)
        .historique;
}

// Runs the save once under `f`; "" or what went wrong.
std::string une_sauvegarde(const Scenario& s, const fs::path& dir, Fautes& f, Bilan& bilan) {
    preparer(s, dir);
    TableTaches table = table_de(s.nouveau);
    if (s.suivie) table.fixer_base(empreinte(table_de(s.ancien).taches()));
    f.refuser_temporaire = s.en_place;
    f.fichier = fichier_de(s, dir).string();
    autoriser_temporaire_anonyme(s.anonyme);
    forcer_type_systeme(s.fat ? "vfat" : "");
    int code = 0;
    bool historique = true;
    injecter([&f](Appel a, int fd, std::size_t n) { return f(a, fd, n); });
    try {
        historique = sauver(s, dir, table);
    } catch (const ErreurES& e) {
        code = e.code();
    }
    injecter({});
    autoriser_temporaire_anonyme(true);
    bilan.sortes.insert(f.sortes.begin(), f.sortes.end());
    bilan.injectees += f.injectees;
    ++bilan.essais;
    bilan.courtes += f.courtes;
    if (code != 0) ++bilan.erreurs_signalees;

    const fs::path fichier = fichier_de(s, dir);
    std::string apres = fs::exists(fichier) ? lire_octets(fichier) : "<absent>";
    // Set aside on FAT, the old list may stay there when the faults hit
    // putting it back: the next load takes it, or the whole new one.
    const fs::path ecarte = fichier.parent_path() / nom_ecarte(fichier.filename());
    std::string pb;
    if (s.fat && apres == "<absent>" &&
        (fs::exists(ecarte) || fs::exists(test::chemin_complet(fichier)))) {
        TableTaches relue;
        charger_liste(fichier, relue);
        apres = octets_table(relue);
        if (apres != s.ancien && apres != s.nouveau) pb += " rien d'entier a charger";
    }
    const std::string ancien = s.absent ? "<absent>" : s.ancien;
    if (octets_table(table) != octets_table(table_de(s.nouveau))) pb += " table changee";
    if (code == 0 && apres != s.nouveau) pb += " succes sans les nouveaux octets";
    if (code != 0 && apres != ancien) {
        // After the rename nothing can bring the old file back; in place, a
        // lasting fault can stop the old bytes going back.
        if (apres == s.nouveau && f.renomme) {
        } else if (s.en_place && f.durable) {
            ++(apres == s.nouveau ? bilan.en_place_nouveaux : bilan.en_place_abimes);
        } else {
            pb += " ancien abime (" + std::to_string(apres.size()) + " octets)";
        }
    }
    if (code < 0) pb += " code " + std::to_string(code);
    // Only a folder refusing new files for lack of rights sends the save in
    // place; a full disk or a failing medium is reported.
    const bool droits = f.erreur == EACCES || f.erreur == EPERM || f.erreur == EROFS;
    if (!s.en_place && f.ecrit_en_place && !droits) pb += " ecrit en place";
    // A fault goes unreported only where it is harmless: an interrupted call
    // made again, a folder closed after its work, an unlink tried again, a
    // refused temporary file that sends the save in place.
    // With the history, a fault in its part is told by `historique`; one
    // that goes by must leave a history that knows the list.
    if (s.historique && code == 0 && historique && f.injectees > 0) {
        const std::string j = lire_octets(dir / "liste.jnl");
        const auto l =
            lire_historique(std::span(reinterpret_cast<const std::uint8_t*>(j.data()), j.size()));
        const std::string o = lire_octets(fichier);
        const std::span<const TTache> t(reinterpret_cast<const TTache*>(o.data()),
                                        o.size() / sizeof(TTache));
        if (l.etat != EtatHistorique::intact || l.historique.trouver(nommer(t)) == nullptr)
            pb += " historique dit ecrit sans la liste";
    }
    if (!s.historique && code == 0 && f.injectees > 0) {
        const auto sorte = static_cast<Appel>(f.premiere_sorte);
        // A look or a removal is tried again. A mode the filesystem will not
        // change is its own, when it shows the
        // list to nobody new.
        const bool admis = f.erreur == EINTR || sorte == Appel::close ||
                           ((sorte == Appel::unlinkat || sorte == Appel::lstat) && !f.durable) ||
                           (sorte == Appel::open && droits) ||
                           (sorte == Appel::fchmod && f.erreur == EPERM);
        // Once the new file is in the list's place (the last rename), what
        // fails after it undoes nothing: the save succeeded.
        const int poses = s.en_place ? 1 << 20 : (s.anonyme ? 1 : 2) + (s.fat ? 1 : 0);
        const bool apres_pose = f.renommes_avant >= poses && apres == s.nouveau;
        if (!admis && !apres_pose)
            pb += std::string(" faute passee sous silence (") + nom_appel(sorte) + ")";
    }
    if (!(code != 0 && pb.empty())) forcer_type_systeme("");
    if (s.sorte == Scenario::autorun_lien && lire_octets(dir / "sous" / "vrai.dat") != s.ancien) {
        pb += " cible du lien ecrite";
    }
    // The whole new list may stay under its complete name when the save
    // could not make sure the old file was still in place; never a part.
    const fs::path fini = fichier.parent_path() / ("." + fichier.filename().string() + ".new");
    const bool reste_entier = code != 0 && fs::exists(fini) && lire_octets(fini) == s.nouveau;
    // A lasting fault right after the old list was swapped out for the new
    // one may keep it there, emptied or whole: it holds nothing new, and is
    // merged, never taken for the list.
    const bool ancien_garde =
        f.durable && code == 0 &&
        ((fs::exists(fini) && (lire_octets(fini).empty() || lire_octets(fini) == s.ancien)) ||
         (fs::exists(ecarte) && (lire_octets(ecarte).empty() || lire_octets(ecarte) == s.ancien)));
    // A history that could not be written may leave its own leftover,
    // which the next save takes in.
    std::string noms;
    int restes_historique = 0;
    if (const int n = etrangers(dir, &noms, &restes_historique);
        n > (f.effacement_rate ? 1 : 0) + (reste_entier || ancien_garde ? 1 : 0)) {
        pb += " " + std::to_string(n) + " temporaire(s):" + noms;
    }
    if (restes_historique > (historique && code == 0 ? 0 : 1)) pb += " restes de l'historique";
    // The next save, with nothing failing, puts everything right.
    if (pb.empty() && (code != 0 || !historique || restes_historique > 0)) {
        Fautes aucune;
        aucune.refuser_temporaire = s.en_place;
        autoriser_temporaire_anonyme(s.anonyme);
        injecter([&aucune](Appel a, int fd, std::size_t n) { return aucune(a, fd, n); });
        try {
            if (!sauver(s, dir, table) && !s.en_place) pb += " reprise sans historique";
        } catch (const ErreurES& e) {
            pb += std::string(" reprise: ") + e.what();
        }
        injecter({});
        autoriser_temporaire_anonyme(true);
        forcer_type_systeme("");
        if (lire_octets(fichier) != s.nouveau) pb += " reprise sans les nouveaux octets";
        if (etrangers(dir) != 0) pb += " temporaire apres reprise";
    }
    return pb;
}

void balayer_sauvegarde(const Scenario& s, const fs::path& dir, Bilan& bilan) {
    bilan.points += test::balayer(
        {.erreurs = erreurs, .erreur_des_paires = EIO, .limites = limites},
        [&](const test::Faute& faute) {
            Fautes f = fautes_de(faute);
            std::string pb = une_sauvegarde(s, dir, f, bilan);
            if (faute.second >= 0) ++bilan.paires;
            return test::Essai{f.appels, std::move(pb)};
        },
        [&](const std::string& pb) { bilan.fautes += s.nom + " " + pb + "\n"; });
}

// The load under `f`: what it read is a prefix of the file, a file not read
// in full is refused by the next save, a success holds it all.
std::string un_chargement(const fs::path& dir, const std::string& contenu, Fautes& f,
                          Bilan& bilan) {
    preparer({.ancien = contenu}, dir);
    TableTaches table;
    bool ouvert = false;
    bool erreur = false;
    injecter([&f](Appel a, int fd, std::size_t n) { return f(a, fd, n); });
    try {
        ouvert = charger_liste(dir / "liste.dat", table);
    } catch (const ErreurES&) {
        erreur = true;
    }
    injecter({});
    bilan.sortes.insert(f.sortes.begin(), f.sortes.end());
    bilan.injectees += f.injectees;
    ++bilan.essais;
    if (erreur) ++bilan.erreurs_signalees;
    std::string pb;
    const std::string lu = octets_table(table);
    if (contenu.compare(0, lu.size(), lu) != 0) pb += " pas un debut du fichier";
    const bool entier = ouvert && !erreur && lu == contenu;
    if (table.lue_en_entier() != entier) pb += " lue_en_entier faux";
    if (ouvert && !erreur && lu != contenu) pb += " succes incomplet";
    if (!table.lue_en_entier()) {
        try {
            enregistrer_liste(dir / "liste.dat", table);
            pb += " enregistrement accepte";
        } catch (const ListeNonLueEnEntier&) {
        }
        if (lire_octets(dir / "liste.dat") != contenu) pb += " fichier change";
    }
    return pb;
}

void balayer_chargement(const fs::path& dir, Bilan& bilan) {
    const std::string contenu = liste_de(7, 'c');
    bilan.points += test::balayer(
        {.erreurs = erreurs},
        [&](const test::Faute& faute) {
            Fautes f = fautes_de(faute);
            std::string pb = un_chargement(dir, contenu, f, bilan);
            return test::Essai{f.appels, std::move(pb)};
        },
        [&](const std::string& pb) { bilan.fautes += "chargement " + pb + "\n"; });
}

TEST(Injection, ChaqueAppelEchoueATourDeRole) {
    test::RepertoireTemp racine;
    // On a tmpfs of its own where the system allows it: flushing is free.
    const std::string r = test::dans_enfant(
        [&] {
            std::string note;
            if (!test::monter_tmpfs(racine.chemin().string(), 64 << 20).empty()) {
                note = "(sur le disque) ";
            }
            const fs::path dir = racine / "d";
            const std::string a = liste_de(3, 'a');
            const std::string b = liste_de(5, 'b');
            const std::vector<Scenario> scenarios = {
                {.nom = "remplacement", .ancien = a, .nouveau = b},
                {.nom = "avec l'historique", .ancien = a, .nouveau = b, .historique = true},
                {.nom = "famille FAT avec l'historique",
                 .ancien = a,
                 .nouveau = b,
                 .anonyme = false,
                 .suivie = true,
                 .fat = true,
                 .historique = true},
                {.nom = "plus court", .ancien = b, .nouveau = a},
                {.nom = "vide", .ancien = a, .nouveau = ""},
                {.nom = "creation", .absent = true, .nouveau = b},
                {.nom = "temporaire nomme", .ancien = a, .nouveau = b, .anonyme = false},
                {.nom = "autre proprietaire",
                 .ancien = a,
                 .nouveau = b,
                 .autre_proprietaire = true},
                {.nom = "en place", .ancien = a, .nouveau = b, .en_place = true},
                {.nom = "liste suivie", .ancien = a, .nouveau = b, .suivie = true},
                {.nom = "liste suivie, en place",
                 .ancien = b,
                 .nouveau = a,
                 .en_place = true,
                 .suivie = true},
                {.nom = "en place plus court", .ancien = b, .nouveau = a, .en_place = true},
                {.nom = "famille FAT",
                 .ancien = a,
                 .nouveau = b,
                 .anonyme = false,
                 .suivie = true,
                 .fat = true},
                {.nom = "famille FAT, table sans base",
                 .ancien = b,
                 .nouveau = a,
                 .anonyme = false,
                 .fat = true},
                {.nom = "autorun",
                 .ancien = "ancien autorun.inf plus long que 27 octets",
                 .nouveau = "[autorun]\ropen=quorvane.exe",
                 .sorte = Scenario::autorun},
                {.nom = "autorun sur un lien",
                 .ancien = "cible du lien",
                 .nouveau = "[autorun]\ropen=quorvane.exe",
                 .sorte = Scenario::autorun_lien},
            };
            Bilan bilan;
            for (const Scenario& s : scenarios) balayer_sauvegarde(s, dir, bilan);
            balayer_chargement(dir, bilan);
            std::string sortes;
            for (int s : bilan.sortes)
                sortes += std::string(" ") + nom_appel(static_cast<Appel>(s));
            std::printf(
                "%sinjection: %ld appels couverts (%zu sortes:%s), %ld essais (%ld a deux "
                "fautes), %ld fautes injectees, %ld "
                "ecritures courtes, %ld erreurs signalees; en place, apres une faute durable: %ld "
                "fois les nouveaux octets, %ld fois abime\n",
                note.c_str(), bilan.points, bilan.sortes.size(), sortes.c_str(), bilan.essais,
                bilan.paires, bilan.injectees, bilan.courtes, bilan.erreurs_signalees,
                bilan.en_place_nouveaux, bilan.en_place_abimes);
            std::fflush(stdout);
            return bilan.fautes;
        },
        {.montages_prives = true});
    EXPECT_EQ(r, "");
}

// ---- Single behaviours the sweep does not name.

// Fails the n-th call of sort `cible` (from 1) with `erreur`.
Injection une_faute(Appel cible, int erreur, int n = 1) {
    auto vus = std::make_shared<int>(0);
    return [=](Appel a, int, std::size_t) {
        Sort s;
        if (a == cible && ++*vus == n) s.erreur = erreur;
        return s;
    };
}

TEST(Injection, UnFichierQuiNePeutEtreExamineEstUneErreur) {
    test::RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    injecter([](Appel a, int, std::size_t) { return Sort{a == Appel::lstat ? EIO : 0}; });
    EXPECT_EQ(code_de([&] { livrer_liste(dir / "f", "nouveau"); }), "1117 Erreur E/S 1117");
    injecter({});
    EXPECT_EQ(lire_octets(dir / "f"), "ancien");
}

TEST(Injection, PetitesFautes) {
    struct Cas {
        const char* nom;
        Appel appel;
        int erreur;
        const char* attendu;
    };
    for (const Cas& c : {
             // Interrupted calls are made again.
             Cas{"open interrompu", Appel::open, EINTR, ""},
             Cas{"fsync interrompu", Appel::fsync, EINTR, ""},
             // An error the table has no code for keeps a range of its own.
             Cas{"errno sans code", Appel::open, EBADMSG, "536870986 Erreur E/S 536870986"},
             // A filesystem without Unix modes keeps its own; a failing medium
             // is an error.
             Cas{"fchmod refuse", Appel::fchmod, EPERM, ""},
             Cas{"fchmod absent", Appel::fchmod, ENOSYS, ""},
             Cas{"fchmod en echec", Appel::fchmod, EIO, "1117 Erreur E/S 1117"},
         }) {
        test::RepertoireTemp dir;
        ecrire_octets(dir / "f", "ancien");
        fs::permissions(dir / "f",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        injecter(une_faute(c.appel, c.erreur));
        EXPECT_EQ(code_de([&] { livrer_liste(dir / "f", "nouveau"); }), c.attendu) << c.nom;
        injecter({});
        EXPECT_EQ(lire_octets(dir / "f"), *c.attendu ? "ancien" : "nouveau") << c.nom;
    }
    // Once the new list is in place, a failing flush of the folder undoes
    // nothing: the save did what it says.
    test::RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    injecter(une_faute(Appel::fsync, EIO, 2));
    EXPECT_EQ(code_de([&] { livrer_liste(dir / "f", "nouveau"); }), "");
    injecter({});
    EXPECT_EQ(lire_octets(dir / "f"), "nouveau");
}

TEST(Injection, UnTemporaireQuiResteEstEffaceEnsuite) {
    // Without unnamed files: a save killed earlier left its file, and an
    // unlink that fails once is tried again.
    test::RepertoireTemp dir;
    autoriser_temporaire_anonyme(false);
    ecrire_octets(dir / "liste.dat", "ancien");
    ecrire_octets(dir / ".liste.dat.tmp", "reste d'un enregistrement tue");
    livrer_liste(dir / "liste.dat", "un");
    EXPECT_EQ(lire_octets(dir / "liste.dat"), "un");
    EXPECT_FALSE(fs::exists(dir / ".liste.dat.tmp"));
    // The rename fails; the first unlink of the temporary file too.
    auto renommage = une_faute(Appel::renameat, EIO);
    auto effacement = une_faute(Appel::unlinkat, EBUSY, 2);
    injecter([&](Appel a, int fd, std::size_t n) {
        Sort s = renommage(a, fd, n);
        return s.erreur != 0 ? s : effacement(a, fd, n);
    });
    EXPECT_NE(code_de([&] { livrer_liste(dir / "liste.dat", "deux"); }), "");
    injecter({});
    autoriser_temporaire_anonyme(true);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), "un");
    EXPECT_FALSE(fs::exists(dir / ".liste.dat.tmp"));
}

TEST(Injection, SansVerrouLeTemporaireDUnAutreNEstPasTouche) {
    // Where the system has no locks, a shared name could be another
    // program's file being written.
    test::RepertoireTemp dir;
    autoriser_temporaire_anonyme(false);
    ecrire_octets(dir / "liste.dat", "ancien");
    ecrire_octets(dir / ".liste.dat.tmp", "celui d'un autre programme");
    injecter([](Appel a, int, std::size_t) {
        Sort s;
        if (a == Appel::flock) s.erreur = ENOLCK;
        return s;
    });
    EXPECT_EQ(code_de([&] { livrer_liste(dir / "liste.dat", "nouveau"); }), "");
    injecter({});
    autoriser_temporaire_anonyme(true);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), "nouveau");
    EXPECT_EQ(lire_octets(dir / ".liste.dat.tmp"), "celui d'un autre programme");
    int fichiers = 0;
    for ([[maybe_unused]] auto& f : fs::directory_iterator(dir.chemin())) ++fichiers;
    EXPECT_EQ(fichiers, 2);
}

TEST(Injection, UneCleSansModesUnixEnregistreDesLePremierEnregistrement) {
    // A FAT driver has no chmod at all (ENOSYS), the kernel's refuses a
    // mode it cannot store (EPERM): the list is saved all the same, first
    // save included.
    for (const int erreur : {ENOSYS, EPERM}) {
        for (const bool existe : {false, true}) {
            test::RepertoireTemp dir;
            if (existe) ecrire_octets(dir / "liste.dat", "ancien");
            injecter([erreur](Appel a, int, std::size_t) {
                Sort s;
                if (a == Appel::fchmod) s.erreur = erreur;
                return s;
            });
            EXPECT_EQ(code_de([&] { livrer_liste(dir / "liste.dat", "nouveau"); }), "")
                << erreur << existe;
            injecter({});
            EXPECT_EQ(lire_octets(dir / "liste.dat"), "nouveau") << erreur << existe;
        }
    }
}

TEST(Injection, UnNouveauFichierRefuseNEcritEnPlaceQueDansUnRepertoireFerme) {
    // A full FAT key answers EPERM to a new file in a folder the program may
    // write: that is reported, and the list is not rewritten in place. Only
    // a folder that refuses new files to this process is.
    for (const bool ferme : {false, true}) {
        test::RepertoireTemp dir;
        ecrire_octets(dir / "liste.dat", "ancien contenu");
        bool en_place = false;
        injecter([&](Appel a, int, std::size_t n) {
            Sort s;
            if (a == Appel::open && n == 1) s.erreur = EPERM;
            if (a == Appel::faccessat && ferme) s.erreur = EACCES;
            if (a == Appel::write) en_place = true;
            return s;
        });
        const std::string e = code_de([&] { livrer_liste(dir / "liste.dat", "nouveau"); });
        injecter({});
        if (ferme) {
            EXPECT_EQ(e, "");
            EXPECT_EQ(lire_octets(dir / "liste.dat"), "nouveau");
        } else {
            EXPECT_EQ(e, "5 Acc\xE8s au fichier refus\xE9");
            EXPECT_FALSE(en_place);
            EXPECT_EQ(lire_octets(dir / "liste.dat"), "ancien contenu");
        }
    }
}

TEST(Injection, UneLectureQuiSArreteAvantLaTailleNEstPasLaListeEntiere) {
    // A broken chain of clusters: the file claims 100 records, reads end
    // after 1,024 bytes. What was read is shown; the file is not replaced.
    test::RepertoireTemp dir;
    const std::string contenu = liste_de(100, 'c');
    ecrire_octets(dir / "liste.dat", contenu);
    injecter([](Appel a, int fd, std::size_t octets) {
        Sort s;
        if (a != Appel::read) return s;
        const auto pos = static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
        s.limite = pos >= 1024 ? 0 : std::min(octets, 1024 - pos);
        return s;
    });
    TableTaches table;
    bool ouvert = false;
    EXPECT_EQ(code_de([&] { ouvert = charger_liste(dir / "liste.dat", table); }), "");
    injecter({});
    EXPECT_TRUE(ouvert);
    EXPECT_EQ(table.nb_taches(), 12);
    EXPECT_FALSE(table.lue_en_entier());
    table.ajouter("nouveau", 0, false, 0);
    EXPECT_THROW(enregistrer_liste(dir / "liste.dat", table), ListeNonLueEnEntier);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
}

// ---- A read fault after k records keeps exactly k.

TEST(Injection, LectureEnEchecApresKEnregistrements) {
    constexpr std::size_t bloc = (4u << 20) / sizeof(TTache);
    test::RepertoireTemp dir;
    const std::size_t n = 2 * bloc + 100;
    std::string contenu;
    contenu.reserve(n * sizeof(TTache));
    for (std::size_t i = 0; i < n; ++i) {
        contenu += test::octets_de(test::tache(std::to_string(i), 0, 0));
    }
    ecrire_octets(dir / "liste.dat", contenu);
    for (const std::size_t k : {std::size_t{0}, std::size_t{5}, bloc, bloc + 1, bloc + 777}) {
        for (const bool partiel : {false, true}) {
            // The medium fails at byte k·80: a read across it fails whole, or
            // first returns what comes before.
            injecter([&](Appel a, int fd, std::size_t octets) {
                Sort s;
                if (a != Appel::read) return s;
                const auto pos = static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
                const std::size_t mur = k * sizeof(TTache);
                if (pos + octets <= mur) return s;
                if (partiel && pos < mur) {
                    s.limite = mur - pos;
                } else {
                    s.erreur = EIO;
                }
                return s;
            });
            TableTaches table;
            EXPECT_EQ(code_de([&] { charger_liste(dir / "liste.dat", table); }),
                      "1117 Erreur E/S 1117");
            injecter({});
            EXPECT_EQ(static_cast<std::size_t>(table.nb_taches()), k) << k << partiel;
            if (k > 0) {
                EXPECT_EQ(table[static_cast<int>(k) - 1].texte(), std::to_string(k - 1));
            }
            EXPECT_FALSE(table.lue_en_entier());
        }
    }
}

TEST(Injection, SansVerrouUneSauvegardeNeReussitQueSiLeFichierEstLeSien) {
    // Where the folder has no locks, another copy's save can take the
    // complete name between this save's two renames: this one then put the
    // other's list in place and must not say it saved its own.
    for (const bool anonyme : {true, false}) {
        test::RepertoireTemp dir;
        autoriser_temporaire_anonyme(anonyme);
        ecrire_octets(dir / "liste.dat", "ancien");
        const fs::path fini = test::chemin_complet(dir / "liste.dat");
        bool fait = false;
        injecter([&](Appel a, int, std::size_t) {
            Sort s;
            if (a == Appel::flock) s.erreur = ENOLCK;
            // Just before the rename over the list, the other copy's list
            // takes the complete name.
            if (a == Appel::renameat && !fait && fs::exists(fini) &&
                lire_octets(fini) == "le mien") {
                fait = true;
                ecrire_octets(dir / "autre.tmp", "celui de l'autre");
                fs::rename(dir / "autre.tmp", fini);
            }
            return s;
        });
        std::string erreur;
        try {
            livrer_liste(dir / "liste.dat", "le mien");
        } catch (const ErreurES& e) {
            erreur = e.what();
        }
        injecter({});
        autoriser_temporaire_anonyme(true);
        EXPECT_TRUE(fait) << anonyme;
        EXPECT_NE(erreur, "") << anonyme;
        EXPECT_EQ(lire_octets(dir / "liste.dat"), "celui de l'autre") << anonyme;
    }
}

TEST(Injection, UnVerrouTenuParUnAutreFaitAttendrePuisDitLaListeOccupee) {
    test::RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", test::liste_de(2, 'a'));
    TableTaches t;
    charger_liste(dir / "liste.dat", t);
    // Shorter than the program's 5 s: what is checked holds for any length.
    const std::chrono::milliseconds attente{150};
    t.ajouter("nouveau", 0, false, 45000);
    // Held by another copy (another open of the folder, as another process
    // would): the save waits its time, then says so. Held by this very
    // process: in test_liste_fichier.cpp, on both systems.
    const int fd = ::open(dir.chemin().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    test::verifier_liste_occupee(dir / "liste.dat", t, attente, test::liste_de(2, 'a'));
    ::close(fd);
    // The lock goes with its holder.
    EXPECT_NO_THROW(enregistrer_liste(dir / "liste.dat", t));
    EXPECT_EQ(lire_octets(dir / "liste.dat").size(), 3u * 80);
}

}  // namespace
}  // namespace qv::plateforme
