// Windows read as dialogs: a plain window is a "filler" to assistive
// technology, which then says neither that a dialog opened nor its title.
#include "acces_dialogue.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>
#include <utility>

namespace qv::ui {

namespace {

constexpr const char* propriete_dialogue = "qv_dialogue";

// What a dialog gives to be read as it opens.
class TexteDialogue : public QObject {
  public:
    TexteDialogue(QWidget* dialogue, std::function<QString()> texte)
        : QObject(dialogue), texte_(std::move(texte)) {}
    QString texte() const { return texte_(); }

  private:
    std::function<QString()> texte_;
};

class AccesDialogue : public QAccessibleWidget {
  public:
    explicit AccesDialogue(QWidget* dialogue) : QAccessibleWidget(dialogue, QAccessible::Dialog) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->windowTitle();
        if (t == QAccessible::Description) {
            // Not a Qt meta-object: findChild would take any child.
            for (const QObject* enfant : widget()->children()) {
                if (const auto* texte = dynamic_cast<const TexteDialogue*>(enfant)) {
                    return texte->texte();
                }
            }
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* fabrique(const QString&, QObject* objet) {
    auto* widget = qobject_cast<QWidget*>(objet);
    if (widget && widget->isWindow() && widget->property(propriete_dialogue).toBool()) {
        return new AccesDialogue(widget);
    }
    return nullptr;
}

}  // namespace

void marquer_dialogue(QWidget* fenetre, std::function<QString()> texte) {
    static const bool installee = [] {
        QAccessible::installFactory(&fabrique);
        return true;
    }();
    (void)installee;
    fenetre->setProperty(propriete_dialogue, true);
    if (texte) new TexteDialogue(fenetre, std::move(texte));
    // An interface made before the mark would keep its old role.
    QAccessibleInterface* ancienne = QAccessible::queryAccessibleInterface(fenetre);
    if (ancienne && ancienne->role() != QAccessible::Dialog) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(ancienne));
    }
}

}  // namespace qv::ui
