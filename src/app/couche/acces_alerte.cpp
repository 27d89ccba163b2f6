// Message dialogs as alerts: named by their title, announced as the
// system's message boxes are.
#include "acces_alerte.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QWidget>

#include "acces.h"

namespace qv::ui {

namespace {

constexpr const char* propriete_alerte = "qv_alerte";

// A message dialog: an alert named by its title. A screen reader reads the
// label of its text with the alert; told again as the alert's description,
// the text would be read twice.
class AccesAlerte : public QAccessibleWidget {
  public:
    explicit AccesAlerte(QWidget* dialogue)
        : QAccessibleWidget(dialogue, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->windowTitle();
        return QAccessibleWidget::text(t);
    }
};

// Announces the alert when it appears, as the system's message boxes do.
class AnnonceAlerte : public QObject {
  public:
    explicit AnnonceAlerte(QWidget* dialogue) : QObject(dialogue) {
        dialogue->installEventFilter(this);
    }
    bool eventFilter(QObject* objet, QEvent* evenement) override {
        if (evenement->type() == QEvent::Show && objet == parent() && acces_ecoute()) {
            QAccessibleEvent annonce(objet, QAccessible::Alert);
            envoyer_acces(annonce);
        }
        return false;
    }
};

QAccessibleInterface* fabrique(const QString&, QObject* objet) {
    auto* widget = qobject_cast<QWidget*>(objet);
    if (widget && widget->isWindow() && widget->property(propriete_alerte).toBool()) {
        return new AccesAlerte(widget);
    }
    return nullptr;
}

}  // namespace

void marquer_alerte(QWidget* dialogue) {
    static const bool installee = [] {
        QAccessible::installFactory(&fabrique);
        return true;
    }();
    (void)installee;
    dialogue->setProperty(propriete_alerte, true);
    // An interface made before the mark would say "dialog".
    QAccessibleInterface* ancienne = QAccessible::queryAccessibleInterface(dialogue);
    if (ancienne && ancienne->role() != QAccessible::AlertMessage) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(ancienne));
    }
    new AnnonceAlerte(dialogue);
}

}  // namespace qv::ui
