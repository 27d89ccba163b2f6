// Tells when the list's file may have changed under the program: another
// copy of it or a sync engine replaced it, or left a copy beside it. The
// system announces the changes of the folder and of the file (a file
// replaced by a rename, or deleted and made again, stays watched through
// its folder); only where it does not (network folders, user-space file
// systems) is the folder looked at now and then. Idle, it never wakes.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>

namespace qv::ui {

class SurveillanceFichier : public QObject {
  public:
    // `regarder` is called once things settle after a change; the look
    // it starts ends with fin_du_regard().
    SurveillanceFichier(std::filesystem::path fichier, std::function<void()> regarder,
                        QObject* parent = nullptr);

    // `annonces`: whether the system announces the folder's changes.
    void demarrer(bool annonces);
    // The look asked for is over; `a_revoir` when it could not be done
    // whole, to be tried again a little later.
    void fin_du_regard(bool a_revoir);
    bool sondage() const noexcept { return ronde_.isActive(); }

  private:
    void annonce();
    void regarder_maintenant();
    void suivre_fichier();

    std::filesystem::path fichier_;
    std::function<void()> regarder_;
    QFileSystemWatcher systeme_;
    QTimer delai_;  // lets a replacement settle before looking
    QTimer ronde_;  // only where changes go unannounced
    bool en_cours_ = false;
    bool encore_ = false;  // a change came during the look
};

}  // namespace qv::ui
