// The layouts name Windows fonts. Where those are missing, near matches
// stand in for them, drawn at a size at which every caption still ends
// where the layout's did.
#pragma once

#include <QFont>

class QLabel;
class QWidget;

namespace qv::ui {

// Names the stand-ins for the layouts' fonts; once per program.
void installer_substitutions();

// The pixel height to draw `police` at, for a character height of
// `pixels_dessin` in the layout: that height when the named font is at
// hand; one pixel less for a stand-in, whose glyphs run a little wider.
int hauteur_affichee(const QFont& police, int pixels_dessin);

// Sets the fonts of `fenetre` and of its controls that name their own in
// pixels, then widens every label too narrow for its text.
void adapter_polices(QWidget* fenetre);

// A label keeps its left edge and the layout's size, widened only when its
// text needs more.
void elargir_au_texte(QLabel* label);

}  // namespace qv::ui
