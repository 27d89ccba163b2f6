#include "surveillance.h"

#include "erreurs.h"
#include "texte_1252.h"

namespace qv::ui {

namespace {
constexpr int apaisement_ms = 250;
constexpr int nouvel_essai_ms = 1000;
// Where nothing is announced: slow enough to cost nothing, quick enough
// for what another copy saves to show within two seconds.
constexpr int ronde_ms = 2000;
}  // namespace

SurveillanceFichier::SurveillanceFichier(std::filesystem::path fichier,
                                         std::function<void()> regarder, QObject* parent)
    : QObject(parent), fichier_(std::move(fichier)), regarder_(std::move(regarder)) {
    delai_.setSingleShot(true);
    delai_.setInterval(apaisement_ms);
    ronde_.setInterval(ronde_ms);
    relier(&systeme_, &QFileSystemWatcher::directoryChanged, this, [this] { annonce(); });
    relier(&systeme_, &QFileSystemWatcher::fileChanged, this, [this] { annonce(); });
    relier(&delai_, &QTimer::timeout, this, [this] { regarder_maintenant(); });
    relier(&ronde_, &QTimer::timeout, this, [this] { annonce(); });
}

void SurveillanceFichier::demarrer(bool annonces) {
    const QString repertoire = texte_chemin(fichier_.parent_path());
    if (!systeme_.directories().contains(repertoire)) systeme_.addPath(repertoire);
    suivre_fichier();
    if (!annonces) ronde_.start();
}

void SurveillanceFichier::annonce() {
    if (en_cours_) {
        encore_ = true;
        return;
    }
    if (!delai_.isActive()) delai_.start();
}

void SurveillanceFichier::regarder_maintenant() {
    en_cours_ = true;
    encore_ = false;
    regarder_();
}

void SurveillanceFichier::fin_du_regard(bool a_revoir) {
    en_cours_ = false;
    suivre_fichier();
    if (encore_ || a_revoir) delai_.start(encore_ ? apaisement_ms : nouvel_essai_ms);
    encore_ = false;
}

void SurveillanceFichier::suivre_fichier() {
    // A file replaced by a rename is a new file to the system's watch.
    const QString f = texte_chemin(fichier_);
    if (!systeme_.files().contains(f)) systeme_.addPath(f);
}

}  // namespace qv::ui
