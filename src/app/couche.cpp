/*
 * Puts form-library behaviour on top of Qt Widgets: message and error boxes, modal windows that
 * return a result, a timer, a beep and Windows-1252 conversion. Both message entry points wrap
 * their text without copying it and meet in montrer_message, which asks an installed responder
 * first and builds a dialog otherwise. Errors travel as Windows-1252 in what(), are decoded by
 * texte_erreur and end in afficher_erreur, which garde calls for failing handlers. The title, the
 * responder and the replacement beep are process-wide state, so they must be set before the calls
 * they are to affect.
 */
#include "couche.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "acces_liste.h"
#include "fichiers.h"
#include "texte_lignes.h"
#include "windows_1252.h"

namespace qv::ui {

namespace {

// Held in a function-local static, so it is built on first use and does not depend on the
// initialisation order of other globals.
QString& titre() {
    static QString t;
    return t;
}

// Empty until a responder is installed; callers test it, and an empty one means real dialogs are
// shown.
Repondeur& repondeur() {
    static Repondeur r;
    return r;
}

// Carriage returns alone break lines in the system's texts.
QString lignes(QString texte) {
    // The pair must go first: replacing lone returns before it would turn "\r\n" into two line
    // breaks.
    texte.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texte.replace(QChar('\r'), QChar('\n'));
    return texte;
}

// Whether the text has at least n lines, counted no further than that.
template <class Car>
bool lignes_au_moins(const Car* texte, qsizetype taille, qsizetype n) {
    // Counting starts at one, so an empty text is one line. A return followed by a line feed is
    // skipped and counted at the line feed: "a\r\nb\rc" gives 3.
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
    // Neither member owns its text: when this pointer is null the bytes are used, and whichever
    // source is used must outlive the dialog.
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
        // The enum value indexes both arrays, so their entries must stay in the order of
        // TypeMessage.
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
        QSize voulu;
        // The label is kept while all lines fit. With 768 pixels available, hauteur_max is 512; at
        // a line spacing of 16 the view takes over from 512 / 16 + 1 = 33 lines. The max guards
        // against dividing by zero.
        if (texte.lignes_au_moins(hauteur_max / std::max(1, fontMetrics().lineSpacing()) + 1)) {
            vue_ = texte.unicode ? new TexteLignes(*texte.unicode) : new TexteLignes(texte.octets);
            vue_->setObjectName(QStringLiteral("texte"));
            voulu = vue_->taille_voulue();
            zone = vue_;
        } else {
            etiquette_ = new QLabel(lignes(texte.en_unicode()));
            etiquette_->setObjectName(QStringLiteral("texte"));
            // Without this, Qt would guess the format and could render a message containing tags
            // as rich text.
            etiquette_->setTextFormat(Qt::PlainText);
            etiquette_->setTextInteractionFlags(Qt::TextSelectableByMouse);
            etiquette_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto* defilement = new QScrollArea;
            defilement->setWidget(etiquette_);
            defilement->setWidgetResizable(true);
            defilement->setFrameShape(QFrame::NoFrame);
            defilement->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            voulu = etiquette_->sizeHint();
            zone = defilement;
        }
        // Both sizes are capped by the screen: on a 1024 by 768 area, a text wanting 900 by 300
        // gets min(924, 768) = 768 by min(304, 512) = 304.
        const int largeur = std::min(voulu.width() + 24, ecran.width() * 3 / 4);
        const int hauteur = std::min(voulu.height() + 4, hauteur_max);
        zone->setMinimumSize(largeur, hauteur);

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
        // The dialog is held at its layout's size hint, so the minimum size given to the text zone
        // above decides how large it opens.
        tout->setSizeConstraint(QLayout::SetFixedSize);
    }

    // Read by montrer_message after exec() in place of QDialog's own result code; it starts as a
    // cancel so that an exit without a button still has an answer.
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
        // With no Annuler button, Escape counts as OK and must be caught here, since the base
        // class would send it to reject() and answer mrAnnuler.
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
        // Qt's selected text can separate paragraphs with U+2029, which other programs would not
        // take as a line break.
        texte.replace(QChar(0x2029), QChar('\n'));
#ifdef Q_OS_WIN
        // The label's text went through lignes() and holds no carriage return, so this cannot
        // double one.
        texte.replace(QChar('\n'), QStringLiteral("\r\n"));
#endif
        QApplication::clipboard()->setText(texte);
    }

    void ajouter_bouton(QHBoxLayout* rangee, const char* texte, int valeur, bool defaut) {
        auto* b = new QPushButton(QString::fromUtf8(texte));
        b->setObjectName(QString::fromUtf8(texte));
        b->setDefault(defaut);
        b->setAutoDefault(true);
        if (defaut) b->setFocus();
        // The answer is stored before done() ends exec(), so the caller finds it as soon as the
        // loop returns.
        QObject::connect(b, &QPushButton::clicked, this, [this, valeur] {
            resultat = valeur;
            done(valeur);
        });
        rangee->addWidget(b);
    }
    bool annulable_ = false;
    TexteLignes* vue_ = nullptr;
    QLabel* etiquette_ = nullptr;
};

}  // namespace

// By the program's own table: Qt's codec needs a Qt built with ICU, which
// its usual Windows builds are not.
QString depuis_1252(std::string_view octets) {
    // Each byte becomes exactly one UTF-16 unit, so the final length is known and the loop below
    // fills every position left uninitialised here.
    QString texte(static_cast<qsizetype>(octets.size()), Qt::Uninitialized);
    QChar* sortie = texte.data();
    // A long text's memory mapped at once rather than page by page.
    if (octets.size() >= (std::size_t{1} << 20)) {
        plateforme::preparer_memoire(sortie, octets.size() * sizeof(QChar));
    }
    // The unsigned cast matters where char is signed: byte 0xE9 would otherwise arrive as -23
    // instead of 233.
    for (const char o : octets) *sortie++ = QChar(caractere_1252(static_cast<unsigned char>(o)));
    return texte;
}

std::string vers_1252(const QString& texte) {
    std::string octets;
    octets.reserve(static_cast<std::size_t>(texte.size()));
    for (qsizetype i = 0; i < texte.size(); ++i) {
        char32_t c = texte[i].unicode();
        // A surrogate pair is joined and its second half skipped, so U+1F600 yields one
        // replacement byte, not two. An unpaired half is looked up as it stands.
        if (texte[i].isHighSurrogate() && i + 1 < texte.size() && texte[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(texte[i], texte[i + 1]);
            ++i;
        }
        const int o = octet_1252(c);
        octets += o < 0 ? octet_remplacement_1252 : static_cast<char>(o);
    }
    return octets;
}

// Lets a caller refuse text that vers_1252 would alter by replacement; an empty text passes.
bool representable_1252(const QString& texte) {
    // The five C1 controls that stand for the undefined bytes are not
    // Windows-1252 characters: nobody types them.
    for (const QChar c : texte) {
        if (!defini_1252(c.unicode())) return false;
    }
    return true;
}

// Characters without a Windows-1252 byte are already replaced here, so the error display cannot
// recover them.
ErreurOperation::ErreurOperation(const QString& message) : std::runtime_error(vers_1252(message)) {}

void definir_titre_application(const QString& t) { titre() = t; }
QString titre_application() { return titre(); }

void remplacer_repondeur(Repondeur r) { repondeur() = std::move(r); }

namespace {
int montrer_message(const TexteMessage& texte, TypeMessage type, int boutons) {
    // With a responder no widget is created; it receives the same title the dialog would show and
    // the text converted whole, and its return value is the result.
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

QString texte_erreur(const std::exception& erreur) {
    QString texte = depuis_1252(erreur.what());
    // The comparison is by character code: a message ending in "7" (0x37) gains a full stop, one
    // ending in ")" (0x29) or "." (0x2E) does not.
    if (!texte.isEmpty() && texte.back() > QChar('.')) texte += QChar('.');
    return texte;
}

void afficher_erreur(const std::exception& erreur) {
    // garde calls this from its catch blocks and is noexcept, so an exception escaping from here
    // would terminate the program.
    try {
        const QString texte = texte_erreur(erreur);
        if (repondeur()) {
            repondeur()(titre_application(), texte, -1, mbOK);
            return;
        }
        QMessageBox boite(QMessageBox::Critical, titre_application(), lignes(texte),
                          QMessageBox::Ok);
        boite.setTextFormat(Qt::PlainText);
        boite.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        boite.exec();
    } catch (...) {
        // Nothing more can be shown.
    }
}

void focaliser(QWidget* controle) {
    // isVisible() is also false when a parent is hidden, so a control on a window not yet shown is
    // refused too.
    if (!controle->isEnabled() || !controle->isVisible()) {
        throw ErreurOperation(
            QString::fromUtf8("Impossible de focaliser une fenêtre désactivée ou invisible"));
    }
    controle->setFocus(Qt::OtherFocusReason);
}

namespace {
std::function<void()>& bip_remplace() {
    static std::function<void()> b;
    return b;
}
}  // namespace

void bip() {
    if (bip_remplace()) {
        bip_remplace()();
    } else {
        QApplication::beep();
    }
}

void remplacer_bip(std::function<void()> b) { bip_remplace() = std::move(b); }

Minuterie::Minuterie(QObject* parent) : QObject(parent) {
    minuteur_.setTimerType(Qt::PreciseTimer);
    // OnTimer is looked up at each tick, so it may be set or replaced while the timer runs; an
    // empty one does nothing, and an error it raises is displayed by garde.
    relier(&minuteur_, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer();
    });
}

void Minuterie::definir_Interval(int millisecondes) {
    // The value is kept as given, even negative, though anything not above zero stops the timer.
    // Setting a positive interval on a running timer restarts its countdown.
    intervalle_ = millisecondes;
    if (millisecondes > 0) {
        minuteur_.start(millisecondes);
    } else {
        minuteur_.stop();
    }
}

Fenetre::Fenetre(QWidget* parent, Qt::WindowFlags drapeaux) : QWidget(parent, drapeaux) {}

int Fenetre::afficher_modal() {
    if (isVisible()) {
        throw ErreurOperation(QString::fromUtf8("Impossible de rendre modale une fenêtre visible"));
    }
    // Cleared before showing, so a result left from an earlier display cannot end this one at
    // once.
    resultat_ = mrAucun;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop boucle;
    // The loop lives on this stack frame; the pointer lets definir_resultat_modal end it and marks
    // the window as modal, and is cleared before the frame goes.
    boucle_ = &boucle;
    while (resultat_ == mrAucun && isVisible()) boucle.exec(QEventLoop::DialogExec);
    boucle_ = nullptr;
    if (resultat_ == mrAucun) resultat_ = mrAnnuler;
    hide();
    setWindowModality(Qt::NonModal);
    return resultat_;
}

void Fenetre::definir_resultat_modal(int resultat) {
    resultat_ = resultat;
    // Outside a modal display the result is only stored; setting mrAucun never ends the loop.
    if (boucle_ && resultat != mrAucun) boucle_->quit();
}

void Fenetre::closeEvent(QCloseEvent* evenement) {
    bool fermer = false;
    // fermer stays false if peut_fermer() throws, so a failed query leaves the window open after
    // its error is shown.
    garde([&] { fermer = peut_fermer(); });
    if (!fermer) {
        evenement->ignore();
        return;
    }
    evenement->accept();
    // In modal display, closing only ends the loop: a result already set is kept, and
    // a_la_fermeture() is not called.
    if (boucle_) {
        // Closing a window shown modally gives Cancel.
        if (resultat_ == mrAucun) definir_resultat_modal(mrAnnuler);
        return;
    }
    garde([&] { a_la_fermeture(); });
}

void Fenetre::keyPressEvent(QKeyEvent* evenement) {
    // Return presses the focused button, as Qt's Linux themes do and its
    // Windows theme leaves to dialogs' default buttons only.
    const int touche = evenement->key();
    // Auto-repeat is left out so that holding Return does not click the button again and again.
    if ((touche == Qt::Key_Return || touche == Qt::Key_Enter) && !evenement->isAutoRepeat()) {
        auto* bouton = qobject_cast<QPushButton*>(focusWidget());
        if (bouton && bouton->isEnabled() && bouton->isVisible()) {
            bouton->click();
            return;
        }
    }
    QWidget::keyPressEvent(evenement);
}

void Fenetre::changeEvent(QEvent* evenement) {
    QWidget::changeEvent(evenement);
    // Qt sends this event on losing activation as well as gaining it; the isActiveWindow() test
    // keeps only the gain.
    if (evenement->type() == QEvent::ActivationChange && isActiveWindow()) {
        garde([&] { a_l_activation(); });
    }
}

}  // namespace qv::ui
