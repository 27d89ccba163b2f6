/*
 * Reads and builds version blocks, trees of length-prefixed nodes laid flat in a byte vector. A
 * lookup parses the root, then follows the path one name at a time, parsing children in turn until
 * a key matches, and turns the last node's value into text. Building goes from the leaves up,
 * since a node's length covers its children. Both directions rely on little-endian 16-bit words
 * and on 32-bit alignment counted from the start of the block.
 */
#include "version.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace qv::plateforme {

namespace {

// A node of the block: wLength, wValueLength, wType, a UTF-16 key, then the
// value and the children, each aligned on 32 bits.
struct Noeud {
    // Offsets count from the start of the block, not of the node; `fin` is one past the node's
    // last byte.
    std::size_t debut = 0, fin = 0;
    std::u16string cle;
    std::size_t valeur = 0, taille_valeur = 0;  // bytes
    std::size_t enfants = 0;
};

// Little-endian on any machine; the caller makes sure that i + 1 lies inside the block.
std::uint16_t mot(const std::vector<std::uint8_t>& b, std::size_t i) {
    return static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
}

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays.
std::size_t aligner(std::size_t i) { return (i + 3) & ~std::size_t{3}; }

std::optional<Noeud> lire_noeud(const std::vector<std::uint8_t>& b, std::size_t debut,
                                std::size_t limite) {
    if (debut + 6 > limite) return std::nullopt;
    Noeud n;
    n.debut = debut;
    const std::size_t longueur = mot(b, debut);
    const std::size_t longueur_valeur = mot(b, debut + 2);
    const std::uint16_t type = mot(b, debut + 4);
    // A length below 6 would not even cover the header. Refusing it also ensures that a scan over
    // siblings moves forward.
    if (longueur < 6 || debut + longueur > limite) return std::nullopt;
    n.fin = debut + longueur;
    std::size_t i = debut + 6;
    for (;;) {
        if (i + 2 > n.fin) return std::nullopt;
        const std::uint16_t c = mot(b, i);
        i += 2;
        if (c == 0) break;
        n.cle.push_back(static_cast<char16_t>(c));
    }
    // The rounding can pass the end of a node that stops right after its key: with `fin` at 30,
    // the value would start at 32.
    n.valeur = std::min(aligner(i), n.fin);
    // Type 1 (text) counts its value in 16-bit words, other types in bytes: "1.0" with its zero is
    // 4 words, so 8 bytes.
    n.taille_valeur = type == 1 ? longueur_valeur * 2 : longueur_valeur;
    // A value said to be longer than its node is cut at the node's end, which leaves no room for
    // children.
    if (n.valeur + n.taille_valeur > n.fin) n.taille_valeur = n.fin - n.valeur;
    n.enfants = std::min(aligner(n.valeur + n.taille_valeur), n.fin);
    return n;
}

// Case is ignored for ASCII only; a key holding anything above 0x7F matches no name.
bool meme_cle(const std::u16string& cle, std::string_view nom) {
    if (cle.size() != nom.size()) return false;
    for (std::size_t i = 0; i < nom.size(); ++i) {
        const char16_t c = cle[i];
        if (c > 0x7F || std::tolower(static_cast<unsigned char>(c)) !=
                            std::tolower(static_cast<unsigned char>(nom[i]))) {
            return false;
        }
    }
    return true;
}

void ajouter_mot(std::vector<std::uint8_t>& b, std::uint16_t m) {
    b.push_back(static_cast<std::uint8_t>(m & 0xFF));
    b.push_back(static_cast<std::uint8_t>(m >> 8));
}

void ajouter_texte(std::vector<std::uint8_t>& b, const std::string& texte) {
    // Through unsigned char, byte 0xE9 becomes the word 0x00E9; a signed char would extend to
    // 0xFFE9.
    for (const char c : texte) ajouter_mot(b, static_cast<unsigned char>(c));
    ajouter_mot(b, 0);
}

void completer(std::vector<std::uint8_t>& b) {
    while (b.size() % 4 != 0) b.push_back(0);
}

// One node with its value bytes and the already-built children.
std::vector<std::uint8_t> noeud(const std::string& cle, std::uint16_t type,
                                const std::vector<std::uint8_t>& valeur,
                                std::uint16_t longueur_valeur,
                                const std::vector<std::vector<std::uint8_t>>& enfants) {
    std::vector<std::uint8_t> b(6, 0);
    ajouter_texte(b, cle);
    completer(b);
    b.insert(b.end(), valeur.begin(), valeur.end());
    for (const auto& e : enfants) {
        // The padding between children counts in the parent's length, not in the child's. As each
        // child was aligned from its own offset 0, it must land on a multiple of 4 to stay
        // aligned.
        completer(b);
        b.insert(b.end(), e.begin(), e.end());
    }
    // Known only now that the children are in: "Translation" takes 6 + 24 bytes, 2 of padding and
    // 4 of value, so 36.
    b[0] = static_cast<std::uint8_t>(b.size() & 0xFF);
    b[1] = static_cast<std::uint8_t>(b.size() >> 8);
    b[2] = static_cast<std::uint8_t>(longueur_valeur & 0xFF);
    b[3] = static_cast<std::uint8_t>(longueur_valeur >> 8);
    b[4] = static_cast<std::uint8_t>(type);
    return b;
}

}  // namespace

std::string chercher_valeur_version(const std::vector<std::uint8_t>& bloc,
                                    std::string_view chemin) {
    auto racine = lire_noeud(bloc, 0, bloc.size());
    if (!racine) return {};
    Noeud courant = *racine;
    std::size_t i = 0;
    // Leading and repeated backslashes are skipped; a path without names ends on the root itself.
    while (i < chemin.size()) {
        while (i < chemin.size() && chemin[i] == '\\') ++i;
        if (i == chemin.size()) break;
        const std::size_t fin = std::min(chemin.find('\\', i), chemin.size());
        const std::string_view nom = chemin.substr(i, fin - i);
        i = fin;
        std::optional<Noeud> trouve;
        for (std::size_t p = courant.enfants; p < courant.fin;) {
            auto enfant = lire_noeud(bloc, p, courant.fin);
            // Without a valid length the next sibling cannot be found, so the search stops here.
            if (!enfant) break;
            if (meme_cle(enfant->cle, nom)) {
                trouve = enfant;
                break;
            }
            p = aligner(enfant->fin);
        }
        if (!trouve) return {};
        courant = *trouve;
    }
    // The value as text up to its terminating zero (UTF-16 as stored).
    std::string texte;
    // Needs both bytes of a word, so an odd last byte is ignored.
    for (std::size_t p = courant.valeur; p + 1 < courant.valeur + courant.taille_valeur; p += 2) {
        const std::uint16_t c = mot(bloc, p);
        if (c == 0) break;
        texte.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    }
    return texte;
}

std::vector<std::uint8_t> construire_bloc_version(
    const std::string& table, const std::vector<std::pair<std::string, std::string>>& chaines,
    std::uint16_t langue, std::uint16_t code_page, const std::uint16_t (&version)[4]) {
    std::vector<std::vector<std::uint8_t>> enfants_table;
    for (const auto& [cle, valeur] : chaines) {
        std::vector<std::uint8_t> v;
        ajouter_texte(v, valeur);
        // One word per byte of text plus the terminating zero, as ajouter_texte() writes them.
        enfants_table.push_back(
            noeud(cle, 1, v, static_cast<std::uint16_t>(valeur.size() + 1), {}));
    }
    const auto string_file_info =
        noeud("StringFileInfo", 1, {}, 0, {noeud(table, 1, {}, 0, enfants_table)});
    std::vector<std::uint8_t> traduction;
    ajouter_mot(traduction, langue);
    ajouter_mot(traduction, code_page);
    const auto var_file_info =
        noeud("VarFileInfo", 1, {}, 0, {noeud("Translation", 0, traduction, 4, {})});

    // VS_FIXEDFILEINFO
    std::vector<std::uint8_t> fixe;
    auto dmot = [&](std::uint32_t d) {
        ajouter_mot(fixe, static_cast<std::uint16_t>(d & 0xFFFF));
        ajouter_mot(fixe, static_cast<std::uint16_t>(d >> 16));
    };
    // Two numbers to a word of 32 bits: 1, 2, 3, 4 gives 0x00010002 and 0x00030004.
    const std::uint32_t ms = (std::uint32_t{version[0]} << 16) | version[1];
    const std::uint32_t ls = (std::uint32_t{version[2]} << 16) | version[3];
    dmot(0xFEEF04BD);  // signature
    dmot(0x00010000);  // structure version
    dmot(ms);
    dmot(ls);
    // The product version, given the same numbers as the file version above.
    dmot(ms);
    dmot(ls);
    dmot(0x3F);        // flags mask
    dmot(0);           // flags
    dmot(0x00040004);  // VOS_NT_WINDOWS32
    dmot(1);           // VFT_APP
    dmot(0);
    dmot(0);
    dmot(0);
    return noeud("VS_VERSION_INFO", 0, fixe, static_cast<std::uint16_t>(fixe.size()),
                 {string_file_info, var_file_info});
}

}  // namespace qv::plateforme
