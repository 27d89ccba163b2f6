// The history of the lists written: a version's name, the file's bytes,
// the parent graph, the bases rebuilt from it and the merge each case gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fichiers_test.h"
#include "fusion.h"
#include "historique.h"

namespace qv {
namespace {

using test::lettres;

// A memo named by one letter, entered on one day: two of one letter are
// the same 80 bytes, as a memo entered again the same day.
TTache memo(char c) { return test::tache(std::string(1, c), 0, 0, 45000); }

VecteurTaches liste(std::string_view lettres) {
    VecteurTaches v;
    for (const char c : lettres) v.push_back(memo(c));
    return v;
}

// The records whatever their order.
std::string triees(std::span<const TTache> l) {
    std::string s = lettres(l);
    std::sort(s.begin(), s.end());
    return s;
}

std::string trie(std::string s) {
    std::sort(s.begin(), s.end());
    return s;
}

// Versions named by a label; each saved with its change from each parent.
struct Livre {
    Historique h;
    std::map<std::string, VecteurTaches> listes;
    std::map<std::string, NomVersion> noms;

    NomVersion enregistrer(const std::string& etiquette, std::string_view contenu_lettres,
                           const std::vector<std::string>& parents = {}) {
        VecteurTaches l = liste(contenu_lettres);
        std::vector<Changement> changements;
        for (const std::string& p : parents)
            changements.push_back(changement_entre(noms.at(p), listes.at(p), l));
        Version v = nouvelle_version(h, l, std::move(changements));
        const NomVersion n = v.nom;
        h.ajouter(std::move(v));
        listes[etiquette] = std::move(l);
        noms[etiquette] = n;
        return n;
    }
};

std::vector<std::uint8_t> octets(const Historique& h) { return ecrire_historique(h); }

TEST(NomVersion, EstXxh3De128BitsDesEnregistrements) {
    // From xxhsum -H2 over the same bytes: high word first.
    EXPECT_EQ(nommer({}), (NomVersion{0x99aa06d3014798d8ull, 0x6001c324468d497full}));
    EXPECT_EQ(nommer(liste("a")), (NomVersion{0xf898e9f421330416ull, 0x18b7d19367b52974ull}));
    EXPECT_EQ(nommer(liste("ab")), (NomVersion{0xf4e97d774766a539ull, 0xd543f11f62360444ull}));
    EXPECT_NE(nommer(liste("ab")), nommer(liste("ba")));
}

TEST(NomVersion, ParBlocsCommeEnUneFois) {
    std::mt19937 alea(7);
    VecteurTaches l;
    for (int i = 0; i < 5000; ++i) l.push_back(memo(static_cast<char>('a' + alea() % 26)));
    for (const std::size_t bloc : {1u, 3u, 64u, 1000u, 4999u, 5000u}) {
        CalculNom c;
        for (std::size_t i = 0; i < l.size(); i += bloc)
            c.ajouter(std::span<const TTache>(l).subspan(i, std::min(bloc, l.size() - i)));
        EXPECT_EQ(c.resultat(), nommer(l)) << bloc;
    }
    CalculNom vide;
    vide.ajouter({});
    EXPECT_EQ(vide.resultat(), nommer({}));
}

TEST(Changement, LePlusPetitQuelQueSoitLeSuivi) {
    struct Cas {
        const char* parent;
        const char* enfant;
        const char* retires_suivis;  // what a table tracked
        const char* ajoutes_suivis;
        const char* retires;
        const char* ajoutes;
    } cas[] = {
        {"abc", "ac", "b", "", "b", ""},        {"abc", "abcd", "", "d", "", "d"},
        {"abc", "abd", "cx", "xd", "c", "d"},    // x added then removed
        {"aab", "ab", "a", "", "a", ""},         // one of two identical memos
        {"ab", "ba", "a", "a", "", ""},          // removed and entered again
        {"ab", "abaa", "", "aa", "", "aa"},      // the last places
        {"cab", "xbz", "ca", "xz", "ac", "xz"},  // removed by their bytes
    };
    for (const Cas& c : cas) {
        const VecteurTaches p = liste(c.parent), e = liste(c.enfant);
        const Changement entre = changement_entre(nommer(p), p, e);
        const Changement suivi =
            changement_suivi(nommer(p), liste(c.retires_suivis), liste(c.ajoutes_suivis), e);
        for (const Changement* x : {&entre, &suivi}) {
            EXPECT_EQ(lettres(x->retires), c.retires) << c.parent << " -> " << c.enfant;
            EXPECT_EQ(lettres(x->ajoutes), c.ajoutes) << c.parent << " -> " << c.enfant;
            EXPECT_EQ(x->parent, nommer(p));
        }
    }
}

// A small history: a root, a fork, a merge.
Livre livre_fourche() {
    Livre l;
    l.enregistrer("A", "ab");
    l.enregistrer("B", "abc", {"A"});
    l.enregistrer("C", "b", {"A"});
    l.enregistrer("D", "bc", {"B", "C"});
    return l;
}

TEST(FichierHistorique, AllerRetour) {
    const Livre l = livre_fourche();
    const auto o = octets(l.h);
    const LectureHistorique r = lire_historique(o);
    EXPECT_EQ(r.etat, EtatHistorique::intact);
    EXPECT_EQ(r.octets_ecartes, 0u);
    ASSERT_EQ(r.historique.taille(), 4u);
    EXPECT_EQ(octets(r.historique), o);
    const Version* d = r.historique.trouver(l.noms.at("D"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->generation, 3u);
    EXPECT_EQ(d->contenu, contenu(liste("cb")));
    ASSERT_EQ(d->changements.size(), 2u);
    for (const Changement& c : d->changements) {
        const bool de_b = c.parent == l.noms.at("B");
        EXPECT_EQ(lettres(c.retires), de_b ? "a" : "");
        EXPECT_EQ(lettres(c.ajoutes), de_b ? "" : "c");
    }
    // The header's fields, then the first version's frame.
    ASSERT_GE(o.size(), 36u);
    EXPECT_EQ(std::string(o.begin(), o.begin() + 8), "QVHIST\r\n");
    EXPECT_EQ(o[8], 1);
    EXPECT_EQ(o[16], 4);
}

TEST(FichierHistorique, MemesVersionsMemesOctets) {
    const Livre l = livre_fourche();
    std::vector<Version> versions;
    for (const auto& [nom, v] : l.h.versions()) versions.push_back(v);
    const auto attendu = octets(l.h);
    std::mt19937 alea(3);
    for (int essai = 0; essai < 20; ++essai) {
        std::shuffle(versions.begin(), versions.end(), alea);
        Historique h;
        for (const Version& v : versions) {
            Version copie = v;
            std::shuffle(copie.changements.begin(), copie.changements.end(), alea);
            h.ajouter(std::move(copie));
            if (essai % 2 == 0) h.ajouter(v);  // twice is once
        }
        EXPECT_EQ(octets(h), attendu);
    }
}

TEST(FichierHistorique, UnionDeDeuxCopies) {
    // Each computer saved its own child of A; each copy knows its own.
    Livre r, s;
    r.enregistrer("A", "ab");
    s.enregistrer("A", "ab");
    r.enregistrer("R", "a", {"A"});
    s.enregistrer("S", "abc", {"A"});
    Historique rs = r.h, sr = s.h;
    rs.unir(s.h);
    sr.unir(r.h);
    EXPECT_EQ(rs.taille(), 3u);
    EXPECT_EQ(octets(rs), octets(sr));
    // A version both wrote alike, one knowing a parent the other did not.
    Livre t;
    t.enregistrer("X", "ab");
    Historique avec = r.h;
    Version v = nouvelle_version(t.h, liste("ab"),
                                 {changement_entre(nommer(liste("a")), liste("a"), liste("ab"))});
    avec.ajouter(v);
    Historique autre = t.h;
    autre.ajouter(v);
    autre.unir(r.h);
    EXPECT_EQ(octets(avec), octets(autre));
}

// A chain of versions, one record more each, of a list large enough for
// its cap to keep every generation of the window.
Historique chaine(std::uint64_t debut, std::uint64_t fin) {
    Historique h;
    for (std::uint64_t g = debut; g <= fin; ++g) {
        Version v;
        v.nom = {g, g * 7};
        v.generation = g;
        v.contenu.nombre = 10'000'000 + g;
        if (g > 1) {
            Changement c;
            c.parent = {g - 1, (g - 1) * 7};
            c.ajoutes.push_back(memo(static_cast<char>('a' + g % 26)));
            v.changements.push_back(std::move(c));
        }
        h.ajouter(std::move(v));
    }
    return h;
}

TEST(FichierHistorique, ElagageConvergent) {
    const std::uint64_t fin = generations_gardees + 30;
    // One computer pruned before the other's copy came; the other never.
    Historique a = chaine(1, fin);
    Historique b = chaine(1, 100);
    Historique a_elague = a;
    a_elague.elaguer();
    EXPECT_EQ(a_elague.taille(), generations_gardees);
    EXPECT_EQ(a_elague.trouver({30, 210}), nullptr);
    EXPECT_NE(a_elague.trouver({31, 217}), nullptr);
    Historique un = a_elague, deux = b;
    un.unir(b);
    deux.unir(a);
    un.elaguer();
    deux.elaguer();
    EXPECT_EQ(octets(un), octets(deux));
    EXPECT_EQ(octets(un), octets(a_elague));
}

TEST(FichierHistorique, ElagageSousLePlafond) {
    // Generations of 1 MB each: the oldest go whole until the file fits
    // the cap, a 64th of the newest list within its bounds.
    const std::size_t par_version = 12800;
    struct Cas {
        std::uint64_t nombre;  // records of the newest list
        std::size_t plafond;
    };
    for (const Cas& k :
         {Cas{0, taille_historique_min}, Cas{10'000'000, 10'000'000 / 64 * sizeof(TTache)},
          Cas{std::uint64_t{1} << 40, taille_historique_max}}) {
        SCOPED_TRACE(k.nombre);
        Historique h;
        const std::uint64_t n = k.plafond / (par_version * sizeof(TTache)) + 5;
        for (std::uint64_t g = 1; g <= n; ++g) {
            Version v;
            v.nom = {g, 0};
            v.generation = g;
            v.contenu.nombre = g == n ? k.nombre : 0;
            Changement c;
            c.parent = {g + 1000000, 0};
            c.ajoutes.assign(par_version, memo('a'));
            v.changements.push_back(std::move(c));
            h.ajouter(std::move(v));
        }
        h.elaguer();
        const auto o = octets(h);
        EXPECT_LE(o.size(), k.plafond);
        EXPECT_GT(o.size() + 2 * par_version * sizeof(TTache), k.plafond);
        EXPECT_NE(h.trouver({n, 0}), nullptr);
        EXPECT_EQ(h.trouver({1, 0}), nullptr);
        EXPECT_EQ(lire_historique(o).etat, EtatHistorique::intact);
    }
}

TEST(FichierHistorique, OctetsAbimesOuTronques) {
    const Livre l = livre_fourche();
    const auto o = octets(l.h);
    std::set<NomVersion> connus;
    for (const auto& [nom, v] : l.h.versions()) connus.insert(nom);
    // Every version read is one written, whole; never more than there was.
    const auto verifier = [&](const LectureHistorique& r, const std::string& quoi) {
        for (const auto& [nom, v] : r.historique.versions()) {
            ASSERT_TRUE(connus.contains(nom)) << quoi;
            const Version& original = *l.h.trouver(nom);
            EXPECT_EQ(v.generation, original.generation) << quoi;
            EXPECT_EQ(v.changements.size(), original.changements.size()) << quoi;
        }
    };
    for (std::size_t n = 0; n < o.size(); ++n) {
        const LectureHistorique r = lire_historique(std::span(o).first(n));
        verifier(r, "cut at " + std::to_string(n));
        EXPECT_NE(r.etat, EtatHistorique::intact) << n;
        EXPECT_LT(r.historique.taille(), 4u) << n;
    }
    for (std::size_t i = 0; i < o.size(); ++i) {
        for (const int masque : {0x01, 0x80}) {
            auto abime = o;
            abime[i] = static_cast<std::uint8_t>(abime[i] ^ masque);
            const LectureHistorique r = lire_historique(abime);
            verifier(r, "byte " + std::to_string(i));
            EXPECT_NE(r.etat, EtatHistorique::intact) << i;
        }
    }
    struct Cas {
        const char* quoi;
        std::vector<std::uint8_t> octets;
        EtatHistorique etat;
        std::size_t versions;
    };
    auto trop = o;
    trop.resize(taille_historique_max + 1);
    auto traine = o;
    traine.push_back(0);
    auto annonce = o;
    annonce[16] = 5;  // a count past the parts: rewritten with its header check
    const Historique h_vide;
    const Cas cas[] = {
        {"empty", {}, EtatHistorique::vide, 0},
        {"no versions", octets(h_vide), EtatHistorique::intact, 0},
        {"over the cap", trop, EtatHistorique::trop_grand, 0},
        {"trailing byte", traine, EtatHistorique::abime, 4},
        {"a list file", std::vector<std::uint8_t>(80, 1), EtatHistorique::inconnu, 0},
        {"count changed", annonce, EtatHistorique::inconnu, 0},
    };
    for (const Cas& c : cas) {
        const LectureHistorique r = lire_historique(c.octets);
        EXPECT_EQ(r.etat, c.etat) << c.quoi;
        EXPECT_EQ(r.historique.taille(), c.versions) << c.quoi;
    }
}

TEST(Graphe, MeilleursAncetresCommuns) {
    // Linear A-B-C, a fork of A into F and G, and a criss-cross: M and N
    // each merge B and C (K's children), then each goes on.
    Livre l;
    l.enregistrer("A", "a");
    l.enregistrer("B", "ab", {"A"});
    l.enregistrer("C", "abc", {"B"});
    l.enregistrer("F", "af", {"A"});
    l.enregistrer("G", "ag", {"A"});
    l.enregistrer("K", "k");
    l.enregistrer("X", "kx", {"K"});
    l.enregistrer("Y", "ky", {"K"});
    l.enregistrer("M", "kxy", {"X", "Y"});
    l.enregistrer("N", "kyx", {"X", "Y"});
    l.enregistrer("M2", "kxym", {"M"});
    l.enregistrer("N2", "kyxn", {"N"});
    struct Cas {
        const char* a;
        const char* b;
        std::vector<std::string> attendus;
    } cas[] = {
        {"C", "B", {"B"}},      {"B", "C", {"B"}},  {"C", "C", {"C"}},
        {"F", "G", {"A"}},      {"F", "C", {"A"}},  {"M2", "N2", {"X", "Y"}},
        {"M", "N", {"X", "Y"}}, {"M2", "Y", {"Y"}}, {"C", "N2", {}},
    };
    for (const Cas& c : cas) {
        std::vector<NomVersion> attendus;
        for (const std::string& e : c.attendus) attendus.push_back(l.noms.at(e));
        std::sort(attendus.begin(), attendus.end());
        auto trouves = l.h.ancetres_communs(l.noms.at(c.a), l.noms.at(c.b));
        std::sort(trouves.begin(), trouves.end());
        EXPECT_EQ(trouves, attendus) << c.a << " " << c.b;
    }
    EXPECT_TRUE(l.h.ancetres_communs(l.noms.at("A"), nommer(liste("zz"))).empty());
    // P and Q share Z, and a loop (T's list came back to S's bytes) newer
    // than it: Z alone would be an older base than the last one shared.
    l.enregistrer("R", "r");
    l.enregistrer("S", "rs", {"R"});
    l.enregistrer("T", "rst", {"S"});
    l.enregistrer("S", "rs", {"T"});
    l.enregistrer("Z", "z");
    l.enregistrer("P", "rsz", {"S", "Z"});
    l.enregistrer("Q", "rstz", {"T", "Z"});
    EXPECT_TRUE(l.h.ancetres_communs(l.noms.at("P"), l.noms.at("Q")).empty());
    EXPECT_TRUE(l.h.est_ancetre(l.noms.at("A"), l.noms.at("C")));
    EXPECT_FALSE(l.h.est_ancetre(l.noms.at("C"), l.noms.at("A")));
    EXPECT_FALSE(l.h.est_ancetre(l.noms.at("F"), l.noms.at("G")));
}

TEST(Graphe, BoucleDOctetsHostilesSansFin) {
    // Two versions each the other's parent: the walks end, and neither is
    // a best ancestor, so the merge is a union.
    Historique h;
    for (std::uint64_t i = 1; i <= 2; ++i) {
        Version v;
        v.nom = {i, 0};
        v.generation = 5;
        Changement c;
        c.parent = {3 - i, 0};
        v.changements.push_back(c);
        h.ajouter(std::move(v));
    }
    EXPECT_TRUE(h.est_ancetre({1, 0}, {2, 0}));
    EXPECT_TRUE(h.est_ancetre({2, 0}, {1, 0}));
    EXPECT_TRUE(h.ancetres_communs({1, 0}, {2, 0}).empty());
    EXPECT_TRUE(h.tetes().empty());
}

TEST(Graphe, ReconstruireUneBase) {
    const Livre l = livre_fourche();
    struct Cas {
        const char* connu;
        const char* cible;
    } cas[] = {{"D", "A"}, {"D", "B"}, {"D", "C"}, {"A", "D"}, {"B", "C"}, {"C", "C"}};
    for (const Cas& c : cas) {
        const auto r =
            l.h.reconstruire(l.noms.at(c.connu), l.listes.at(c.connu), l.noms.at(c.cible));
        ASSERT_TRUE(r.has_value()) << c.connu << " -> " << c.cible;
        EXPECT_EQ(triees(*r), triees(l.listes.at(c.cible))) << c.connu << " -> " << c.cible;
    }
    // A list that is not the version named gives nothing rather than a
    // wrong base.
    EXPECT_FALSE(l.h.reconstruire(l.noms.at("D"), liste("bx"), l.noms.at("A")).has_value());
    EXPECT_FALSE(l.h.reconstruire(l.noms.at("D"), liste("c"), l.noms.at("A")).has_value());
    EXPECT_FALSE(
        l.h.reconstruire(l.noms.at("D"), l.listes.at("D"), nommer(liste("q"))).has_value());
}

// What the merge gives, the issue chosen and the records after it.
struct Fusion {
    Issue issue;
    std::string triees;
};

Fusion fusion(const Historique& h, std::span<const TTache> disque, std::span<const TTache> autre,
              Provenance p, std::optional<NomVersion> base = std::nullopt) {
    const Decision d = decider(h, disque, autre, p, base);
    return {d.issue, triees(fusionner_selon(d, disque, autre))};
}

TEST(Decider, LesCasDeLaVraieBase) {
    struct Cas {
        const char* quoi;
        // Versions: label, letters, parents (space-separated).
        std::vector<std::tuple<std::string, std::string, std::string>> versions;
        std::string disque, autre;  // labels, or letters in quotes
        Provenance provenance;
        std::string base_autre;  // the table's base
        Issue issue;
        std::string resultat;
    };
    using T = std::tuple<std::string, std::string, std::string>;
    const Cas cas[] = {
        {"R deleted b, S added d (R on disk)",
         {T{"A", "abc", ""}, T{"R", "ac", "A"}, T{"S", "abcd", "A"}},
         "R",
         "S",
         Provenance::copie,
         "",
         Issue::trois_voies,
         "acd"},
        {"R deleted b, S added d (S on disk)",
         {T{"A", "abc", ""}, T{"R", "ac", "A"}, T{"S", "abcd", "A"}},
         "S",
         "R",
         Provenance::copie,
         "",
         Issue::trois_voies,
         "acd"},
        {"both deleted b",
         {T{"A", "abc", ""}, T{"R", "acx", "A"}, T{"S", "ac", "A"}},
         "R",
         "S",
         Provenance::copie,
         "",
         Issue::trois_voies,
         "acx"},
        {"two identical memos, one deleted",
         {T{"A", "aab", ""}, T{"R", "ab", "A"}, T{"S", "aabc", "A"}},
         "S",
         "R",
         Provenance::copie,
         "",
         Issue::trois_voies,
         "abc"},
        {"a deleted memo entered again the same day",
         {T{"A", "ab", ""}, T{"R", "b", "A"}, T{"S", "abc", "A"}, T{"M", "bc", "R S"},
          T{"R2", "bca", "M"}, T{"S2", "bcd", "M"}},
         "S2",
         "R2",
         Provenance::copie,
         "",
         Issue::trois_voies,
         "abcd"},
        {"the leftover of a cut-short save",
         {T{"A", "abc", ""}, T{"N", "ac", "A"}},
         "A",
         "N",
         Provenance::reste,
         "",
         Issue::avance,
         "ac"},
        {"a stale copy of an older list",
         {T{"A", "abc", ""}, T{"N", "ac", "A"}},
         "N",
         "A",
         Provenance::copie,
         "",
         Issue::avance,
         "ac"},
        {"a backup put back, one newest version",
         {T{"A", "ab", ""}, T{"B", "abc", "A"}, T{"C", "bc", "B"}},
         "A",
         "C",
         Provenance::table,
         "C",
         Issue::restauration,
         "ab"},
        {"an older list with two newest versions is stale",
         {T{"A", "ab", ""}, T{"B", "abc", "A"}, T{"C", "bc", "B"}, T{"D", "abcd", "B"}},
         "A",
         "C",
         Provenance::table,
         "C",
         Issue::avance,
         "bc"},
        {"a sibling list under one newest version is merged, not restored",
         {T{"A", "ab", ""}, T{"B", "abc", "A"}, T{"C", "bc", "B"}, T{"S", "abd", "A"},
          T{"M", "bcd", "C S"}},
         "S",
         "C",
         Provenance::table,
         "C",
         Issue::trois_voies,
         "bcd"},
        {"the table's changes over a newer list",
         {T{"A", "ab", ""}, T{"B", "b", "A"}},
         "B",
         "'abz'",
         Provenance::table,
         "A",
         Issue::trois_voies,
         "bz"},
        {"a list the history does not know",
         {T{"A", "ab", ""}},
         "A",
         "'abxy'",
         Provenance::copie,
         "",
         Issue::reunion,
         "abxy"},
        {"deleted on both sides of a criss-cross",
         {T{"K", "kab", ""}, T{"X", "kabx", "K"}, T{"Y", "kaby", "K"}, T{"M", "kabxy", "X Y"},
          T{"N", "kabyx", "X Y"}, T{"M2", "kbxy", "M"}, T{"N2", "kabyxn", "N"}},
         "N2",
         "M2",
         Provenance::copie,
         "",
         Issue::trois_voies,
         "bknxy"},
        {"two roots share nothing",
         {T{"A", "ab", ""}, T{"B", "b", ""}},
         "A",
         "B",
         Provenance::copie,
         "",
         Issue::reunion,
         "ab"},
    };
    for (const Cas& c : cas) {
        Livre l;
        for (const auto& [e, contenu_lettres, parents] : c.versions) {
            std::vector<std::string> p;
            std::string mot;
            for (const char x : parents + " ") {
                if (x != ' ') {
                    mot += x;
                } else if (!mot.empty()) {
                    p.push_back(mot);
                    mot.clear();
                }
            }
            l.enregistrer(e, contenu_lettres, p);
        }
        const auto prendre = [&](const std::string& s) {
            return s.front() == '\'' ? liste(s.substr(1, s.size() - 2)) : l.listes.at(s);
        };
        const VecteurTaches disque = prendre(c.disque), autre = prendre(c.autre);
        std::optional<NomVersion> base;
        if (!c.base_autre.empty()) base = l.noms.at(c.base_autre);
        const Fusion f = fusion(l.h, disque, autre, c.provenance, base);
        EXPECT_EQ(f.issue, c.issue) << c.quoi;
        EXPECT_EQ(f.triees, trie(c.resultat)) << c.quoi;
        // The same merge from the other side, for two files.
        if (c.provenance == Provenance::copie && c.issue != Issue::reunion) {
            EXPECT_EQ(fusion(l.h, autre, disque, c.provenance).triees, f.triees) << c.quoi;
        }
    }
}

// Replicas of the list make adds and deletes, save versions into one
// history and merge pairwise as conflict copies: every saved addition
// stays unless a save deleted it, a deletion that either side saw stays
// done when they share one best ancestor, and either side merging gives
// the same records.
TEST(Decider, ModeleDeRepliques) {
    int unions = 0, fusions = 0;
    for (std::uint32_t graine = 0; graine < 2000; ++graine) {
        std::mt19937 alea(graine);
        // `vus`: the saves this list has seen, its own and the merged ones'.
        struct Replique {
            VecteurTaches liste;
            NomVersion nom;
            std::set<int> vus;
        };
        Historique h;
        int suivant = 0;
        const auto nouveau = [&] {
            return test::tache("m" + std::to_string(suivant++), 0, 0, 45000);
        };
        const auto cle = [](const TTache& t) { return std::string(t.texte()); };
        std::map<std::string, std::vector<int>> supprime_par;  // the saves
        int sauvegardes = 0;
        VecteurTaches depart;
        for (int i = 0; i < 5; ++i) depart.push_back(nouveau());
        Version v0 = nouvelle_version(h, depart, {});
        const NomVersion n0 = v0.nom;
        h.ajouter(std::move(v0));
        std::vector<Replique> r(2 + graine % 2, Replique{depart, n0, {}});
        for (int pas = 0; pas < 24; ++pas) {
            const std::size_t i = alea() % r.size();
            if (alea() % 3 != 0) {
                VecteurTaches l = r[i].liste;
                std::vector<std::string> supprimes;
                for (auto k = alea() % 3; k > 0 && !l.empty(); --k) {
                    const std::size_t j = alea() % l.size();
                    supprimes.push_back(cle(l[j]));
                    l.erase(l.begin() + static_cast<std::ptrdiff_t>(j));
                }
                for (auto k = alea() % 3; k > 0; --k) l.push_back(nouveau());
                if (nommer(l) == r[i].nom) continue;
                Version v = nouvelle_version(h, l, {changement_entre(r[i].nom, r[i].liste, l)});
                const int sauvegarde = sauvegardes++;
                for (const std::string& s : supprimes) supprime_par[s].push_back(sauvegarde);
                r[i].liste = l;
                r[i].nom = v.nom;
                r[i].vus.insert(sauvegarde);
                h.ajouter(std::move(v));
                continue;
            }
            const std::size_t j = (i + 1 + alea() % (r.size() - 1)) % r.size();
            const Decision d = decider(h, r[i].liste, r[j].liste, Provenance::copie);
            const VecteurTaches m = fusionner_selon(d, r[i].liste, r[j].liste);
            const VecteurTaches m2 = fusionner_selon(
                decider(h, r[j].liste, r[i].liste, Provenance::copie), r[j].liste, r[i].liste);
            ASSERT_EQ(triees(m), triees(m2)) << graine;
            std::set<std::string> dans;
            for (const TTache& t : m) dans.insert(cle(t));
            // A list back to bytes it held before loops the graph: a union then,
            // which may bring a deletion back but loses nothing.
            const bool une_base =
                d.issue != Issue::reunion && h.ancetres_communs(r[i].nom, r[j].nom).size() <= 1;
            unions += d.issue == Issue::reunion ? 1 : 0;
            ++fusions;
            const auto vu_supprime = [&](const std::string& s) {
                const auto p = supprime_par.find(s);
                if (p == supprime_par.end()) return false;
                for (const int n : p->second)
                    if (r[i].vus.contains(n) || r[j].vus.contains(n)) return true;
                return false;
            };
            for (const std::size_t k : {i, j}) {
                for (const TTache& t : r[k].liste) {
                    const bool supprime = vu_supprime(cle(t));
                    if (!supprime) {
                        ASSERT_TRUE(dans.contains(cle(t))) << graine << " lost " << cle(t);
                    } else if (une_base) {
                        ASSERT_FALSE(dans.contains(cle(t))) << graine << " back " << cle(t);
                    }
                }
            }
            // A merge is a version of both, even when its list is one side's
            // bytes: that side has now seen the other's changes.
            const NomVersion nm = nommer(m);
            if (d.issue != Issue::avance) {
                Version v = nouvelle_version(h, m,
                                             {changement_entre(r[i].nom, r[i].liste, m),
                                              changement_entre(r[j].nom, r[j].liste, m)});
                h.ajouter(std::move(v));
            }
            // What a union brought back is a memo again: the deletions
            // either side saw are undone.
            if (d.issue == Issue::reunion) {
                for (const TTache& t : m) {
                    const auto p = supprime_par.find(cle(t));
                    if (p == supprime_par.end()) continue;
                    std::erase_if(p->second, [&](int n) {
                        return r[i].vus.contains(n) || r[j].vus.contains(n);
                    });
                }
            }
            std::set<int> vus = r[i].vus;
            vus.insert(r[j].vus.begin(), r[j].vus.end());
            r[i] = r[j] = {m, nm, vus};
        }
        const auto o = ecrire_historique(h);
        const LectureHistorique relu = lire_historique(o);
        ASSERT_EQ(relu.etat, EtatHistorique::intact);
        ASSERT_EQ(ecrire_historique(relu.historique), o);
    }
    // Most merges find their base.
    EXPECT_LT(unions * 10, fusions) << unions << " unions of " << fusions;
}

}  // namespace
}  // namespace qv
