// The version block as an ELF section of the program file, read from the
// file itself.
#include <elf.h>

#include <cstring>
#include <fstream>

#include "version.h"

namespace qv::plateforme {

// Walks the section headers and compares each name, read through the section-name table. Anything
// but a 64-bit ELF file, or one without the section, gives an empty block.
std::vector<std::uint8_t> lire_bloc_version(const std::filesystem::path& programme) {
    std::ifstream f(programme, std::ios::binary);
    if (!f) return {};
    auto lire = [&f](std::uint64_t position, void* destination, std::size_t n) {
        f.seekg(static_cast<std::streamoff>(position));
        f.read(static_cast<char*>(destination), static_cast<std::streamsize>(n));
        return static_cast<bool>(f);
    };
    Elf64_Ehdr entete{};
    if (!lire(0, &entete, sizeof entete) || std::memcmp(entete.e_ident, ELFMAG, SELFMAG) != 0 ||
        entete.e_ident[EI_CLASS] != ELFCLASS64 || entete.e_shentsize != sizeof(Elf64_Shdr) ||
        entete.e_shstrndx >= entete.e_shnum) {
        return {};
    }
    Elf64_Shdr noms{};
    if (!lire(entete.e_shoff + entete.e_shstrndx * sizeof(Elf64_Shdr), &noms, sizeof noms)) {
        return {};
    }
    // The terminating zero is compared too, so a longer name with the same beginning does not
    // match. That makes 12 bytes, within the 32 of nom.
    const std::size_t longueur_nom = std::strlen(section_version) + 1;
    for (unsigned i = 0; i < entete.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!lire(entete.e_shoff + i * sizeof(Elf64_Shdr), &section, sizeof section)) return {};
        if (section.sh_name >= noms.sh_size) continue;
        char nom[32] = {};
        if (!lire(noms.sh_offset + section.sh_name, nom, longueur_nom)) {
            // A short name near the end of the file can make this fixed-length read fail; without
            // the reset, the following header reads would fail as well.
            f.clear();
            continue;
        }
        if (std::memcmp(nom, section_version, longueur_nom) != 0) continue;
        // A NOBITS section has no bytes in the file, and the 1 MiB limit bounds the allocation
        // below.
        if (section.sh_type == SHT_NOBITS || section.sh_size > (1u << 20)) return {};
        std::vector<std::uint8_t> bloc(section.sh_size);
        if (!lire(section.sh_offset, bloc.data(), bloc.size())) return {};
        return bloc;
    }
    return {};
}

}  // namespace qv::plateforme
