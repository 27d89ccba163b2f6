// A read-only text of many lines in a scrolled view. Lines share one
// height, so only those in sight are laid out: a million lines open and
// scroll as fast as ten. The text can be selected and copied, and is read
// by screen readers line by line.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <string_view>
#include <vector>

class QTextLayout;

namespace qv::ui {

class TexteLignes : public QAbstractScrollArea {
  public:
    // Lines end with "\r", "\n" or "\r\n"; the last one's end may be missing.
    explicit TexteLignes(const QString& texte, QWidget* parent = nullptr);
    // The same for Windows-1252 bytes, which must outlive the view: read in
    // place, only the lines shown are ever converted.
    explicit TexteLignes(std::string_view octets_1252, QWidget* parent = nullptr);

    qsizetype nb_lignes() const noexcept { return static_cast<qsizetype>(debuts_.size()) - 1; }
    QString ligne(qsizetype i) const;
    int hauteur_ligne() const;
    // The widest line seen so far: the longest lines are measured at once,
    // the others as they come into sight.
    int largeur_texte() const noexcept { return largeur_; }

    // Positions are offsets in the text, one character per line end.
    qsizetype longueur() const noexcept;
    // The text between two positions, line ends as "\n".
    QString extrait(qsizetype debut, qsizetype fin) const;
    qsizetype ligne_de(qsizetype position) const;
    qsizetype debut_ligne(qsizetype i) const { return debuts_[static_cast<std::size_t>(i)]; }
    // Where a line starts on screen, relative to the viewport.
    QPoint origine_ligne(qsizetype i) const;
    // The position nearest to a point of the viewport.
    qsizetype position_en(QPoint point) const;
    // Offset of a position's column in its line, on screen.
    int x_de(qsizetype position) const;
    void montrer_ligne(qsizetype i);

    qsizetype ancre() const noexcept { return ancre_; }
    qsizetype curseur() const noexcept { return curseur_; }
    void selectionner(qsizetype ancre, qsizetype curseur);
    void tout_selectionner() { selectionner(0, longueur()); }
    bool a_selection() const noexcept { return ancre_ != curseur_; }
    // The selection, or the whole text when nothing is selected, with the
    // system's line ends.
    QString a_copier() const;
    void copier() const;

    // The whole text's size, scroll bar included; the view itself asks only
    // for the room it was given.
    QSize taille_voulue() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* evenement) override;
    void resizeEvent(QResizeEvent* evenement) override;
    void changeEvent(QEvent* evenement) override;
    void keyPressEvent(QKeyEvent* evenement) override;
    void mousePressEvent(QMouseEvent* evenement) override;
    void mouseMoveEvent(QMouseEvent* evenement) override;
    void mouseReleaseEvent(QMouseEvent* evenement) override;
    void mouseDoubleClickEvent(QMouseEvent* evenement) override;
    void contextMenuEvent(QContextMenuEvent* evenement) override;

  private:
    void preparer();
    QString morceau(qsizetype debut, qsizetype n) const;
    void disposer(QTextLayout& mise_en_page, qsizetype i) const;
    void mesurer_les_plus_longues();
    void agrandir(int largeur);
    void mettre_a_jour_barres();

    QString texte16_;
    std::string_view texte8_;
    bool en_octets_ = false;
    // Where each line starts, then one past the end of the text and its
    // last line end: line i runs from debuts_[i] to debuts_[i + 1] - 1.
    std::vector<qsizetype> debuts_;
    int largeur_ = 0;
    qsizetype ancre_ = 0, curseur_ = 0;
    bool glisse_ = false;
};

}  // namespace qv::ui
