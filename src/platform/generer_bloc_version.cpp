// Build tool: writes a C++ source that places the program's version block
// in its own executable section.
//   generer_bloc_version OUTPUT.cpp 1.0.0.0
#include <cstdio>
#include <fstream>
#include <sstream>

#include "version.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp VERSION\n", argv[0]);
        return 2;
    }
    const std::string version = argv[2];
    std::uint16_t nombres[4] = {0, 0, 0, 0};
    std::istringstream lecture(version);
    // A version with fewer parts leaves the rest at zero: "1.2" gives 1, 2, 0, 0, since reading
    // past the end fails and leaves n alone.
    for (auto& n : nombres) {
        lecture >> n;
        lecture.ignore(1);
    }
    // The text key is the hex of the two numbers passed last, 040C then 04E4, so they change
    // together. The strings are bytes in that code page, where E9 is an accented e.
    const auto bloc =
        qv::plateforme::construire_bloc_version("040C04E4",
                                                {{"CompanyName", "Quorvane"},
                                                 {"FileDescription", ""},
                                                 {"FileVersion", version},
                                                 {"InternalName", "quorvane"},
                                                 {"LegalCopyright", "Droits r\xE9serv\xE9s"},
                                                 {"LegalTrademarks", ""},
                                                 {"OriginalFilename", "quorvane.exe"},
                                                 {"ProductName", ""},
                                                 {"ProductVersion", version},
                                                 {"Comments", ""}},
                                                0x040C, 0x04E4, nombres);
    std::ofstream sortie(argv[1]);
    // Nothing in the generated source refers to the array: "used" keeps the compiler from dropping
    // it.
    sortie << "// Generated at build time: the program's version block.\n"
              "extern \"C\" __attribute__((section(\""
           << qv::plateforme::section_version
           << "\"), used, aligned(4)))\nconst unsigned char quorvane_bloc_version[] = {";
    // The cast makes the stream print numbers, not characters; byte 16 starts the second row.
    for (std::size_t i = 0; i < bloc.size(); ++i) {
        sortie << (i % 16 == 0 ? "\n    " : " ") << static_cast<int>(bloc[i]) << ",";
    }
    sortie << "\n};\n";
    // A failed open leaves the stream failed through every insertion above, so this one test
    // reports it.
    return sortie ? 0 : 1;
}
