#include "core/charset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <uchardet.h>

#include <QStringDecoder>

#include "core/util.h"

namespace charset {

namespace {

// Windows-1251 above 0x7F; 0 where the code page has no character (0x98).
constexpr std::array<char16_t, 128> CP1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

struct Utf8Counts
{
    std::size_t multibyte = 0; // well-formed sequences of two to four bytes
    std::size_t stray = 0;     // bytes that start no well-formed sequence
};

Utf8Counts utf8_counts(std::string_view s)
{
    Utf8Counts c;
    const std::size_t size = s.size();
    for (std::size_t i = 0; i < size;) {
        // Runs of ASCII, most of many texts, are passed over eight bytes at a time.
        std::uint64_t word = 0;
        while (i + sizeof word <= size) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            i += sizeof word;
        }
        if (i >= size)
            break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            ++c.stray;
            ++i;
            continue;
        }
        c.multibyte += n > 1;
        i += n;
    }
    return c;
}

std::string upper_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The other single-byte Cyrillic code pages met in old files, read through Qt's converters.
const std::vector<std::string> CYRILLIC_CHARSETS = {"KOI8-U", "KOI8-R",     "IBM866",
                                                    "CP866",  "ISO-8859-5", "MAC-CYRILLIC"};

} // namespace

std::size_t utf8_sequence(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
    return n;
}

// The character of one Windows-1251 byte; 0 when there is none.
char32_t cp1251_char(unsigned char b)
{
    return b < 0x80 ? b : CP1251[b - 0x80];
}

void put_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string from_cp1251(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char b : bytes)
        if (const char32_t c = cp1251_char(static_cast<unsigned char>(b)))
            put_utf8(out, c);
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    return utf8_counts(bytes).stray == 0;
}

// UTF-8 with the bytes that start no well-formed sequence left out.
std::string utf8_lenient(std::string_view s)
{
    if (s.substr(0, 3) == "\xEF\xBB\xBF")
        s.remove_prefix(3);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string detect(std::string_view bytes)
{
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> ud(uchardet_new(),
                                                                                uchardet_delete);
    if (!ud)
        return {};
    // A sample tells the charset as well as the whole of a large file, in a fraction of the time.
    const std::string_view sample = bytes.substr(0, 256 * 1024);
    uchardet_handle_data(ud.get(), sample.data(), sample.size());
    uchardet_data_end(ud.get());
    const char* name = uchardet_get_charset(ud.get());
    return name ? upper_ascii(name) : std::string();
}

// Bytes of a text file as UTF-8: UTF-8 when they are (mostly) UTF-8, a byte order mark dropped;
// else the charset named by `declared` (a page's <meta charset>) when Qt knows it, else the one
// detected from the bytes; failing all that, UTF-8 with the undecodable bytes left out.
bool utf16_bom(std::string_view bytes)
{
    return bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
}

std::string to_utf8(std::string_view bytes, const std::string& declared)
{
    // UTF-16 announced by its byte-order mark (what editors save as "Unicode"); the mark itself
    // is no text.
    if (utf16_bom(bytes)) {
        QStringDecoder utf16(bytes[0] == '\xFF' ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        const std::string_view body = bytes.substr(2);
        return util::ss(utf16.decode(QByteArrayView(body.data(), static_cast<qsizetype>(body.size()))));
    }
    const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (bom)
        bytes.remove_prefix(3);
    const Utf8Counts counts = utf8_counts(bytes);
    if (counts.stray == 0)
        return std::string(bytes);
    // Mostly well-formed UTF-8 (or marked as UTF-8) is UTF-8 with a few damaged places: text in a
    // single-byte code page hardly ever forms valid multi-byte sequences.
    if (bom || counts.multibyte > counts.stray)
        return utf8_lenient(bytes);
    std::string charset = upper_ascii(declared);
    // Servers send ISO-8859-1 when nobody chose a charset: it is checked by detection first and
    // taken only when the bytes are no Cyrillic code page.
    const bool latin1 = charset == "ISO-8859-1" || charset == "LATIN1";
    if (latin1)
        charset.clear();
    // A page that claims UTF-8 and is not, or names a charset nobody knows, is detected.
    const bool use_declared = !charset.empty() && charset != "UTF-8" && charset != "UTF8" &&
                              QStringDecoder(charset.c_str()).isValid();
    if (!use_declared) {
        charset = detect(bytes);
        // Detection tells KOI8-U from KOI8-R by nothing and names KOI8-R: the two differ only
        // where KOI8-U has the Ukrainian і, ї, є, ґ (and their capitals) and KOI8-R box-drawing
        // pieces that no text holds, so KOI8-U reads Russian and Ukrainian text alike.
        if (charset == "KOI8-R")
            charset = "KOI8-U";
    }
    if (charset == "WINDOWS-1251" || charset == "CP1251")
        return from_cp1251(bytes);
    // A detected charset is only taken among the Cyrillic code pages: detection of a short text
    // errs towards unrelated ones.
    if (use_declared ||
        std::find(CYRILLIC_CHARSETS.begin(), CYRILLIC_CHARSETS.end(), charset) != CYRILLIC_CHARSETS.end()) {
        QStringDecoder decoder(charset.c_str());
        if (decoder.isValid())
            return util::ss(
                decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))));
    }
    if (latin1)
        return util::ss(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return utf8_lenient(bytes);
}

} // namespace charset
