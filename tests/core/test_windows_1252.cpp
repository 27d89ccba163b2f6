/*
 * Checks the Windows-1252 conversion both ways: a round trip of the 256 bytes, then the bytes that
 * differ from Latin-1, then characters that have no byte.
 */
#include <gtest/gtest.h>

#include "windows_1252.h"

namespace qv {
namespace {

TEST(Windows1252, ChaqueOctetRevientTelQuel) {
    for (int b = 0; b < 256; ++b) {
        const char16_t c = caractere_1252(static_cast<unsigned char>(b));
        EXPECT_EQ(octet_1252(c), b) << b;
    }
}

TEST(Windows1252, PlageQuiDiffereDeLatin1) {
    struct Cas {
        unsigned char octet;
        char16_t caractere;
        bool defini;
    };
    // The entries marked false are bytes the code page leaves unassigned. They become the control
    // character of the same number, which keeps the round trip exact; defini_1252 is what tells
    // them apart.
    for (const Cas& c :
         {Cas{0x80, u'\u20AC', true}, Cas{0x8C, u'\u0152', true}, Cas{0x9C, u'\u0153', true},
          Cas{0x9F, u'\u0178', true}, Cas{0x99, u'\u2122', true}, Cas{0x81, u'\u0081', false},
          Cas{0x8D, u'\u008D', false}, Cas{0x8F, u'\u008F', false}, Cas{0x90, u'\u0090', false},
          Cas{0x9D, u'\u009D', false}, Cas{0xE9, u'\u00E9', true}, Cas{0x41, u'A', true}}) {
        EXPECT_EQ(caractere_1252(c.octet), c.caractere) << int(c.octet);
        EXPECT_EQ(defini_1252(c.caractere), c.defini) << int(c.octet);
    }
}

TEST(Windows1252, CaracteresSansOctet) {
    // C1 controls with a character of their own in the code page, and
    // characters outside it.
    for (const char32_t c :
         {U'\u0080', U'\u009F', U'\u0100', U'\u263A', U'\uFFFD', U'\U0001F600'}) {
        EXPECT_EQ(octet_1252(c), -1) << int(c);
        EXPECT_FALSE(defini_1252(c)) << int(c);
    }
}

}  // namespace
}  // namespace qv
