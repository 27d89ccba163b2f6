/*
 * Checks a memo's entry and hands the expiry date back through date_saisie with a modal result.
 * The OK button is enabled only while the label has text, and the checkbox opens the date field.
 * Validation sets date_saisie before mrOK; an unreadable date gives no result and selects the
 * field for retyping.
 */
#include "U_saisie.h"

#include <QValidator>

#include "dates.h"
#include "reglages.h"
#include "texte_date.h"

namespace qv::ui {

namespace {

// What is typed or pasted must have a Windows-1252 byte: what the user
// sees is what is stored, and 50 characters are 50 bytes.
class Validateur1252 : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& texte, int&) const override {
        // Invalid makes the line edit refuse the whole change, so a paste with one unrepresentable
        // character leaves the text as it was.
        return representable_1252(texte) ? Acceptable : Invalid;
    }
};

constexpr double date_par_defaut = 36892;  // 1 January 2001

}  // namespace

TFRM_saisie::TFRM_saisie(QWidget* parent)
    : Fenetre(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setupUi(this);
    move(213, 187);
    for (QLabel* l : {Label1, Label2}) l->adjustSize();
    // The line edit does not own its validator; being its child gets it deleted with it.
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
    // Text left as presented keeps its exact date. Reread in 2024 under dd/MM/yy, a 2075 date
    // shown as 75 would become 1975.
    if (date_presentee && date_presentee->first == texte) {
        date = date_presentee->second;
    } else {
        const auto aujourdhui = vers_civile(aujourd_hui());
        // The current year settles the century of a two-digit year; 2000 serves if today has no
        // calendar date.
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

}  // namespace qv::ui
