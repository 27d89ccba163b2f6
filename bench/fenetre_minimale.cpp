// The start-up baseline for the Windows program: the smallest Qt Widgets
// program with one window, built and linked the same way.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget fenetre;
    fenetre.setWindowTitle(QStringLiteral("Minimale"));
    fenetre.resize(400, 300);
    fenetre.show();
    return application.exec();
}
