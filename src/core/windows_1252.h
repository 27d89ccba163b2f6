// Windows-1252, the memo book's text bytes, by the program's own table: the
// same on every system, whatever converters the system or Qt bring.
#pragma once

namespace qv {

// The character of a byte. The five bytes the code page leaves undefined
// (81, 8D, 8F, 90, 9D) give the C1 control of the same value, so they come
// back unchanged.
char16_t caractere_1252(unsigned char octet) noexcept;

// The byte of a character, the five C1 controls above included; -1 when
// there is none.
int octet_1252(char32_t caractere) noexcept;

// Whether a character is one of the code page's own (the five stand-ins
// are not).
bool defini_1252(char32_t caractere) noexcept;

// What a character without a byte becomes (SUB, as the system's converters do).
inline constexpr char octet_remplacement_1252 = '\x1A';

}  // namespace qv
