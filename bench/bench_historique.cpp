// The history's costs, printed, never asserted: naming a list of 1,000,000
// memos with XXH3-128 against the save's digest of today (empreinte) and
// against a floor, one pass that only reads the same bytes; the multiset
// digest a version also holds; and the file after 10,000 saves of 5
// changes each (2 memos removed, 3 added), with its write and read.
//   bench_historique [memos, 1000000 by default]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fusion.h"
#include "historique.h"
#include "mesures.h"

namespace {

using namespace qv;
using namespace qv::banc;

// Each k gives its own label, so records never repeat. For k = 4001 the label is "memo 4001", the
// creation date 45001, the expiration 45031, and verifier_date is 1.
TTache memo(std::uint64_t k) {
    TTache t;
    // Clears label tail and padding too, since the passes below read records as raw bytes and
    // equal memos must be equal byte for byte.
    std::memset(&t, 0, sizeof t);
    t.stocker_libelle("memo " + std::to_string(k));
    t.date_creation = 45000.0 + static_cast<double>(k % 4000);
    t.date_expiration = t.date_creation + 30;
    t.verifier_date = static_cast<std::uint8_t>(k % 2);
    return t;
}

// Every timed pass stores its result here; being volatile, the store can't be dropped, nor the
// work that feeds it.
volatile std::uint64_t puits;

// Runs five passes over one shared list, so the ratios compare the same bytes. The order of the
// lambdas fixes the meaning of m[0] to m[4] in the prints.
void nommer_un_million(std::size_t n) {
    VecteurTaches l;
    l.reserve(n);
    for (std::size_t k = 0; k < n; ++k) l.push_back(memo(k));
    const auto m =
        en_alternance(9, {[&] {
                              // The floor: every 8 bytes read once, nothing else.
                              std::uint64_t s = 0;
                              const auto* p = reinterpret_cast<const unsigned char*>(l.data());
                              // Needs a byte total that is a multiple of 8, or the last read would
                              // pass the end.
                              for (std::size_t i = 0; i < l.size() * sizeof(TTache); i += 8) {
                                  std::uint64_t w;
                                  std::memcpy(&w, p + i, 8);
                                  // Folding each word into s keeps every read necessary.
                                  s ^= w;
                              }
                              puits = s;
                          },
                          [&] { puits = empreinte(l).a; }, [&] { puits = nommer(l).bas; },
                          [&] {
                              // By blocks of 4096 records, as a file is read.
                              CalculNom c;
                              // The last block may be short: 1,000,000 records make 244 full
                              // blocks and one of 576.
                              for (std::size_t i = 0; i < l.size(); i += 4096)
                                  c.ajouter(std::span<const TTache>(l).subspan(
                                      i, std::min<std::size_t>(4096, l.size() - i)));
                              puits = c.resultat().bas;
                          },
                          [&] { puits = contenu(l).bas; }});
    std::printf("naming %zu memos (%zu MB), median of 9:\n", n, n * sizeof(TTache) >> 20);
    std::printf("  floor, one read of the bytes:   %8.2f ms\n", m[0]);
    std::printf("  empreinte (today's digest):     %8.2f ms  (%.2fx the floor)\n", m[1],
                m[1] / m[0]);
    std::printf("  nommer, XXH3-128 whole:         %8.2f ms  (%.2fx the floor, %.2fx empreinte)\n",
                m[2], m[2] / m[0], m[2] / m[1]);
    std::printf("  CalculNom, blocks of 4096:      %8.2f ms  (%.2fx empreinte)\n", m[3],
                m[3] / m[1]);
    std::printf("  contenu, a XXH3-128 per record: %8.2f ms  (%.2fx empreinte)\n", m[4],
                m[4] / m[1]);
}

// Replays 10,000 saves as a chain, each version built on the name of the one before. Each save
// nets one more memo, so the list ends at 11,000.
void taille_apres_dix_mille() {
    Historique h;
    VecteurTaches l;
    for (std::uint64_t k = 0; k < 1000; ++k) l.push_back(memo(k));
    // Numbering goes on after the starting 1,000, so an added memo never equals an earlier one.
    std::uint64_t suivant = 1000;
    Version v0 = nouvelle_version(h, l, {});
    // Copied before v0 is moved away; the first save names it as its parent.
    NomVersion nom = v0.nom;
    h.ajouter(std::move(v0));
    const auto debut = horloge::now();
    for (int s = 0; s < 10000; ++s) {
        // As a table tracks it: what it removed, what it added.
        VecteurTaches nouvelle = l, retires, ajoutes;
        for (const int pas : {7, 13}) {
            // The list never has fewer than 998 memos here, so an index below 900 is always valid.
            // Save 100 removes at 700, then at 400 of the shortened list.
            const auto i = nouvelle.begin() + (s * pas) % 900;
            // Copied first, because erase invalidates the iterator.
            retires.push_back(*i);
            nouvelle.erase(i);
        }
        for (int k = 0; k < 3; ++k) ajoutes.push_back(nouvelle.emplace_back(memo(suivant++)));
        // Here nom is still the previous version's name; it moves on only once v is built.
        Version v =
            nouvelle_version(h, nouvelle, {changement_suivi(nom, retires, ajoutes, nouvelle)});
        nom = v.nom;
        h.ajouter(std::move(v));
        l = std::move(nouvelle);
    }
    // Covers the whole loop, list copies and erasures included, but not elaguer.
    const double ms_versions = ms_depuis(debut);
    h.elaguer();
    std::vector<std::uint8_t> o;
    // The read parses what the write left in o, so the write is listed first.
    const auto m = en_alternance(5, {[&] { o = ecrire_historique(h); },
                                     [&] { puits = lire_historique(o).historique.taille(); }});
    std::printf("history after 10,000 saves of 5 changes (a list of 1,000 memos):\n");
    std::printf("  %zu versions, %zu bytes (%.1f MB; %.0f bytes a version; cap %zu MB)\n",
                h.taille(), o.size(), static_cast<double>(o.size()) / (1 << 20),
                static_cast<double>(o.size()) / static_cast<double>(h.taille()),
                taille_historique_max >> 20);
    std::printf(
        "  10,000 versions made in %.1f ms (each named, its content summed, its change from\n"
        "  what a table tracked); written in %.2f ms, read in %.2f ms (median of 5)\n",
        ms_versions, m[0], m[1]);
}

}  // namespace

int main(int argc, char** argv) {
    // The argument sizes only the naming test; the history test keeps its fixed 1,000 memos.
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    nommer_un_million(n);
    taille_apres_dix_mille();
    return 0;
}
