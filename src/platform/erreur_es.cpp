/*
 * Turns an input/output error code into its French text, which the one-argument constructor looks
 * up and passes, with the code, to the two-argument one.
 */
#include "erreur_es.h"

#include "fichiers.h"

namespace qv {

std::string message_erreur_es(int code) {
    switch (code) {
        case 2:
            return "Fichier introuvable";
        case 3:
            return "Nom de fichier incorrect";
        case 4:
            return "Trop de fichiers ouverts";
        case 5:
            return "Acc\xE8s au fichier refus\xE9";
        case 100:
            return "Lecture au-del\xE0 de la fin de fichier";
        case 101:
            return "Disque plein";
        case 106:
            return "Saisie num\xE9rique incorrecte";
        default:
            // A code without its own text keeps its number: 32 gives "Erreur E/S 32".
            return "Erreur E/S " + std::to_string(code);
    }
}

ErreurES::ErreurES(int code) : ErreurES(code, message_erreur_es(code)) {}

ErreurES::ErreurES(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

}  // namespace qv
