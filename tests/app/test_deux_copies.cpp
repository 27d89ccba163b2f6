// Two copies of the real program on one folder, under Xvfb: each driven with
// xdotool, read through the accessibility bus (AT-SPI), photographed with
// ImageMagick's import. What they save together is read in "liste.dat".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dates.h"
#include "fichiers_test.h"
#include "programme_reel.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using horloge = std::chrono::steady_clock;

const fs::path artefacts = fs::path(ARTEFACTS) / "deux-copies";

// Where the main window's controls are, in its own coordinates: the menu
// bar is 17 pixels high, the buttons' panel 121.
constexpr int y_boutons = 37;
constexpr int x_ajouter = 56, x_modifier = 160, x_supprimer = 264, x_enregistrer = 368;
constexpr int y_premiere_ligne = 147;
// The entry dialog's description field and "Valider".
constexpr int x_libelle = 266, y_libelle = 18, x_valider = 136, y_valider = 92;

constexpr char message_fusion[] =
    "La liste avait été modifiée par une autre copie du programme : ses modifications ont été "
    "conservées avec les vôtres.";
constexpr char message_occupee[] =
    "La liste est en cours d'enregistrement par une autre copie du programme : réessayez dans "
    "un instant.";

// One program's windows as a screen reader has them: "fenetre|role|title",
// then, below each, "ligne|description|selected", "detail|text",
// "bouton|name|enabled" and "texte|label".
constexpr char script_vue[] = R"(
import sys, time
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
pid = int(sys.argv[1])
def programme():
    bureau = Atspi.get_desktop(0)
    for i in range(bureau.get_child_count()):
        app = bureau.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
fin = time.monotonic() + 15
app = programme()
while app is None and time.monotonic() < fin:
    time.sleep(0.2)
    app = programme()
if app is None:
    sys.exit(1)
def parcourir(o):
    role = o.get_role()
    etats = o.get_state_set()
    nom = (o.get_name() or "").replace("\n", " ")
    if role == Atspi.Role.LIST_ITEM:
        print(f"ligne|{nom}|{int(etats.contains(Atspi.StateType.SELECTED))}")
    elif role == Atspi.Role.TEXT and nom == "Détail":
        print(f"detail|{Atspi.Text.get_text(o, 0, -1)}")
    elif role == Atspi.Role.PUSH_BUTTON:
        print(f"bouton|{nom}|{int(etats.contains(Atspi.StateType.ENABLED))}")
    elif role == Atspi.Role.LABEL and nom:
        print(f"texte|{nom}")
    for i in range(o.get_child_count()):
        e = o.get_child_at_index(i)
        if e is not None:
            parcourir(e)
for i in range(app.get_child_count()):
    f = app.get_child_at_index(i)
    if f is None or not f.get_state_set().contains(Atspi.StateType.VISIBLE):
        continue
    print(f"fenetre|{f.get_role_name()}|{f.get_name()}")
    parcourir(f)
)";

// The descriptions of "liste.dat", record by record.
std::vector<std::string> memos_du_fichier(const fs::path& fichier) {
    const std::string octets = lire_octets(fichier);
    EXPECT_EQ(octets.size() % 80, 0u) << "a record cut short";
    std::vector<std::string> memos;
    for (std::size_t i = 0; i + 80 <= octets.size(); i += 80) {
        const auto longueur = std::min<std::size_t>(static_cast<unsigned char>(octets[i]), 50);
        memos.push_back(octets.substr(i + 1, longueur));
    }
    return memos;
}

std::vector<std::string> trie(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// What a screen reader has of one copy.
struct Vue {
    std::vector<std::string> fenetres;  // titles of the visible windows
    std::vector<std::string> lignes;
    int choisie = -1;
    std::string detail;
    bool enregistrer_actif = false;
    std::string textes;  // every label, one a line
    std::string brut;
};

Vue lire_vue(pid_t pid, const fs::path& script) {
    Vue v;
    v.brut = sortie_de("/usr/bin/python3 '" + script.string() + "' " + std::to_string(pid));
    std::istringstream lignes(v.brut);
    std::string l;
    while (std::getline(lignes, l)) {
        std::vector<std::string> champs;
        std::size_t debut = 0;
        for (std::size_t fin; (fin = l.find('|', debut)) != std::string::npos; debut = fin + 1) {
            champs.push_back(l.substr(debut, fin - debut));
        }
        champs.push_back(l.substr(debut));
        if (champs[0] == "fenetre" && champs.size() == 3) v.fenetres.push_back(champs[2]);
        if (champs[0] == "ligne" && champs.size() == 3) {
            if (champs[2] == "1") v.choisie = static_cast<int>(v.lignes.size());
            v.lignes.push_back(champs[1]);
        }
        if (champs[0] == "detail") v.detail = l.substr(7);
        if (champs[0] == "bouton" && champs.size() == 3 && champs[1] == "Enregistrer") {
            v.enregistrer_actif = champs[2] == "1";
        }
        if (champs[0] == "texte") v.textes += l.substr(6) + "\n";
    }
    return v;
}

struct Copie {
    std::string nom;  // "A" or "B", for screenshots and messages
    Programme programme;
    std::string fenetre;  // the main window
    pid_t pid() const { return programme.pid(); }
};

class DeuxCopies : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(artefacts);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        cas_ = info->name();
        ASSERT_EQ(x_.demarrer(artefacts / (cas_ + "-xvfb-stderr.txt")), "");
        ASSERT_EQ(bus_.demarrer(runtime_.chemin()), "");
        fs::copy_file(PROGRAMME, programme_dir_ / "quorvane");
        script_ = runtime_ / "vue.py";
        ecrire_octets(script_, script_vue);
    }

    fs::path liste() const { return programme_dir_ / "liste.dat"; }

    // Three memos without a watched date: no reminder at start.
    void liste_initiale() {
        ecrire_octets(liste(), octets_de(tache("Courses du samedi", 36892, 0)) +
                                   octets_de(tache("Vidange voiture", 36892, 0)) +
                                   octets_de(tache("Payer le loyer", 36892, 0)));
    }
    const std::vector<std::string> initiaux_ = {"Courses du samedi", "Vidange voiture",
                                                "Payer le loyer"};

    // The visible windows of a copy titled `titre`.
    std::vector<std::string> fenetres(const Copie& c, const std::string& titre) const {
        std::vector<std::string> ids = qv::test::fenetres("^" + titre + "$", c.pid());
        std::erase(ids, c.fenetre);
        return ids;
    }

    std::string attendre(const Copie& c, const std::string& titre,
                         std::chrono::milliseconds delai) {
        const auto fin = horloge::now() + delai;
        for (;;) {
            const auto ids = fenetres(c, titre);
            if (!ids.empty()) return ids.front();
            if (horloge::now() >= fin) return {};
            std::this_thread::sleep_for(50ms);
        }
    }

    bool attendre_disparition(const Copie& c, const std::string& titre,
                              std::chrono::milliseconds delai) {
        const auto fin = horloge::now() + delai;
        while (!fenetres(c, titre).empty()) {
            if (horloge::now() >= fin) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // Both copies at once from the program directory, their windows side by
    // side; each is activated once, which loads the list, and the splashes
    // are waited out (they lie over both windows).
    void demarrer(std::vector<Copie*> copies) {
        for (Copie* c : copies) {
            // French dates, as the test types them.
            c->programme.lancer({.arguments = {(programme_dir_ / "quorvane").string()},
                                 .repertoire = ailleurs_.chemin(),
                                 .environnement = {{"LC_ALL", "fr_FR.UTF-8"}},
                                 .journal = artefacts / (cas_ + "-" + c->nom + "-stderr.txt")});
        }
        for (Copie* c : copies) {
            c->fenetre.clear();
            const std::string fenetre = attendre(*c, "Quorvane", 20s);
            ASSERT_FALSE(fenetre.empty()) << c->nom << ": no main window";
            c->fenetre = fenetre;
            xdotool("windowmove " + fenetre + (c == &a_ ? " 10 10" : " 640 10"));
            xdotool("windowfocus --sync " + fenetre);
        }
        for (Copie* c : copies) {
            ASSERT_TRUE(attendre_disparition(*c, "FRM_apropos", 15s)) << c->nom;
            // Nothing else shows: no reminder, no message.
            EXPECT_TRUE(fenetres(*c, "Information").empty()) << c->nom;
        }
    }

    // One window: <case>-<name>.png.
    void photographier(const std::string& fenetre, const std::string& nom) {
        photographier_fenetre(fenetre, artefacts / (cas_ + "-" + nom + ".png"));
    }

    void photographier(const Copie& c, const std::string& moment) {
        photographier(c.fenetre, moment + "-" + c.nom);
    }

    void photographier_tout(const std::string& moment) {
        photographier_ecran(artefacts / (cas_ + "-" + moment + ".png"));
    }

    // The row chosen with the keyboard, from the first one clicked.
    void choisir(const Copie& c, int ligne) {
        xdotool("windowfocus --sync " + c.fenetre);
        cliquer(c.fenetre, 40, y_premiere_ligne);
        for (int i = 0; i < ligne; ++i) xdotool("key Down");
        std::this_thread::sleep_for(100ms);
    }

    // Fills the entry dialog opened by `bouton`: the description typed
    // over the old one, a date when given, then "Valider".
    void saisir(const Copie& c, int bouton, const std::string& libelle, const std::string& date) {
        cliquer(c.fenetre, bouton, y_boutons);
        const std::string saisie = attendre(c, "Saisie", 10s);
        ASSERT_FALSE(saisie.empty()) << c.nom << ": no entry dialog";
        xdotool("windowfocus --sync " + saisie);
        cliquer(saisie, x_libelle, y_libelle);
        xdotool("key ctrl+a");
        xdotool("type --delay 10 '" + libelle + "'");
        if (!date.empty()) {
            xdotool("key Tab");
            xdotool("type --delay 10 '" + date + "'");
        }
        cliquer(saisie, x_valider, y_valider);
        ASSERT_TRUE(attendre_disparition(c, "Saisie", 5s)) << c.nom << ": " << libelle;
    }

    void ajouter(const Copie& c, const std::string& libelle,
                 const std::string& date = "25/12/2030") {
        saisir(c, x_ajouter, libelle, date);
    }

    void modifier(const Copie& c, int ligne, const std::string& libelle) {
        choisir(c, ligne);
        saisir(c, x_modifier, libelle, {});
    }

    void supprimer(const Copie& c, int ligne) {
        choisir(c, ligne);
        cliquer(c.fenetre, x_supprimer, y_boutons);
    }

    void modifier_des_deux_cotes(const std::string& chez_a, const std::string& chez_b);

    void enregistrer(const Copie& c) { cliquer(c.fenetre, x_enregistrer, y_boutons); }

    Vue vue(const Copie& c) { return lire_vue(c.pid(), script_); }

    // A save is done once the file holds its memos (in any order).
    bool attendre_fichier(const std::vector<std::string>& attendu) {
        const auto fin = horloge::now() + 5s;
        while (trie(memos_du_fichier(liste())) != trie(attendu)) {
            if (horloge::now() >= fin) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // What the copy shows, once it is `attendu` or the delay is over.
    Vue attendre_vue(const Copie& c, const std::vector<std::string>& attendu,
                     std::chrono::milliseconds delai) {
        const auto fin = horloge::now() + delai;
        Vue v = vue(c);
        while (v.lignes != attendu && horloge::now() < fin) {
            std::this_thread::sleep_for(100ms);
            v = vue(c);
        }
        return v;
    }

    // The merge's message: shown once, read as it says, dismissed with Return.
    void message_de_fusion(const Copie& c) {
        const std::string message = attendre(c, "Information", 10s);
        ASSERT_FALSE(message.empty()) << c.nom << ": no message after a merged save";
        std::this_thread::sleep_for(200ms);
        photographier(message, "fusion-message-" + c.nom);
        photographier_tout("fusion");
        const Vue v = vue(c);
        EXPECT_NE(v.textes.find(message_fusion), std::string::npos) << v.brut;
        EXPECT_EQ(fenetres(c, "Information").size(), 1u) << c.nom;
        xdotool("windowfocus --sync " + message);
        xdotool("key Return");
        EXPECT_TRUE(attendre_disparition(c, "Information", 5s)) << c.nom;
    }

    // The file holds `attendu` (in any order), and both windows show the
    // file as it is: the one that saved last at once, the other once it
    // followed.
    void verifier_fin(const std::vector<std::string>& attendu, std::vector<Copie*> copies) {
        const std::vector<std::string> fichier = memos_du_fichier(liste());
        EXPECT_EQ(trie(fichier), trie(attendu));
        for (Copie* c : copies) {
            const Vue v = attendre_vue(*c, fichier, 5s);
            EXPECT_EQ(v.lignes, fichier) << c->nom << " does not show the file\n" << v.brut;
            EXPECT_FALSE(v.enregistrer_actif) << c->nom;
            EXPECT_EQ(v.fenetres.size(), 1u) << c->nom << "\n" << v.brut;
            photographier(*c, "fin");
        }
        photographier_tout("fin");
    }

    std::string cas_;
    RepertoireTemp programme_dir_;
    RepertoireTemp ailleurs_;  // the working directory: not where the list lives
    RepertoireTemp runtime_;
    fs::path script_;
    // Stopped in this order at the end: the copies, the bus, the display.
    ServeurX x_;
    BusSession bus_;
    Copie a_{"A", {}, {}};
    Copie b_{"B", {}, {}};
};

// Both add a memo; A saves, then B: B merges, says so once, and A follows.
TEST_F(DeuxCopies, DeuxAjoutsGardesTousLesDeux) {
    liste_initiale();
    demarrer({&a_, &b_});
    ajouter(a_, "Ajout de A");
    ajouter(b_, "Ajout de B");
    photographier_tout("avant");
    enregistrer(a_);
    auto attendu = initiaux_;
    attendu.push_back("Ajout de A");
    ASSERT_TRUE(attendre_fichier(attendu));
    EXPECT_TRUE(fenetres(a_, "Information").empty());
    enregistrer(b_);
    message_de_fusion(b_);
    EXPECT_TRUE(fenetres(a_, "Information").empty());
    attendu.push_back("Ajout de B");
    verifier_fin(attendu, {&a_, &b_});
}

// A removes a memo and saves while B has added one: the removal holds.
TEST_F(DeuxCopies, SuppressionDUneCopieAjoutDeLAutre) {
    liste_initiale();
    demarrer({&a_, &b_});
    ajouter(b_, "Ajout de B");
    supprimer(a_, 1);
    enregistrer(a_);
    ASSERT_TRUE(attendre_fichier({"Courses du samedi", "Payer le loyer"}));
    enregistrer(b_);
    message_de_fusion(b_);
    verifier_fin({"Courses du samedi", "Payer le loyer", "Ajout de B"}, {&a_, &b_});
}

// The same memo changed by each, A saving first, then B.
void DeuxCopies::modifier_des_deux_cotes(const std::string& chez_a, const std::string& chez_b) {
    liste_initiale();
    demarrer({&a_, &b_});
    modifier(a_, 1, chez_a);
    modifier(b_, 1, chez_b);
    photographier_tout("avant");
    enregistrer(a_);
    ASSERT_TRUE(attendre_fichier({"Courses du samedi", chez_a, "Payer le loyer"}));
    enregistrer(b_);
}

// Changed differently: both versions are kept, the old one is gone.
TEST_F(DeuxCopies, MemeMemoModifieDifferemment) {
    modifier_des_deux_cotes("Vidange voiture lundi", "Vidange voiture mardi");
    if (HasFatalFailure()) return;
    message_de_fusion(b_);
    verifier_fin(
        {"Courses du samedi", "Payer le loyer", "Vidange voiture lundi", "Vidange voiture mardi"},
        {&a_, &b_});
}

// Changed alike (the same bytes): the change counts once.
TEST_F(DeuxCopies, MemeMemoModifiePareil) {
    modifier_des_deux_cotes("Vidange faite", "Vidange faite");
    if (HasFatalFailure()) return;
    const auto fin = horloge::now() + 5s;
    while (vue(b_).enregistrer_actif && horloge::now() < fin) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);
    // Whether B says anything of it is not the point here.
    for (const std::string& m : fenetres(b_, "Information")) {
        xdotool("windowfocus --sync " + m);
        xdotool("key Return");
    }
    EXPECT_TRUE(attendre_disparition(b_, "Information", 5s));
    verifier_fin({"Courses du samedi", "Vidange faite", "Payer le loyer"}, {&a_, &b_});
}

// B adds a memo; A adds, saves and quits; B changes a memo and saves after A
// is gone: A's memo stays.
TEST_F(DeuxCopies, LaCopieFermeeNePerdRien) {
    liste_initiale();
    demarrer({&a_, &b_});
    ajouter(b_, "Ajout de B");
    ajouter(a_, "Ajout de A");
    enregistrer(a_);
    auto de_a = initiaux_;
    de_a.push_back("Ajout de A");
    ASSERT_TRUE(attendre_fichier(de_a));
    // Saved: quitting through Fichier > Quitter asks nothing.
    ASSERT_TRUE(ouvrir_menu(a_.fenetre, a_.pid(), 20, 8, 10s)) << "no Fichier menu in A";
    xdotool("key Down Down Return");
    ASSERT_TRUE(a_.programme.attendre_fin(10s)) << "A did not quit";
    modifier(b_, 0, "Courses du dimanche");
    enregistrer(b_);
    message_de_fusion(b_);
    verifier_fin(
        {"Courses du dimanche", "Vidange voiture", "Payer le loyer", "Ajout de A", "Ajout de B"},
        {&b_});
}

// Five rounds where both press Enregistrer together: whichever takes the
// lock second merges (one message a round), nothing is lost, and between
// rounds both show the whole list.
TEST_F(DeuxCopies, EnregistrementsSimultanes) {
    liste_initiale();
    demarrer({&a_, &b_});
    std::vector<std::string> attendu = initiaux_;
    for (int tour = 1; tour <= 5; ++tour) {
        const std::string de_a = "Tour " + std::to_string(tour) + " de A";
        const std::string de_b = "Tour " + std::to_string(tour) + " de B";
        ajouter(a_, de_a);
        ajouter(b_, de_b);
        // Both clicks in one command: the saves start a few milliseconds apart.
        xdotool("mousemove --window " + a_.fenetre + " " + std::to_string(x_enregistrer) + " " +
                std::to_string(y_boutons) + " click 1 mousemove --window " + b_.fenetre + " " +
                std::to_string(x_enregistrer) + " " + std::to_string(y_boutons) + " click 1");
        attendu.insert(attendu.end(), {de_a, de_b});
        // The one that saved first has shown nothing by the time the other's
        // message is up.
        const auto fin = horloge::now() + 10s;
        while (horloge::now() < fin) {
            if (!fenetres(a_, "Information").empty() || !fenetres(b_, "Information").empty()) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);
        const auto chez_a = fenetres(a_, "Information");
        const auto chez_b = fenetres(b_, "Information");
        EXPECT_EQ(chez_a.size() + chez_b.size(), 1u) << "round " << tour;
        if (tour == 1) photographier_tout("simultanes");
        for (const auto& m : chez_a) {
            xdotool("windowfocus --sync " + m);
            xdotool("key Return");
        }
        for (const auto& m : chez_b) {
            xdotool("windowfocus --sync " + m);
            xdotool("key Return");
        }
        EXPECT_TRUE(attendre_disparition(a_, "Information", 5s));
        EXPECT_TRUE(attendre_disparition(b_, "Information", 5s));
        EXPECT_EQ(trie(memos_du_fichier(liste())), trie(attendu)) << "round " << tour;
        // Before the next round both show the file: neither merges on stale grounds.
        const auto fichier = memos_du_fichier(liste());
        for (Copie* c : {&a_, &b_}) {
            const Vue v = attendre_vue(*c, fichier, 5s);
            EXPECT_EQ(v.lignes, fichier) << c->nom << ", round " << tour << "\n" << v.brut;
        }
    }
    verifier_fin(attendu, {&a_, &b_});
}

// B has nothing unsaved while A saves: B shows A's list within two seconds,
// on the memo it had chosen, with no reminder (A's memo is due today) and no
// message; B's own save afterwards merges nothing.
TEST_F(DeuxCopies, LaCopieSansModificationSuitLeFichier) {
    liste_initiale();
    demarrer({&a_, &b_});
    choisir(b_, 2);
    Vue v = vue(b_);
    EXPECT_EQ(v.choisie, 2) << v.brut;
    EXPECT_EQ(v.detail, "Payer le loyer");

    const auto jour = vers_civile(qv::aujourd_hui());
    ASSERT_TRUE(jour);
    char aujourdhui[16];
    std::snprintf(aujourdhui, sizeof aujourdhui, "%02u/%02u/%04d", jour->jour, jour->mois,
                  jour->annee);
    supprimer(a_, 0);
    ajouter(a_, "Rendez-vous chez le dentiste", aujourdhui);
    enregistrer(a_);
    const std::vector<std::string> de_a = {"Vidange voiture", "Payer le loyer",
                                           "Rendez-vous chez le dentiste"};
    ASSERT_TRUE(attendre_fichier(de_a));
    const auto enregistre = horloge::now();
    v = attendre_vue(b_, de_a, 2s);
    const auto apres =
        std::chrono::duration_cast<std::chrono::milliseconds>(horloge::now() - enregistre);
    ASSERT_EQ(v.lignes, de_a) << "B did not follow within 2 s\n" << v.brut;
    std::printf("B showed A's save after %lld ms (AT-SPI reads included)\n",
                static_cast<long long>(apres.count()));
    photographier(b_, "suivi");
    // A reminder or a message would come right after the new list.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(v.choisie, 1) << v.brut;
    EXPECT_EQ(v.detail, "Payer le loyer");
    EXPECT_FALSE(v.enregistrer_actif);
    EXPECT_EQ(v.fenetres.size(), 1u) << v.brut;
    EXPECT_TRUE(fenetres(b_, "Information").empty());

    ajouter(b_, "Arroser les plantes");
    enregistrer(b_);
    auto attendu = de_a;
    attendu.push_back("Arroser les plantes");
    EXPECT_TRUE(attendre_fichier(attendu));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fenetres(b_, "Information").empty()) << "B merged after following the file";
    EXPECT_EQ(memos_du_fichier(liste()), attendu);
    verifier_fin(attendu, {&a_, &b_});
}

// Another copy's save holding the lock past five seconds: Enregistrer says
// so, leaves the file alone and stays enabled; once free it saves.
TEST_F(DeuxCopies, ListeOccupeeParUneAutreCopie) {
    liste_initiale();
    const std::string avant = lire_octets(liste());
    demarrer({&a_});
    ajouter(a_, "Ajout de A");
    // Saves lock the folder: this stands for a save that takes its time.
    const int rep = ::open(programme_dir_.chemin().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(rep, 0);
    ASSERT_EQ(::flock(rep, LOCK_EX), 0);
    const auto debut = horloge::now();
    enregistrer(a_);
    const std::string erreur = attendre(a_, "Quorvane", 15s);
    const auto attente = horloge::now() - debut;
    if (erreur.empty()) ::close(rep);
    ASSERT_FALSE(erreur.empty()) << "no error while the list was locked";
    EXPECT_GE(attente, 4500ms);
    std::this_thread::sleep_for(200ms);
    photographier_tout("occupee");
    Vue v = vue(a_);
    EXPECT_NE(v.textes.find(message_occupee), std::string::npos) << v.brut;
    EXPECT_EQ(lire_octets(liste()), avant);
    xdotool("windowfocus --sync " + erreur);
    xdotool("key Return");
    EXPECT_TRUE(attendre_disparition(a_, "Quorvane", 5s));
    v = vue(a_);
    EXPECT_TRUE(v.enregistrer_actif) << v.brut;

    ::close(rep);
    enregistrer(a_);
    auto attendu = initiaux_;
    attendu.push_back("Ajout de A");
    EXPECT_TRUE(attendre_fichier(attendu));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fenetres(a_, "Information").empty());
    EXPECT_TRUE(fenetres(a_, "Quorvane").empty());
    EXPECT_EQ(memos_du_fichier(liste()), attendu);
    verifier_fin(attendu, {&a_});
}

}  // namespace
}  // namespace qv::test
