// The About window: the program's picture and version, shown as the splash
// at start-up and from the menu.
#include "U_apropos.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <array>
#include <utility>

#include "acces_dialogue.h"
#include "fichiers.h"
#include "polices.h"
#include "version.h"

namespace qv::ui {

TFRM_apropos::TFRM_apropos(QWidget* parent)
    : Fenetre(parent,
              Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Timer1(new Minuterie(this)) {
    setupUi(this);
    adapter_polices(this);
    setFixedSize(432, 223);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);  // the button-face colour
    // Read by a screen reader as the window opens, once, whole and in order:
    // the title labels its subtitle and each caption its value, so that no
    // text is taken for a loose one and read alone.
    const std::array<std::pair<QLabel*, QLabel*>, 5> paires{{{Label3, Label2},
                                                             {Label4, Label7},
                                                             {Label5, Label8},
                                                             {Label6, Label9},
                                                             {Label10, Label11}}};
    for (auto [legende, valeur] : paires) legende->setBuddy(valeur);
    marquer_dialogue(this, [paires] {
        QStringList lignes{paires[0].first->text(), paires[0].second->text()};
        for (std::size_t i = 1; i < paires.size(); ++i) {
            lignes.append(paires[i].first->text() + QLatin1Char(' ') + paires[i].second->text());
        }
        return lignes.join(QLatin1Char('\n'));
    });
    Timer1->OnTimer = [this] { Timer1Timer(); };
    relier(Button1, &QPushButton::clicked, this, [this] { definir_resultat_modal(mrOK); });
    garde([this] { FormCreate(); });
}

void TFRM_apropos::FormCreate() {
    Image1->setPixmap(image_programme());
    Label7->setText(Lire_version());
    for (QLabel* valeur : {Label7, Label8, Label9, Label11}) {
        valeur->setForegroundRole(QPalette::Highlight);  // the active-caption colour
        // Also while the window is inactive, as the splash is: Qt on Windows
        // gives the inactive highlight the window's own colour.
        QPalette p = valeur->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   p.color(QPalette::Active, QPalette::Highlight));
        valeur->setPalette(p);
    }
    for (QLabel* l :
         {Label2, Label3, Label4, Label7, Label5, Label8, Label6, Label9, Label10, Label11}) {
        elargir_au_texte(l);  // left edge fixed
    }
}

void TFRM_apropos::Timer1Timer() {
    Timer1->definir_Interval(0);
    Button1->setVisible(true);
    close();
    if (OnFinAccueil) OnFinAccueil();
}

QString TFRM_apropos::Lire_version() {
    const auto bloc = plateforme::lire_bloc_version(plateforme::chemin_programme());
    return depuis_1252(
        plateforme::chercher_valeur_version(bloc, "\\StringFileInfo\\040C04E4\\FileVersion"));
}

void TFRM_apropos::showEvent(QShowEvent* evenement) {
    Fenetre::showEvent(evenement);
    if (!centree_) {
        // Centred the first time; later showings keep where it then is.
        centree_ = true;
        if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    }
}

QPixmap image_programme() {
    QImage image(QStringLiteral(":/ressources/quorvane.bmp"));
    if (image.isNull()) return {};
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb transparente = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* ligne = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (ligne[x] == transparente) ligne[x] = qRgba(0, 0, 0, 0);
        }
    }
    return QPixmap::fromImage(image);
}

QIcon icone_programme() {
    const QPixmap image = image_programme();
    QIcon icone;
    for (int cote : {16, 24, 32, 48}) {
        icone.addPixmap(image.scaled(
            cote, cote, Qt::IgnoreAspectRatio,
            cote % 32 == 0 || cote == 16 ? Qt::FastTransformation : Qt::SmoothTransformation));
    }
    return icone;
}

}  // namespace qv::ui
