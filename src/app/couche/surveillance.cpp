/*
 * Calls a callback when a file or its folder no longer matches the signatures last recorded.
 * System notices start a short delay whose end makes the call, while a one-second round compares
 * signatures to catch changes that were not announced. Both paths end in regarder_maintenant(),
 * which records what was seen and whether the callback wants another look. The constructor only
 * connects the timers and the watcher; demarrer() must be called for anything to be watched.
 */
#include "surveillance.h"

#include "erreurs.h"
#include "texte_1252.h"

namespace qv::ui {

SurveillanceFichier::SurveillanceFichier(std::filesystem::path fichier,
                                         std::function<bool()> regarder, QObject* parent)
    : QObject(parent), fichier_(std::move(fichier)), regarder_(std::move(regarder)) {
    delai_.setSingleShot(true);
    delai_.setInterval(250);
    ronde_.setInterval(1000);
    relier(&systeme_, &QFileSystemWatcher::directoryChanged, this, [this] { annonce(); });
    relier(&systeme_, &QFileSystemWatcher::fileChanged, this, [this] { annonce(); });
    relier(&delai_, &QTimer::timeout, this, [this] { regarder_maintenant(); });
    relier(&ronde_, &QTimer::timeout, this, [this] { tour(); });
}

void SurveillanceFichier::demarrer() {
    const QString repertoire = texte_chemin(fichier_.parent_path());
    if (!systeme_.directories().contains(repertoire)) systeme_.addPath(repertoire);
    connu();
    ronde_.start();
}

void SurveillanceFichier::connu() {
    vue_ = plateforme::signature(fichier_);
    dossier_vu_ = plateforme::signature(fichier_.parent_path());
    a_revoir_ = false;
    // A file replaced by a rename is a new file to the system's watch.
    const QString f = texte_chemin(fichier_);
    if (vue_.present && !systeme_.files().contains(f)) systeme_.addPath(f);
}

// Starting a running timer restarts it, so a burst of notices gives one look, 250 ms after the
// last.
void SurveillanceFichier::annonce() { delai_.start(); }

void SurveillanceFichier::tour() {
    // A look is already due; going now could catch a replacement half done.
    if (delai_.isActive()) return;
    if (a_revoir_ || !(plateforme::signature(fichier_) == vue_) ||
        !(plateforme::signature(fichier_.parent_path()) == dossier_vu_)) {
        regarder_maintenant();
    }
}

void SurveillanceFichier::regarder_maintenant() {
    // Taken before the look: a change made meanwhile is seen at the next round.
    const plateforme::Signature avant = plateforme::signature(fichier_);
    const plateforme::Signature dossier = plateforme::signature(fichier_.parent_path());
    const bool fait = regarder_();
    vue_ = avant;
    dossier_vu_ = dossier;
    // When the callback returned false, tour() calls it again at the next round even if both
    // signatures still match.
    a_revoir_ = !fait;
    const QString f = texte_chemin(fichier_);
    if (avant.present && !systeme_.files().contains(f)) systeme_.addPath(f);
}

}  // namespace qv::ui
