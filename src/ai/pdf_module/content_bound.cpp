#include "ai/pdf_module/content_bound.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <zlib.h>

namespace pdf_module {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0';
}

// One stream object of the file: its dictionary's text and where its bytes lie.
struct Stream
{
    std::string_view dict;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The integer that follows `key` in a dictionary when it is written directly (not "N 0 R").
std::optional<std::size_t> direct_number(std::string_view dict, std::string_view key)
{
    const std::size_t at = dict.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t i = at + key.size();
    while (i < dict.size() && is_space(dict[i]))
        ++i;
    std::size_t value = 0;
    const std::size_t first = i;
    for (; i < dict.size() && dict[i] >= '0' && dict[i] <= '9' && i - first < 12; ++i)
        value = value * 10 + static_cast<std::size_t>(dict[i] - '0');
    if (i == first)
        return std::nullopt;
    std::size_t j = i;
    while (j < dict.size() && is_space(dict[j]))
        ++j;
    if (j < dict.size() && dict[j] >= '0' && dict[j] <= '9')
        return std::nullopt; // "12 0 R": the length is another object
    return value;
}

// Whether a name stands in the dictionary as a whole name ("/Length1", not "/Length10").
bool has_name(std::string_view dict, std::string_view name)
{
    for (std::size_t at = dict.find(name); at != std::string_view::npos; at = dict.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        if (after == dict.size() || is_space(dict[after]) || is_delimiter(dict[after]))
            return true;
    }
    return false;
}

// Every stream object of the file, found by its keywords: streams are never inside object
// streams, so each one stands in the file's own bytes.
std::vector<Stream> streams_of(std::string_view pdf)
{
    std::vector<Stream> out;
    std::size_t pos = 0;
    std::size_t floor = 0; // the dictionary is looked for after the last keyword only, once
    while ((pos = pdf.find("stream", pos)) != std::string_view::npos) {
        const std::size_t at = pos;
        pos += 6;
        if (at >= 3 && pdf.substr(at - 3, 3) == "end")
            continue;
        std::size_t j = at;
        while (j > 0 && is_space(pdf[j - 1]))
            --j;
        if (j < 2 || pdf.substr(j - 2, 2) != ">>")
            continue;
        std::size_t begin = pos;
        if (begin < pdf.size() && pdf[begin] == '\r')
            ++begin;
        if (begin < pdf.size() && pdf[begin] == '\n')
            ++begin;
        if (begin == pos)
            continue;
        const std::size_t from = std::max(floor, j > 65536 ? j - 65536 : 0);
        const std::size_t window = j - from;
        floor = pos;
        const std::size_t obj = pdf.substr(from, window).rfind("obj");
        if (obj == std::string_view::npos)
            continue;
        const std::string_view dict = pdf.substr(from + obj + 3, window - obj - 3);
        std::size_t end = std::string_view::npos;
        if (const auto length = direct_number(dict, "/Length"); length && *length <= pdf.size() - begin) {
            std::size_t k = begin + *length;
            while (k < pdf.size() && is_space(pdf[k]))
                ++k;
            if (pdf.substr(k, 9) == "endstream")
                end = begin + *length;
        }
        if (end == std::string_view::npos) {
            end = pdf.find("endstream", begin);
            if (end == std::string_view::npos)
                break;
        }
        out.push_back({dict, begin, end});
        pos = end;
        floor = end;
    }
    return out;
}

// How many times the stream is deflated, or nothing when it holds another encoding (or none we
// can undo) or is no content: fonts, images, cross-reference and object streams, metadata.
std::optional<int> flate_layers(std::string_view dict)
{
    for (const char* name :
         {"/Length1", "/Length2", "/Length3", "/Image", "/Type1C", "/CIDFontType0C", "/OpenType", "/XRef",
          "/ObjStm", "/Metadata", "/EmbeddedFile", "/DecodeParms", "/DP"})
        if (has_name(dict, name))
            return std::nullopt;
    const std::size_t at = dict.find("/Filter");
    if (at == std::string_view::npos)
        return 0;
    std::size_t i = at + 7;
    while (i < dict.size() && is_space(dict[i]))
        ++i;
    const bool list = i < dict.size() && dict[i] == '[';
    int layers = 0;
    for (i += list ? 1 : 0; i < dict.size();) {
        while (i < dict.size() && is_space(dict[i]))
            ++i;
        if (i == dict.size() || dict[i] != '/')
            break;
        std::size_t e = i + 1;
        while (e < dict.size() && !is_space(dict[e]) && !is_delimiter(dict[e]))
            ++e;
        const std::string_view name = dict.substr(i, e - i);
        if (name != "/FlateDecode" && name != "/Fl")
            return std::nullopt;
        ++layers;
        i = e;
        if (!list)
            break;
    }
    return layers;
}

// The inflated bytes, at most `cap` of them; nothing when the data are no zlib stream (an
// encrypted file, say).
std::optional<std::string> inflate_capped(std::string_view data, std::size_t cap, bool& capped)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), 0xFFFFFFFFu));
    int rc = Z_OK;
    while (rc == Z_OK && out.size() < cap) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break; // the data end without the stream's end: what came out is what the reader gets
    }
    inflateEnd(&z);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR && out.empty())
        return std::nullopt;
    if (out.size() >= cap) {
        capped = true;
        out.resize(cap);
    }
    return out;
}

std::string deflate_layers(std::string data, int layers)
{
    for (int i = 0; i < layers; ++i) {
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        std::string packed(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                      Z_BEST_COMPRESSION) != Z_OK)
            return {};
        packed.resize(size);
        data = std::move(packed);
    }
    return data;
}

// Where content must be cut so that the strings it shows stay within `allowed`: the end of its
// last operator within the bound (or, for content that was itself cut short, before the
// unfinished operator at its end); `shown` gets the number of strings shown up to there.
std::size_t cut_point(std::string_view c, std::size_t allowed, bool whole, std::size_t& shown)
{
    shown = 0;
    std::size_t operands = 0; // strings since the last operator
    std::size_t last_ok = 0;
    std::size_t i = 0;
    const std::size_t n = c.size();
    while (i < n) {
        const char ch = c[i];
        if (is_space(ch)) {
            ++i;
        } else if (ch == '%') {
            while (i < n && c[i] != '\n' && c[i] != '\r')
                ++i;
        } else if (ch == '(') {
            int depth = 1;
            ++i;
            while (i < n && depth > 0) {
                if (c[i] == '\\')
                    ++i;
                else if (c[i] == '(')
                    ++depth;
                else if (c[i] == ')')
                    --depth;
                ++i;
            }
            ++operands;
        } else if (ch == '<' && i + 1 < n && c[i + 1] != '<') {
            const std::size_t close = c.find('>', i);
            i = close == std::string_view::npos ? n : close + 1;
            ++operands;
        } else if (is_delimiter(ch)) {
            ++i;
            if (ch == '/')
                while (i < n && !is_space(c[i]) && !is_delimiter(c[i]))
                    ++i;
        } else {
            const std::size_t from = i;
            while (i < n && !is_space(c[i]) && !is_delimiter(c[i]))
                ++i;
            const std::string_view token = c.substr(from, i - from);
            const bool number = std::all_of(token.begin(), token.end(), [](char t) {
                return (t >= '0' && t <= '9') || t == '.' || t == '-' || t == '+';
            });
            if (number)
                continue;
            if (token == "Tj" || token == "TJ" || token == "'" || token == "\"") {
                if (shown + operands > allowed)
                    return last_ok;
                shown += operands;
            }
            operands = 0;
            last_ok = i;
            if (token == "ID") { // an inline image's bytes run to "EI" between blanks
                std::size_t e = i;
                while ((e = c.find("EI", e + 1)) != std::string_view::npos)
                    if (is_space(c[e - 1]) && (e + 2 == n || is_space(c[e + 2]) || is_delimiter(c[e + 2])))
                        break;
                i = e == std::string_view::npos ? n : e + 2;
                last_ok = i;
            }
        }
    }
    return whole ? n : last_ok;
}

} // namespace

std::string bound_content(std::string_view pdf, const ContentBounds& bounds)
{
    std::string out;
    std::size_t total = 0;
    std::size_t inflated = 0;
    for (const Stream& s : streams_of(pdf)) {
        const std::optional<int> layers = flate_layers(s.dict);
        if (!layers)
            continue;
        std::optional<std::string> content(std::string(pdf.substr(s.begin, s.end - s.begin)));
        bool capped = false;
        for (int i = 0; i < *layers && content; ++i) {
            content = inflate_capped(*content, std::min(bounds.stream_bytes, bounds.document_bytes - inflated),
                                     capped);
            inflated += content ? content->size() : 0;
        }
        if (!content)
            continue;
        const std::size_t allowed = std::min(bounds.stream_shows, bounds.document_shows - total);
        std::size_t shown = 0;
        const std::size_t cut = cut_point(*content, allowed, !capped, shown);
        total += shown;
        if (cut == content->size() && !capped)
            continue;
        // The stream is written back cut, in the room of the old one; when even the cut content
        // does not fit there compressed, the stream becomes empty.
        const std::size_t room = s.end - s.begin;
        std::string packed = deflate_layers(content->substr(0, cut), *layers);
        if (packed.size() > room || (packed.empty() && *layers > 0))
            packed = deflate_layers({}, *layers);
        if (packed.size() > room)
            continue;
        if (out.empty())
            out.assign(pdf);
        packed.resize(room, *layers > 0 ? '\n' : ' ');
        out.replace(s.begin, room, packed);
    }
    return out;
}

} // namespace pdf_module
