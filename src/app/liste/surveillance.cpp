#include "surveillance.h"

#include <QMetaObject>
#include <QtGlobal>
#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "erreurs.h"
#include "texte_1252.h"

namespace qv::ui {

namespace {

int ms(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

// Device and inode, or volume and file index: the same folder, or one made
// again at its path.
bool meme_objet(const plateforme::Signature& a, const plateforme::Signature& b) {
    return a.present == b.present && a.identite == b.identite && a.volume == b.volume;
}

bool est_un_dossier(const plateforme::Signature& s) { return s.present && !s.regulier && !s.lien; }

}  // namespace

// What the probe's thread hands its result through; emptied when the
// watch goes, so a late result is dropped.
struct SurveillanceFichier::Guichet {
    std::mutex verrou;
    SurveillanceFichier* destinataire = nullptr;
};

SurveillanceFichier::SurveillanceFichier(std::filesystem::path fichier,
                                         std::function<void()> regarder, QObject* parent)
    : SurveillanceFichier(std::move(fichier), std::move(regarder), Rythme{}, parent) {}

SurveillanceFichier::SurveillanceFichier(std::filesystem::path fichier,
                                         std::function<void()> regarder, Rythme rythme,
                                         QObject* parent)
    : QObject(parent),
      fichier_(std::move(fichier)),
      dossier_(texte_chemin(fichier_.parent_path())),
      regarder_(std::move(regarder)),
      rythme_(rythme),
      guichet_(std::make_shared<Guichet>()) {
    guichet_->destinataire = this;
    delai_.setSingleShot(true);
    reprise_.setSingleShot(true);
    ronde_.setInterval(ms(rythme_.ronde));
    // The system's watch of a folder does not see it renamed away: its
    // parent's does, and the folder's identity is looked at then.
    const std::filesystem::path dessus = fichier_.parent_path().parent_path();
    if (dessus != fichier_.parent_path()) parent_ = texte_chemin(dessus);
    connect(&systeme_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& d) {
        garde([&] { d == dossier_ ? annonce() : sonder(false); });
    });
    relier(&systeme_, &QFileSystemWatcher::fileChanged, this, [this] { annonce(); });
    relier(&delai_, &QTimer::timeout, this, [this] { regarder_maintenant(); });
    relier(&reprise_, &QTimer::timeout, this, [this] { regarder_maintenant(); });
    relier(&ronde_, &QTimer::timeout, this, [this] { tour(); });
}

SurveillanceFichier::~SurveillanceFichier() {
    const std::lock_guard<std::mutex> l(guichet_->verrou);
    guichet_->destinataire = nullptr;
}

void SurveillanceFichier::demarrer(bool annonces) {
    annonces_ = annonces;
    ecouter();
    suivre_fichier();
    regler_ronde();
    sonder(false);
}

bool SurveillanceFichier::a_l_ecoute() const { return systeme_.directories().contains(dossier_); }

void SurveillanceFichier::annonce() {
    // The system dropped the folder's watch (the folder went, its key was
    // pulled): the rounds look for it until it is back.
    if (ecoute_eue_ && !a_l_ecoute() && !perdu_) {
        perdu_ = true;
        qWarning(
            "Quorvane: the watch of %s was dropped; the folder is looked at every %d ms "
            "until it is back",
            qUtf8Printable(dossier_), ms(rythme_.ronde));
        regler_ronde();
    }
    // A real change: whatever made looks fail may be gone.
    attente_ = std::chrono::milliseconds(0);
    reprise_.stop();
    if (en_cours_) {
        encore_ = true;
        return;
    }
    if (!delai_.isActive()) delai_.start(ms(rythme_.apaisement));
}

void SurveillanceFichier::tour() {
    // Where the system tells of changes, the round only looks for the
    // folder; nor does it look beside a look under way, about to start or
    // backing off. Its probe then says what changed meanwhile.
    const bool regarder =
        !(annonces_ && a_l_ecoute()) && !en_cours_ && !delai_.isActive() && !reprise_.isActive();
    sonder(!regarder);
    if (regarder) regarder_maintenant();
}

void SurveillanceFichier::regarder_maintenant() {
    delai_.stop();
    reprise_.stop();
    en_cours_ = true;
    encore_ = false;
    regarder_();
}

void SurveillanceFichier::fin_du_regard(bool a_revoir) {
    en_cours_ = false;
    suivre_fichier();
    if (encore_) {
        // A change came meanwhile: looked at afresh, not as a retry.
        attente_ = std::chrono::milliseconds(0);
        delai_.start(ms(rythme_.apaisement));
    } else if (a_revoir) {
        attente_ = attente_.count() == 0 ? rythme_.premier_essai
                                         : std::min(attente_ * 2, rythme_.dernier_essai);
        reprise_.start(ms(attente_));
    } else {
        attente_ = std::chrono::milliseconds(0);
    }
    encore_ = false;
    sonder(false);
}

void SurveillanceFichier::reporter() {
    en_cours_ = false;
    encore_ = false;
    reprise_.start(ms(rythme_.premier_essai));
}

void SurveillanceFichier::suivre_fichier() {
    // A file replaced by a rename is a new file to the system's watch.
    const QString f = texte_chemin(fichier_);
    if (a_l_ecoute() && !systeme_.files().contains(f)) systeme_.addPath(f);
}

void SurveillanceFichier::ecouter() {
    if (!parent_.isEmpty() && !systeme_.directories().contains(parent_)) {
        systeme_.addPath(parent_);
    }
    if (systeme_.addPath(dossier_)) {
        ecoute_eue_ = true;
        repli_dit_ = false;
        return;
    }
    refus_ = std::chrono::steady_clock::now();
    // Watches used up (an indexer, an IDE) or refused: the rounds look
    // instead, said once in the log, never to the user.
    if (!repli_dit_) {
        repli_dit_ = true;
        qWarning("Quorvane: %s cannot be watched; it is looked at every %d ms instead",
                 qUtf8Printable(dossier_), ms(rythme_.ronde));
    }
}

bool SurveillanceFichier::peut_reessayer() const {
    // Qt says each refusal on stderr: watches used up are asked for again
    // only now and then.
    return !repli_dit_ || std::chrono::steady_clock::now() - refus_ >= rythme_.dernier_essai;
}

void SurveillanceFichier::oublier() {
    QStringList suivis = systeme_.files();
    if (a_l_ecoute()) suivis.append(dossier_);
    if (!suivis.isEmpty()) systeme_.removePaths(suivis);
}

void SurveillanceFichier::regler_ronde() {
    const bool utile = !annonces_ || perdu_ || !a_l_ecoute();
    if (!utile) {
        ronde_.stop();
    } else if (!ronde_.isActive()) {
        ronde_.start();
    }
}

void SurveillanceFichier::sonder(bool de_la_ronde) {
    if (sonde_en_vol_) return;
    sonde_en_vol_ = true;
    try {
        std::thread([g = guichet_, fichier = fichier_, de_la_ronde] {
            const Releve r{plateforme::signature(fichier.parent_path()),
                           plateforme::signature(fichier)};
            const std::lock_guard<std::mutex> l(g->verrou);
            SurveillanceFichier* s = g->destinataire;
            if (!s) return;
            try {
                QMetaObject::invokeMethod(
                    s, [s, r, de_la_ronde] { garde([&] { s->sondee(r, de_la_ronde); }); },
                    Qt::QueuedConnection);
            } catch (...) {
                // Out of memory: the watch goes on without its probes.
            }
        }).detach();
    } catch (const std::system_error&) {
        sonde_en_vol_ = false;  // no thread now: the next round tries again
    }
}

void SurveillanceFichier::sondee(const Releve& r, bool de_la_ronde) {
    sonde_en_vol_ = false;
    const bool autre = connu_ && !meme_objet(r.dossier, vu_.dossier);
    const bool change = connu_ && (autre || !(r.liste == vu_.liste));
    connu_ = true;
    vu_ = r;
    if (!est_un_dossier(r.dossier)) {
        // Nothing to watch at the path: a watch kept would follow the old folder.
        oublier();
        perdu_ = true;
    } else if (autre || (!a_l_ecoute() && peut_reessayer())) {
        // Made again at its path, or its watch lost or never had.
        oublier();
        ecouter();
        suivre_fichier();
        if (autre) perdu_ = true;
    }
    // A folder made again is trusted once the list is in it: an empty
    // mount point stands where a key was until it is plugged back.
    if (perdu_ && a_l_ecoute() && r.liste.present) perdu_ = false;
    regler_ronde();
    // What changed while nothing was announced is looked at now; a look's
    // own probe after it needs no second look but for a folder made again.
    if (autre || (de_la_ronde && change)) {
        annonce();
        // Nothing to let settle: it changed while nothing was announced.
        if (delai_.isActive()) regarder_maintenant();
    }
}

}  // namespace qv::ui
