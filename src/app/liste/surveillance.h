// Tells when the list's file may have changed under the program: another
// copy of it or a sync engine replaced it, or left a copy beside it. The
// system announces the changes of the folder and of the file (a file
// replaced by a rename, or deleted and made again, stays watched through
// its folder); only where it does not (network folders, user-space file
// systems), or where the system's watch could not be had or was dropped,
// is the folder looked at now and then. Idle, it never wakes where
// changes are announced.
//
// The folder is watched again whenever it is made again at its path (a
// key plugged back, a folder renamed away and made again): its identity
// (device and inode, volume and file index) is looked at after each look
// and at each round. Until the list is back in a folder made again (an
// empty mount point where a key was), the rounds go on.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "fichiers.h"

namespace qv::ui {

class SurveillanceFichier : public QObject {
  public:
    // The watch's delays; tests shorten them.
    struct Rythme {
        std::chrono::milliseconds apaisement{250};  // lets a replacement settle
        // Where nothing is announced: slow enough to cost nothing, quick
        // enough for what another copy saves to show within two seconds.
        std::chrono::milliseconds ronde{2000};
        // A look that could not finish is tried again after the first
        // delay, then twice as long each time, up to the last.
        std::chrono::milliseconds premier_essai{1000};
        std::chrono::milliseconds dernier_essai{60000};
    };

    // `regarder` is called once things settle after a change; the look
    // it starts ends with fin_du_regard() or reporter().
    SurveillanceFichier(std::filesystem::path fichier, std::function<void()> regarder,
                        QObject* parent = nullptr);
    SurveillanceFichier(std::filesystem::path fichier, std::function<void()> regarder,
                        Rythme rythme, QObject* parent = nullptr);
    ~SurveillanceFichier() override;

    // `annonces`: whether the system announces the folder's changes.
    void demarrer(bool annonces);
    // The look asked for is over; `a_revoir` when it could not be done
    // whole, to be tried again later, each time a little later.
    void fin_du_regard(bool a_revoir);
    // The look could not start now (a dialog is open): tried again soon,
    // without backing off.
    void reporter();

    // The folder is looked at now and then.
    bool sondage() const noexcept { return ronde_.isActive(); }
    // The system announces the folder's changes to the watch.
    bool a_l_ecoute() const;
    // How long a look that could not finish waits before it is tried
    // again; zero after a look that went through.
    std::chrono::milliseconds attente() const noexcept { return attente_; }

  private:
    struct Releve {
        plateforme::Signature dossier;
        plateforme::Signature liste;
    };
    struct Guichet;

    void annonce();
    void tour();
    void regarder_maintenant();
    void suivre_fichier();
    void ecouter();
    void oublier();
    bool peut_reessayer() const;
    void sonder(bool de_la_ronde);
    void sondee(const Releve& r, bool de_la_ronde);
    void regler_ronde();

    std::filesystem::path fichier_;
    QString dossier_;
    QString parent_;  // empty for a root
    std::function<void()> regarder_;
    Rythme rythme_;
    QFileSystemWatcher systeme_;
    QTimer delai_;    // lets a replacement settle before looking
    QTimer ronde_;    // only where changes go unannounced, or the watch is lost
    QTimer reprise_;  // a look that could not finish, tried again
    std::chrono::milliseconds attente_{0};
    bool annonces_ = true;
    bool en_cours_ = false;
    bool encore_ = false;  // a change came during the look
    // The folder was made again or its watch lost: the rounds go on until
    // it is watched with the list in it.
    bool perdu_ = false;
    bool ecoute_eue_ = false;                      // the system's watch of the folder was had
    bool repli_dit_ = false;                       // the fall back to the rounds is in the log
    std::chrono::steady_clock::time_point refus_;  // the system's last refusal
    // The folder's identity is looked at on a thread of its own, one look
    // at a time: a hung network folder holds that thread, never the window.
    std::shared_ptr<Guichet> guichet_;
    bool sonde_en_vol_ = false;
    bool connu_ = false;  // vu_ holds a first look
    Releve vu_;
};

}  // namespace qv::ui
