/*
 * Turns the bytes of a zipped workbook into sheets of plain-text cells. Control starts in read(),
 * which follows relationship files from the package root to the workbook part, then to the shared
 * strings, styles and sheets. Strings and styles are loaded before the sheets, because cells refer
 * to them by position. One SheetContext carries both tables and the remaining cell budget through
 * all sheets, so a large sheet leaves less for those after it. Missing parts become empty
 * documents and lookups on null nodes give null again, so absence passes quietly through the
 * helpers, while damaged or oversized parts throw.
 */
#include "core/xlsx_read.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include <QString>

#include "core/zip_read.h"

namespace xlsx_read {

namespace {

// Matches by local name, so "id" finds r:id whatever the prefix. Without a match the null
// attribute is returned, whose value() is "" and whose as_int() and as_uint() are 0; callers rely
// on that instead of testing first.
pugi::xml_attribute attr(pugi::xml_node node, std::string_view name)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (local_name(a.name()) == name)
            return a;
    return {};
}

// Rounds up to whole MiB, so a small limit never reads as 0: 1 byte gives "1", and 26214400 bytes
// give exactly "25".
std::string mib_text(std::size_t bytes)
{
    return std::to_string((bytes + 1048575) / 1048576);
}

class Package
{
public:
    Package(std::string_view data, zip_read::Budget* budget) : m_zip(data, budget) {}

    // A part's bytes; nothing when the package lacks it. Over `cap`: refused.
    std::optional<std::string> part(const std::string& name, std::size_t cap) const
    {
        const auto index = m_zip.index_of(name);
        if (!index)
            return std::nullopt;
        auto bytes = m_zip.read(*index, cap);
        // Absence was already settled by index_of, so an empty result at this point is reported as
        // a part over the cap.
        if (!bytes)
            throw Error("Частина книги «" + name + "» більша за " + mib_text(cap) + " МБ");
        return bytes;
    }

    // A part parsed as XML; an empty document when the package lacks it.
    std::unique_ptr<pugi::xml_document> xml(const std::string& name, std::size_t cap) const
    {
        // Held by pointer because pugixml nodes are handles into their document: it has to outlive
        // every node taken from it. load_buffer makes its own copy, so `bytes` may go when this
        // method returns.
        auto doc = std::make_unique<pugi::xml_document>();
        const auto bytes = part(name, cap);
        if (!bytes)
            return doc;
        // Whitespace alone in a text element (<t xml:space="preserve"> </t>) is a value.
        const auto res = doc->load_buffer(bytes->data(), bytes->size(),
                                          pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!res)
            throw Error("Частина книги «" + name + "» пошкоджена: " + res.description());
        return doc;
    }

private:
    zip_read::Archive m_zip;
};

// Keeps the trailing slash, so a name can be appended directly: "xl/workbook.xml" gives "xl/", and
// a name without a slash gives "".
std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A relationship target as a part name: absolute ("/xl/…") or relative to the source's folder,
// with "." and ".." steps resolved.
std::string resolve(const std::string& folder, const std::string& target)
{
    // With folder "xl/", the target "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml",
    // while "/xl/styles.xml" ignores the folder and just loses its slash.
    const std::string joined = !target.empty() && target.front() == '/' ? target.substr(1) : folder + target;
    std::vector<std::string> parts;
    for (const auto& p : util::split(joined, '/')) {
        if (p == ".")
            continue;
        if (p == "..") {
            // A ".." with nothing left to remove is ignored, so the name stays at the package
            // root.
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(p);
    }
    return util::join(parts, "/");
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty name stands for the package
// itself and gives "_rels/.rels", which is how read() finds the workbook.
std::string rels_of(const std::string& part)
{
    const auto folder = folder_of(part);
    return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

struct Relation
{
    std::string type;
    std::string target;
};

// The relationships of one part, keyed by Id, with targets already resolved to part names. A part
// without a relationship file gives an empty map; if an Id repeats, the later entry replaces the
// earlier one.
std::map<std::string, Relation> relations(const Package& pkg, const std::string& part, std::size_t cap)
{
    std::map<std::string, Relation> out;
    const auto doc = pkg.xml(rels_of(part), cap);
    for (pugi::xml_node r : child_element(*doc, "Relationships").children()) {
        if (local_name(r.name()) != "Relationship")
            continue;
        out[attr(r, "Id").value()] = {attr(r, "Type").value(),
                                      resolve(folder_of(part), attr(r, "Target").value())};
    }
    return out;
}

// Relationship types are compared by their tail because the transitional and strict forms of OOXML
// use different URI prefixes. The size test must come first, or the subtraction would wrap around.
bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Texts in OOXML escape characters XML cannot hold as _xHHHH_ (a carriage return as _x000D_).
std::string unescape_ooxml(std::string s)
{
    if (s.find("_x") == std::string::npos)
        return s;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned code = 0;
        // An escape takes seven characters, so the length test also covers the read of s[i + 6].
        if (s.compare(i, 2, "_x") == 0 && i + 7 <= s.size() && s[i + 6] == '_') {
            const auto [p, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, code, 16);
            // All four characters must be hex digits; otherwise the underscore is copied as
            // ordinary text and the scan moves on by one.
            if (ec == std::errc() && p == s.data() + i + 6) {
                const QString ch = QChar(static_cast<char16_t>(code));
                out += util::ss(ch);
                // Jumping past the whole escape keeps its result from being scanned again:
                // "_x005F_x000D_" becomes the literal text "_x000D_", not a carriage return.
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// A string item: its own text, or its rich-text runs joined (phonetic guides left out).
std::string string_item(pugi::xml_node si)
{
    std::string out;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        const auto name = local_name(c.name());
        if (name == "t")
            out += c.text().get();
        else if (name == "r")
            out += child_element(c, "t").text().get();
    }
    return unescape_ooxml(std::move(out));
}

enum class DateKind { None, Date, Time };

// Number formats known by id alone, with no format code in the styles part. Id 22 shows a date
// with a time and counts as Date.
DateKind builtin_kind(int id)
{
    if ((id >= 14 && id <= 17) || id == 22)
        return DateKind::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
        return DateKind::Time;
    return DateKind::None;
}

// A custom number format shows a date or time when d, m, y, h or s stands outside quoted text,
// brackets ([Red], [$-422]) and escaped or padding characters.
DateKind custom_kind(const std::string& code)
{
    bool date = false, time = false, month = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            // Quoted text is skipped as a block, so the letters in "days" do not count. An
            // unclosed quote ends the scan, and what was found before it decides.
            const auto end = code.find('"', i + 1);
            if (end == std::string::npos)
                break;
            i = end;
        } else if (c == '[') {
            const auto end = code.find(']', i + 1);
            if (end == std::string::npos)
                break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            // These three characters take the next one as their argument, so it is skipped too: in
            // "0_d" the d is only a width.
            ++i;
        } else {
            // Setting bit 0x20 folds ASCII capitals to lower case, so "YYYY" and "yyyy" match
            // alike.
            switch (c | 0x20) {
            case 'd':
            case 'y':
                date = true;
                break;
            case 'h':
            case 's':
                time = true;
                break;
            case 'm':
                month = true;
                break;
            default:
                break;
            }
        }
    }
    // The letter m means month or minute, so it decides only when no h or s was seen: "mmm" is a
    // Date, "mm:ss" a Time. A d or y outweighs the time letters, so "dd hh:mm" is a Date.
    if (date || (month && !time))
        return DateKind::Date;
    return time ? DateKind::Time : DateKind::None;
}

// The result is indexed by position among the xf entries of cellXfs, which is what a cell's s
// attribute holds. Each xf must therefore add one entry, even when its kind is None.
std::vector<DateKind> style_kinds(const pugi::xml_document& styles)
{
    const pugi::xml_node sheet = child_element(styles, "styleSheet");
    std::map<int, DateKind> custom;
    for (pugi::xml_node f : child_element(sheet, "numFmts").children())
        if (local_name(f.name()) == "numFmt")
            custom[attr(f, "numFmtId").as_int()] = custom_kind(attr(f, "formatCode").value());
    std::vector<DateKind> out;
    for (pugi::xml_node xf : child_element(sheet, "cellXfs").children()) {
        if (local_name(xf.name()) != "xf")
            continue;
        const int id = attr(xf, "numFmtId").as_int();
        // A format defined in the workbook takes precedence over the built-in meaning of the same
        // id.
        const auto it = custom.find(id);
        out.push_back(it != custom.end() ? it->second : builtin_kind(id));
    }
    return out;
}

std::string number_text(double v)
{
    if (v == 0)
        return "0"; // -0 too
    // Fixed notation of a double can be long: the largest has 309 digits, and the tiniest need
    // well over 300 characters for their leading zeros.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::to_string(v);
}

// Gives the last two decimal digits, zero-padded. Callers pass non-negative values below 100, so
// nothing is lost.
std::string two(long long v)
{
    return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

// Expects seconds within one day, 0 to 86399: 37800 gives 10 hours, 630 % 60 = 30 minutes and 0
// seconds, "10:30:00".
std::string clock_text(long long secs)
{
    return two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
}

// A serial day number as a date (and time) text; nothing outside years 1900..9999.
std::optional<std::string> date_text(double serial, DateKind kind, bool date1904)
{
    using namespace std::chrono;
    // Checked before the cast below, since converting an infinity, a NaN or a huge value to an
    // integer is undefined. A caller that gets nothing keeps the cell as a plain number.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466)
        return std::nullopt;
    long long days = static_cast<long long>(std::floor(serial));
    long long secs = std::llround((serial - static_cast<double>(days)) * 86400);
    // Rounding to whole seconds can reach a full day; the carry keeps the clock from showing
    // "24:00:00".
    if (secs >= 86400) {
        ++days;
        secs -= 86400;
    }
    if (kind == DateKind::Time && days == 0)
        return clock_text(secs);
    // Serial 1 is 1900-01-01, and the 1900 system counts a 29 February 1900 that never was.
    const sys_days base = date1904      ? sys_days(year(1904) / January / 1)
                          : serial < 60 ? sys_days(year(1899) / December / 31)
                                        : sys_days(year(1899) / December / 30);
    // For 45352.4375 the base is 1899-12-30, 45352 days later is 2024-03-01, and 0.4375 * 86400 =
    // 37800 seconds adds " 10:30:00". Serial 59 counts from 1899-12-31 and gives 1900-02-28;
    // serial 61 counts from the earlier base and gives 1900-03-01.
    const year_month_day ymd(base + std::chrono::days(days));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    std::string out = buf;
    if (secs != 0)
        out += " " + clock_text(secs);
    return out;
}

// An ISO 8601 date cell ("2024-03-01T10:30:00Z") in the same text form as serial dates.
std::string iso_date_text(const std::string& v)
{
    std::string date = v.substr(0, 10);
    const auto t = v.find('T');
    if (t != std::string::npos) {
        const std::string clock = v.substr(t + 1, 8);
        // Midnight is left out, matching date_text, which adds no clock for zero seconds.
        // Fractions and a zone suffix fall outside the eight characters taken, and no zone
        // conversion is made.
        if (clock.size() == 8 && clock != "00:00:00")
            date += " " + clock;
    }
    return date;
}

// Reads the letters of a reference as a base-26 number with A = 1, then makes it zero-based:
// "AB12" gives 1 * 26 + 2 = 28, so 27. Without leading letters the fallback is used.
int column_of(const char* ref, int fallback)
{
    int col = 0;
    bool any = false;
    for (const char* p = ref; *p; ++p) {
        const char c = static_cast<char>(*p & ~0x20);
        if (c < 'A' || c > 'Z')
            break;
        col = col * 26 + (c - 'A' + 1);
        any = true;
        // XFD is 16384, the last column. Testing inside the loop also stops a long run of letters
        // from overflowing the int.
        if (col > 16384)
            return fallback;
    }
    return any ? col - 1 : fallback;
}

// What cell_of and sheet_rows need from the workbook. The two tables are references, so the
// vectors in read() must outlive the context.
struct SheetContext
{
    const std::vector<std::string>& shared;
    const std::vector<DateKind>& kinds;
    bool date1904 = false;
    std::size_t max_cell_bytes = 0;  // the budget of every cell read
    std::size_t cell_bytes_left = 0; // what the cells still read may take
};

// Converts one cell element; nothing means it holds no value and the caller leaves it out. A
// missing t attribute gives an empty type and lands in the numeric branch at the end.
std::optional<Cell> cell_of(pugi::xml_node c, int col, const SheetContext& ctx)
{
    Cell cell;
    cell.col = col;
    const std::string_view type = attr(c, "t").value();
    const pugi::xml_node v = child_element(c, "v");
    const std::string value = v.text().get();
    // Handled before the test for v, because an inline string keeps its text in an is element
    // instead.
    if (type == "inlineStr") {
        const pugi::xml_node is = child_element(c, "is");
        if (!is)
            return std::nullopt;
        cell.text = string_item(is);
        return cell;
    }
    if (!v)
        return std::nullopt;
    if (type == "s") {
        unsigned long index = 0;
        const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
        if (ec != std::errc() || index >= ctx.shared.size())
            return std::nullopt;
        // Copied as it is: string_item already decoded the escapes when the table was loaded, and
        // a second pass could change literal text.
        cell.text = ctx.shared[index];
    } else if (type == "str") {
        cell.text = unescape_ooxml(value);
    } else if (type == "b") {
        cell.type = CellType::Bool;
        cell.number = value == "1" || value == "true" ? 1 : 0;
        cell.text = cell.number != 0 ? "TRUE" : "FALSE";
    } else if (type == "e") {
        cell.type = CellType::Error;
        cell.text = value;
    } else if (type == "d") {
        cell.type = CellType::Date;
        cell.text = iso_date_text(value);
    } else {
        // from_chars does not skip leading spaces and ignores the locale, so the value is trimmed
        // first, and the end pointer shows whether all of it was a number.
        const std::string t = util::trim(value);
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), cell.number);
        if (t.empty() || ec != std::errc() || p != t.data() + t.size()) {
            cell.text = value; // not a number after all: kept as written
            return cell;
        }
        cell.type = CellType::Number;
        cell.text = number_text(cell.number);
        // A cell without an s attribute gets 0 here and so uses the first style. An index past the
        // table leaves the cell a plain number.
        const auto style = attr(c, "s").as_uint();
        if (style < ctx.kinds.size() && ctx.kinds[style] != DateKind::None)
            if (auto d = date_text(cell.number, ctx.kinds[style], ctx.date1904)) {
                // The type and text change, but `number` keeps the serial value.
                cell.type = CellType::Date;
                cell.text = *d;
            }
    }
    return cell;
}

// A row's number: its r attribute, else the one after the row before it. A number outside
// 1..MAX_ROW (or no number at all) is refused: no writer makes one.
int row_number(pugi::xml_node row, int previous, const std::string& sheet)
{
    const pugi::xml_attribute r = attr(row, "r");
    long long n = static_cast<long long>(previous) + 1;
    if (r) {
        const std::string_view v = r.value();
        const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // When the value overflows, from_chars leaves n untouched, so it would still hold the
        // previous row plus one; setting 0 makes the range test below refuse it.
        if (ec != std::errc() || p != v.data() + v.size())
            n = 0;
    }
    if (n < 1 || n > MAX_ROW)
        throw Error("Аркуш «" + sheet + "» пошкоджений: номер рядка «" +
                    (r ? util::utf8_cut(r.value(), 20) : std::to_string(n)) + "» поза межами 1–" +
                    std::to_string(MAX_ROW));
    return static_cast<int>(n);
}

// The rows of a sheet; reading stops at the first cell past the context's budget, or past the
// columns a row may have, and `cut` says where.
std::vector<Row> sheet_rows(const pugi::xml_document& doc, SheetContext& ctx, int max_rows,
                            const std::string& sheet, std::optional<Cut>& cut)
{
    std::vector<Row> rows;
    const pugi::xml_node data = child_element(child_element(doc, "worksheet"), "sheetData");
    int index = 0;
    // The test on `cut` ends this loop after a break from the inner one. The caller passes `cut`
    // empty.
    for (pugi::xml_node r = data.first_child(); r && !cut; r = r.next_sibling()) {
        if (local_name(r.name()) != "row")
            continue;
        index = row_number(r, index, sheet);
        // Ends the sheet at the first row numbered past the limit. Gaps count: with max_rows 10,
        // rows 1, 5 and 12 yield two rows.
        if (max_rows > 0 && index > max_rows)
            break;
        Row row;
        row.index = index;
        int col = -1;
        for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
            if (local_name(c.name()) != "c")
                continue;
            // Updated before the cell is examined, so an empty cell still moves the position:
            // after an empty B1, a cell without a reference becomes column C. Starting at -1 puts
            // a first cell without one in column A.
            col = column_of(attr(c, "r").value(), col + 1);
            auto cell = cell_of(c, col, ctx);
            if (!cell)
                continue;
            // The record is charged along with the text, so a great many cells with short texts
            // also use up the budget.
            const std::size_t cost = sizeof(Cell) + cell->text.size();
            if (row.cells.size() >= static_cast<std::size_t>(MAX_COLUMNS)) {
                cut = Cut{sheet, index, "рядок має понад " + std::to_string(MAX_COLUMNS) + " клітинок"};
                break;
            }
            if (cost > ctx.cell_bytes_left) {
                cut = Cut{sheet, index,
                          "клітинки книги займають понад " + mib_text(ctx.max_cell_bytes) + " МБ"};
                break;
            }
            ctx.cell_bytes_left -= cost;
            row.cells.push_back(std::move(*cell));
        }
        // Also runs after a cut, so the cells read before the bound are kept as a partial row.
        if (!row.cells.empty())
            rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// "x:row" gives "row", and a name without a colon is returned whole. The view points into the
// caller's string and must not outlive it.
std::string_view local_name(const char* qualified)
{
    const std::string_view n(qualified);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The first direct child that matches, or a null node. A null parent also gives null, so calls can
// be nested without checks between them.
pugi::xml_node child_element(pugi::xml_node parent, std::string_view local)
{
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == local)
            return c;
    return {};
}

Result read(std::string_view data, const Options& options)
{
    const Package pkg(data, options.budget);
    const std::size_t cap = options.max_part_bytes;

    // The usual location, used when the package relationships name no office document.
    std::string workbook = "xl/workbook.xml";
    for (const auto& [id, rel] : relations(pkg, "", cap))
        if (ends_with(rel.type, "/officeDocument"))
            workbook = rel.target;
    const auto book = pkg.xml(workbook, cap);
    const pugi::xml_node root = child_element(*book, "workbook");
    // Covers both a missing workbook part, which arrives as an empty document, and XML with
    // another root element.
    if (!root)
        throw Error("Файл не є книгою Excel: немає опису аркушів");
    // A view into `book`, which therefore has to stay alive until the context is built.
    const std::string_view d1904 = attr(child_element(root, "workbookPr"), "date1904").value();
    const auto rels = relations(pkg, workbook, cap);

    // Defaults next to the workbook, replaced when its relationships name these parts. If neither
    // leads to a part, the tables stay empty and the sheets are still read.
    std::string strings_part = folder_of(workbook) + "sharedStrings.xml";
    std::string styles_part = folder_of(workbook) + "styles.xml";
    for (const auto& [id, rel] : rels) {
        if (ends_with(rel.type, "/sharedStrings"))
            strings_part = rel.target;
        else if (ends_with(rel.type, "/styles"))
            styles_part = rel.target;
    }
    std::vector<std::string> shared;
    {
        const auto doc = pkg.xml(strings_part, cap);
        for (pugi::xml_node si : child_element(*doc, "sst").children())
            if (local_name(si.name()) == "si")
                shared.push_back(string_item(si));
    }
    const std::vector<DateKind> kinds = style_kinds(*pkg.xml(styles_part, cap));
    SheetContext ctx{shared, kinds, d1904 == "1" || d1904 == "true", options.max_cell_bytes,
                     options.max_cell_bytes};

    Result result;
    std::vector<Sheet>& sheets = result.sheets;
    for (pugi::xml_node s : child_element(root, "sheets").children()) {
        if (local_name(s.name()) != "sheet")
            continue;
        // Tested before a sheet is added, so the sheet where a cut happened stays in the result
        // with its partial rows, and it is the last one.
        if (result.cut || (options.max_sheets > 0 && static_cast<int>(sheets.size()) >= options.max_sheets))
            break;
        Sheet sheet;
        sheet.name = attr(s, "name").value();
        const auto rel = rels.find(attr(s, "id").value());
        // Entries that are not worksheets, or whose relationship is missing, keep their place in
        // the list with a name and no rows. The parsed sheet is a temporary, freed before the next
        // one loads.
        if (rel != rels.end() && ends_with(rel->second.type, "/worksheet"))
            sheet.rows = sheet_rows(*pkg.xml(rel->second.target, options.max_sheet_bytes), ctx,
                                    options.max_rows, sheet.name, result.cut);
        sheets.push_back(std::move(sheet));
    }
    return result;
}

} // namespace xlsx_read
