/*
 * Converts between Windows-1252 bytes and Unicode characters, both ways from one 32-entry table;
 * outside 0x80 to 0x9F the byte and the character have equal values. A 0 in the table marks an
 * undefined byte, which maps to itself.
 */
#include "windows_1252.h"

namespace qv {

namespace {

// 0x80 to 0x9F, where the code page differs from Latin-1; 0 where undefined.
constexpr char16_t plage_80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       //
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool non_defini(unsigned char octet) noexcept {
    return octet >= 0x80 && octet <= 0x9F && plage_80[octet - 0x80] == 0;
}

}  // namespace

char16_t caractere_1252(unsigned char octet) noexcept {
    if (octet < 0x80 || octet > 0x9F || non_defini(octet)) return octet;
    return plage_80[octet - 0x80];
}

int octet_1252(char32_t c) noexcept {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    // U+0080 has no byte, since 0x80 is the euro sign, while U+0081 maps to the undefined byte
    // 0x81.
    if (c <= 0x9F) return non_defini(static_cast<unsigned char>(c)) ? static_cast<int>(c) : -1;
    for (int i = 0; i < 32; ++i) {
        if (plage_80[i] == c) return 0x80 + i;
    }
    return -1;
}

bool defini_1252(char32_t c) noexcept { return octet_1252(c) >= 0 && !(c >= 0x80 && c <= 0x9F); }

}  // namespace qv
