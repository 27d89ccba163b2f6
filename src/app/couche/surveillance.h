// Tells when a file may have changed under the program: another copy of it
// or a sync engine replaced it. Watches the folder, so a file replaced by a
// rename, or deleted and made again, stays watched; looks at the file's
// signature every second besides, for folders whose changes the system
// does not announce (network folders, some drivers).
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "fichiers.h"

namespace qv::ui {

class SurveillanceFichier : public QObject {
  public:
    // `regarder` is called once things settle after a change; it returns
    // false when the file should be looked at again later.
    SurveillanceFichier(std::filesystem::path fichier, std::function<bool()> regarder,
                        QObject* parent = nullptr);

    void demarrer();
    // The file as it is now is known: no call for it.
    void connu();

  private:
    void annonce();
    void tour();
    void regarder_maintenant();

    std::filesystem::path fichier_;
    std::function<bool()> regarder_;
    QFileSystemWatcher systeme_;
    QTimer delai_;  // lets a replacement settle before looking
    QTimer ronde_;
    plateforme::Signature vue_;
    plateforme::Signature dossier_vu_;  // a copy left beside the file changes the folder
    bool a_revoir_ = false;
};

}  // namespace qv::ui
