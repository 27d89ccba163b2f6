// The entry dialog: checks a memo's description and expiry date before
// handing them back.
#include "U_saisie.h"

#include <QLineEdit>
#include <QValidator>
#include <initializer_list>

#include "acces_dialogue.h"
#include "dates.h"
#include "polices.h"
#include "reglages.h"
#include "texte_date.h"

namespace qv::ui {

namespace {

// What the user types or pastes must be a printable Windows-1252
// character: what is seen is what is stored, 50 characters are 50 bytes and
// a memo stays on one line. What the program put in the field is not judged:
// a memo from elsewhere may hold any byte, and keeps it.
class Validateur1252 : public QValidator {
  public:
    explicit Validateur1252(QLineEdit* champ) : QValidator(champ), champ_(champ) {}

    State validate(QString& texte, int&) const override {
        if (!champ_->isModified()) {
            // Set by the program, or every change of the user undone.
            origine_ = texte;
            return Acceptable;
        }
        for (QChar c : texte) {
            if (!admis(c) && texte.count(c) > origine_.count(c)) {
                bip();
                return Invalid;
            }
        }
        return Acceptable;
    }

  private:
    static bool admis(QChar c) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F) return false;
        return u < 0x7F || representable_1252(QString(c));
    }

    QLineEdit* champ_;
    mutable QString origine_;
};

constexpr double date_par_defaut = 36892;  // 1 January 2001

bool peut_prendre_le_focus(const QWidget* fenetre, const QWidget* controle) {
    return controle && controle->isEnabled() && controle->isVisibleTo(fenetre) &&
           (controle->focusPolicy() & Qt::TabFocus);
}

}  // namespace

TFRM_saisie::TFRM_saisie(QWidget* parent)
    : Fenetre(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setupUi(this);
    adapter_polices(this);
    marquer_dialogue(this);
    move(213, 187);
    EDT_libelle->setValidator(new Validateur1252(EDT_libelle));
    relier(EDT_libelle, &QLineEdit::textChanged, this, [this] { EDT_libelleChange(); });
    relier(CKB_date, &QCheckBox::toggled, this, [this] { CKB_dateClick(); });
    relier(BT_valider, &QPushButton::clicked, this, [this] { BT_validerClick(); });
    relier(BT_annuler, &QPushButton::clicked, this, [this] { definir_resultat_modal(mrAnnuler); });
}

void TFRM_saisie::EDT_libelleChange() { BT_valider->setEnabled(!EDT_libelle->text().isEmpty()); }

void TFRM_saisie::CKB_dateClick() { EDT_date_expiration->setEnabled(CKB_date->isChecked()); }

void TFRM_saisie::BT_validerClick() {
    if (!CKB_date->isChecked()) {
        // Unwatched: the same date whatever the regional settings.
        EDT_date_expiration->setText(QStringLiteral("01/01/2001"));
        date_saisie = date_par_defaut;
        definir_resultat_modal(mrOK);
        return;
    }
    const QString texte = EDT_date_expiration->text();
    std::optional<double> date;
    // A date that could not be shown has no text to keep.
    if (date_presentee && !date_presentee->first.isEmpty() && date_presentee->first == texte) {
        date = date_presentee->second;
    } else {
        const auto aujourdhui = vers_civile(aujourd_hui());
        date = lire_date(vers_1252(texte), reglages_date(), aujourdhui ? aujourdhui->annee : 2000);
    }
    if (!date) {
        focaliser(EDT_date_expiration);
        EDT_date_expiration->selectAll();
        message_dialogue(QStringLiteral("Veuillez saisir une date valide"), TypeMessage::Erreur,
                         mbOK);
        return;
    }
    date_saisie = *date;
    definir_resultat_modal(mrOK);
}

void TFRM_saisie::hideEvent(QHideEvent* evenement) {
    dernier_focus_ = focusWidget();
    Fenetre::hideEvent(evenement);
}

void TFRM_saisie::showEvent(QShowEvent* evenement) {
    // The last focused control when it can still take the focus (Qt moved
    // the focus on when the presets disabled it), else the first that can.
    QWidget* cible = nullptr;
    if (peut_prendre_le_focus(this, dernier_focus_)) {
        cible = dernier_focus_;
    } else {
        for (QWidget* c : std::initializer_list<QWidget*>{EDT_libelle, EDT_date_expiration,
                                                          CKB_date, BT_valider, BT_annuler}) {
            if (peut_prendre_le_focus(this, c)) {
                cible = c;
                break;
            }
        }
    }
    if (cible) cible->setFocus(Qt::ActiveWindowFocusReason);
    Fenetre::showEvent(evenement);
}

}  // namespace qv::ui
