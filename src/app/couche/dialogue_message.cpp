// The standard message dialog: a text, the kind's icon and title, OK and
// perhaps Annuler; a text too long for a label shows in a TexteLignes.
#include "dialogue_message.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "acces_alerte.h"
#include "erreurs.h"
#include "modal.h"
#include "texte_1252.h"
#include "texte_lignes.h"

namespace qv::ui {

namespace {

// Whether the text has at least n lines, counted no further than that.
template <class Car>
bool lignes_au_moins(const Car* texte, qsizetype taille, qsizetype n) {
    qsizetype vues = 1;
    for (qsizetype i = 0; i < taille && vues < n; ++i) {
        const Car c = texte[i];
        if (c == Car('\n') || (c == Car('\r') && (i + 1 == taille || texte[i + 1] != Car('\n')))) {
            ++vues;
        }
    }
    return vues >= n;
}

// A message's text: Unicode, or Windows-1252 bytes read in place.
struct TexteMessage {
    const QString* unicode = nullptr;
    std::string_view octets;
    QString en_unicode() const { return unicode ? *unicode : depuis_1252(octets); }
    bool lignes_au_moins(qsizetype n) const {
        if (unicode) {
            return ui::lignes_au_moins(reinterpret_cast<const char16_t*>(unicode->constData()),
                                       unicode->size(), n);
        }
        return ui::lignes_au_moins(octets.data(), static_cast<qsizetype>(octets.size()), n);
    }
};

class DialogueMessage : public QDialog {
  public:
    DialogueMessage(const TexteMessage& texte, TypeMessage type, int boutons) {
        marquer_alerte(this);  // read as an alert
        static const char* const titres[] = {"Information", "Confirmation", "Erreur"};
        static const QStyle::StandardPixmap icones[] = {QStyle::SP_MessageBoxInformation,
                                                        QStyle::SP_MessageBoxQuestion,
                                                        QStyle::SP_MessageBoxCritical};
        const int t = static_cast<int>(type);
        setWindowTitle(QString::fromUtf8(titres[t]));
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::MSWindowsFixedSizeDialogHint);
        setModal(true);

        auto* icone = new QLabel;
        const int cote = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icone->setPixmap(style()->standardIcon(icones[t], nullptr, this).pixmap(cote, cote));
        icone->setAlignment(Qt::AlignTop);

        // A text taller than the screen scrolls; the buttons stay in reach.
        // Few lines show in a label; more than fit show in a view that lays
        // out only the lines in sight, however many there are.
        const QRect ecran = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
        const int hauteur_max = ecran.height() * 2 / 3;
        QWidget* zone = nullptr;
        QScrollArea* defilement = nullptr;
        QSize voulu;
        if (texte.lignes_au_moins(hauteur_max / std::max(1, fontMetrics().lineSpacing()) + 1)) {
            vue_ = texte.unicode ? new TexteLignes(*texte.unicode) : new TexteLignes(texte.octets);
            vue_->setObjectName(QStringLiteral("texte"));
            voulu = vue_->taille_voulue();
            zone = vue_;
        } else {
            etiquette_ = new QLabel(lignes(texte.en_unicode()));
            etiquette_->setObjectName(QStringLiteral("texte"));
            etiquette_->setTextFormat(Qt::PlainText);
            etiquette_->setTextInteractionFlags(Qt::TextSelectableByMouse);
            etiquette_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            defilement = new QScrollArea;
            defilement->setWidget(etiquette_);
            defilement->setWidgetResizable(true);
            defilement->setFrameShape(QFrame::NoFrame);
            defilement->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            voulu = etiquette_->sizeHint();
            zone = defilement;
        }
        const int largeur = std::min(voulu.width() + 24, ecran.width() * 3 / 4);
        const int hauteur = std::min(voulu.height() + 4, hauteur_max);
        zone->setMinimumSize(largeur, hauteur);
        if (defilement) {
            // A Tab stop only when there is something to scroll, and then a
            // named one: a screen reader has nothing to say of a bare frame.
            if (largeur == voulu.width() + 24 && hauteur == voulu.height() + 4) {
                defilement->setFocusPolicy(Qt::NoFocus);
            } else {
                defilement->setAccessibleName(QStringLiteral("Message"));
            }
        }

        auto* haut = new QHBoxLayout;
        haut->addWidget(icone);
        haut->addWidget(zone, 1);

        auto* bas = new QHBoxLayout;
        bas->addStretch();
        if (boutons & mbOK) ajouter_bouton(bas, "OK", mrOK, true);
        if (boutons & mbAnnuler) ajouter_bouton(bas, "Annuler", mrAnnuler, false);
        bas->addStretch();
        annulable_ = (boutons & mbAnnuler) != 0;

        auto* tout = new QVBoxLayout(this);
        tout->addLayout(haut, 1);
        tout->addLayout(bas);
        tout->setSizeConstraint(QLayout::SetFixedSize);
        // The dialog opens on the button that Return presses.
        if (defaut_) defaut_->setFocus();
    }

    int resultat = mrAnnuler;

  protected:
    void reject() override {
        // Escape answers Annuler when offered; the close box always does.
        resultat = mrAnnuler;
        QDialog::reject();
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->matches(QKeySequence::Copy)) {
            // The text, or what is selected of it, wherever the focus is.
            garde([this] { copier(); });
            return;
        }
        if (e->key() == Qt::Key_Escape && !annulable_) {
            resultat = mrOK;
            QDialog::accept();
            return;
        }
        QDialog::keyPressEvent(e);
    }

  private:
    void copier() {
        if (vue_) return vue_->copier();
        QString texte =
            etiquette_->hasSelectedText() ? etiquette_->selectedText() : etiquette_->text();
        texte.replace(QChar(0x2029), QChar('\n'));
#ifdef Q_OS_WIN
        texte.replace(QChar('\n'), QStringLiteral("\r\n"));
#endif
        QApplication::clipboard()->setText(texte);
    }

    void ajouter_bouton(QHBoxLayout* rangee, const char* texte, int valeur, bool defaut) {
        auto* b = new QPushButton(QString::fromUtf8(texte));
        b->setObjectName(QString::fromUtf8(texte));
        b->setDefault(defaut);
        b->setAutoDefault(true);
        if (defaut) defaut_ = b;
        QObject::connect(b, &QPushButton::clicked, this, [this, valeur] {
            resultat = valeur;
            done(valeur);
        });
        rangee->addWidget(b);
    }
    bool annulable_ = false;
    TexteLignes* vue_ = nullptr;
    QLabel* etiquette_ = nullptr;
    QPushButton* defaut_ = nullptr;
};

int montrer_message(const TexteMessage& texte, TypeMessage type, int boutons) {
    if (repondeur()) {
        static const char* const titres[] = {"Information", "Confirmation", "Erreur"};
        return repondeur()(QString::fromUtf8(titres[static_cast<int>(type)]), texte.en_unicode(),
                           static_cast<int>(type), boutons);
    }
    DialogueMessage dialogue(texte, type, boutons);
    dialogue.exec();
    return dialogue.resultat;
}

}  // namespace

int message_dialogue(const QString& texte, TypeMessage type, int boutons) {
    return montrer_message({&texte, {}}, type, boutons);
}

int message_dialogue_1252(std::string_view texte, TypeMessage type, int boutons) {
    return montrer_message({nullptr, texte}, type, boutons);
}

}  // namespace qv::ui
