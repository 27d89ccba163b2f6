// Every system call of the save, the load and the autorun write fails in
// turn, once or for good, with the errors disks, keys, network folders and
// other programs give; every write is also cut short. After each run: the
// file whole with its old bytes or the new ones, no temporary file left,
// the table unchanged, never a failure reported as success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appels_win32.h"
#include "autorun.h"
#include "balayage.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "liste_fichier.h"
#include "verrouillage.h"
#include "windows_test.h"

namespace qv::plateforme {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;
using test::liste_de;
using test::octets_table;
using test::table_de;

// Refused, write-protected, held, locked, full, failing, pulled, a name
// lost, unsupported, a network share gone, a bad sector.
const std::uint32_t erreurs[] = {ERROR_ACCESS_DENIED,
                                 ERROR_WRITE_PROTECT,
                                 ERROR_SHARING_VIOLATION,
                                 ERROR_LOCK_VIOLATION,
                                 ERROR_DISK_FULL,
                                 ERROR_IO_DEVICE,
                                 ERROR_NOT_READY,
                                 ERROR_FILE_NOT_FOUND,
                                 ERROR_INVALID_PARAMETER,
                                 ERROR_NETNAME_DELETED,
                                 ERROR_CRC};
const std::size_t limites[] = {1, 79, 4096};

// One run's faults: from call `premier` on (once, or for good), or every
// write cut to `limite` bytes.
struct Fautes {
    int premier = -1;
    DWORD erreur = 0;
    bool durable = false;
    DWORD limite = MAXDWORD;
    bool repertoire_ferme = false;  // the folder takes no new file

    int appels = 0;
    int injectees = 0;
    int deplacements = 0;          // renames that ran
    bool effacement_rate = false;  // a removal failed

    std::string premiere;  // the first call that failed

    // Whether the call `nom` fails; it then leaves its error.
    bool echoue(const char* nom) {
        const int i = appels++;
        if (erreur == 0 || !(i == premier || (durable && i > premier))) return false;
        if (injectees++ == 0) premiere = nom;
        effacement_rate |= std::string_view(nom) == "supprimer";
        SetLastError(erreur);
        return true;
    }
};

Fautes fautes_de(const test::Faute& f) {
    Fautes r;
    r.premier = f.premier;
    r.erreur = f.erreur;
    r.durable = f.durable;
    r.limite = f.limite == SIZE_MAX ? MAXDWORD : static_cast<DWORD>(f.limite);
    return r;
}

// What went wrong, after the first call that failed.
test::Essai essai_de(const Fautes& f, std::string pb) {
    if (!pb.empty() && !f.premiere.empty()) pb = " (" + f.premiere + ")" + pb;
    return {f.appels, std::move(pb)};
}

// Each entry of the table asks `f` first. A close that fails has closed all
// the same, as the system's does.
void faire_passer(test::AppelsSimules& appels, Fautes& f) {
    const AppelsWin32& r = appels.reels();
    appels->creer_fichier = [&f, vrai = r.creer_fichier](LPCWSTR nom, DWORD acces, DWORD partage,
                                                         LPSECURITY_ATTRIBUTES s, DWORD creation,
                                                         DWORD drapeaux, HANDLE modele) {
        if (f.repertoire_ferme && test::cree_un_fichier(creation, acces, drapeaux)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (f.echoue("creer_fichier")) return INVALID_HANDLE_VALUE;
        return vrai(nom, acces, partage, s, creation, drapeaux, modele);
    };
    appels->lire = [&f, vrai = r.lire](HANDLE h, LPVOID d, DWORD n, LPDWORD lus, LPOVERLAPPED o) {
        return f.echoue("lire") ? FALSE : vrai(h, d, n, lus, o);
    };
    appels->ecrire = [&f, vrai = r.ecrire](HANDLE h, LPCVOID s, DWORD n, LPDWORD ecrits,
                                           LPOVERLAPPED o) {
        return f.echoue("ecrire") ? FALSE : vrai(h, s, std::min(n, f.limite), ecrits, o);
    };
    appels->positionner = [&f, vrai = r.positionner](HANDLE h, LARGE_INTEGER a, PLARGE_INTEGER n,
                                                     DWORD d) {
        return f.echoue("positionner") ? FALSE : vrai(h, a, n, d);
    };
    appels->couper = [&f, vrai = r.couper](HANDLE h) {
        return f.echoue("couper") ? FALSE : vrai(h);
    };
    appels->taille = [&f, vrai = r.taille](HANDLE h, PLARGE_INTEGER t) {
        return f.echoue("taille") ? FALSE : vrai(h, t);
    };
    appels->vider = [&f, vrai = r.vider](HANDLE h) { return f.echoue("vider") ? FALSE : vrai(h); };
    appels->fermer = [&f, vrai = r.fermer](HANDLE h) {
        const BOOL ferme = vrai(h);
        return f.echoue("fermer") ? FALSE : ferme;
    };
    appels->deplacer = [&f, vrai = r.deplacer](LPCWSTR de, LPCWSTR vers, DWORD d) {
        if (f.echoue("deplacer")) return FALSE;
        const BOOL fait = vrai(de, vers, d);
        f.deplacements += fait ? 1 : 0;
        return fait;
    };
    appels->supprimer = [&f, vrai = r.supprimer](LPCWSTR nom) {
        return f.echoue("supprimer") ? FALSE : vrai(nom);
    };
    appels->attributs = [&f, vrai = r.attributs](LPCWSTR nom) {
        return f.echoue("attributs") ? INVALID_FILE_ATTRIBUTES : vrai(nom);
    };
    appels->changer_attributs = [&f, vrai = r.changer_attributs](LPCWSTR nom, DWORD a) {
        return f.echoue("changer_attributs") ? FALSE : vrai(nom, a);
    };
    appels->informations = [&f, vrai = r.informations](HANDLE h, LPBY_HANDLE_FILE_INFORMATION i) {
        return f.echoue("informations") ? FALSE : vrai(h, i);
    };
    appels->informations_ex = [&f, vrai = r.informations_ex](HANDLE h, FILE_INFO_BY_HANDLE_CLASS c,
                                                             LPVOID i, DWORD n) {
        return f.echoue("informations_ex") ? FALSE : vrai(h, c, i, n);
    };
    appels->chercher_premier = [&f, vrai = r.chercher_premier](LPCWSTR motif,
                                                               LPWIN32_FIND_DATAW t) {
        return f.echoue("chercher_premier") ? INVALID_HANDLE_VALUE : vrai(motif, t);
    };
    appels->chercher_suivant = [&f, vrai = r.chercher_suivant](HANDLE h, LPWIN32_FIND_DATAW t) {
        return f.echoue("chercher_suivant") ? FALSE : vrai(h, t);
    };
    appels->fin_recherche = [&f, vrai = r.fin_recherche](HANDLE h) {
        const BOOL fini = vrai(h);
        return f.echoue("fin_recherche") ? FALSE : fini;
    };
}

std::string contenu_de(const fs::path& f) { return fs::exists(f) ? lire_octets(f) : "<absent>"; }

// Files other than the ones the scenario knows.
std::vector<std::string> etrangers(const fs::path& dir) {
    std::vector<std::string> noms;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string nom = e.path().filename().string();
        if (nom != "liste.dat" && nom != "autorun.inf" && nom != "sous" && nom != "vrai.dat") {
            noms.push_back(nom);
        }
    }
    return noms;
}

std::string joindre(const std::vector<std::string>& noms) {
    std::string s;
    for (const std::string& n : noms) s += " " + n;
    return s;
}

struct Scenario {
    std::string nom{};
    std::string ancien{};  // with `absent`: no file before
    bool absent = false;
    std::string nouveau{};
    bool en_place = false;  // the folder refuses new files
    bool suivie = false;    // loaded from the old file: the save looks at it first
    DWORD attributs = 0;    // the old file's, which the new one keeps
    enum { liste, autorun, autorun_lien } sorte = liste;
};

struct Bilan {
    long points = 0;  // calls covered
    long essais = 0;
    long injectees = 0;
    long erreurs_signalees = 0;
    long en_place_nouveaux = 0;  // in place, a lasting fault: the new bytes stayed
    long en_place_abimes = 0;    // in place, a lasting fault: the old bytes could not go back
    long nb_fautes = 0;
    std::string fautes;  // what went wrong, the first few times

    void noter(const std::string& faute) {
        if (++nb_fautes <= 40) fautes += faute + "\n";
    }
};

fs::path fichier_de(const Scenario& s, const fs::path& dir) {
    return dir / (s.sorte == Scenario::liste ? "liste.dat" : "autorun.inf");
}

void preparer(const Scenario& s, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "sous");
    if (s.sorte == Scenario::autorun_lien) {
        // A link planted in its place: replaced, its target never written.
        ecrire_octets(dir / "sous" / "vrai.dat", s.ancien);
        test::lien_symbolique(dir / "autorun.inf", "sous\\vrai.dat");
        return;
    }
    if (s.absent) return;
    ecrire_octets(fichier_de(s, dir), s.ancien);
    if (s.attributs != 0) test::definir_attributs(fichier_de(s, dir), s.attributs);
}

// What the run reported.
struct Issue {
    int code = 0;  // ErreurES
    bool abimee = false;
    bool occupee = false;
    bool echec() const { return code != 0 || occupee; }
};

// Runs `action` with every call through `f`; what it raised. A lock that
// stays busy is given up at the fourth pause.
template <class F>
Issue sous_fautes(Fautes& f, F&& action) {
    Issue r;
    int pauses = 0;
    installer_pause([&pauses] {
        if (++pauses > 3) throw ListeOccupee();
    });
    {
        test::AppelsSimules appels;
        faire_passer(appels, f);
        try {
            action();
        } catch (const EcritureAbimee& e) {
            r.code = e.code();
            r.abimee = true;
        } catch (const ErreurES& e) {
            r.code = e.code();
        } catch (const ListeOccupee&) {
            r.occupee = true;
        }
    }
    installer_pause({});
    return r;
}

// The list's own protocol: the history, written first by the same one, is
// swept on Linux.
Issue sauver(const Scenario& s, const fs::path& dir, TableTaches& table, Fautes& f) {
    return sous_fautes(f, [&] {
        if (s.sorte == Scenario::liste) {
            enregistrer_liste(dir / "liste.dat", table, attente_verrou, Histoire::ignoree);
        } else {
            ecrire_autorun(dir);
        }
    });
}

// What is wrong with the folder after a run of `s` that reported `r`.
std::string verifier(const Scenario& s, const fs::path& dir, const TableTaches& table,
                     const Fautes& f, const Issue& r, Bilan& bilan) {
    const fs::path fichier = fichier_de(s, dir);
    const std::string apres = contenu_de(fichier);
    const std::string ancien = s.absent ? "<absent>" : s.ancien;
    std::string pb;
    if (octets_table(table) != s.nouveau && s.sorte == Scenario::liste) pb += " table changee";
    if (!r.echec() && apres != s.nouveau) pb += " succes sans les nouveaux octets";
    if (r.code < 0) pb += " code " + std::to_string(r.code);
    if (r.echec() && apres != ancien) {
        // After the rename over the file nothing brings the old one back; in
        // place, a lasting fault can stop the old bytes going back.
        if (apres == s.nouveau && !s.en_place && f.deplacements >= 2) {
        } else if (s.en_place && f.durable && (apres == s.nouveau || r.abimee)) {
            ++(apres == s.nouveau ? bilan.en_place_nouveaux : bilan.en_place_abimes);
        } else {
            pb += " ancien abime (" + std::to_string(apres.size()) + " octets)";
        }
    }
    if (s.attributs != 0 && apres != ancien &&
        (test::attributs(fichier) & s.attributs) != s.attributs) {
        pb += " attributs perdus";
    }
    if (s.sorte == Scenario::autorun_lien && lire_octets(dir / "sous" / "vrai.dat") != s.ancien) {
        pb += " cible du lien ecrite";
    }
    // The whole new list may stay under its complete name when the save
    // could not make sure the old file was still in place; never a part.
    const fs::path fini = dir / nom_complet(fichier.filename());
    const bool reste_entier = r.echec() && fs::exists(fini) && lire_octets(fini) == s.nouveau;
    std::vector<std::string> autres = etrangers(dir);
    if (reste_entier) std::erase(autres, fini.filename().string());
    // A temporary whose every removal failed stays.
    if (autres.size() > (f.effacement_rate ? 1u : 0u)) pb += " en trop:" + joindre(autres);
    return pb;
}

// Runs the save once under `f`; "" or what went wrong. After a failure the
// next save, with nothing failing, puts everything right.
std::string une_sauvegarde(const Scenario& s, const fs::path& dir, Fautes& f, Bilan& bilan) {
    preparer(s, dir);
    TableTaches table = table_de(s.nouveau);
    if (s.suivie) table.fixer_base(empreinte(table_de(s.ancien).taches()));
    f.repertoire_ferme = s.en_place;
    const Issue r = sauver(s, dir, table, f);
    ++bilan.essais;
    bilan.injectees += f.injectees;
    if (r.echec()) ++bilan.erreurs_signalees;
    std::string pb = verifier(s, dir, table, f, r, bilan);
    if (pb.empty() && r.echec()) {
        Fautes aucune;
        aucune.repertoire_ferme = s.en_place;
        const Issue reprise = sauver(s, dir, table, aucune);
        if (reprise.echec()) pb += " reprise en echec " + std::to_string(reprise.code);
        if (contenu_de(fichier_de(s, dir)) != s.nouveau) pb += " reprise sans les nouveaux octets";
        if (const auto autres = etrangers(dir); !autres.empty()) {
            pb += " en trop apres reprise:" + joindre(autres);
        }
    }
    return pb;
}

void balayer_sauvegarde(const Scenario& s, const fs::path& dir, Bilan& bilan) {
    bilan.points += test::balayer(
        {.erreurs = erreurs, .limites = limites},
        [&](const test::Faute& faute) {
            Fautes f = fautes_de(faute);
            return essai_de(f, une_sauvegarde(s, dir, f, bilan));
        },
        [&](const std::string& pb) { bilan.noter(s.nom + " " + pb); });
}

// The load under `f`, of the list or of a save's whole leftover beside no
// list: what it read is a prefix of the file; a success holds it all; a
// table not read in full is refused by the next save, and a save of one
// said to be read in full loses nothing of what is there.
std::string un_chargement(const fs::path& dir, const std::string& contenu, bool reste, Fautes& f,
                          Bilan& bilan) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    ecrire_octets(dir / (reste ? nom_complet("liste.dat") : fs::path("liste.dat")), contenu);
    TableTaches table;
    bool ouverte = false;
    const bool erreur = sous_fautes(f, [&] {
                            ouverte = static_cast<bool>(charger_liste(dir / "liste.dat", table));
                        }).echec();
    ++bilan.essais;
    bilan.injectees += f.injectees;
    if (erreur) ++bilan.erreurs_signalees;
    std::string pb;
    const std::string lu = octets_table(table);
    if (contenu.compare(0, lu.size(), lu) != 0) pb += " pas un debut du fichier";
    if (ouverte && !erreur && table.lue_en_entier() && lu != contenu) pb += " succes incomplet";
    const std::string liste = contenu_de(dir / "liste.dat");
    const std::string fini = contenu_de(dir / nom_complet("liste.dat"));
    const bool en_place = liste == contenu && fini == "<absent>";
    if (!en_place && !(reste && liste == "<absent>" && fini == contenu)) pb += " fichiers changes";
    try {
        enregistrer_liste(dir / "liste.dat", table, attente_verrou, Histoire::ignoree);
        if (!table.lue_en_entier()) pb += " enregistrement accepte";
        if (contenu_de(dir / "liste.dat") != contenu) pb += " enregistrement sans la liste";
    } catch (const ListeNonLueEnEntier&) {
        if (contenu_de(dir / "liste.dat") != liste) pb += " fichier change";
    } catch (const std::exception& e) {
        pb += std::string(" enregistrement: ") + e.what();
    }
    return pb;
}

void balayer_chargement(const fs::path& dir, bool reste, Bilan& bilan) {
    const std::string contenu = liste_de(7, 'c');
    const std::string nom = reste ? "chargement d'un reste" : "chargement";
    bilan.points += test::balayer(
        {.erreurs = erreurs},
        [&](const test::Faute& faute) {
            Fautes f = fautes_de(faute);
            return essai_de(f, un_chargement(dir, contenu, reste, f, bilan));
        },
        [&](const std::string& pb) { bilan.noter(nom + " " + pb); });
}

TEST(InjectionWindows, ChaqueAppelEchoueATourDeRole) {
    test::RepertoireTemp racine;
    const fs::path dir = racine / "d";
    const bool liens = test::lien_symbolique(racine / "essai", "d");
    const std::string a = liste_de(3, 'a');
    const std::string b = liste_de(5, 'b');
    const std::string autorun = "[autorun]\ropen=quorvane.exe";
    std::vector<Scenario> scenarios = {
        {.nom = "remplacement", .ancien = a, .nouveau = b},
        {.nom = "plus court", .ancien = b, .nouveau = a},
        {.nom = "vide", .ancien = a, .nouveau = ""},
        {.nom = "creation", .absent = true, .nouveau = b},
        {.nom = "cache et systeme",
         .ancien = a,
         .nouveau = b,
         .attributs = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {.nom = "en place", .ancien = a, .nouveau = b, .en_place = true},
        {.nom = "en place plus court", .ancien = b, .nouveau = a, .en_place = true},
        {.nom = "liste suivie", .ancien = a, .nouveau = b, .suivie = true},
        {.nom = "liste suivie, en place",
         .ancien = b,
         .nouveau = a,
         .en_place = true,
         .suivie = true},
        {.nom = "autorun",
         .ancien = "ancien autorun.inf plus long que 27 octets",
         .nouveau = autorun,
         .sorte = Scenario::autorun},
    };
    if (liens) {
        scenarios.push_back({.nom = "autorun sur un lien",
                             .ancien = "cible du lien",
                             .nouveau = autorun,
                             .sorte = Scenario::autorun_lien});
    }
    Bilan bilan;
    for (const Scenario& s : scenarios) balayer_sauvegarde(s, dir, bilan);
    for (const bool reste : {false, true}) balayer_chargement(dir, reste, bilan);
    std::printf(
        "injection%s: %ld appels couverts, %ld essais, %ld fautes injectees, %ld erreurs "
        "signalees; en place, apres une faute durable: %ld fois les nouveaux octets, %ld fois "
        "abime\n",
        liens ? "" : " (sans liens symboliques)", bilan.points, bilan.essais, bilan.injectees,
        bilan.erreurs_signalees, bilan.en_place_nouveaux, bilan.en_place_abimes);
    std::fflush(stdout);
    EXPECT_EQ(bilan.fautes, "") << bilan.nb_fautes << " runs went wrong";
}

}  // namespace
}  // namespace qv::plateforme
