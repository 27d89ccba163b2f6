// The program: one application, the start-up, the message loop.
#include <QApplication>

#include "demarrage.h"

int main(int argc, char** argv) {
    // The program reads no command line.
    int nb_arguments = argc > 0 ? 1 : 0;
    QApplication application(nb_arguments, argv);
    qv::ui::demarrer();
    application.exec();
    qv::ui::terminer();
    return 0;
}
