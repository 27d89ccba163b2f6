// Near matches for the layouts' Windows fonts, and captions sized to end
// where the layout's did.
#include "polices.h"

#include <QFontInfo>
#include <QLabel>
#include <QWidget>
#include <cmath>

namespace qv::ui {

namespace {
constexpr double points_par_pouce = 72;
constexpr double pixels_par_pouce = 96;  // the layouts' design resolution
}  // namespace

void installer_substitutions() {
    static bool fait = false;
    if (fait) return;
    fait = true;
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    QFont::insertSubstitutions(
        QStringLiteral("Times New Roman"),
        {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
}

int hauteur_affichee(const QFont& police, int pixels_dessin) {
    QFont essai(police);
    essai.setPixelSize(pixels_dessin);
    const bool presente =
        QFontInfo(essai).family().compare(police.family(), Qt::CaseInsensitive) == 0;
    return presente ? pixels_dessin : pixels_dessin - 1;
}

void adapter_polices(QWidget* fenetre) {
    installer_substitutions();
    QList<QWidget*> widgets = fenetre->findChildren<QWidget*>();
    widgets.prepend(fenetre);
    for (QWidget* w : widgets) {
        // A control without a font of its own inherits the window's, and setting one here would
        // cut that link.
        if (w != fenetre && !w->testAttribute(Qt::WA_SetFont)) continue;
        QFont police = w->font();
        // A size set in pixels reads as -1 point, so a second call does not shrink the font again.
        if (police.pointSizeF() <= 0) continue;  // already in pixels
        // 8 points give 8 * 96 / 72 = 10.67, rounded to 11 pixels.
        const int dessin = static_cast<int>(
            std::lround(police.pointSizeF() * pixels_par_pouce / points_par_pouce));
        police.setPixelSize(hauteur_affichee(police, dessin));
        w->setFont(police);
    }
    // Comes after the fonts are set, because a label's size hint is computed from its font.
    for (QLabel* l : fenetre->findChildren<QLabel*>()) elargir_au_texte(l);
}

void elargir_au_texte(QLabel* label) {
    // A picture label keeps its size: there is no text to make room for.
    if (!label->pixmap().isNull()) return;
    const int largeur = label->sizeHint().width();
    if (largeur > label->width()) label->resize(largeur, label->height());
}

}  // namespace qv::ui
