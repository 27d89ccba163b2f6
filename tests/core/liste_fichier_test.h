// What the tests of "liste.dat" share on both systems: a list of three
// records and the ways to read what a load or a save did.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "disque.h"
#include "erreur_es.h"
#include "fichiers_test.h"
#include "table_taches.h"

namespace qv::test {

// Three records whose gaps and unused description bytes are not zero.
inline std::string fixture_trois() {
    return octets_de(tache("Payer le loyer", 45361, 1, 45000, '\xAB')) +
           octets_de(tache("", 36892, 0, 45001, '\x5C')) +
           octets_de(tache("R\xE9union", 45363, 2, 45002, '\x01'));
}

// The descriptions, each followed by "|".
inline std::string decrire(const TableTaches& table) {
    std::string s;
    for (const TTache& t : table.taches()) s += std::string(t.texte()) + "|";
    return s;
}

// "code message" of the ErreurES `f` raises, the message of a list not
// read in full, or "" when it raises neither.
inline std::string erreur_de(const std::function<void()>& f) {
    try {
        return code_de(f);
    } catch (const ListeNonLueEnEntier& e) {
        return e.what();
    }
}

// The message of whatever `f` raises, or "".
inline std::string message_de(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace qv::test
