// The bench for the window tests: the program started in a temporary
// directory, dialogs answered and recorded.
#include "banc.h"

#include <QApplication>
#include <QTest>

#include "U_apropos.h"
#include "U_maitre.h"
#include "couche.h"
#include "dates.h"
#include "demarrage.h"
#include "plateforme_interne.h"
#include "programme.h"

namespace qv::test {

void BancApp::SetUp() {
    plateforme::forcer_repertoire_programme(dir.chemin());
    aujourdhui = *depuis_civile(2024, 3, 10);
    fixer_aujourd_hui(aujourdhui);
    ui::installer_repondeur(
        [this](const QString& titre, const QString& texte, int type, int boutons) {
            messages.push_back({titre, texte, type, boutons});
            if (reponses.empty()) return 1;
            const int r = reponses.front();
            reponses.pop_front();
            return r;
        });
}

void BancApp::TearDown() {
    ui::terminer();
    ui::installer_repondeur({});
    fixer_aujourd_hui(std::nullopt);
    plateforme::forcer_repertoire_programme({});
}

void BancApp::demarrer_programme() {
    ui::demarrer([this](const char* etape) { etapes.emplace_back(etape); });
    ui::FRM_maitre->OnTerminer = [this] { termine = true; };
}

void BancApp::passer_le_demarrage() {
    ui::FRM_maitre->FormActivate();
    attendre_disque();
    ui::FRM_apropos->Timer1Timer();
}

void BancApp::attendre_disque() {
    // Dialogs the work ends with are answered by the test's responder.
    const bool fini = QTest::qWaitFor([] { return !ui::FRM_maitre->occupe(); }, 20000);
    EXPECT_TRUE(fini) << "the list's file still being worked on";
    QCoreApplication::processEvents();
}

void BancApp::ecrire_liste(const std::vector<TTache>& taches) {
    std::string octets;
    // Records follow one another with no header or separator.
    for (const TTache& t : taches) octets += octets_de(t);
    ecrire_octets(dir / "liste.dat", octets);
}

}  // namespace qv::test
