// The program's Windows-1252 table against ICU's converter, through Qt's
// codec (Debian's Qt is built with ICU), so the table cannot drift from the
// standard.
#include <gtest/gtest.h>

#include <QStringConverter>

#include "couche.h"
#include "windows_1252.h"

namespace qv {
namespace {

constexpr const char* nom_icu = "windows-1252";

TEST(Windows1252Icu, LesDeuxCentCinquanteSixOctets) {
    QStringDecoder icu(nom_icu, QStringConverter::Flag::Stateless);
    ASSERT_TRUE(icu.isValid()) << "Qt sans ICU";
    for (int b = 0; b < 256; ++b) {
        const char o = static_cast<char>(b);
        const QString attendu = icu(QByteArrayView(&o, 1));
        ASSERT_EQ(attendu.size(), 1) << b;
        EXPECT_EQ(caractere_1252(static_cast<unsigned char>(b)), attendu[0].unicode()) << b;
        EXPECT_EQ(ui::depuis_1252(std::string_view(&o, 1)), attendu) << b;
    }
}

// Every character ICU has a byte for, and only those, has the same byte in
// the table. (What becomes of the others is the converter's policy: ICU
// drops the default-ignorable ones, the program writes SUB.)
TEST(Windows1252Icu, ToutLePlanMultilingueEtAuDela) {
    QStringEncoder icu(nom_icu, QStringConverter::Flag::Stateless);
    ASSERT_TRUE(icu.isValid()) << "Qt sans ICU";
    int differences = 0;
    auto comparer = [&](char32_t c) {
        const QByteArray b = icu(QString::fromUcs4(&c, 1));
        const bool a_un_octet = b.size() == 1 && (b[0] != octet_remplacement_1252 || c == 0x1A);
        const int attendu = a_un_octet ? static_cast<unsigned char>(b[0]) : -1;
        if (octet_1252(c) != attendu && ++differences <= 10) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
        }
    };
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c < 0xD800 || c > 0xDFFF) comparer(c);
    }
    comparer(U'\U0001F600');
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(ui::vers_1252(QString::fromUtf8("\xC5\x93uvre \xE2\x82\xAC \xF0\x9F\x98\x80")),
              "\x9Cuvre \x80 \x1A");
}

}  // namespace
}  // namespace qv
