// The local text readers of tender documents: PDF (poppler, through a module loaded on first use), DOCX and
// ZIP (zip_read + pugixml), XLSX (xlsx_read), plain text and HTML (uchardet, gumbo), and two scanners of our
// own for old Word files and RTF.
//
// A failing reader ends in "error: <kind>: <message>", the kind naming the layer that failed:
// "zip" (the archive itself: not a ZIP, truncated, a damaged member), "pdf", "docx" and "xlsx"
// (their content: damaged XML, a missing main part, a part over its cap), "html" (a page nested
// too deep), and "internal" for
// anything unforeseen (out of memory, for one).

#include "ai/docs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include <pugixml.hpp>

#include "ai/pdf_module/pdf_text.h"
#include "core/charset.h"
#include "core/html.h"
#include "core/lazy_lib.h"
#include "core/modules.h"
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

// --- Normalisation ---

// Carriage returns removed, runs of three or more newlines made two, white space trimmed.
std::string normalise(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    int newlines = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        // The text up to the next line break is copied as one piece.
        std::size_t end = i;
        while (end < size && text[end] != '\r' && text[end] != '\n')
            ++end;
        if (end > i) {
            out.append(text, i, end - i);
            newlines = 0;
            i = end;
            continue;
        }
        if (text[i++] == '\n' && ++newlines <= 2)
            out += '\n';
    }
    return util::trim(out);
}

// A message to follow a status's prefix: its first letter lowered ("Не вдалося" → "не вдалося").
std::string lower_first(const std::string& text)
{
    QString q = util::qs(text);
    if (!q.isEmpty())
        q[0] = q[0].toLower();
    return util::ss(q);
}

// --- PDF ---

// The PDF library is read through a module of our own, loaded the first time it is needed (see
// ai/pdf_module/pdf_text.h and core/modules.h): the program's start then pays nothing for the PDF
// library and the many libraries it pulls in.

// The module in the user's messages: by what it does and by its file's name, so a missing or
// broken file of the program's own is told apart from a missing system library.
const std::string PDF_MODULE_LABEL = std::string("модуль читання PDF (") + pdf_module::MODULE_NAME + ")";

// The module, loaded once: its reader, or why it cannot be used (its file missing or damaged, or
// a system library it needs not installed).
const modules::Module<pdf_module::PdfReader>& pdf_module_loaded()
{
    static const modules::Module<pdf_module::PdfReader> module =
        modules::load<pdf_module::PdfReader>(pdf_module::MODULE_NAME, "модуль читання PDF");
    return module;
}

// The module's reader; throws a ReadError when it cannot be loaded.
const pdf_module::PdfReader& pdf_reader()
{
    const auto& module = pdf_module_loaded();
    if (!module.api)
        throw ReadError("pdf", module.error);
    return *module.api;
}

// The text of the first pages; `note` says when a bound of the reading cut it.
std::string pdf_text(std::string_view data, std::string& note)
{
    const pdf_module::PdfReader& reader = pdf_reader();
    std::string out;
    switch (reader.text(data, MAX_PDF_PAGES, out)) {
    case pdf_module::OK:
        return out;
    case pdf_module::CUT_CONTENT:
        note = "обрізано: вміст сторінок завеликий, прочитано лише його частину";
        return out;
    case pdf_module::CUT_TIME:
        note = "обрізано: читання PDF триває понад " + std::to_string(pdf_module::READ_SECONDS) +
               " с, решту сторінок не прочитано";
        return out;
    case pdf_module::TOO_BIG:
        throw ReadError("pdf", "PDF завеликий");
    case pdf_module::DAMAGED:
        throw ReadError("pdf", "Не вдалося відкрити PDF: файл пошкоджений або це не PDF");
    case pdf_module::LOCKED:
        throw ReadError("pdf", "PDF захищено паролем");
    case pdf_module::NO_MEMORY:
        throw std::bad_alloc();
    default:
        throw ReadError("pdf", "Не вдалося прочитати PDF");
    }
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

std::string docx_text(std::string_view data, zip_read::Budget& inflate)
{
    const zip_read::Archive zip(data, &inflate);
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

// The text of a workbook's cells, row by row. A workbook whose cells pass the text a document may
// give is read up to there, and `note` says what was cut.
std::string xlsx_text(std::string_view data, zip_read::Budget& inflate, std::string& note)
{
    xlsx_read::Options options;
    options.budget = &inflate;
    options.max_sheets = MAX_SHEETS;
    options.max_rows = MAX_SHEET_ROWS;
    options.max_part_bytes = MAX_FILE_BYTES;
    options.max_sheet_bytes = MAX_FILE_BYTES;
    options.max_cell_bytes = MAX_WORKBOOK_TEXT_BYTES;
    const xlsx_read::Result book = xlsx_read::read(data, options);
    if (book.cut)
        note = "обрізано: " + book.cut->reason + "; далі не прочитано з рядка " +
               std::to_string(book.cut->row) + " аркуша «" + book.cut->sheet + "»";
    std::vector<std::string> lines;
    for (const auto& sheet : book.sheets) {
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
    // UTF-16 text holds zero bytes in every Latin character; its byte-order mark tells it from a
    // binary file.
    if (charset::utf16_bom(data))
        return charset::to_utf8(data);
    if (data.substr(0, BINARY_PROBE).find('\0') != std::string_view::npos)
        return {};
    return charset::to_utf8(data);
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

TextExtract extract(std::string_view data, const std::string& ext, int depth, std::size_t budget,
                    zip_read::Budget& inflate);

// The members of an archive with text, each under a "=== name ===" line, at most `budget`
// bytes of them; nested archives get what is left of the budget. Every member inflated counts
// against `inflate`, which the whole archive tree shares; once it runs out, the text read so far
// is what the archive gives.
// `unread` gets the names of members whose reader is not available, `missing` the first of their
// reasons (a "missing-lib: " status).
std::string zip_text(std::string_view data, int depth, std::size_t budget, zip_read::Budget& inflate,
                     std::vector<std::string>& unread, std::string& missing)
{
    const zip_read::Archive zip(data, &inflate);
    const auto& entries = zip.entries();
    const std::size_t names = std::min<std::size_t>(entries.size(), MAX_ARCHIVE_NAMES);
    std::string out;
    for (std::size_t i = 0; i < names && out.size() < budget && inflate.bytes > 0; ++i) {
        if (inflate.cancelled && inflate.cancelled())
            throw util::SearchCancelled();
        const zip_read::Entry& e = entries[i];
        if (skipped_member(e))
            continue;
        std::optional<std::string> bytes;
        try {
            bytes = zip.read(i, MAX_FILE_BYTES);
        } catch (const zip_read::BudgetSpent&) {
            break;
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
            extract(*bytes, format_word(e.name), depth + 1, budget - out.size() - head.size(), inflate);
        if (member.status.rfind(STATUS_MISSING_LIB, 0) == 0) {
            unread.push_back(e.name);
            if (missing.empty())
                missing = member.status;
        }
        if (member.text.empty())
            continue;
        out += head;
        out += util::utf8_cut(member.text, budget - out.size());
    }
    return out;
}

// --- Dispatch ---

} // namespace

// What the status says when a reader is missing. The DOCX and XLSX readers are linked into the
// program; only the PDF reader can be absent: its module's file is not in the program's folder or
// is damaged, or a system library it needs is not installed.
std::string missing_reader_hint(const std::string& fmt)
{
    if (fmt != "pdf") {
        // The DOCX and XLSX readers need the ZIP library, loaded on first use.
        std::string why;
        if (!lazy_lib::available(lazy_lib::LIBZIP, &why))
            return lower_first(why);
        return "читач " + fmt + " недоступний";
    }
    const auto& module = pdf_module_loaded();
    if (module.failure == modules::Failure::NotFound)
        return PDF_MODULE_LABEL + " не знайдено в папці програми — перевстановіть програму";
    return module.error;
}

namespace {

// `note` says what a reader left out; `missing` is the "missing-lib: " status of an archive whose
// members went unread for want of their reader.
std::string read_format(std::string_view data, const std::string& fmt, int depth, std::size_t budget,
                        zip_read::Budget& inflate, std::string& note, std::string& missing)
{
    if (fmt == "pdf")
        return pdf_text(data, note);
    if (fmt == "docx")
        return docx_text(data, inflate);
    if (fmt == "xlsx" || fmt == "xlsm")
        return xlsx_text(data, inflate, note);
    if (fmt == "doc")
        return doc_text(data);
    if (fmt == "rtf")
        return rtf_text(data);
    if (fmt == "txt" || fmt == "csv")
        return plain_text(data);
    if (fmt == "html" || fmt == "htm")
        return html::to_text(charset::to_utf8(data, html::meta_charset(data)));
    std::vector<std::string> unread;
    std::string text = zip_text(data, depth, budget, inflate, unread, missing);
    if (!unread.empty())
        note = "не прочитано " + util::join(unread, ", ") + ": " + missing.substr(STATUS_MISSING_LIB.size());
    return text;
}

bool readable(const std::string& fmt, int depth)
{
    static const std::set<std::string> formats = {"pdf", "docx", "xlsx", "xlsm", "doc",
                                                  "rtf", "txt",  "csv",  "html", "htm"};
    return formats.count(fmt) > 0 || (fmt == "zip" && depth < MAX_ARCHIVE_DEPTH);
}

TextExtract extract(std::string_view data, const std::string& ext, int depth, std::size_t budget,
                    zip_read::Budget& inflate)
{
    std::string fmt = util::lower(ext);
    if (data.substr(0, 4) == "%PDF")
        fmt = "pdf";
    else if (data.substr(0, 2) == "PK" && fmt != "docx" && fmt != "xlsx" && fmt != "xlsm")
        fmt = "zip";
    if (!readable(fmt, depth))
        return {{}, "unsupported: ." + (fmt.empty() ? std::string("bin") : fmt)};
    // Only a PDF loads its reader's module to tell: other formats never load it.
    if (fmt == "pdf" && !pdf_module_loaded().api)
        return {{}, STATUS_MISSING_LIB + missing_reader_hint(fmt)};

    std::string text;
    std::string note;    // what a reader left out, said in the status
    std::string missing; // an archive's members left unread for want of their reader
    try {
        text = read_format(data, fmt, depth, budget, inflate, note, missing);
    } catch (const util::SearchCancelled&) {
        throw;
    } catch (const lazy_lib::LoadError& e) {
        return {{}, STATUS_MISSING_LIB + lower_first(e.what())};
    } catch (const ReadError& e) {
        return {{}, "error: " + e.kind() + ": " + util::left(e.what(), ERROR_CHARS)};
    } catch (const zip_read::Error& e) {
        return {{}, "error: zip: " + util::left(e.what(), ERROR_CHARS)};
    } catch (const xlsx_read::Error& e) {
        return {{}, "error: xlsx: " + util::left(e.what(), ERROR_CHARS)};
    } catch (const html::Error& e) {
        return {{}, "error: html: " + util::left(e.what(), ERROR_CHARS)};
    } catch (const std::bad_alloc&) {
        return {{}, "error: internal: недостатньо пам'яті"};
    } catch (const std::exception& e) {
        return {{}, "error: internal: " + util::left(e.what(), ERROR_CHARS)};
    }
    text = normalise(text);
    // An archive whose readable text stood in members no reader could open says so, not "empty".
    if (text.empty() && !missing.empty())
        return {{}, missing};
    std::string status = util::char_len(text) >= MIN_OK_CHARS ? STATUS_OK : STATUS_EMPTY;
    if (status == STATUS_OK && !note.empty())
        status += " (" + note + ")";
    return {std::move(text), status};
}

} // namespace

bool status_ok(const std::string& status)
{
    return status == STATUS_OK || status.rfind(STATUS_OK + " (", 0) == 0;
}

std::map<std::string, bool> extractors_available()
{
    // The DOCX and XLSX readers need the ZIP library, loaded on first use; the PDF reader is the
    // module in the plugins folder. Each is available when it loads.
    const bool zip = lazy_lib::available(lazy_lib::LIBZIP);
    return {{"pdf", pdf_module_loaded().api != nullptr}, {"docx", zip}, {"xlsx", zip}};
}

void preload_pdf_reader()
{
    try {
        pdf_reader();
    } catch (const std::exception&) {
        // The first PDF read says why in its status.
    }
}

TextExtract extract_text(std::string_view data, const std::string& ext, int depth,
                         const std::function<bool()>& cancelled)
{
    zip_read::Budget inflate{MAX_ARCHIVE_INFLATED_BYTES, cancelled, MAX_ARCHIVE_INFLATED_BYTES};
    return extract(data, ext, depth, MAX_ARCHIVE_TEXT_BYTES, inflate);
}

// --- Old Word ---

namespace {

// A two-byte unit of UTF-16 little-endian text: a printable Latin character, a tab, a line end,
// Word's paragraph mark (0x0D) or its line break (0x0B) followed by 0x00, or any byte followed by
// 0x04 (the Cyrillic block); also the signs Ukrainian text is written with, so that they do not
// cut it: « » and the other Latin-1 signs (U+00A0-U+00BF), the apostrophe ʼ (U+02BC), dashes,
// quotes, bullets and "…" (U+2010-U+2026), and №.
bool doc_unit(std::string_view d, std::size_t i)
{
    if (i + 1 >= d.size())
        return false;
    const auto lo = static_cast<unsigned char>(d[i]);
    const auto hi = static_cast<unsigned char>(d[i + 1]);
    switch (hi) {
    case 0x04:
        return true;
    case 0x00:
        return (lo >= 0x20 && lo <= 0x7E) || (lo >= 0x09 && lo <= 0x0B) || lo == 0x0D ||
               (lo >= 0xA0 && lo <= 0xBF);
    case 0x02:
        return lo == 0xBC;
    case 0x20:
        return lo >= 0x10 && lo <= 0x26;
    case 0x21:
        return lo == 0x16;
    default:
        return false;
    }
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
            const auto c = static_cast<char32_t>(hi << 8 | lo);
            // The paragraph mark and the line break end a line: the carriage return a paragraph
            // mark is would be dropped with every other one, gluing a paragraph to the next.
            charset::put_utf8(text, c == U'\r' || c == U'\v' ? U'\n' : c);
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
                text += charset::from_cp1251(data.substr(i, j - i));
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

// The scanner runs in three stages, each reading the one before it a few characters ahead, so
// that none holds more than those few characters: a document of many megabytes costs its text.
constexpr char32_t END = 0xFFFFFFFF; // past the last character (no character has this value)

// A stage's input read up to a few characters ahead.
template <class Source> class Ahead
{
public:
    explicit Ahead(Source& source) : m_source(source) {}

    char32_t peek(std::size_t k)
    {
        while (m_count <= k) {
            m_buf[(m_head + m_count) % N] = m_source.next();
            ++m_count;
        }
        return m_buf[(m_head + k) % N];
    }

    char32_t take()
    {
        const char32_t c = peek(0);
        m_head = (m_head + 1) % N;
        --m_count;
        return c;
    }

private:
    static constexpr std::size_t N = 8;
    Source& m_source;
    std::array<char32_t, N> m_buf{};
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};

// The bytes as Latin-1, one character per byte, with every \'xx (two lower-case hexadecimal
// digits) read as the Windows-1251 character of byte xx (nothing for 0x98, which has none).
class HexEscapes
{
public:
    explicit HexEscapes(std::string_view data) : m_data(data) {}

    char32_t next()
    {
        while (m_i < m_data.size()) {
            const auto b = static_cast<unsigned char>(m_data[m_i]);
            if (b == '\\' && m_i + 3 < m_data.size() && m_data[m_i + 1] == '\'' &&
                lower_hex(m_data[m_i + 2]) && lower_hex(m_data[m_i + 3])) {
                const int byte = hex_value(m_data[m_i + 2]) * 16 + hex_value(m_data[m_i + 3]);
                m_i += 4;
                if (const char32_t c = charset::cp1251_char(static_cast<unsigned char>(byte)))
                    return c;
                continue;
            }
            ++m_i;
            return b;
        }
        return END;
    }

private:
    std::string_view m_data;
    std::size_t m_i = 0;
};

// \uN with an optional "?" after it: the character of N modulo 65,536 (a negative N counts
// down from 65,536); two results in a row that form a surrogate pair give the one character
// they encode, a surrogate left alone is dropped.
class UnicodeEscapes
{
public:
    explicit UnicodeEscapes(HexEscapes& source) : m_in(source) {}

    char32_t next()
    {
        for (;;) {
            const char32_t c0 = m_in.peek(0);
            if (c0 == END)
                return END;
            std::size_t digits_at = 0;
            if (c0 == '\\' && m_in.peek(1) == 'u') {
                digits_at = m_in.peek(2) == '-' ? 3 : 2;
                if (!digit(m_in.peek(digits_at)))
                    digits_at = 0;
            }
            if (digits_at == 0) {
                m_pending_high = 0;
                return m_in.take();
            }
            const bool negative = digits_at == 3;
            for (std::size_t k = 0; k < digits_at; ++k)
                m_in.take();
            std::uint32_t mod = 0;
            while (digit(m_in.peek(0)))
                mod = (mod * 10 + (m_in.take() - '0')) % 65536;
            if (negative)
                mod = (65536 - mod) % 65536;
            if (m_in.peek(0) == '?')
                m_in.take();
            const char32_t c = mod;
            bool have = false;
            char32_t out = 0;
            if (c >= 0xD800 && c <= 0xDBFF) {
                m_pending_high = c;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                if (m_pending_high) {
                    out = 0x10000 + ((m_pending_high - 0xD800) << 10) + (c - 0xDC00);
                    have = true;
                }
                m_pending_high = 0;
            } else {
                m_pending_high = 0;
                out = c;
                have = true;
            }
            // A high surrogate is only kept waiting when the next escape starts right here.
            if (m_pending_high && !(m_in.peek(0) == '\\' && m_in.peek(1) == 'u'))
                m_pending_high = 0;
            if (have)
                return out;
        }
    }

private:
    Ahead<HexEscapes> m_in;
    char32_t m_pending_high = 0; // a high surrogate waiting for its low half right after it
};

} // namespace

std::string rtf_text(std::string_view data)
{
    HexEscapes hex(data);
    UnicodeEscapes unicode(hex);
    Ahead<UnicodeEscapes> in(unicode);
    // Control words (\word, an optional signed number, one blank after it) and group braces
    // removed; what remains is the text. The source's own line breaks are no text (a writer
    // wraps its lines where it likes, inside paragraphs too); the words that end a paragraph, a
    // line, a section, a page or a table row end a line, and a tab or a table cell is a tab.
    std::string out;
    for (;;) {
        const char32_t c = in.peek(0);
        if (c == END)
            break;
        if (c == '{' || c == '}' || c == '\r' || c == '\n') {
            in.take();
            continue;
        }
        if (c == '\\' && lower_letter(in.peek(1))) {
            in.take();
            std::string word; // its first letters, enough to tell the words above
            while (lower_letter(in.peek(0))) {
                const char32_t letter = in.take();
                if (word.size() < 8)
                    word += static_cast<char>(letter);
            }
            if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row")
                out += '\n';
            else if (word == "tab" || word == "cell")
                out += '\t';
            if (in.peek(0) == '-' && digit(in.peek(1))) {
                in.take();
                while (digit(in.peek(0)))
                    in.take();
            } else {
                while (digit(in.peek(0))) // a minus without digits stays: it is no part of the word
                    in.take();
            }
            if (in.peek(0) == ' ')
                in.take();
            continue;
        }
        charset::put_utf8(out, in.take());
    }
    return out;
}

} // namespace docs
