// Qt's own list, as any Qt program has it, for the screen-reader timings to
// be compared with: a list view of N rows over a plain list model, focused
// at start, then after three seconds one information message from a stock
// message box.
#include <QAbstractListModel>
#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

namespace {

class Lignes : public QAbstractListModel {
  public:
    explicit Lignes(int n) : n_(n) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : n_; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return index.row() == 0 ? QStringLiteral("Renouveler le passeport")
                                : QStringLiteral("Tâche %1").arg(index.row() + 1);
    }

  private:
    int n_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 3;
    QMainWindow fenetre;
    fenetre.setWindowTitle(QStringLiteral("Liste Qt"));
    Lignes modele(n);
    auto* liste = new QListView;
    liste->setUniformItemSizes(true);
    liste->setModel(&modele);
    liste->setAccessibleName(QStringLiteral("Tâches"));
    fenetre.setCentralWidget(liste);
    fenetre.resize(445, 530);
    fenetre.show();
    liste->setFocus();
    QTimer::singleShot(3000, &fenetre, [&] {
        QMessageBox::information(&fenetre, QStringLiteral("Information"),
                                 QStringLiteral("Renouveler le passeport a expiré"));
    });
    return application.exec();
}
