// The files of the bid package: the certificates as small DOCX documents (the OOXML parts written
// with pugixml into a ZIP by libzip) and the checklist as an XLSX workbook (libxlsxwriter), each
// written under a temporary name and moved into place.

#include "submission/bidpack.h"

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>
#include <xlsxwriter.h>
#include <zip.h>

#include "core/exports.h"
#include "core/reasons.h"
#include "submission/log.h"

namespace bidpack {

namespace fs = std::filesystem;

namespace {

// Word compares this namespace string exactly, so styles() and document() share it and bind it to
// the prefix `w` that their element names carry.
const char* const W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char* const FONT = "Times New Roman";

// Going through `char8_t` makes the path read the bytes as UTF-8 whatever the locale, which the
// Cyrillic folder and file names need; file_name_of goes the same way back.
fs::path fs_path(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string file_name_of(const std::string& path)
{
    const std::u8string name = fs_path(path).filename().u8string();
    return std::string(name.begin(), name.end());
}

// XML 1.0 takes no control characters but tab; a tender's title may carry them.
std::string xml_text(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    // The cast matters where `char` is signed: the bytes of a Cyrillic letter are above 0x7F,
    // would compare as negative and be dropped. Line breaks are dropped too, so callers split a
    // text into lines first: "a\nb" would come out as "ab".
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
            out.push_back(c);
    return out;
}

std::string xml_of(const pugi::xml_document& doc)
{
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, so the parts hold no whitespace beyond the
    // texts themselves.
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

// Starts a part whose elements have no prefix: the XML declaration, then a root with `ns` as
// default namespace. The returned node is a handle into `doc` and is valid only while `doc` lives.
pugi::xml_node root(pugi::xml_document& doc, const char* name, const char* ns)
{
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    pugi::xml_node r = doc.append_child(name);
    r.append_attribute("xmlns") = ns;
    return r;
}

// Word finds out from this part what each other part is. Default goes by file extension and
// Override by part name, the latter taking precedence; without the two overrides the main document
// and the styles would count as plain XML. A part added in write_docx with its own type needs an
// override here.
std::string content_types()
{
    pugi::xml_document doc;
    pugi::xml_node types = root(doc, "Types", "http://schemas.openxmlformats.org/package/2006/content-types");
    const auto add_default = [&](const char* ext, const char* type) {
        pugi::xml_node d = types.append_child("Default");
        d.append_attribute("Extension") = ext;
        d.append_attribute("ContentType") = type;
    };
    add_default("rels", "application/vnd.openxmlformats-package.relationships+xml");
    add_default("xml", "application/xml");
    const auto add_override = [&](const char* part, const char* type) {
        pugi::xml_node o = types.append_child("Override");
        o.append_attribute("PartName") = part;
        o.append_attribute("ContentType") = type;
    };
    // Part names start with a slash here, while the ZIP entries of write_docx have none.
    add_override("/word/document.xml",
                 "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
    add_override("/word/styles.xml",
                 "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
    return xml_of(doc);
}

// A relationships part with a single link, which is why the fixed "rId1" cannot clash. `target` is
// relative to the folder of the part it belongs to: "word/document.xml" from the package root, but
// just "styles.xml" from the document inside word/.
std::string relationships(const char* type, const char* target)
{
    pugi::xml_document doc;
    pugi::xml_node rels =
        root(doc, "Relationships", "http://schemas.openxmlformats.org/package/2006/relationships");
    pugi::xml_node r = rels.append_child("Relationship");
    r.append_attribute("Id") = "rId1";
    r.append_attribute("Type") = type;
    r.append_attribute("Target") = target;
    return xml_of(doc);
}

// Appends font and size in the order the schema wants, rFonts before sz and szCs; anything that
// must come later, such as the language in styles(), is added after this call.
void add_font(pugi::xml_node rpr)
{
    pugi::xml_node fonts = rpr.append_child("w:rFonts");
    // Word picks the font by the script of each character, so all four ranges get the same name;
    // one left out could show in another font.
    for (const char* a : {"w:ascii", "w:hAnsi", "w:cs", "w:eastAsia"})
        fonts.append_attribute(a) = FONT;
    // Sizes are in half-points: 24 gives 12 pt. szCs is the same size for complex scripts.
    rpr.append_child("w:sz").append_attribute("w:val") = "24";
    rpr.append_child("w:szCs").append_attribute("w:val") = "24";
}

// The Normal style: Times New Roman at 12 pt, also as the document's defaults.
std::string styles()
{
    pugi::xml_document doc;
    pugi::xml_node s = doc.append_child(pugi::node_declaration);
    s.append_attribute("version") = "1.0";
    s.append_attribute("encoding") = "UTF-8";
    s.append_attribute("standalone") = "yes";
    pugi::xml_node st = doc.append_child("w:styles");
    st.append_attribute("xmlns:w") = W_NS;
    pugi::xml_node defaults =
        st.append_child("w:docDefaults").append_child("w:rPrDefault").append_child("w:rPr");
    add_font(defaults);
    defaults.append_child("w:lang").append_attribute("w:val") = "uk-UA";
    pugi::xml_node normal = st.append_child("w:style");
    normal.append_attribute("w:type") = "paragraph";
    // Paragraphs that name no style take the default one; paragraph() names none and relies on
    // this.
    normal.append_attribute("w:default") = "1";
    normal.append_attribute("w:styleId") = "Normal";
    normal.append_child("w:name").append_attribute("w:val") = "Normal";
    normal.append_child("w:qFormat");
    add_font(normal.append_child("w:rPr"));
    return xml_of(doc);
}

// Appends one paragraph. Properties must precede content, so w:pPr comes first in w:p and w:rPr
// first in w:r. An empty text still leaves its w:p behind, which shows as a blank line.
void paragraph(pugi::xml_node body, const std::string& text, const char* align = nullptr, bool bold = false)
{
    pugi::xml_node p = body.append_child("w:p");
    if (align)
        p.append_child("w:pPr").append_child("w:jc").append_attribute("w:val") = align;
    if (text.empty())
        return;
    pugi::xml_node r = p.append_child("w:r");
    if (bold)
        r.append_child("w:rPr").append_child("w:b");
    pugi::xml_node t = r.append_child("w:t");
    // Without this Word drops blanks at the start and end of the text.
    t.append_attribute("xml:space") = "preserve";
    t.text().set(xml_text(text).c_str());
}

// Lays out the certificate from top to bottom: head lines at the right, the title centred in bold
// capitals, the body, a blank line, then the signature lines. Each line becomes its own paragraph,
// as paragraph() cannot carry a line break.
std::string document(const FilledTemplate& f)
{
    pugi::xml_document doc;
    pugi::xml_node s = doc.append_child(pugi::node_declaration);
    s.append_attribute("version") = "1.0";
    s.append_attribute("encoding") = "UTF-8";
    s.append_attribute("standalone") = "yes";
    pugi::xml_node d = doc.append_child("w:document");
    d.append_attribute("xmlns:w") = W_NS;
    pugi::xml_node body = d.append_child("w:body");
    for (const std::string& line : util::split(f.head, '\n', false))
        paragraph(body, line, "right");
    paragraph(body, util::upper(f.title), "center", true);
    for (const std::string& line : util::split(f.body, '\n', false))
        paragraph(body, line);
    paragraph(body, "");
    for (const std::string& line : util::split(f.sign, '\n', false))
        paragraph(body, line);
    // An A4 page with margins of 2 cm (3 cm on the left, for binding).
    pugi::xml_node sect = body.append_child("w:sectPr");
    pugi::xml_node size = sect.append_child("w:pgSz");
    // Units are twentieths of a point, 1440 to the inch: 210 mm ÷ 25.4 × 1440 ≈ 11906. Likewise
    // 1134 is 2 cm, 1701 is 3 cm and 850 is 1.5 cm.
    size.append_attribute("w:w") = "11906";
    size.append_attribute("w:h") = "16838";
    pugi::xml_node mar = sect.append_child("w:pgMar");
    for (const auto& [a, v] : {std::pair{"w:top", "1134"},
                               {"w:right", "850"},
                               {"w:bottom", "1134"},
                               {"w:left", "1701"},
                               {"w:header", "708"},
                               {"w:footer", "708"},
                               {"w:gutter", "0"}})
        mar.append_attribute(a) = v;
    return xml_of(doc);
}

// Callers pass the final path, not the temporary one, so the message names the file the user
// knows. Being noreturn, it lets them go on without a return of their own.
[[noreturn]] void write_failed(const std::string& path, const std::string& why)
{
    throw util::Error("Не вдалося записати файл " + path + ": " + why);
}

// A new archive at `part` with the given entries (deflated); the texts outlive the archive.
void write_zip(const std::string& part, const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& entries)
{
    int err = 0;
    // Truncating discards what an interrupted earlier run may have left under the temporary name.
    zip_t* zip = zip_open(fs_path(part).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) {
        write_failed(path, reasons::of_zip_open(err));
    }
    for (const auto& [name, text] : entries) {
        // The last argument 0 means libzip neither copies nor frees the text; it reads it only in
        // zip_close.
        zip_source_t* src = zip_source_buffer(zip, text.data(), text.size(), 0);
        const zip_int64_t idx =
            src ? zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (idx < 0) {
            // The archive takes over the source only when adding succeeds, so after a failure it
            // is still ours to free.
            if (src)
                zip_source_free(src);
            // The reason is read before zip_discard, which frees the archive together with its
            // error state. The removal below uses an error code so that its own failure cannot
            // replace this message.
            const std::string why = reasons::of_zip(zip);
            zip_discard(zip);
            std::error_code ec;
            fs::remove(fs_path(part), ec);
            write_failed(path, why);
        }
        // The cast is sound because negative indexes have left above. Level 0 asks for the default
        // compression level.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    }
    // The archive is really written here, so a full disk shows up at this point. A failed
    // zip_close leaves the archive open, hence the discard.
    if (zip_close(zip) != 0) {
        const std::string why = reasons::of_zip(zip);
        zip_discard(zip);
        std::error_code ec;
        fs::remove(fs_path(part), ec);
        write_failed(path, why);
    }
}

// Frees the workbook when an exception leaves write_checklist before workbook_close.
struct BookFree
{
    void operator()(lxw_workbook* book) const { lxw_workbook_free(book); }
};

// Writes every line of the pack, those with status "na" included, with the title in the first row,
// the headers in the second and the lines from the third. A file already at `path` stays as it was
// until the new workbook is complete.
void write_checklist(const Json& tender, const BidPack& pack, const std::string& path)
{
    const exports::CNumbers numbers;
    const std::string part = path + ".part";
    std::unique_ptr<lxw_workbook, BookFree> book(workbook_new(fs_path(part).c_str()));
    if (!book)
        write_failed(path, exports::xlsx_reason(LXW_ERROR_CREATING_XLSX_FILE));
    const auto check = [&](lxw_error e) {
        if (e != LXW_NO_ERROR)
            write_failed(path, exports::xlsx_reason(e));
    };
    // The sheet and the formats belong to the workbook: they are not freed separately and must not
    // be used after it is closed.
    lxw_worksheet* ws = workbook_add_worksheet(book.get(), "Чек-лист");
    lxw_format* head = workbook_add_format(book.get());
    lxw_format* bold = workbook_add_format(book.get());
    lxw_format* cell = workbook_add_format(book.get());
    if (!ws || !head || !bold || !cell)
        write_failed(path, exports::xlsx_reason(LXW_ERROR_MEMORY_MALLOC_FAILED));
    format_set_bold(head);
    format_set_font_size(head, 13);
    format_set_bold(bold);
    format_set_text_wrap(cell);
    format_set_align(cell, LXW_ALIGN_VERTICAL_TOP);

    // One width per column, in characters. A new column needs an entry here, in `headers` and in
    // `cells`, and a higher bound in the three loops.
    const double widths[] = {14, 22, 60, 70, 28, 40};
    for (lxw_col_t c = 0; c < 6; ++c)
        check(worksheet_set_column(ws, c, c, widths[c], nullptr));

    const std::string title = "Пакет подання: " + util::text_field(tender, "tenderID") + " " +
                              util::left(util::text_field(tender, "title"), 120);
    // Writes one cell and throws if the library refuses it. An empty text becomes a blank cell
    // that keeps its format.
    const auto text = [&](lxw_row_t r, lxw_col_t c, const std::string& s, lxw_format* f) {
        const std::string fitted = exports::fit_cell(s);
        check(fitted.empty() ? worksheet_write_blank(ws, r, c, f)
                             : worksheet_write_string(ws, r, c, fitted.c_str(), f));
    };
    text(0, 0, title, head);
    const char* const headers[] = {"Статус",      "Група",       "Документ / вимога",
                                   "Цитата з ТД", "Документ ТД", "Файл"};
    for (lxw_col_t c = 0; c < 6; ++c)
        text(1, c, headers[c], bold);
    lxw_row_t r = 2;
    for (const BidPackItem& i : pack.items) {
        const std::string cells[] = {status_label(i.status),
                                     i.group,
                                     i.title,
                                     i.quote,
                                     i.doc,
                                     i.file.empty() ? std::string() : file_name_of(i.file)};
        for (lxw_col_t c = 0; c < 6; ++c)
            text(r, c, cells[c], cell);
        ++r;
    }
    // workbook_close writes the file and frees the workbook even when it fails, so ownership is
    // released first; otherwise it would be freed twice.
    const lxw_error closed = workbook_close(book.release());
    if (closed != LXW_NO_ERROR) {
        std::error_code ec;
        fs::remove(fs_path(part), ec);
        write_failed(path, exports::xlsx_reason(closed));
    }
    exports::replace_file(part, path);
}

} // namespace

// If writing the archive throws, a certificate already at `path` is untouched, since only the
// finished file is moved there.
void write_docx(const FilledTemplate& filled, const std::string& path)
{
    const std::string part = path + ".part";
    // The part texts are temporaries that live until this call returns, past the zip_close that
    // reads them.
    write_zip(
        part, path,
        {{"[Content_Types].xml", content_types()},
         {"_rels/.rels",
          relationships("http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
                        "word/document.xml")},
         {"word/_rels/document.xml.rels",
          relationships("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
                        "styles.xml")},
         {"word/styles.xml", styles()},
         {"word/document.xml", document(filled)}});
    exports::replace_file(part, path);
}

// Goes through the lines once, then writes the workbook. `pack` is changed on the way, so if a
// later file fails, the lines already handled keep their new `file` and status.
ExportResult export_pack(const Json& tender, BidPack& pack, const std::string& folder)
{
    std::error_code ec;
    fs::create_directories(fs_path(folder), ec);
    if (ec)
        throw util::Error("Не вдалося створити теку " + folder + ": " + reasons::of(ec));

    ExportResult out;
    out.folder = folder;
    // Read once, so that all certificates of one export carry the same company details.
    const profiles::CompanyProfile profile = profiles::get_company();
    std::map<std::string, std::string> written; // template key → path
    for (BidPackItem& item : pack.items) {
        if (item.template_key.empty() || item.status == "na")
            continue;
        auto it = written.find(item.template_key);
        // Lines that share a template share its file: for templates A, B, A the first two lines
        // write 01 and 02, and the third is given the path of 01.
        if (it == written.end()) {
            const auto t = std::find_if(TEMPLATES.begin(), TEMPLATES.end(),
                                        [&](const Template& t) { return t.key == item.template_key; });
            if (t == TEMPLATES.end())
                continue; // a key no template has any more
            // Two digits keep the files in order when sorted by name: with 0 written the number is
            // "01", with 8 "09", with 9 "10". A key without a template has been skipped above and
            // uses up no number.
            const std::string number = (written.size() < 9 ? "0" : "") + std::to_string(written.size() + 1);
            const std::string path =
                (fs_path(folder) / fs_path(safe(number + " " + t->title) + ".docx")).string();
            write_docx(fill_template(t->key, tender, profile), path);
            out.files.push_back(path);
            it = written.emplace(t->key, path).first;
        }
        item.file = it->second;
        if (item.status == "todo")
            item.status = "draft";
    }
    // The workbook comes after the loop because it shows the statuses and file names set there.
    const std::string book = (fs_path(folder) / fs_path(CHECKLIST_FILE)).string();
    write_checklist(tender, pack, book);
    out.files.push_back(book);
    qCDebug(lc_submission) << "bid package written:" << out.files.size() << "files";
    return out;
}

} // namespace bidpack
