// Errors of the form layer and the default error display: no error raised
// by an event handler ever leaves it.
#pragma once

#include <QObject>
#include <QString>
#include <new>
#include <stdexcept>

#include "erreur_es.h"

namespace qv::ui {

// Errors raised by this layer; messages are Windows-1252 like the rest.
class ErreurOperation : public std::runtime_error {
  public:
    explicit ErreurOperation(const QString& message);
};

// The application's title: the caption of the default error display.
void definir_titre_application(const QString& titre);
QString titre_application();

// The default error display: a box captioned with the application title,
// stop icon, one "OK", the message followed by a full stop when its last
// character sorts after ".".
void afficher_erreur(const std::exception& erreur);
QString texte_erreur(const std::exception& erreur);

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

}  // namespace qv::ui
