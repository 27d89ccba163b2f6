// The program: one application, the start-up, the message loop.
#include <QApplication>

#include "demarrage.h"
#include "fichiers.h"

int main(int argc, char** argv) {
    // A merge's list-sized buffers leave the process once it is done with them.
    qv::plateforme::rendre_grands_blocs();
    // The program reads no command line.
    int nb_arguments = argc > 0 ? 1 : 0;
    QApplication application(nb_arguments, argv);
    qv::ui::demarrer();
    application.exec();
    qv::ui::terminer();
    return 0;
}
