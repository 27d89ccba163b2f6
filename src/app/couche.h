// What the windows expect of a form library, on Qt Widgets: modal display
// with modal results, the standard message dialog, the default error
// display, focus refusals, a timer whose interval 0 means stopped, and
// Windows-1252 text.
#pragma once

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "erreur_es.h"

namespace qv::ui {

// Modal results.
inline constexpr int mrAucun = 0;
inline constexpr int mrOK = 1;
inline constexpr int mrAnnuler = 2;

// ---- Text: the memo book's bytes are Windows-1252.
QString depuis_1252(std::string_view octets);
std::string vers_1252(const QString& texte);
// Whether every character of `texte` has a Windows-1252 byte.
bool representable_1252(const QString& texte);

// ---- Errors raised by this layer; messages are Windows-1252 like the rest.
class ErreurOperation : public std::runtime_error {
  public:
    explicit ErreurOperation(const QString& message);
};

// The application's title: the caption of the default error display.
void definir_titre_application(const QString& titre);
QString titre_application();

// ---- The standard message dialog.
enum class TypeMessage { Information, Confirmation, Erreur };
enum Bouton { mbOK = 1, mbAnnuler = 2 };

// Shows `texte` (plain text; a carriage return alone breaks the line) with
// the kind's title and icon; returns the modal result of the button
// pressed, 2 when the dialog is closed otherwise and Annuler is offered.
int message_dialogue(const QString& texte, TypeMessage type, int boutons);
// The same for a Windows-1252 text, read in place: a long one is never
// converted whole, only the lines on screen.
int message_dialogue_1252(std::string_view texte, TypeMessage type, int boutons);

// The default error display: a box captioned with the application title,
// stop icon, one "OK", the message followed by a full stop when its last
// character sorts after ".".
void afficher_erreur(const std::exception& erreur);
QString texte_erreur(const std::exception& erreur);

// Tests answer dialogs in place of a user. `type` is -1 for the default
// error display. Returns the modal result.
using Repondeur =
    std::function<int(const QString& titre, const QString& texte, int type, int boutons)>;
void remplacer_repondeur(Repondeur repondeur);

// Runs an event handler: an error it raises is shown by the default error
// display and never leaves it.
template <class F>
void garde(F&& gestionnaire) noexcept {
    try {
        gestionnaire();
    } catch (const std::bad_alloc&) {
        // The C++ text means nothing to the user; the system's own words do.
        afficher_erreur(MemoireInsuffisante());
    } catch (const std::exception& e) {
        afficher_erreur(e);
    } catch (...) {
        afficher_erreur(std::runtime_error("Exception inconnue"));
    }
}

// Connects `signal` of `emetteur` to `gestionnaire`, run inside garde().
template <class Emetteur, class Signal, class F>
QMetaObject::Connection relier(Emetteur* emetteur, Signal signal, QObject* contexte,
                               F gestionnaire) {
    return QObject::connect(emetteur, signal, contexte,
                            [g = std::move(gestionnaire)](auto&&...) { garde(g); });
}

// Gives the focus to a control, refused for a disabled or hidden one.
void focaliser(QWidget* controle);

// The platform's beep; tests may count it instead.
void bip();
void remplacer_bip(std::function<void()> bip);

// A timer with an interval in milliseconds; 0 means stopped.
class Minuterie : public QObject {
  public:
    explicit Minuterie(QObject* parent = nullptr);
    int Interval() const noexcept { return intervalle_; }
    void definir_Interval(int millisecondes);
    std::function<void()> OnTimer;

  private:
    QTimer minuteur_;
    int intervalle_ = 0;
};

// A window: shown modally it returns its modal result; closing asks
// peut_fermer() first. Not a QDialog: Escape and Enter close nothing.
class Fenetre : public QWidget {
  public:
    explicit Fenetre(QWidget* parent = nullptr, Qt::WindowFlags drapeaux = {});

    // Shows the window modally until its modal result is set; refused for
    // a window already visible.
    int afficher_modal();
    int resultat_modal() const noexcept { return resultat_; }
    void definir_resultat_modal(int resultat);
    bool en_modal() const noexcept { return boucle_ != nullptr; }

  protected:
    virtual bool peut_fermer() { return true; }  // close query
    virtual void a_la_fermeture() {}             // the close went ahead
    virtual void a_l_activation() {}             // the window became active

    void closeEvent(QCloseEvent* evenement) override;
    void changeEvent(QEvent* evenement) override;
    void keyPressEvent(QKeyEvent* evenement) override;

  private:
    int resultat_ = mrAucun;
    QEventLoop* boucle_ = nullptr;
};

}  // namespace qv::ui
