#pragma once
// Text of outside bytes (documents, web pages) as UTF-8. UTF-16 with a byte-order mark is read as
// UTF-16. Valid UTF-8 stays as it is; mostly
// valid UTF-8 (or UTF-8 with a byte-order mark) loses only its damaged bytes; otherwise the
// declared charset when Qt knows it, else the one uchardet detects, Windows-1251 read by a
// table of our own and the other Cyrillic code pages through Qt's converters; failing all that,
// UTF-8 with the undecodable bytes dropped.

#include <string>
#include <string_view>

namespace charset {

// `declared`: the charset a header or a meta tag names; empty, or ISO-8859-1 (which servers
// send when nobody chose one), means detect.
std::string to_utf8(std::string_view bytes, const std::string& declared = {});
// Whether the bytes begin with the byte-order mark of UTF-16 (either byte order).
bool utf16_bom(std::string_view bytes);
// The bytes as UTF-8 with a byte-order mark and every byte that starts no well-formed sequence
// dropped.
std::string utf8_lenient(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The length of the well-formed UTF-8 character at `i` (no overlong forms, surrogates or values
// beyond U+10FFFF); 0 when none starts there.
std::size_t utf8_sequence(std::string_view bytes, std::size_t i);
// The Unicode character of one Windows-1251 byte; 0 for 0x98, which has none.
char32_t cp1251_char(unsigned char byte);
std::string from_cp1251(std::string_view bytes);
// Appends one character as UTF-8.
void put_utf8(std::string& out, char32_t c);
// The charset uchardet detects, in upper case ("WINDOWS-1251", "UTF-8"); "" when it cannot tell.
std::string detect(std::string_view bytes);

} // namespace charset
