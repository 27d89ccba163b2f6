/*
 * Gives tests a temporary directory and moves task records between files, strings and tables as
 * raw memory, so that comparisons are made byte for byte. Records are built by `tache`, joined by
 * `liste_de` and turned back into objects by `table_de` and `taches_de`. The functions that
 * replace a file take the lock first, then hand the folder, the lock and the new bytes to
 * `plateforme::reecrire`.
 */
#include "fichiers_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#include "erreur_es.h"
#include "fichiers.h"
#include "liste_fichier.h"
#include "verrouillage.h"

namespace qv::test {

namespace fs = std::filesystem;

RepertoireTemp::RepertoireTemp() : RepertoireTemp(fs::temp_directory_path()) {}

RepertoireTemp::RepertoireTemp(const fs::path& racine) {
    static std::mt19937_64 hasard{std::random_device{}()};
    for (int essai = 0; essai < 100 && chemin_.empty(); ++essai) {
        const fs::path p = racine / ("quorvane-test-" + std::to_string(hasard()));
        // create_directory returns false when the directory exists already; chemin_ then stays
        // empty and another number is drawn, up to 100 times. Other failures throw.
        if (fs::create_directory(p)) chemin_ = p;
    }
    if (chemin_.empty()) throw std::runtime_error("repertoire temporaire");
    // Set after creation because the process's umask may have removed some of these rights.
    fs::permissions(chemin_, fs::perms::all);
}

RepertoireTemp::~RepertoireTemp() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor; the failure
    // is ignored.
    fs::remove_all(chemin_, ec);
}

void ecrire_octets(const fs::path& chemin, std::string_view octets) {
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f.write(octets.data(), static_cast<std::streamsize>(octets.size()));
    // The stream buffers, so a failed write may show only at the flush; the test covers opening,
    // writing and flushing at once.
    if (!f.flush()) throw std::runtime_error("ecriture de " + chemin.string());
}

std::string lire_octets(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    // A file that can't be opened reads as "", the same as an empty one.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string nom_de(const fs::path& chemin) {
    const std::u8string n = chemin.filename().u8string();
    return {n.begin(), n.end()};
}

std::string noms_dans(const fs::path& repertoire) {
    std::vector<std::string> noms;
    for (const auto& f : fs::directory_iterator(repertoire)) noms.push_back(nom_de(f.path()));
    // Directory iteration has no set order, so sorting makes the result comparable with a literal.
    std::sort(noms.begin(), noms.end());
    std::string s;
    for (const auto& n : noms) s += (s.empty() ? "" : "|") + n;
    return s;
}

TTache tache(std::string_view libelle, double expiration, std::uint8_t verifier, double creation,
             char remplissage) {
    TTache t;
    // The fill comes before the fields are set, so padding holds a known value and two records
    // built alike compare equal as bytes.
    std::memset(&t, remplissage, sizeof t);
    t.stocker_libelle(libelle);
    t.date_creation = creation;
    t.date_expiration = expiration;
    t.verifier_date = verifier;
    return t;
}

std::string octets_de(const TTache& t) {
    return std::string(reinterpret_cast<const char*>(&t), sizeof t);
}

std::string octets_de(std::span<const TTache> taches) {
    return {reinterpret_cast<const char*>(taches.data()), taches.size_bytes()};
}

std::string liste_de(int n, char graine) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        // Record i = 41 gets 1 + 41 % 40 = 2 letters, expiration 45041 and verifier 1, so
        // neighbours differ even with a single `graine`.
        s += octets_de(tache(std::string(static_cast<std::size_t>(1 + i % 40), graine), 45000 + i,
                             static_cast<std::uint8_t>(i % 2)));
    }
    return s;
}

TableTaches table_de(const std::string& octets) {
    TableTaches t;
    auto zone = t.preparer_fin(octets.size() / sizeof(TTache));
    std::memcpy(zone.data(), octets.data(), zone.size_bytes());
    // The records are copied in before this call, which is given the number of records in the
    // prepared zone.
    t.valider_fin(zone.size());
    return t;
}

std::string octets_table(const TableTaches& t) { return octets_de(t.taches()); }

VecteurTaches taches_de(std::string_view octets) {
    // With records of 80 bytes, 170 bytes make 2 records and the last 10 bytes are not copied.
    VecteurTaches v(octets.size() / sizeof(TTache));
    if (!v.empty()) std::memcpy(v.data(), octets.data(), v.size() * sizeof(TTache));
    return v;
}

std::vector<std::string> textes(std::span<const TTache> taches) {
    std::vector<std::string> v;
    for (const TTache& t : taches) v.emplace_back(t.texte());
    return v;
}

std::string lettres(std::span<const TTache> taches) {
    std::string s;
    for (const TTache& t : taches) s += t.texte().empty() ? '?' : t.texte()[0];
    return s;
}

std::string code_de(const std::function<void()>& f) {
    try {
        f();
    } catch (const ErreurES& e) {
        // Only ErreurES becomes text; another exception passes through to the test.
        return std::to_string(e.code()) + " " + e.what();
    }
    return "";
}

void verifier_liste_occupee(const fs::path& liste, TableTaches& table,
                            std::chrono::milliseconds attente, std::string_view avant) {
    std::string erreur;
    const auto debut = std::chrono::steady_clock::now();
    try {
        enregistrer_liste(liste, table, attente);
    } catch (const ListeOccupee& e) {
        erreur = e.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - debut, attente);
    // `erreur` is still empty if the save went through, so this also checks that ListeOccupee was
    // raised.
    EXPECT_NE(erreur, "");
    EXPECT_EQ(lire_octets(liste), avant);
}

fs::path chemin_complet(const fs::path& liste) {
    return liste.parent_path() / plateforme::nom_complet(liste.filename());
}

plateforme::Reecriture reecrire_fichier(const fs::path& chemin, std::string_view octets) {
    const plateforme::Dossier d(chemin.parent_path());
    const plateforme::Verrou v = verrouiller(d, chemin.filename(), attente_verrou);
    // No signature is passed here, unlike in `livrer_liste`, and the outcome goes back to the
    // caller unchecked.
    return plateforme::reecrire(d, v, chemin.filename(), std::as_bytes(std::span(octets)), nullptr);
}

void livrer_liste(const fs::path& chemin, std::string_view octets) {
    const plateforme::Dossier d(chemin.parent_path());
    const plateforme::Verrou v = verrouiller(d, chemin.filename(), attente_verrou);
    // Examined once the lock is held, so the signature describes the file as it stands just before
    // the rewrite.
    const plateforme::Signature lue = d.examiner(chemin.filename());
    if (plateforme::reecrire(d, v, chemin.filename(), std::as_bytes(std::span(octets)), &lue) !=
        plateforme::Reecriture::fait) {
        throw ErreurES(0, "change");
    }
}

}  // namespace qv::test
