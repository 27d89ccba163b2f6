// The long-text view: line starts found once, only the lines in sight laid
// out, selection and copy, and what screen readers read of it.
#include "texte_lignes.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cstring>
#include <optional>

#include "erreurs.h"
#include "texte_1252.h"

namespace qv::ui {

namespace {

// The text with each line end as the system writes it.
QString avec_fins_systeme(QString texte) {
    // Must come before "\n" is widened to "\r\n": the other way round, the "\r" just added would
    // become a second line end.
    texte.replace(QChar('\r'), QChar('\n'));
#ifdef Q_OS_WIN
    texte.replace(QChar('\n'), QStringLiteral("\r\n"));
#endif
    return texte;
}

// How screen readers reach the text: by offsets and by lines, never all
// of it at once unless they ask for it.
class AccesTexteLignes : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    // The role is that of an edit field; state() adds that it is read-only, so readers offer text
    // navigation without typing.
    explicit AccesTexteLignes(TexteLignes* vue)
        : QAccessibleWidget(vue, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast moves the pointer to the second base class. Returning `this` as a plain void*
        // would make Qt call through the wrong table.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        // The one request here that converts the whole text in a single call of its own; the line
        // requests below take their extract alone.
        if (t == QAccessible::Value) return vue()->extrait(0, vue()->longueur());
        return QAccessibleWidget::text(t);
    }

    void selection(int indice, int* debut, int* fin) const override {
        *debut = *fin = 0;
        // There is at most one selection, numbered 0; any other number answers an empty range.
        if (indice != 0 || !vue()->a_selection()) return;
        *debut = static_cast<int>(std::min(vue()->ancre(), vue()->curseur()));
        *fin = static_cast<int>(std::max(vue()->ancre(), vue()->curseur()));
    }
    int selectionCount() const override { return vue()->a_selection() ? 1 : 0; }
    void addSelection(int debut, int fin) override { vue()->selectionner(debut, fin); }
    // Collapses the selection on the cursor, which therefore stays where it was.
    void removeSelection(int) override { vue()->selectionner(vue()->curseur(), vue()->curseur()); }
    void setSelection(int, int debut, int fin) override { vue()->selectionner(debut, fin); }
    int cursorPosition() const override { return static_cast<int>(vue()->curseur()); }
    void setCursorPosition(int position) override { vue()->selectionner(position, position); }
    QString text(int debut, int fin) const override { return vue()->extrait(debut, fin); }
    int characterCount() const override { return static_cast<int>(vue()->longueur()); }
    // The width is the distance to the next position's x. At a line end the next position starts
    // the following line, so the difference is usually negative (0 - 50) and the width falls back
    // to 1 pixel.
    QRect characterRect(int position) const override {
        const qsizetype i = vue()->ligne_de(position);
        const QPoint haut = vue()->origine_ligne(i) + QPoint(vue()->x_de(position), 0);
        const int fin = position < vue()->longueur() ? vue()->x_de(position + 1) : 0;
        const QRect r(haut,
                      QSize(std::max(1, fin - vue()->x_de(position)), vue()->hauteur_ligne()));
        return r.translated(vue()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        return static_cast<int>(vue()->position_en(vue()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int debut, int) override {
        vue()->montrer_ligne(vue()->ligne_de(debut));
    }
    // The text has one format throughout, so a single run covers it and has no attributes to list.
    QString attributes(int, int* debut, int* fin) const override {
        *debut = 0;
        *fin = characterCount();
        return {};
    }
    // Lines straight from the view: the default would copy the whole text.
    QString textAtOffset(int position, QAccessible::TextBoundaryType limite, int* debut,
                         int* fin) const override {
        if (limite != QAccessible::LineBoundary) {
            return QAccessibleTextInterface::textAtOffset(position, limite, debut, fin);
        }
        return ligne(vue()->ligne_de(position), debut, fin);
    }
    QString textBeforeOffset(int position, QAccessible::TextBoundaryType limite, int* debut,
                             int* fin) const override {
        if (limite != QAccessible::LineBoundary) {
            return QAccessibleTextInterface::textBeforeOffset(position, limite, debut, fin);
        }
        // On the first line this asks for line -1, which ligne() answers with an empty text and
        // offsets of -1.
        return ligne(vue()->ligne_de(position) - 1, debut, fin);
    }
    QString textAfterOffset(int position, QAccessible::TextBoundaryType limite, int* debut,
                            int* fin) const override {
        if (limite != QAccessible::LineBoundary) {
            return QAccessibleTextInterface::textAfterOffset(position, limite, debut, fin);
        }
        return ligne(vue()->ligne_de(position) + 1, debut, fin);
    }

  private:
    TexteLignes* vue() const { return static_cast<TexteLignes*>(widget()); }
    // A line with its end, as offsets.
    QString ligne(qsizetype i, int* debut, int* fin) const {
        if (i < 0 || i >= vue()->nb_lignes()) {
            *debut = *fin = -1;
            return {};
        }
        const qsizetype a = vue()->debut_ligne(i);
        // The last start recorded may lie one past the text, when the last line has no end of its
        // own; the bound keeps the offset inside the text.
        const qsizetype b = std::min(vue()->debut_ligne(i + 1), vue()->longueur());
        *debut = static_cast<int>(a);
        *fin = static_cast<int>(b);
        return vue()->extrait(a, b);
    }
};

// Qt offers objects of other classes to the factory too; a null answer lets it try its other
// factories.
QAccessibleInterface* fabrique_acces(const QString&, QObject* objet) {
    if (auto* vue = dynamic_cast<TexteLignes*>(objet)) return new AccesTexteLignes(vue);
    return nullptr;
}

template <class Car>
const Car* trouver(const Car* p, const Car* fin, Car c) {
    // Both branches return `fin` when nothing is found. memchr works on bytes and answers null
    // instead, hence the conversion.
    if constexpr (sizeof(Car) == 1) {
        const void* r = std::memchr(p, c, static_cast<std::size_t>(fin - p));
        return r ? static_cast<const Car*>(r) : fin;
    } else {
        return std::find(p, fin, c);
    }
}

// Where each line starts, then one past the end of the text and its last
// line end; nothing when a line ends with "\r\n".
template <class Car>
std::optional<std::vector<qsizetype>> indexer(const Car* p, qsizetype n) {
    // Line i runs from entry i to entry i + 1, less one for its end. "ab\rc" gives 0, 3, 5: lines
    // of 2 and 1 characters. "ab\r" gives 0, 3 and no empty line after it. An empty text gives 0,
    // 1: one empty line.
    std::vector<qsizetype> debuts{0};
    const Car* fin = p + n;
    // Without any "\n" there can be no "\r\n" either, so this branch need not look for pairs.
    if (trouver(p, fin, Car('\n')) == fin) {
        // The program's own texts: lines ended by "\r" alone, found by the
        // fastest search the library has; counted first, so that the list
        // of lines is made once.
        std::size_t fins = 0;
        for (const Car* c = p; (c = trouver(c, fin, Car('\r'))) != fin; ++c) ++fins;
        // Two more than the line ends: the leading 0 and the closing entry that an unended last
        // line adds.
        debuts.reserve(fins + 2);
        for (const Car* c = p; (c = trouver(c, fin, Car('\r'))) != fin;) debuts.push_back(++c - p);
    } else {
        for (qsizetype i = 0; i < n; ++i) {
            if (p[i] == Car('\n')) {
                debuts.push_back(i + 1);
            } else if (p[i] == Car('\r')) {
                // A pair would make the line end two characters long, while the rest of the view
                // takes off exactly one. The constructors then replace the pairs and index again.
                if (i + 1 < n && p[i + 1] == Car('\n')) return std::nullopt;
                debuts.push_back(i + 1);
            }
        }
    }
    // An unended last line: its end lies one past the text.
    if (debuts.back() != n || n == 0) debuts.push_back(n + 1);
    return debuts;
}

}  // namespace

TexteLignes::TexteLignes(const QString& texte, QWidget* parent)
    : QAbstractScrollArea(parent), texte16_(texte) {
    auto debuts = indexer(reinterpret_cast<const char16_t*>(texte16_.constData()), texte16_.size());
    if (!debuts) {
        // "\r\n" becomes one end, so that each line end is one character.
        texte16_.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        debuts = indexer(reinterpret_cast<const char16_t*>(texte16_.constData()), texte16_.size());
    }
    debuts_ = std::move(*debuts);
    preparer();
}

// Windows-1252 has one byte per character and depuis_1252() gives one QChar per byte, so offsets
// mean the same in bytes as in Unicode and the rest of the class need not tell them apart.
TexteLignes::TexteLignes(std::string_view octets_1252, QWidget* parent)
    : QAbstractScrollArea(parent), texte8_(octets_1252), en_octets_(true) {
    auto debuts = indexer(texte8_.data(), static_cast<qsizetype>(texte8_.size()));
    if (!debuts) {
        // From here on longueur() and morceau() read texte16_. The flag has to change together
        // with the text, as the new line starts are offsets into the converted copy.
        en_octets_ = false;
        texte16_ = depuis_1252(texte8_).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        debuts = indexer(reinterpret_cast<const char16_t*>(texte16_.constData()), texte16_.size());
    }
    debuts_ = std::move(*debuts);
    preparer();
}

void TexteLignes::preparer() {
    // A static initialiser runs once, so the factory is installed with the first view and not
    // again for later ones.
    static const bool acces = (QAccessible::installFactory(fabrique_acces), true);
    (void)acces;
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setCursor(Qt::IBeamCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAccessibleName(QStringLiteral("Message"));
    setAccessibleDescription(QString::number(nb_lignes()) + QStringLiteral(" lignes"));
    // Before the bars, whose horizontal range is computed from largeur_.
    mesurer_les_plus_longues();
    mettre_a_jour_barres();
}

qsizetype TexteLignes::longueur() const noexcept {
    return en_octets_ ? static_cast<qsizetype>(texte8_.size()) : texte16_.size();
}

QString TexteLignes::morceau(qsizetype debut, qsizetype n) const {
    if (en_octets_) {
        return depuis_1252(
            texte8_.substr(static_cast<std::size_t>(debut), static_cast<std::size_t>(n)));
    }
    return texte16_.sliced(debut, n);
}

QString TexteLignes::ligne(qsizetype i) const {
    const qsizetype a = debuts_[static_cast<std::size_t>(i)];
    return morceau(a, debuts_[static_cast<std::size_t>(i) + 1] - 1 - a);
}

// At least 1, because position_en() and paintEvent() divide by it.
int TexteLignes::hauteur_ligne() const { return std::max(1, fontMetrics().lineSpacing()); }

QString TexteLignes::extrait(qsizetype debut, qsizetype fin) const {
    // Screen readers may pass any offsets. Those outside the text are brought back to its bounds,
    // and since `fin` is held at or above `debut`, a reversed range such as 5 to 2 gives an empty
    // text.
    debut = std::clamp<qsizetype>(debut, 0, longueur());
    fin = std::clamp<qsizetype>(fin, debut, longueur());
    QString s = morceau(debut, fin - debut);
    // One character for one character, so offsets into the result still match those of the text.
    s.replace(QChar('\r'), QChar('\n'));
    return s;
}

qsizetype TexteLignes::ligne_de(qsizetype position) const {
    const auto fin = debuts_.end() - 1;
    const auto it = std::upper_bound(debuts_.begin(), fin, position);
    return std::max<qsizetype>(0, (it - debuts_.begin()) - 1);
}

QPoint TexteLignes::origine_ligne(qsizetype i) const {
    // Computed in 64 bits, since the line number times the height can pass the range of int. The
    // result is held to half that range so that adding a height or an offset to it does not
    // overflow.
    const qint64 y = static_cast<qint64>(i) * hauteur_ligne() - verticalScrollBar()->value();
    return {-horizontalScrollBar()->value(),
            static_cast<int>(std::clamp<qint64>(y, INT_MIN / 2, INT_MAX / 2))};
}

void TexteLignes::disposer(QTextLayout& mise_en_page, qsizetype i) const {
    mise_en_page.setText(ligne(i));
    mise_en_page.setFont(font());
    mise_en_page.setCacheEnabled(true);
    mise_en_page.beginLayout();
    // No width is given to the line, so the text is not wrapped and lineAt(0), which the callers
    // use, holds all of it.
    mise_en_page.createLine();
    mise_en_page.endLayout();
}

int TexteLignes::x_de(qsizetype position) const {
    if (nb_lignes() == 0) return 0;
    const qsizetype i = ligne_de(position);
    QTextLayout l;
    disposer(l, i);
    // A position on the line end, or past it, gives the x of the end of the text.
    const int colonne = static_cast<int>(
        std::clamp<qsizetype>(position - debuts_[static_cast<std::size_t>(i)], 0, l.text().size()));
    return static_cast<int>(l.lineAt(0).cursorToX(colonne));
}

qsizetype TexteLignes::position_en(QPoint point) const {
    if (nb_lignes() == 0) return 0;
    const qint64 y = static_cast<qint64>(point.y()) + verticalScrollBar()->value();
    if (y < 0) return 0;
    const qint64 i = y / hauteur_ligne();
    if (i >= nb_lignes()) return longueur();
    QTextLayout l;
    disposer(l, i);
    const int colonne = l.lineAt(0).xToCursor(point.x() + horizontalScrollBar()->value());
    return debuts_[static_cast<std::size_t>(i)] + colonne;
}

void TexteLignes::montrer_ligne(qsizetype i) {
    const qint64 haut = static_cast<qint64>(i) * hauteur_ligne();
    QScrollBar* barre = verticalScrollBar();
    if (haut < barre->value()) {
        barre->setValue(static_cast<int>(std::min<qint64>(haut, INT_MAX)));
    } else if (haut + hauteur_ligne() > barre->value() + viewport()->height()) {
        barre->setValue(static_cast<int>(
            std::min<qint64>(haut + hauteur_ligne() - viewport()->height(), INT_MAX)));
    }
}

void TexteLignes::selectionner(qsizetype ancre, qsizetype curseur) {
    ancre = std::clamp<qsizetype>(ancre, 0, longueur());
    curseur = std::clamp<qsizetype>(curseur, 0, longueur());
    // Mouse moves within one character end here, without a repaint or a notice to screen readers.
    if (ancre == ancre_ && curseur == curseur_) return;
    ancre_ = ancre;
    curseur_ = curseur;
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent e(this, static_cast<int>(std::min(ancre_, curseur_)),
                                        static_cast<int>(std::max(ancre_, curseur_)));
        // The event gives the range in ascending order, so the cursor is stated apart: it may be
        // at either end.
        e.setCursorPosition(static_cast<int>(curseur_));
        QAccessible::updateAccessibility(&e);
    }
}

QString TexteLignes::a_copier() const {
    // With nothing selected, the whole text is copied.
    if (!a_selection()) return avec_fins_systeme(morceau(0, longueur()));
    const qsizetype a = std::min(ancre_, curseur_);
    return avec_fins_systeme(morceau(a, std::max(ancre_, curseur_) - a));
}

void TexteLignes::copier() const { QApplication::clipboard()->setText(a_copier()); }

QSize TexteLignes::sizeHint() const {
    return minimumSize().isEmpty() ? QAbstractScrollArea::sizeHint() : minimumSize();
}

QSize TexteLignes::taille_voulue() const {
    const qint64 hauteur = static_cast<qint64>(nb_lignes()) * hauteur_ligne();
    // Room is added for the vertical bar, whether or not it will show. The height is capped so
    // that a very long text still gives a valid int.
    return {largeur_ + verticalScrollBar()->sizeHint().width(),
            static_cast<int>(std::min<qint64>(hauteur, 1 << 20))};
}

void TexteLignes::mesurer_les_plus_longues() {
    // The widest line is most likely among the longest: measure those, up
    // to a bound; any wider line widens the view when it comes into sight.
    qsizetype plus_longue = 0;
    for (std::size_t i = 0; i + 1 < debuts_.size(); ++i) {
        // These lengths count the line end, as do those compared with the threshold below.
        plus_longue = std::max(plus_longue, debuts_[i + 1] - debuts_[i]);
    }
    // Lines within an eighth of the longest are measured: for 80 characters, those of 70 or more.
    // Fewer characters can still be wider in a proportional font.
    const qsizetype seuil = plus_longue - plus_longue / 8;
    const QFontMetrics mesure = fontMetrics();
    int mesurees = 0;
    largeur_ = 0;
    for (std::size_t i = 0; i + 1 < debuts_.size() && mesurees < 256; ++i) {
        if (debuts_[i + 1] - debuts_[i] < seuil) continue;
        largeur_ = std::max(largeur_, mesure.horizontalAdvance(ligne(static_cast<qsizetype>(i))));
        ++mesurees;
    }
}

void TexteLignes::agrandir(int largeur) {
    // The width grows but does not shrink here, so repainting lines already accounted for queues
    // nothing.
    if (largeur <= largeur_) return;
    largeur_ = largeur;
    // Not while painting: the bar may appear and change the viewport.
    QMetaObject::invokeMethod(
        this, [this] { mettre_a_jour_barres(); }, Qt::QueuedConnection);
}

void TexteLignes::mettre_a_jour_barres() {
    const int h = hauteur_ligne();
    const int visible = viewport()->height();
    const qint64 total = static_cast<qint64>(nb_lignes()) * h;
    QScrollBar* v = verticalScrollBar();
    // The bar counts pixels: 100 lines of 16 in a view of 500 give a range of 0 to 1100. A text
    // shorter than the view gives 0 to 0, and no bar.
    v->setRange(0, static_cast<int>(std::clamp<qint64>(total - visible, 0, INT_MAX)));
    v->setSingleStep(h);
    // A page is a whole number of lines, so that none is cut by paging: 500 - 500 % 16 = 496. A
    // view lower than one line still moves by a line.
    v->setPageStep(std::max(h, visible - visible % h));
    QScrollBar* x = horizontalScrollBar();
    x->setRange(0, std::max(0, largeur_ + 2 - viewport()->width()));
    x->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    x->setPageStep(viewport()->width());
}

void TexteLignes::paintEvent(QPaintEvent* evenement) {
    QPainter p(viewport());
    const int h = hauteur_ligne();
    const qint64 haut = verticalScrollBar()->value();
    const QRect zone = evenement->rect();
    const qint64 premiere = (haut + zone.top()) / h;
    const qint64 derniere = std::min<qint64>(nb_lignes() - 1, (haut + zone.bottom()) / h);
    const qsizetype s0 = std::min(ancre_, curseur_), s1 = std::max(ancre_, curseur_);
    p.setPen(palette().color(QPalette::WindowText));
    int plus_large = 0;
    for (qint64 i = premiere; i <= derniere; ++i) {
        QTextLayout l;
        disposer(l, i);
        plus_large =
            std::max(plus_large, static_cast<int>(std::ceil(l.lineAt(0).naturalTextWidth())));
        QList<QTextLayout::FormatRange> choix;
        const qsizetype a = debuts_[static_cast<std::size_t>(i)];
        const qsizetype b = debuts_[static_cast<std::size_t>(i) + 1] - 1;
        // `b` is the line end's own position, so a selection starting there still counts. For
        // "ab\r" with 2 to 3 selected, the range has length 0 and only the patch for the line end
        // is drawn.
        if (s0 < s1 && s0 <= b && s1 > a) {
            QTextLayout::FormatRange r;
            r.start = static_cast<int>(std::max(s0, a) - a);
            r.length = static_cast<int>(std::min(s1, b) - a) - r.start;
            r.format.setBackground(palette().brush(QPalette::Highlight));
            r.format.setForeground(palette().brush(QPalette::HighlightedText));
            choix.push_back(r);
            // A selected line end shows as a little room after the text.
            if (s1 > b && b < longueur()) {
                const qreal x = l.lineAt(0).naturalTextWidth();
                const QPoint o = origine_ligne(i);
                p.fillRect(QRectF(o.x() + x, o.y(), fontMetrics().averageCharWidth(), h),
                           palette().brush(QPalette::Highlight));
            }
        }
        l.draw(&p, origine_ligne(i), choix);
    }
    // Lines left out of the first measurement widen the horizontal range once they have been
    // painted.
    agrandir(plus_large);
}

void TexteLignes::resizeEvent(QResizeEvent* evenement) {
    QAbstractScrollArea::resizeEvent(evenement);
    mettre_a_jour_barres();
}

void TexteLignes::changeEvent(QEvent* evenement) {
    QAbstractScrollArea::changeEvent(evenement);
    if (evenement->type() == QEvent::FontChange) {
        // Starts the width afresh, since the new font may be narrower and agrandir() could not
        // bring it down. The line height changes as well, hence the bars.
        mesurer_les_plus_longues();
        mettre_a_jour_barres();
        viewport()->update();
    }
}

void TexteLignes::keyPressEvent(QKeyEvent* evenement) {
    if (evenement->matches(QKeySequence::Copy)) {
        // The clipboard text may be large; an error raised while building it is shown, as it must
        // not pass through Qt's event loop.
        garde([this] { copier(); });
    } else if (evenement->matches(QKeySequence::SelectAll)) {
        tout_selectionner();
    } else if (evenement->matches(QKeySequence::MoveToStartOfDocument) ||
               evenement->key() == Qt::Key_Home) {
        // Home and End move the view and leave the selection as it is.
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (evenement->matches(QKeySequence::MoveToEndOfDocument) ||
               evenement->key() == Qt::Key_End) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        // The arrows and page keys scroll there; keys it has no use for are ignored and go on to
        // the parent.
        QAbstractScrollArea::keyPressEvent(evenement);
    }
}

void TexteLignes::mousePressEvent(QMouseEvent* evenement) {
    if (evenement->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(evenement);
    const qsizetype p = position_en(evenement->position().toPoint());
    // With Shift the old anchor stays and the selection stretches to the pointer; otherwise both
    // ends meet at `p`, which clears it.
    selectionner(evenement->modifiers() & Qt::ShiftModifier ? ancre_ : p, p);
    glisse_ = true;
}

void TexteLignes::mouseMoveEvent(QMouseEvent* evenement) {
    if (!glisse_ || !(evenement->buttons() & Qt::LeftButton)) return;
    const QPoint point = evenement->position().toPoint();
    // Dragging past an edge scrolls the text along.
    if (point.y() < 0) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (point.y() > viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    // Read after the scroll, so the position takes the bar's new value and the selection follows
    // the text coming into sight.
    selectionner(ancre_, position_en(point));
}

void TexteLignes::mouseReleaseEvent(QMouseEvent* evenement) {
    if (evenement->button() != Qt::LeftButton) return;
    glisse_ = false;
    QClipboard* presse_papiers = QApplication::clipboard();
    // True on systems with a separate mouse selection, such as X11, where selected text is pasted
    // with the middle button; the ordinary clipboard is left alone.
    if (a_selection() && presse_papiers->supportsSelection()) {
        presse_papiers->setText(a_copier(), QClipboard::Selection);
    }
}

void TexteLignes::mouseDoubleClickEvent(QMouseEvent* evenement) {
    if (evenement->button() != Qt::LeftButton || nb_lignes() == 0) return;
    // The word under the pointer.
    const qsizetype p = position_en(evenement->position().toPoint());
    const qsizetype i = ligne_de(p);
    const QString texte = ligne(i);
    const qsizetype debut = debuts_[static_cast<std::size_t>(i)];
    QTextBoundaryFinder mots(QTextBoundaryFinder::Word, texte);
    mots.setPosition(std::clamp<qsizetype>(p - debut, 0, texte.size()));
    // In "un mot" a click at 4 steps back to 3, and the next boundary from there is 6, so "mot" is
    // selected. The second call relies on the position the first one leaves. At the end of the
    // line there is no next boundary: the answer is -1, replaced below by the line's length.
    qsizetype a = mots.isAtBoundary() ? mots.position() : mots.toPreviousBoundary();
    qsizetype b = mots.toNextBoundary();
    if (a < 0) a = 0;
    if (b < 0) b = texte.size();
    selectionner(debut + a, debut + b);
}

void TexteLignes::contextMenuEvent(QContextMenuEvent* evenement) {
    QMenu menu(this);
    QAction* copie = menu.addAction(QStringLiteral("Copier"));
    QAction* tout = menu.addAction(QString::fromUtf8("Tout sélectionner"));
    // Null when the menu is dismissed, which matches neither action.
    QAction* choisi = menu.exec(evenement->globalPos());
    if (choisi == copie) {
        garde([this] { copier(); });
    } else if (choisi == tout) {
        tout_selectionner();
    }
}

}  // namespace qv::ui
