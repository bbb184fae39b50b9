// The JSON text of stored values: written in insertion order with non-ASCII characters kept and
// ", " / ": " separators, NaN and the infinities as bare words; read back with those words and
// with the nesting bound of outside input.
#include <cmath>
#include <optional>
#include <string>

#include "core/net.h"
#include "core/storage.h"

namespace storage {

namespace {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(const std::string& s)
{
    // Read as unsigned bytes so that the mask tests and shifts below do not meet negative values.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        unsigned cp = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence takes extra + 1 bytes, so a lead byte E2 (extra = 2) with only two bytes
        // left fails here, before p[2] would be read past the end.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static const unsigned MIN[] = {0, 0x80, 0x800, 0x10000};
        // MIN holds the smallest code point that needs each length: C0 80 decodes to 0, below
        // MIN[1] = 0x80, and is rejected as overlong.
        if (cp < MIN[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

// A JSON string literal with non-ASCII characters kept as they are; text that is not valid
// UTF-8 goes through the library, which replaces the broken bytes.
void write_string(std::string& out, const std::string& s)
{
    // Checked over the whole string first, because the loop below copies bytes from 0x80 up
    // unchanged.
    if (!valid_utf8(s)) {
        out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static const char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0; // start of the pending stretch that needs no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Without the unsigned cast, bytes of non-ASCII characters could be negative where char is
        // signed and would be taken for control characters.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Flush the stretch before this character; the next one starts after it, since the switch
        // writes the character's escaped form.
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    // If the last character was escaped, run equals s.size() and this appends nothing.
    out.append(s, run, std::string::npos);
    out += '"';
}

// Appends the text of `v` to `out`, calling itself for members and elements, so the recursion is
// as deep as the value is nested.
void write_json(std::string& out, const Json& v)
{
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            write_string(out, it.key());
            out += ": ";
            write_json(out, it.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& x : v) {
            if (!first)
                out += ", ";
            first = false;
            write_json(out, x);
        }
        out += ']';
        break;
    }
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        // Non-finite numbers are written here because the library's dump() would turn them into
        // null.
        if (std::isnan(d))
            out += "NaN";
        else if (std::isinf(d))
            out += d > 0 ? "Infinity" : "-Infinity";
        else
            out += v.dump();
        break;
    }
    case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        // Kept apart from the signed case: 18446744073709551615 read as a signed 64-bit number
        // would print as -1.
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::null:
        out += "null";
        break;
    default:
        out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// Stand-ins for the bare words NaN, Infinity and -Infinity while the standard parser reads a text.
const std::string NAN_MARK = std::string("\x01NaN", 4);
const std::string INF_MARK = std::string("\x01+Inf", 5);
const std::string NINF_MARK = std::string("\x01-Inf", 5);

// Returns a copy of `text` with the bare words outside string literals replaced by quoted marks,
// or nullopt if there are none. In {"NaN": NaN} the key stays and only the value is replaced.
std::optional<std::string> quote_non_finite(const std::string& text)
{
    std::string out;
    // A quoted NaN grows from 3 to 11 characters, so the slack covers two of them; more only cost
    // a reallocation.
    out.reserve(text.size() + 16);
    bool in_string = false;
    bool found = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out += c;
        } else if (text.compare(i, 3, "NaN") == 0) {
            // The mark's first character is written as an escape, since JSON allows no raw control
            // character in a string; the parser turns it back into the byte that NAN_MARK holds.
            out += "\"\\u0001NaN\"";
            // The loop's own ++i skips the third character.
            i += 2;
            found = true;
        } else if (text.compare(i, 8, "Infinity") == 0) {
            out += "\"\\u0001+Inf\"";
            i += 7;
            found = true;
        } else if (text.compare(i, 9, "-Infinity") == 0) {
            out += "\"\\u0001-Inf\"";
            i += 8;
            found = true;
        } else {
            out += c;
        }
    }
    if (!found)
        return std::nullopt;
    return out;
}

// Undoes quote_non_finite on the parsed value, in place and at every depth; object keys are not
// touched.
void restore_non_finite(Json& v)
{
    if (v.is_string()) {
        // `s` refers into `v`, so it must not be used once one of the branches has assigned to
        // `v`.
        const auto& s = v.get_ref<const std::string&>();
        if (s == NAN_MARK)
            v = std::nan("");
        else if (s == INF_MARK)
            v = INFINITY;
        else if (s == NINF_MARK)
            v = -INFINITY;
    } else if (v.is_structured()) {
        for (auto& x : v)
            restore_non_finite(x);
    }
}

} // namespace

// ---- JSON ----------------------------------------------------------------------------------

std::string dumps(const Json& value)
{
    std::string out;
    out.reserve(256);
    write_json(out, value);
    return out;
}

std::optional<Json> loads(const std::string& text)
{
    // Text that parses as it stands is returned without any substitution; the scan for bare words
    // runs only after a failure.
    Json v = net::parse_json(text, false);
    if (!v.is_discarded())
        return v;
    const auto quoted = quote_non_finite(text);
    // With no bare word to replace, a second parse would fail the same way.
    if (!quoted)
        return std::nullopt;
    v = net::parse_json(*quoted, false);
    if (v.is_discarded())
        return std::nullopt;
    restore_non_finite(v);
    return v;
}

} // namespace storage
