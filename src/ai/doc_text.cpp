// The local text readers of tender documents: PDF (poppler), DOCX and ZIP (zip_read + pugixml),
// XLSX (xlsx_read), plain text and HTML (uchardet, gumbo), and two scanners of our own for old
// Word files and RTF.
//
// A failing reader ends in "error: <kind>: <message>", the kind naming the layer that failed:
// "zip" (the archive itself: not a ZIP, truncated, a damaged member), "pdf", "docx" and "xlsx"
// (their content: damaged XML, a missing main part, a part over its cap), and "internal" for
// anything unforeseen (out of memory, for one).

#include "ai/docs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <gumbo.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <pugixml.hpp>
#include <uchardet.h>

#include <QStringDecoder>

#include "core/xlsx_read.h"
#include "core/zip_read.h"

namespace docs {

namespace {

constexpr std::size_t MIN_OK_CHARS = 50;
constexpr std::size_t ERROR_CHARS = 120;
constexpr std::size_t BINARY_PROBE = 1000;
constexpr std::size_t DOC_MIN_UNITS = 8;
constexpr std::size_t DOC_MIN_CHARS = 200;
constexpr std::size_t DOC_MIN_BYTES = 20;
constexpr int XML_MAX_DEPTH = 256;

// A reader's failure with the kind shown in the status.
class ReadError : public util::Error
{
public:
    ReadError(std::string kind, const std::string& message) : util::Error(message), m_kind(std::move(kind)) {}
    const std::string& kind() const { return m_kind; }

private:
    std::string m_kind;
};

// --- Characters ---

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

// The length of the well-formed UTF-8 sequence at `i` (no overlong forms, surrogates or values
// beyond U+10FFFF); 0 when there is none.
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

struct Utf8Counts
{
    std::size_t multibyte = 0; // well-formed sequences of two to four bytes
    std::size_t stray = 0;     // bytes that start no well-formed sequence
};

Utf8Counts utf8_counts(std::string_view s)
{
    Utf8Counts c;
    for (std::size_t i = 0; i < s.size();) {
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

// UTF-8 with the bytes that start no well-formed sequence left out.
std::string utf8_dropping_invalid(std::string_view s)
{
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

// At most `n` bytes of UTF-8, cut before a character, never inside one.
std::string utf8_prefix(std::string s, std::size_t n)
{
    if (s.size() <= n)
        return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
    return s;
}

std::string upper_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string detect_charset(std::string_view bytes)
{
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> ud(uchardet_new(),
                                                                                uchardet_delete);
    if (!ud)
        return {};
    uchardet_handle_data(ud.get(), bytes.data(), bytes.size());
    uchardet_data_end(ud.get());
    const char* name = uchardet_get_charset(ud.get());
    return name ? upper_ascii(name) : std::string();
}

// The other single-byte Cyrillic code pages met in old files, read through Qt's converters.
const std::vector<std::string> CYRILLIC_CHARSETS = {"KOI8-U", "KOI8-R",     "IBM866",
                                                    "CP866",  "ISO-8859-5", "MAC-CYRILLIC"};

// Bytes of a text file as UTF-8: UTF-8 when they are (mostly) UTF-8, a byte order mark dropped;
// else the charset named by `declared` (a page's <meta charset>) when Qt knows it, else the one
// detected from the bytes; failing all that, UTF-8 with the undecodable bytes left out.
std::string decode_text(std::string_view bytes, const std::string& declared = {})
{
    const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (bom)
        bytes.remove_prefix(3);
    const Utf8Counts counts = utf8_counts(bytes);
    if (counts.stray == 0)
        return std::string(bytes);
    // Mostly well-formed UTF-8 (or marked as UTF-8) is UTF-8 with a few damaged places: text in a
    // single-byte code page hardly ever forms valid multi-byte sequences.
    if (bom || counts.multibyte > counts.stray)
        return utf8_dropping_invalid(bytes);
    std::string charset = upper_ascii(declared);
    // A page that claims UTF-8 and is not, or names a charset nobody knows, is detected.
    const bool use_declared = !charset.empty() && charset != "UTF-8" && charset != "UTF8" &&
                              QStringDecoder(charset.c_str()).isValid();
    if (!use_declared)
        charset = detect_charset(bytes);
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
    return utf8_dropping_invalid(bytes);
}

// --- Normalisation ---

// Carriage returns removed, runs of three or more newlines made two, white space trimmed.
std::string normalise(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    int newlines = 0;
    for (const char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (++newlines > 2)
                continue;
        } else {
            newlines = 0;
        }
        out += c;
    }
    return util::trim(out);
}

// --- PDF ---

void quiet_poppler(const std::string&, void*) {}

std::string pdf_text(std::string_view data)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(quiet_poppler, nullptr); });
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw ReadError("pdf", "PDF завеликий");
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
    if (!doc)
        throw ReadError("pdf", "Не вдалося відкрити PDF: файл пошкоджений або це не PDF");
    if (doc->is_locked())
        throw ReadError("pdf", "PDF захищено паролем");
    const int pages = std::min(doc->pages(), MAX_PDF_PAGES);
    std::string out;
    bool first = true;
    for (int i = 0; i < pages; ++i) {
        const std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page)
            continue;
        const poppler::byte_array text = page->text().to_utf8();
        if (!first)
            out += '\n';
        first = false;
        out.append(text.data(), text.size());
    }
    return out;
}

// --- DOCX ---

using xlsx_read::child_element;
using xlsx_read::local_name;

// Calls f(element, local name) for each element among the children of `node`, unless `depth`
// is past the nesting bound (a hostile document nests without end).
template <class F> void for_elements(pugi::xml_node node, int depth, F&& f)
{
    if (depth > XML_MAX_DEPTH)
        return;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            f(c, local_name(c.name()));
}

bool is_blank(const std::string& s)
{
    return util::trim(s).empty();
}

// Parts of a paragraph that hold no text of it: properties (their tab stops are no tabs),
// deleted and moved-away runs, field codes, and the fallback copy of a shape whose text the
// preferred copy already gave.
bool no_text(std::string_view name)
{
    return name == "pPr" || name == "rPr" || name == "del" || name == "moveFrom" || name == "instrText" ||
           name == "delText" || name == "Fallback" || name == "sectPr";
}

// The text of a paragraph's runs, hyperlinks, insertions and content controls; paragraphs of
// text boxes inside it follow on lines of their own.
void paragraph_text(pugi::xml_node node, std::string& out, int depth)
{
    for_elements(node, depth, [&](pugi::xml_node c, std::string_view name) {
        if (name == "t")
            out += c.text().get();
        else if (name == "tab")
            out += '\t';
        else if (name == "br" || name == "cr")
            out += '\n';
        else if (name == "noBreakHyphen")
            out += '-';
        else if (!no_text(name)) {
            if (name == "p" && !out.empty())
                out += '\n';
            paragraph_text(c, out, depth + 1);
        }
    });
}

std::string paragraph_text(pugi::xml_node p)
{
    std::string out;
    paragraph_text(p, out, 0);
    return out;
}

// Containers that hold block content without being any: content controls, custom XML, tracked
// insertions and moves.
bool block_wrapper(std::string_view name)
{
    return name == "sdt" || name == "sdtContent" || name == "customXml" || name == "ins" || name == "moveTo";
}

// The body's paragraphs and tables in document order, through content controls.
void body_blocks(pugi::xml_node node, std::vector<std::string>& paragraphs,
                 std::vector<pugi::xml_node>& tables, int depth)
{
    for_elements(node, depth, [&](pugi::xml_node c, std::string_view name) {
        if (name == "p") {
            std::string text = paragraph_text(c);
            if (!is_blank(text))
                paragraphs.push_back(std::move(text));
        } else if (name == "tbl") {
            tables.push_back(c);
        } else if (block_wrapper(name)) {
            body_blocks(c, paragraphs, tables, depth + 1);
        }
    });
}

// Every paragraph inside a cell, nested tables included, one per line.
void cell_paragraphs(pugi::xml_node node, std::string& out, int depth)
{
    for_elements(node, depth, [&](pugi::xml_node c, std::string_view name) {
        if (name == "p") {
            if (!out.empty())
                out += '\n';
            out += paragraph_text(c);
        } else if (name != "tcPr" && name != "tblPr" && name != "trPr" && name != "tblGrid") {
            cell_paragraphs(c, out, depth + 1);
        }
    });
}

// Elements named `name` among the children of `node`, through content controls and custom XML.
void elements(pugi::xml_node node, std::string_view name, std::vector<pugi::xml_node>& out, int depth = 0)
{
    for_elements(node, depth, [&](pugi::xml_node c, std::string_view n) {
        if (n == name)
            out.push_back(c);
        else if (block_wrapper(n))
            elements(c, name, out, depth + 1);
    });
}

int val_int(pugi::xml_node n, int fallback)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        if (local_name(a.name()) == "val")
            return a.as_int(fallback);
    return fallback;
}

std::string val_text(pugi::xml_node n)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        if (local_name(a.name()) == "val")
            return a.value();
    return {};
}

// A table row by row: cells trimmed with their newlines as blanks, a cell that repeats the one
// before it in the row left out (a merged cell repeats its text: across by its span, down by
// the text of the cell where the vertical merge starts), rows with some text as cells joined
// by " | ".
void table_lines(pugi::xml_node table, std::vector<std::string>& lines)
{
    std::map<int, std::string> merge_start; // grid column → text of the cell a vertical merge began in
    std::vector<pugi::xml_node> rows;
    elements(table, "tr", rows);
    for (const pugi::xml_node tr : rows) {
        int grid = val_int(child_element(child_element(tr, "trPr"), "gridBefore"), 0);
        std::vector<pugi::xml_node> cells;
        elements(tr, "tc", cells);
        std::vector<std::string> texts;
        bool any = false;
        for (const pugi::xml_node tc : cells) {
            const pugi::xml_node pr = child_element(tc, "tcPr");
            const int span = std::max(1, val_int(child_element(pr, "gridSpan"), 1));
            const pugi::xml_node vmerge = child_element(pr, "vMerge");
            std::string text;
            if (vmerge && val_text(vmerge) != "restart") {
                text = merge_start[grid];
            } else {
                std::string raw;
                cell_paragraphs(tc, raw, 0);
                text = util::replace_all(util::trim(raw), "\n", " ");
                merge_start[grid] = text;
            }
            grid += span;
            // A left-out cell equals the one kept before it, so the last kept cell is the previous one.
            if (!texts.empty() && texts.back() == text)
                continue;
            any = any || !text.empty();
            texts.push_back(std::move(text));
        }
        if (any)
            lines.push_back(util::join(texts, " | "));
    }
}

pugi::xml_document parse_part(const std::string& bytes, const char* kind, const std::string& part)
{
    pugi::xml_document doc;
    const auto res =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!res)
        throw ReadError(kind, "Частина «" + part + "» пошкоджена: " + res.description());
    return doc;
}

std::string docx_text(std::string_view data)
{
    const zip_read::Archive zip(data);
    const std::string part = "word/document.xml";
    const auto index = zip.index_of(part);
    if (!index)
        throw ReadError("docx", "Документ Word пошкоджений: немає " + part);
    const auto bytes = zip.read(*index, MAX_FILE_BYTES);
    if (!bytes)
        throw ReadError("docx", "Текст документа Word більший за " + std::to_string(MAX_FILE_MB) + " МБ");
    const pugi::xml_document doc = parse_part(*bytes, "docx", part);
    const pugi::xml_node body = child_element(child_element(doc, "document"), "body");
    if (!body)
        throw ReadError("docx", "Документ Word пошкоджений: немає тіла документа");

    std::vector<std::string> lines;
    std::vector<pugi::xml_node> tables;
    body_blocks(body, lines, tables, 0);
    for (const pugi::xml_node t : tables)
        table_lines(t, lines);
    return util::join(lines, "\n");
}

// --- XLSX ---

std::string xlsx_text(std::string_view data)
{
    xlsx_read::Options options;
    options.max_sheets = MAX_SHEETS;
    options.max_rows = MAX_SHEET_ROWS;
    options.max_part_bytes = MAX_FILE_BYTES;
    options.max_sheet_bytes = MAX_FILE_BYTES;
    std::vector<std::string> lines;
    for (const auto& sheet : xlsx_read::read(data, options)) {
        lines.push_back("[Аркуш " + sheet.name + "]");
        for (const auto& row : sheet.rows) {
            std::vector<std::string> values;
            for (const auto& cell : row.cells) {
                std::string v = util::trim(cell.text);
                if (!v.empty())
                    values.push_back(std::move(v));
            }
            if (!values.empty())
                lines.push_back(util::join(values, " | "));
        }
    }
    return util::join(lines, "\n");
}

// --- Plain text and HTML ---

std::string plain_text(std::string_view data)
{
    if (data.substr(0, BINARY_PROBE).find('\0') != std::string_view::npos)
        return {};
    return decode_text(data);
}

// The charset a page declares in its head (<meta charset="…"> or the http-equiv form).
std::string meta_charset(std::string_view data)
{
    std::string head(data.substr(0, 4096));
    for (char& c : head)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const auto at = head.find("charset=");
    if (at == std::string::npos || head.rfind("<meta", at) == std::string::npos)
        return {};
    std::size_t i = at + 8;
    while (i < head.size() && (head[i] == '"' || head[i] == '\'' || head[i] == ' '))
        ++i;
    std::string name;
    while (i < head.size() &&
           (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '-' || head[i] == '_'))
        name += head[i++];
    return name;
}

bool block_tag(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
        return true;
    default:
        return false;
    }
}

bool ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Text of the page as a reader sees it: the text nodes outside scripts, styles and templates,
// white space collapsed outside <pre>, a blank between neighbouring nodes, block elements on
// lines of their own. Character references come out decoded, as the parser gives them: the
// decoded text is what the reader and the AI need.
std::string html_text(std::string_view data)
{
    const std::string text = decode_text(data, meta_charset(data));
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> out(
        gumbo_parse_with_options(&options, text.data(), text.size()),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    if (!out)
        return {};

    std::string result;
    const auto newline = [&] {
        while (!result.empty() && result.back() == ' ')
            result.pop_back();
        if (!result.empty() && result.back() != '\n')
            result += '\n';
    };
    struct Step
    {
        const GumboNode* node;
        bool closing;
        bool pre;
    };
    std::vector<Step> stack{{out->root, false, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const GumboNode* n = step.node;
        if (step.closing) {
            newline();
            continue;
        }
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA || n->type == GUMBO_NODE_WHITESPACE) {
            const std::string_view t(n->v.text.text);
            if (step.pre) {
                result += t;
                continue;
            }
            for (const char c : t) {
                if (!ascii_space(c))
                    result += c;
                else if (!result.empty() && result.back() != ' ' && result.back() != '\n')
                    result += ' ';
            }
            if (!result.empty() && result.back() != ' ' && result.back() != '\n')
                result += ' ';
            continue;
        }
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT)
            continue;
        const GumboVector& children =
            n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
        bool pre = step.pre;
        if (n->type == GUMBO_NODE_ELEMENT) {
            const GumboTag tag = n->v.element.tag;
            if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT ||
                tag == GUMBO_TAG_TEMPLATE)
                continue;
            pre = pre || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA;
            if (block_tag(tag)) {
                newline();
                stack.push_back({n, true, pre});
            }
        }
        for (unsigned i = children.length; i-- > 0;)
            stack.push_back({static_cast<const GumboNode*>(children.data[i]), false, pre});
    }
    return result;
}

// --- ZIP ---

std::string format_word(const std::string& member)
{
    const std::string base = member.substr(member.rfind('/') + 1);
    const auto dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

bool skipped_member(const zip_read::Entry& e)
{
    if (e.is_dir())
        return true;
    const std::string name = util::lower(e.name);
    for (const std::string_view tail : {".p7s", ".jpg", ".png"})
        if (name.size() >= tail.size() && std::string_view(name).substr(name.size() - tail.size()) == tail)
            return true;
    return false;
}

TextExtract extract(std::string_view data, const std::string& ext, int depth, std::size_t budget);

// The members of an archive with text, each under a "=== name ===" line, at most `budget`
// bytes of them; nested archives get what is left of the budget.
std::string zip_text(std::string_view data, int depth, std::size_t budget)
{
    const zip_read::Archive zip(data);
    const auto& entries = zip.entries();
    const std::size_t names = std::min<std::size_t>(entries.size(), MAX_ARCHIVE_NAMES);
    std::string out;
    for (std::size_t i = 0; i < names && out.size() < budget; ++i) {
        const zip_read::Entry& e = entries[i];
        if (skipped_member(e))
            continue;
        std::optional<std::string> bytes;
        try {
            bytes = zip.read(i, MAX_FILE_BYTES);
        } catch (const zip_read::Error&) {
            continue; // one damaged member leaves the others readable
        }
        if (!bytes)
            continue;
        const std::string sep = out.empty() ? "" : "\n\n";
        const std::string head = sep + "=== " + e.name + " ===\n";
        if (out.size() + head.size() >= budget)
            break;
        const TextExtract member =
            extract(*bytes, format_word(e.name), depth + 1, budget - out.size() - head.size());
        if (member.text.empty())
            continue;
        out += head;
        out += utf8_prefix(member.text, budget - out.size());
    }
    return out;
}

// --- Dispatch ---

struct Reader
{
    const char* format;
    const char* hint; // what to install when the reader is missing
};
const std::vector<Reader> LIBRARY_READERS = {
    {"pdf", "встановіть poppler-cpp (libpoppler-cpp)"},
    {"docx", "встановіть libzip і pugixml"},
    {"xlsx", "встановіть libzip і pugixml"},
};

std::string library_of(const std::string& fmt)
{
    return fmt == "xlsm" ? "xlsx" : fmt;
}

std::string read_format(std::string_view data, const std::string& fmt, int depth, std::size_t budget)
{
    if (fmt == "pdf")
        return pdf_text(data);
    if (fmt == "docx")
        return docx_text(data);
    if (fmt == "xlsx" || fmt == "xlsm")
        return xlsx_text(data);
    if (fmt == "doc")
        return doc_text(data);
    if (fmt == "rtf")
        return rtf_text(data);
    if (fmt == "txt" || fmt == "csv")
        return plain_text(data);
    if (fmt == "html" || fmt == "htm")
        return html_text(data);
    return zip_text(data, depth, budget);
}

bool readable(const std::string& fmt, int depth)
{
    static const std::set<std::string> formats = {"pdf", "docx", "xlsx", "xlsm", "doc",
                                                  "rtf", "txt",  "csv",  "html", "htm"};
    return formats.count(fmt) > 0 || (fmt == "zip" && depth < MAX_ARCHIVE_DEPTH);
}

TextExtract extract(std::string_view data, const std::string& ext, int depth, std::size_t budget)
{
    std::string fmt = util::lower(ext);
    if (data.substr(0, 4) == "%PDF")
        fmt = "pdf";
    else if (data.substr(0, 2) == "PK" && fmt != "docx" && fmt != "xlsx" && fmt != "xlsm")
        fmt = "zip";
    if (!readable(fmt, depth))
        return {{}, "unsupported: ." + (fmt.empty() ? std::string("bin") : fmt)};
    const auto available = extractors_available();
    const auto lib = available.find(library_of(fmt));
    if (lib != available.end() && !lib->second)
        for (const Reader& r : LIBRARY_READERS)
            if (r.format == lib->first)
                return {{}, std::string("missing-lib: ") + r.hint};

    std::string text;
    try {
        text = read_format(data, fmt, depth, budget);
    } catch (const ReadError& e) {
        return {{}, "error: " + e.kind() + ": " + util::left(e.what(), ERROR_CHARS)};
    } catch (const zip_read::Error& e) {
        return {{}, "error: zip: " + util::left(e.what(), ERROR_CHARS)};
    } catch (const xlsx_read::Error& e) {
        return {{}, "error: xlsx: " + util::left(e.what(), ERROR_CHARS)};
    } catch (const std::bad_alloc&) {
        return {{}, "error: internal: недостатньо пам'яті"};
    } catch (const std::exception& e) {
        return {{}, "error: internal: " + util::left(e.what(), ERROR_CHARS)};
    }
    text = normalise(text);
    const std::string status = util::char_len(text) >= MIN_OK_CHARS ? STATUS_OK : STATUS_EMPTY;
    return {std::move(text), status};
}

} // namespace

std::map<std::string, bool> extractors_available()
{
    // Every reader is linked into this build.
    return {{"pdf", true}, {"docx", true}, {"xlsx", true}};
}

TextExtract extract_text(std::string_view data, const std::string& ext, int depth)
{
    return extract(data, ext, depth, MAX_ARCHIVE_TEXT_BYTES);
}

// --- Old Word ---

namespace {

// A two-byte unit of UTF-16 little-endian text: a printable Latin character or a line end
// followed by 0x00, or any byte followed by 0x04 (the Cyrillic block).
bool doc_unit(std::string_view d, std::size_t i)
{
    if (i + 1 >= d.size())
        return false;
    const auto lo = static_cast<unsigned char>(d[i]);
    const auto hi = static_cast<unsigned char>(d[i + 1]);
    return hi == 0x04 || (hi == 0x00 && ((lo >= 0x20 && lo <= 0x7E) || lo == 0x0A || lo == 0x0D));
}

// Printable ASCII and the Windows-1251 letters of the Ukrainian alphabet.
bool cp1251_text_byte(unsigned char b)
{
    return (b >= 0x20 && b <= 0x7E) || b >= 0xC0 || b == 0xAA || b == 0xAF || b == 0xB2 || b == 0xB3 ||
           b == 0xBA || b == 0xBF;
}

std::string squeeze_blanks(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = i;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t'))
            ++j;
        if (j - i >= 3) {
            out += "  ";
            i = j;
        } else if (j > i) {
            out.append(s, i, j - i);
            i = j;
        } else {
            out += s[i++];
        }
    }
    return out;
}

} // namespace

std::string doc_text(std::string_view data)
{
    std::string text;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < data.size();) {
        std::size_t units = 0;
        while (doc_unit(data, i + 2 * units))
            ++units;
        if (units < DOC_MIN_UNITS) {
            ++i;
            continue;
        }
        if (!text.empty()) {
            text += '\n';
            ++chars;
        }
        for (std::size_t u = 0; u < units; ++u) {
            const auto lo = static_cast<unsigned char>(data[i + 2 * u]);
            const auto hi = static_cast<unsigned char>(data[i + 2 * u + 1]);
            put_utf8(text, static_cast<char32_t>(hi << 8 | lo));
        }
        chars += units;
        i += 2 * units;
    }
    if (chars < DOC_MIN_CHARS) {
        text.clear();
        for (std::size_t i = 0; i < data.size();) {
            std::size_t j = i;
            while (j < data.size() && cp1251_text_byte(static_cast<unsigned char>(data[j])))
                ++j;
            if (j - i >= DOC_MIN_BYTES) {
                if (!text.empty())
                    text += '\n';
                text += from_cp1251(data.substr(i, j - i));
            }
            i = j == i ? i + 1 : j;
        }
    }
    return squeeze_blanks(text);
}

// --- RTF ---

namespace {

bool lower_hex(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

int hex_value(char32_t c)
{
    return c <= '9' ? static_cast<int>(c - '0') : static_cast<int>(c - 'a' + 10);
}

bool digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

bool lower_letter(char32_t c)
{
    return c >= 'a' && c <= 'z';
}

// \'xx: the Windows-1251 character of byte xx (two lower-case hexadecimal digits).
std::u32string rtf_hex_escapes(const std::u32string& s)
{
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == '\'' && lower_hex(s[i + 2]) &&
            lower_hex(s[i + 3])) {
            const int byte = hex_value(s[i + 2]) * 16 + hex_value(s[i + 3]);
            if (const char32_t c = cp1251_char(static_cast<unsigned char>(byte)))
                out += c;
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// \uN with an optional "?" after it: the character of N modulo 65,536 (a negative N counts
// down from 65,536); two results in a row that form a surrogate pair give the one character
// they encode, a surrogate left alone is dropped.
std::u32string rtf_unicode_escapes(const std::u32string& s)
{
    std::u32string out;
    out.reserve(s.size());
    char32_t pending_high = 0; // a high surrogate waiting for its low half right after it
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = i + 2;
        const bool negative = j < s.size() && s[j] == '-';
        if (negative)
            ++j;
        if (!(s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'u' && j < s.size() && digit(s[j]))) {
            pending_high = 0;
            out += s[i++];
            continue;
        }
        std::uint32_t mod = 0;
        while (j < s.size() && digit(s[j]))
            mod = (mod * 10 + (s[j++] - '0')) % 65536;
        if (negative)
            mod = (65536 - mod) % 65536;
        if (j < s.size() && s[j] == '?')
            ++j;
        const char32_t c = mod;
        if (c >= 0xD800 && c <= 0xDBFF) {
            pending_high = c;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            if (pending_high)
                out += 0x10000 + ((pending_high - 0xD800) << 10) + (c - 0xDC00);
            pending_high = 0;
        } else {
            pending_high = 0;
            out += c;
        }
        i = j;
        // A high surrogate is only kept waiting when the next escape starts right here.
        if (pending_high && !(i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u'))
            pending_high = 0;
    }
    return out;
}

// Control words (\word, an optional signed number, one blank after it) and group braces removed.
std::u32string rtf_strip_controls(const std::u32string& s)
{
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '{' || s[i] == '}') {
            ++i;
            continue;
        }
        if (s[i] == '\\' && i + 1 < s.size() && lower_letter(s[i + 1])) {
            std::size_t j = i + 1;
            while (j < s.size() && lower_letter(s[j]))
                ++j;
            const std::size_t after_word = j;
            if (j < s.size() && s[j] == '-')
                ++j;
            if (j < s.size() && digit(s[j])) {
                while (j < s.size() && digit(s[j]))
                    ++j;
            } else {
                j = after_word; // a minus without digits is no part of the word
            }
            if (j < s.size() && s[j] == ' ')
                ++j;
            i = j;
            continue;
        }
        out += s[i++];
    }
    return out;
}

} // namespace

std::string rtf_text(std::string_view data)
{
    std::u32string s;
    s.reserve(data.size());
    for (const char b : data)
        s += static_cast<char32_t>(static_cast<unsigned char>(b)); // Latin-1: one character per byte
    s = rtf_strip_controls(rtf_unicode_escapes(rtf_hex_escapes(s)));
    std::string out;
    out.reserve(s.size());
    for (const char32_t c : s)
        put_utf8(out, c);
    return out;
}

} // namespace docs
