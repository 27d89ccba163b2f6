// A minimal Qt Widgets program built the same way as quorvane.exe: the
// baseline for the Windows program's start-up time under wine.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow fenetre;
    fenetre.setWindowTitle("Minimale");
    fenetre.resize(440, 480);
    fenetre.show();
    return application.exec();
}
