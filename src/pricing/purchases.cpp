/*
 * Keeps a table of past purchases and offers them as facts for tender items. An import reads a CSV
 * or XLSX file within byte and cell limits into a Table, maps the header to fields and inserts the
 * rows in one transaction; imported and edited records alike pass clean_record. Matching works
 * from the stored rows: list_purchases reads them back, match_score compares words, numbers and
 * codes, and apply_facts puts the best matches ahead of an item's other offers. The database rows
 * are the state these calls share.
 */
#include "pricing/purchases.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>

#include <QRegularExpression>
#include <QString>

#include "core/charset.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "core/xlsx_read.h"

namespace purchases {

// The order is binding: field_params fills the SQL placeholders in it, so the column lists of the
// INSERT and the UPDATE must follow it. A field added here needs a place in both statements, in
// SELECT_ALL and in clean_record.
const std::vector<std::string> FIELDS = {
    "date",     "description", "hs_code",    "cpv",      "supplier",           "country_code",
    "quantity", "unit",        "unit_price", "currency", "price_includes_vat", "freight_uah",
    "duty_pct", "url",         "note"};

// Headings by field, in the same order as FIELDS.
const std::vector<std::pair<std::string, std::string>> FIELD_LABELS = {
    {"date", "Дата"},
    {"description", "Найменування"},
    {"hs_code", "УКТЗЕД"},
    {"cpv", "CPV"},
    {"supplier", "Постачальник"},
    {"country_code", "Країна"},
    {"quantity", "К-сть"},
    {"unit", "Од."},
    {"unit_price", "Ціна за од."},
    {"currency", "Валюта"},
    {"price_includes_vat", "З ПДВ"},
    {"freight_uah", "Доставка, грн"},
    {"duty_pct", "Мито, %"},
    {"url", "Посилання"},
    {"note", "Примітка"},
};

// to_country compares the whole text after util::fold_words, so a name must be entered here in its
// folded form, or it is not found.
const std::vector<std::pair<std::string, std::string>> COUNTRY_ALIASES = {
    {"китай", "CN"},   {"china", "CN"},      {"україна", "UA"}, {"ukraine", "UA"},    {"польща", "PL"},
    {"poland", "PL"},  {"туреччина", "TR"},  {"turkey", "TR"},  {"німеччина", "DE"},  {"germany", "DE"},
    {"чехія", "CZ"},   {"італія", "IT"},     {"сша", "US"},     {"usa", "US"},        {"тайвань", "TW"},
    {"корея", "KR"},   {"індія", "IN"},      {"литва", "LT"},   {"словаччина", "SK"}, {"угорщина", "HU"},
    {"румунія", "RO"}, {"нідерланди", "NL"}, {"франція", "FR"}, {"іспанія", "ES"},    {"австрія", "AT"},
    {"японія", "JP"},  {"в'єтнам", "VN"},
};

// A heading must equal an alias after trimming and lowering; a part of it is not enough, so "Ціна,
// грн" finds no field. New aliases must be in lower case.
const std::vector<std::pair<std::string, std::vector<std::string>>> HEADER_ALIASES = {
    {"date", {"дата", "date", "дата закупівлі", "дата поставки"}},
    {"description",
     {"найменування", "назва", "товар", "опис", "description", "name", "item", "позиція", "наименование"}},
    {"hs_code", {"уктзед", "hs", "hs_code", "код уктзед", "код товару", "уктвэд"}},
    {"cpv", {"cpv", "дк021", "код cpv"}},
    {"supplier", {"постачальник", "supplier", "продавець", "поставщик", "vendor"}},
    {"country_code", {"країна", "country", "country_code", "походження", "страна"}},
    {"quantity", {"кількість", "к-сть", "qty", "quantity", "количество"}},
    {"unit", {"од", "од.", "одиниця", "unit", "ед.", "одиниця виміру"}},
    {"unit_price",
     {"ціна", "ціна за од.", "ціна за одиницю", "price", "unit_price", "цена", "вартість за од."}},
    {"currency", {"валюта", "currency", "вал."}},
    {"price_includes_vat", {"з пдв", "пдв", "vat", "price_includes_vat", "с ндс"}},
    {"freight_uah", {"доставка", "доставка, грн", "логістика", "freight", "freight_uah"}},
    {"duty_pct", {"мито", "мито, %", "duty", "duty_pct", "пошлина"}},
    {"url", {"посилання", "url", "link", "ссылка"}},
    {"note", {"примітка", "коментар", "note", "comment", "примечание"}},
};

// Words that tokens() drops. They are compared in lower case and before stemming, so another form
// of a word needs its own entry.
const std::vector<std::string> STOP = {"в",        "з",  "й",   "м",   "у",   "і",    "до",  "кг",
                                       "мм",       "на", "по",  "та",  "із",  "к-т",  "від", "для",
                                       "комплект", "of", "and", "for", "the", "with", "шт"};

namespace {

// Whole-cell answers in lower case that count as yes; other text, a blank included, counts as no.
const std::vector<std::string> YES_WORDS = {"1", "true", "так", "yes", "да", "+", "з пдв", "y", "т"};

// A loose value as text: texts as they are, numbers and booleans written out, "" otherwise.
std::string text(const Json& v)
{
    return util::trim(util::text_of(v));
}

// Zero and false are values, not blanks.
bool is_empty_cell(const Json& v)
{
    return v.is_null() || (v.is_string() && util::trim(v.get<std::string>()).empty());
}

// True for a row without cells as well, so blank lines of a CSV are not reported as skipped rows.
bool all_empty(const std::vector<Json>& row)
{
    return std::all_of(row.begin(), row.end(), is_empty_cell);
}

// The score as the offers and the ordering keep it: two decimals, rounded as written.
double round2(double v)
{
    // Going through the decimal text gives the ordering in find_facts the same figure that an
    // offer carries in `match`.
    return util::parse_number(util::fmt_fixed(v, 2)).value_or(v);
}

// Zero fails here but does not stop an import: import_table throws on a negative or too large
// price and merely skips a row priced 0.
bool sane_price(double p)
{
    return std::isfinite(p) && p > 0 && p <= MAX_PRICE;
}

// Both kinds of separator end the folder part, whatever the platform.
std::string file_name(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Only `s` is lowered, so `tail` must be given in lower case.
bool ends_with_ci(const std::string& s, const std::string& tail)
{
    const std::string l = util::lower(s);
    return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
}

// The column names become the keys of the purchase maps through row_json; match_score and
// fact_offer read them by these names.
const std::string SELECT_ALL =
    "SELECT id, date, description, hs_code, cpv, supplier, country_code, quantity, "
    "unit, unit_price, currency, price_includes_vat, freight_uah, duty_pct, url, "
    "note, source, created FROM purchases";

Json row_json(const storage::Row& r)
{
    Json p = Json::object();
    for (std::size_t i = 0; i < r.names.size(); ++i)
        p[r.names[i]] = r.values[i];
    return p;
}

// Fifteen values in the order of FIELDS. add_purchase appends source and creation time to reach
// its 17 placeholders; update_purchase appends the id for its WHERE clause.
std::vector<Json> field_params(const Json& clean)
{
    std::vector<Json> params;
    for (const auto& f : FIELDS)
        params.push_back(clean[f]);
    return params;
}

// --- Reading import files -------------------------------------------------------------------

std::string read_bounded(const std::string& path, const std::string& name)
{
    // With an error_code std::filesystem reports a missing file here instead of throwing its own
    // exception, so the user gets the message below.
    std::error_code ec;
    const std::filesystem::path fs_path(path);
    const auto size = std::filesystem::file_size(fs_path, ec);
    if (ec || !std::filesystem::is_regular_file(fs_path, ec))
        throw util::Error("Не вдалося прочитати файл «" + name + "».");
    const auto too_big = [&](std::uintmax_t bytes) {
        return util::Error(
            "Файл «" + name + "» завеликий для імпорту: " + util::fmt_fixed(double(bytes) / 1048576.0, 1) +
            " МБ, а можна щонайбільше " + util::num_shortest(double(MAX_IMPORT_BYTES) / 1048576.0) + " МБ.");
    };
    // A file of exactly MAX_IMPORT_BYTES is still accepted. Checking the size first avoids reading
    // a huge file at all.
    if (size > MAX_IMPORT_BYTES)
        throw too_big(size);
    std::ifstream in(fs_path, std::ios::binary);
    if (!in)
        throw util::Error("Не вдалося прочитати файл «" + name + "».");
    // One byte over the cap tells a file that grew since its size was read.
    std::string data(MAX_IMPORT_BYTES + 1, '\0');
    // More bytes are asked for than a file within the cap holds, so reaching the end sets eof and
    // fail as a matter of course; bad() alone tells a real read error.
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (in.bad())
        throw util::Error("Не вдалося прочитати файл «" + name + "».");
    // Cut to what was read: the unused rest of the buffer is zero bytes, which decode_csv would
    // refuse.
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (data.size() > MAX_IMPORT_BYTES)
        throw too_big(data.size());
    return data;
}

// UTF-8 (a byte-order mark dropped), else Windows-1251. Bytes that are neither (UTF-16 text,
// zero bytes, the one byte Windows-1251 leaves undefined) are refused rather than imported as
// garbled text.
std::string decode_csv(std::string bytes, const std::string& name)
{
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        bytes.erase(0, 3);
    // In Windows-1251 the bytes FF and FE are the letters я and ю, so UTF-16 text without a zero
    // byte would otherwise pass as garbled Cyrillic.
    const bool utf16_bom = bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0;
    if (!utf16_bom && bytes.find('\0') == std::string::npos) {
        // UTF-8 has to be tried first: its bytes can also be read as Windows-1251, while Cyrillic
        // text in Windows-1251 is hardly ever valid UTF-8.
        if (charset::is_valid_utf8(bytes))
            return bytes;
        if (bytes.find('\x98') == std::string::npos)
            return charset::from_cp1251(bytes);
    }
    throw util::Error("Файл «" + name +
                      "» не вдалося прочитати: текст не в кодуванні UTF-8 чи Windows-1251. "
                      "Збережіть таблицю як CSV (UTF-8) або XLSX і спробуйте ще раз.");
}

// The byte length of the first `n` characters of UTF-8 text.
std::size_t prefix_bytes(const std::string& s, std::size_t n)
{
    std::size_t chars = 0;
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls before a whole character:
    // for "їжа" and n = 2 the result is 4. Text with n characters or fewer gives its full length.
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n)
            return i;
    return s.size();
}

util::Error too_many_cells(const std::string& name)
{
    return util::Error("Файл «" + name + "» завеликий для імпорту: понад " +
                       util::fmt_thousands(double(MAX_IMPORT_CELLS), ' ') +
                       " клітинок таблиці. Залиште в ньому лише потрібні аркуші й колонки.");
}

// The rows of a CSV text (quoted cells, doubled quotes, line breaks inside quotes); nothing once
// the cells passed `max_cells`.
std::optional<std::vector<std::vector<std::string>>> parse_rows(const std::string& text, char delimiter,
                                                                std::size_t max_cells)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    std::size_t cells = 0;
    bool in_quotes = false;
    bool quoted = false; // the current cell began with a quote
    const auto end_cell = [&] {
        row.push_back(std::move(cell));
        // A moved-from string has an unspecified value, so it is cleared before the next cell is
        // built.
        cell.clear();
        quoted = false;
        // Empty cells count too; exactly max_cells still passes.
        return ++cells <= max_cells;
    };
    const auto end_row = [&] {
        // A blank line is a row without cells.
        if (row.empty() && cell.empty() && !quoted) {
            // The blank line keeps its place, so the numbers of later rows still count it, but it
            // adds nothing to the cell count.
            rows.emplace_back();
            return true;
        }
        if (!end_cell())
            return false;
        rows.push_back(std::move(row));
        row.clear();
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            // Delimiters and line breaks inside quotes are part of the cell. The input "а ""б"""
            // gives а "б": each doubled quote yields one mark, and the single one at the end
            // closes the cell.
            if (c != '"')
                cell += c;
            else if (i + 1 < text.size() && text[i + 1] == '"')
                cell += text[++i];
            else
                in_quotes = false;
        } else if (c == '"' && cell.empty() && !quoted) {
            // A quote opens only at the start of a cell; further on it is plain text, so 1/2"
            // keeps its inch mark. `quoted` outlives the closing quote, which makes a line holding
            // just "" a row with one empty cell and not a blank line.
            in_quotes = quoted = true;
        } else if (c == delimiter) {
            if (!end_cell())
                return std::nullopt;
        } else if (c == '\r' || c == '\n') {
            // A CR LF pair is one line break; a lone CR or LF is one as well.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            if (!end_row())
                return std::nullopt;
        } else {
            cell += c;
        }
    }
    // The last row may lack a line break. When the text ends with one, nothing is pending here and
    // no extra blank row appears.
    if ((!row.empty() || !cell.empty() || quoted) && !end_row())
        return std::nullopt;
    return rows;
}

Table read_csv(const std::string& bytes, const std::string& name)
{
    const std::string text = decode_csv(bytes, name);
    Table t;
    // Blank text has no delimiter to find; it gives an empty table and not the error below.
    if (util::trim(text).empty())
        return t;
    // Counted in characters, so that the cut does not split a multi-byte letter.
    std::string sample = text.substr(0, prefix_bytes(text, 4000));
    if (sample.size() < text.size()) {
        // The last line of a cut sample is partial: it would count as inconsistent.
        const auto nl = sample.find_last_of('\n');
        // A sample without a line break is one long row and stays as it is; cutting it would leave
        // nothing to judge by.
        if (nl != std::string::npos && nl > 0)
            sample.resize(nl);
    }
    const auto delimiter = sniff_delimiter(sample);
    if (!delimiter)
        throw util::Error("Не вдалося визначити роздільник колонок у файлі «" + name +
                          "»: очікується крапка з комою, кома або табуляція.");
    auto rows = parse_rows(text, *delimiter, MAX_IMPORT_CELLS);
    if (!rows)
        throw too_many_cells(name);
    // Rows are counted from 1, blank ones included. A row with line breaks inside quotes counts
    // once, so the number can differ from the line of the text file.
    int number = 0;
    for (auto& cells : *rows) {
        std::vector<Json> row;
        for (auto& c : cells)
            row.emplace_back(std::move(c));
        t.rows.push_back(std::move(row));
        t.numbers.push_back(++number);
    }
    return t;
}

Json cell_json(const xlsx_read::Cell& c)
{
    switch (c.type) {
    // Below 2 to the power of 53 a double holds each whole number exactly, so the conversion loses
    // nothing: 120.0 becomes 120, while 2.5 stays a double.
    case xlsx_read::CellType::Number:
        // Whole numbers as integers, so a code or a quantity reads back without ".0".
        if (std::abs(c.number) < 9007199254740992.0 && c.number == std::floor(c.number))
            return Json(static_cast<std::int64_t>(c.number));
        return Json(c.number);
    case xlsx_read::CellType::Bool:
        return Json(c.number != 0);
    default:
        return Json(c.text);
    }
}

// A sheet's rows as lists of cells, with the sheet's columns that hold no value left out: no
// import reads a column without a value, and a few values far apart (a note in column XFD, the
// last of 16,384) would otherwise make every row as wide as the sheet, costing memory by the
// width and not by the content. The columns kept stay in their order. The cells of one read,
// gaps included, are bounded by MAX_IMPORT_CELLS.
Table sheet_table(const xlsx_read::Sheet& sheet, const std::string& name, std::size_t& cells)
{
    std::vector<int> used;
    for (const auto& r : sheet.rows)
        for (const auto& c : r.cells)
            if (c.col >= 0 && !is_empty_cell(cell_json(c)))
                used.push_back(c.col);
    // Sorted and without duplicates, the position in `used` is a column's new index: with values
    // in columns 0, 2 and 16383 they become 0, 1 and 2. The binary search below needs this order.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    Table t;
    for (const auto& r : sheet.rows) {
        std::vector<Json> row;
        for (const auto& c : r.cells) {
            const auto it = std::lower_bound(used.begin(), used.end(), c.col);
            if (it == used.end() || *it != c.col)
                continue; // a blank cell of a column without values
            const auto col = static_cast<std::size_t>(it - used.begin());
            if (col >= row.size()) {
                // Only the growth is counted, gaps included: a row of 1 cell that gets a value at
                // index 4 adds 4. The check comes before the resize, so the memory is not taken
                // first. `cells` runs on over the sheets of one workbook.
                cells += col + 1 - row.size();
                if (cells > MAX_IMPORT_CELLS)
                    throw too_many_cells(name);
                row.resize(col + 1);
            }
            row[col] = cell_json(c);
        }
        t.rows.push_back(std::move(row));
        // The reader's own row index and not the position in `rows`, since a sheet can leave out
        // empty rows; error messages name this number.
        t.numbers.push_back(r.index);
    }
    return t;
}

std::vector<Table> read_xlsx(const std::string& bytes, const std::string& name, bool first_sheet_only)
{
    xlsx_read::Options options;
    options.max_sheets = first_sheet_only ? 1 : 0;
    const xlsx_read::Result book = xlsx_read::read(bytes, options);
    // An import takes the whole price list or nothing: a workbook read only in part is refused.
    if (book.cut)
        throw util::Error("Файл «" + name + "» завеликий для імпорту: " + book.cut->reason + " (аркуш «" +
                          book.cut->sheet + "», рядок " + std::to_string(book.cut->row) +
                          "). Залиште в ньому лише потрібні аркуші й колонки.");
    std::vector<Table> tables;
    // One counter for the whole workbook, so many small sheets are bounded together.
    std::size_t cells = 0;
    for (const auto& sheet : book.sheets)
        tables.push_back(sheet_table(sheet, name, cells));
    return tables;
}

// Expects the header in the first row; import_file drops the blank rows above it. A missing
// description or price column throws before anything is written. Rows that clean_record rejects
// count as skipped, wholly blank rows count as neither imported nor skipped.
ImportCounts import_table(const Table& t, const std::string& source)
{
    ImportCounts counts;
    if (t.rows.empty())
        return counts;
    const auto& header = t.rows.front();
    std::map<std::string, std::size_t> columns; // field → column
    std::vector<std::string> shown;
    for (std::size_t col = 0; col < header.size(); ++col) {
        const std::string h = text(header[col]);
        if (!h.empty())
            shown.push_back(h);
        const std::string key = util::lower(h);
        for (const auto& [field, names] : HEADER_ALIASES)
            if (!columns.count(field) && std::find(names.begin(), names.end(), key) != names.end()) {
                // The first column with a matching heading wins; a second "Ціна" further right is
                // not read.
                columns[field] = col;
                break;
            }
    }
    if (!columns.count("description") || !columns.count("unit_price"))
        throw util::ValueError("Не знайдено обов'язкових колонок «Найменування» та «Ціна». Заголовки: " +
                               util::join(shown, ", "));

    // One transaction under the write lock: no other writer comes between the rows, and a row
    // that fails the import leaves nothing of it behind.
    storage::Transaction tx;
    // Starts after the header. A row may be shorter than the header, because trailing cells can be
    // absent; the fields beyond its end become null.
    for (std::size_t i = 1; i < t.rows.size(); ++i) {
        const auto& row = t.rows[i];
        Json rec = Json::object();
        for (const auto& [field, col] : columns)
            rec[field] = col < row.size() ? row[col] : Json();
        // A negative or absurd price is a wrong column or a typing error; guessing would put a
        // false price into every estimate, so the whole import stops.
        const Json& price_cell = rec["unit_price"];
        // A price that cannot be read as a number passes this check, as does 0; add_purchase then
        // rejects the row and it is counted as skipped.
        if (const auto price = to_num(price_cell);
            price && (*price < 0 || !std::isfinite(*price) || *price > MAX_PRICE))
            throw util::ValueError("Рядок " + std::to_string(t.numbers[i]) + ": ціна «" +
                                   (price_cell.is_number() ? util::num_shortest(*price) : text(price_cell)) +
                                   "» від'ємна або неймовірно велика (понад 1 000 000 000 000). "
                                   "Імпорт скасовано, жодного рядка не додано.");
        if (add_purchase(rec, source))
            ++counts.imported;
        else if (!all_empty(row))
            ++counts.skipped;
    }
    tx.commit();
    return counts;
}

} // namespace

// --- Cleaning ---------------------------------------------------------------------------------

std::optional<double> to_num(const Json& v)
{
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (!v.is_string())
        return std::nullopt;
    // Keeps digits, dots and minus signs, turns commas into dots and drops the rest, spaces
    // between thousands and currency words among them: "1 250,50 грн" is read as 1250.50.
    std::string s;
    // Every minus sign reads as one, so "−150" is refused as a negative price like "-150".
    for (const char c : util::ascii_minus(v.get<std::string>())) {
        if (c == ',')
            s += '.';
        else if ((c >= '0' && c <= '9') || c == '.' || c == '-')
            s += c;
    }
    return util::parse_number(s);
}

bool to_bool(const Json& v)
{
    const std::string s = util::lower(text(v));
    return std::find(YES_WORDS.begin(), YES_WORDS.end(), s) != YES_WORDS.end();
}

std::string to_country(const Json& v)
{
    const std::string s = text(v);
    // A blank country is taken as a purchase inside Ukraine.
    if (s.empty())
        return "UA";
    // QString counts UTF-16 units, so two Cyrillic letters are two here and not four bytes. Two
    // letters are taken as a code without a look at the alias list.
    const QString q = util::qs(s);
    if (q.size() == 2 && q[0].isLetter() && q[1].isLetter())
        return util::upper(s);
    const std::string key = util::fold_words(s);
    for (const auto& [name, code] : COUNTRY_ALIASES)
        if (name == key)
            return code;
    // A name that is not listed is cut to its first two letters: "Greece" gives GR. A country
    // whose code differs from these letters needs an entry in COUNTRY_ALIASES.
    return util::upper(util::left(s, 2));
}

// The common gate for adding and editing. It returns a map with a value for each of FIELDS, or
// nothing when the description is blank or the price is not above 0 and at most MAX_PRICE. The
// remaining fields do not reject a record: a blank date becomes today, a blank unit шт, a blank
// currency UAH.
std::optional<Json> clean_record(const Json& rec)
{
    const auto get = [&](const char* key) -> const Json& { return util::field(rec, key); };
    const std::string description = text(get("description"));
    const auto price = to_num(get("unit_price"));
    if (description.empty() || !price || !sane_price(*price))
        return std::nullopt;

    // Ten characters hold yyyy-MM-dd and drop a time after it: "2024-05-01 00:00:00" becomes
    // "2024-05-01". The text is not parsed further, and later sorting compares it as text, so the
    // order by time relies on this form.
    std::string date = util::left(text(get("date")), 10);
    if (date.empty())
        date = util::local_time_text("yyyy-MM-dd");
    const auto quantity = to_num(get("quantity"));
    std::string unit = text(get("unit"));
    if (unit.empty())
        unit = "шт";
    // Upper case and the cut to three come before the comparison, so "грн." becomes "ГРН" and then
    // UAH.
    std::string currency = util::left(util::upper(text(get("currency"))), 3);
    if (currency.empty() || currency == "ГРН" || currency == "₴")
        currency = "UAH";
    // Null keeps an unknown freight or duty apart from a stated 0.
    const auto number_or_null = [](const std::optional<double>& v) { return v ? Json(*v) : Json(); };

    Json out = Json::object();
    out["date"] = date;
    out["description"] = description;
    out["hs_code"] = util::digits_of(text(get("hs_code")));
    out["cpv"] = text(get("cpv"));
    out["supplier"] = text(get("supplier"));
    out["country_code"] = to_country(get("country_code"));
    // A quantity of 0 is treated like a blank one and stored as 1.
    out["quantity"] = quantity && *quantity != 0 ? *quantity : 1.0;
    out["unit"] = unit;
    out["unit_price"] = *price;
    out["currency"] = currency;
    out["price_includes_vat"] = to_bool(get("price_includes_vat")) ? 1 : 0;
    out["freight_uah"] = number_or_null(to_num(get("freight_uah")));
    out["duty_pct"] = number_or_null(to_num(get("duty_pct")));
    out["url"] = text(get("url"));
    out["note"] = text(get("note"));
    return out;
}

// --- The table --------------------------------------------------------------------------------

std::optional<std::int64_t> add_purchase(const Json& rec, const std::string& source)
{
    // A rejected record writes nothing and returns no id; import_table relies on this to count
    // skipped rows.
    const auto clean = clean_record(rec);
    if (!clean)
        return std::nullopt;
    auto params = field_params(*clean);
    params.emplace_back(source);
    params.emplace_back(util::now_ts());
    const auto res = storage::execute(
        "INSERT INTO purchases (date, description, hs_code, cpv, supplier, country_code, quantity, unit, "
        "unit_price, currency, price_includes_vat, freight_uah, duty_pct, url, note, source, created) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params);
    return res.last_id;
}

// Unlike add_purchase it throws on a rejected record, since an edit has a user waiting for the
// result. `source` and `created` keep their stored values, and an id that does not exist changes
// no row.
void update_purchase(std::int64_t pid, const Json& rec)
{
    const auto clean = clean_record(rec);
    if (!clean)
        throw util::ValueError("Потрібні найменування і ціна > 0");
    auto params = field_params(*clean);
    params.emplace_back(pid);
    storage::execute(
        "UPDATE purchases SET date=?, description=?, hs_code=?, cpv=?, supplier=?, country_code=?, "
        "quantity=?, unit=?, unit_price=?, currency=?, price_includes_vat=?, freight_uah=?, "
        "duty_pct=?, url=?, note=? WHERE id=?",
        params);
}

void delete_purchase(std::int64_t pid)
{
    storage::execute("DELETE FROM purchases WHERE id=?", {pid});
}

std::vector<Json> list_purchases()
{
    std::vector<Json> out;
    // Dates are compared as text; within one date the row entered last comes first. find_facts
    // keeps this order among equal matches.
    for (const auto& r : storage::query(SELECT_ALL + " ORDER BY date DESC, id DESC"))
        out.push_back(row_json(r));
    return out;
}

// --- Import -----------------------------------------------------------------------------------

std::vector<std::vector<std::string>> parse_csv(const std::string& text, char delimiter)
{
    // The cap is the largest size_t, which the cell count cannot pass, so parse_rows has a result
    // to dereference.
    return *parse_rows(text, delimiter, std::numeric_limits<std::size_t>::max());
}

// Parses the sample with each candidate and takes the one under which the largest share of
// non-blank rows has the same number of cells. Gives nothing when no candidate splits the rows
// into at least two cells, so a file with a single column is refused by read_csv.
std::optional<char> sniff_delimiter(const std::string& sample)
{
    std::optional<char> best;
    double best_consistency = 0;
    // On a tie the order decides: ";" is what spreadsheets write under a decimal comma.
    for (const char d : {';', '\t', ','}) {
        std::map<std::size_t, int> freq; // cells per row → rows
        int rows = 0;
        for (const auto& r : parse_csv(sample, d)) {
            if (r.empty())
                continue;
            ++freq[r.size()];
            ++rows;
        }
        std::size_t modal = 0;
        int modal_rows = 0;
        // The map runs by rising cell count and >= lets the later one win a tie: with three rows
        // of 1 cell and three of 4, the modal count is 4, so title lines above a table weigh less.
        for (const auto& [cells, n] : freq)
            if (n >= modal_rows) {
                modal = cells;
                modal_rows = n;
            }
        if (modal < 2)
            continue;
        // `rows` cannot be 0 here, because a modal count of 2 or more needs a row. Nine rows of
        // ten with the same count give 0.9; the strict comparison below keeps the earlier
        // candidate on a tie.
        const double consistency = double(modal_rows) / rows;
        if (consistency > best_consistency) {
            best = d;
            best_consistency = consistency;
        }
    }
    return best;
}

ImportCounts import_rows(const std::vector<std::vector<Json>>& rows, const std::string& source)
{
    Table t;
    t.rows = rows;
    // The header is row 1, so an error in rows[1] is reported as row 2.
    for (std::size_t i = 0; i < rows.size(); ++i)
        t.numbers.push_back(static_cast<int>(i) + 1);
    return import_table(t, source);
}

// The ending of the name decides, not the content: .xlsx and .xlsm are read as workbooks, other
// names as CSV text, which gives exactly one table.
std::vector<Table> read_tables(const std::string& path, bool first_sheet_only)
{
    const std::string name = file_name(path);
    const std::string bytes = read_bounded(path, name);
    if (ends_with_ci(name, ".xlsx") || ends_with_ci(name, ".xlsm"))
        return read_xlsx(bytes, name, first_sheet_only);
    return {read_csv(bytes, name)};
}

ImportCounts import_file(const std::string& path)
{
    const std::string name = file_name(path);
    auto tables = read_tables(path, true);
    Table t = tables.empty() ? Table{} : std::move(tables.front());
    std::size_t first = 0;
    while (first < t.rows.size() && all_empty(t.rows[first]))
        ++first;
    t.rows.erase(t.rows.begin(), t.rows.begin() + static_cast<std::ptrdiff_t>(first));
    // Rows and numbers are parallel and must be cut together. With two blank rows on top the
    // header keeps number 3, so messages still point at the row in the file.
    t.numbers.erase(t.numbers.begin(), t.numbers.begin() + static_cast<std::ptrdiff_t>(first));
    return import_table(t, "import:" + name);
}

// --- Matching ---------------------------------------------------------------------------------

std::vector<std::string> tokens(const std::string& s)
{
    // Hyphen and underscore belong to a word, so a model such as ab-120 stays one token, and "к-т"
    // can be found in STOP.
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{Nd}_-]+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    std::set<std::string> out;
    auto it = word.globalMatch(util::qs(util::lower(s)));
    while (it.hasNext()) {
        const QString w = it.next().captured(0);
        const std::string t = util::ss(w);
        if (w.size() < 2 || std::find(STOP.begin(), STOP.end(), t) != STOP.end())
            continue;
        const bool digit = std::any_of(w.begin(), w.end(), [](QChar c) { return c.isDigit(); });
        // A token with a digit is kept as written, since stemming could cut a size or model name;
        // plain words are stemmed so that their inflected forms meet.
        out.insert(digit ? t : prozorro::stem(t));
    }
    // The set makes the tokens sorted and unique, which set_intersection and set_union in
    // match_score require.
    return {out.begin(), out.end()};
}

// How well a purchase fits an item, from 0 to 1. Without a usable word in either description the
// result is 0, even when the codes agree.
double match_score(const Json& item, const Json& p)
{
    const auto a = tokens(text(util::field(item, "description")));
    const auto b = tokens(text(util::field(p, "description")));
    if (a.empty() || b.empty())
        return 0;
    std::vector<std::string> common, all;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
    const double n = double(common.size());
    // The first part measures how much of the shorter name is covered, the second how alike the
    // whole names are. With 3 and 5 tokens, all 3 of them shared, that is 0.6 * 3/3 + 0.4 * 3/5 =
    // 0.84.
    double score = 0.6 * n / double(std::max<std::size_t>(1, std::min(a.size(), b.size()))) +
                   0.4 * n / double(all.size());

    // Numbers (sizes, capacities, models) decide between otherwise similar names.
    const auto numbers = [](const std::vector<std::string>& ts) {
        std::vector<std::string> out;
        for (const auto& t : ts)
            if (util::char_len(t) >= 3 &&
                std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
                out.push_back(t);
        return out;
    };
    // The score moves only when both names have such tokens of three or more characters: one in
    // common adds 0.25, none in common takes 0.15, so 0.84 would fall to 0.69. A name without
    // numbers is not punished.
    const auto na = numbers(a), nb = numbers(b);
    if (!na.empty() && !nb.empty()) {
        std::vector<std::string> shared;
        std::set_intersection(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(shared));
        score += shared.empty() ? -0.15 : 0.25;
    }

    // The stored code was reduced to digits by clean_record, so only the item's code needs it
    // here. The first six digits are compared; a shorter code must be equal as a whole.
    const std::string hs_a = util::digits_of(text(util::field(item, "hs_code")));
    const std::string hs_b = text(util::field(p, "hs_code"));
    if (!hs_a.empty() && !hs_b.empty() && hs_a.substr(0, 6) == hs_b.substr(0, 6))
        score += 0.15;
    // Five characters are compared, so 30213100-6 and 30213300-8 count as the same kind of goods.
    const std::string cpv_a = text(util::field(item, "cpv"));
    const std::string cpv_b = text(util::field(p, "cpv"));
    if (!cpv_a.empty() && !cpv_b.empty() && util::left(cpv_a, 5) == util::left(cpv_b, 5))
        score += 0.1;
    // The additions can reach 1.5 for equal names with equal codes, and the deduction can go below
    // 0 when no word is shared.
    return std::clamp(score, 0.0, 1.0);
}

// The threshold is applied to the exact score, the ordering to the rounded one. A negative limit
// returns all matches, 0 returns none.
std::vector<Fact> find_facts(const Json& item, const std::vector<Json>& purchases, double threshold,
                             int limit)
{
    std::vector<Fact> out;
    for (const auto& p : purchases)
        if (const double s = match_score(item, p); s >= threshold)
            out.emplace_back(s, p);
    std::stable_sort(out.begin(), out.end(), [](const Fact& x, const Fact& y) {
        // Rounding first lets nearly equal scores tie: 0.841 and 0.843 both become 0.84, and the
        // later purchase then goes ahead. Remaining ties keep the order of `purchases`, as the
        // sort is stable.
        const double rx = round2(x.first), ry = round2(y.first);
        if (rx != ry)
            return rx > ry;
        return util::text_of(util::field(x.second, "date")) > util::text_of(util::field(y.second, "date"));
    });
    if (limit >= 0 && out.size() > static_cast<std::size_t>(limit))
        out.resize(static_cast<std::size_t>(limit));
    return out;
}

// Reads the whole table on each call; for many items read it once and use the overload above, as
// apply_facts does.
std::vector<Fact> find_facts(const Json& item, double threshold, int limit)
{
    return find_facts(item, list_purchases(), threshold, limit);
}

// Turns a stored purchase into an offer map with the keys other offers use. Blank texts get
// defaults, while a missing duty stays null and so does not turn into 0.
Json fact_offer(const Json& p, double score)
{
    const auto or_default = [&](const char* key, const std::string& fallback) {
        const std::string v = text(util::field(p, key));
        return v.empty() ? fallback : v;
    };
    const Json& q = util::field(p, "quantity");
    const auto qty = util::to_number(q);
    std::string note = "✓ факт: закупівля " + text(util::field(p, "date")) + " (" +
                       (qty ? util::num_shortest(*qty) : text(q)) + " " + or_default("unit", "шт") +
                       "), збіг " + util::fmt_fixed(score * 100, 0) + "%";
    if (const std::string own = text(util::field(p, "note")); !own.empty())
        note += ". " + own;

    Json o = Json::object();
    o["country_code"] = or_default("country_code", "UA");
    o["supplier"] = or_default("supplier", "(власна закупівля)");
    o["url"] = or_default("url", "");
    o["product"] = text(util::field(p, "description"));
    o["unit_price"] = util::field(p, "unit_price");
    o["currency"] = or_default("currency", "UAH");
    // Stored as 1 or 0; the offer carries a flag, which is what the landed cost reads.
    o["price_includes_vat"] = util::truthy(util::field(p, "price_includes_vat"));
    o["duty_rate_pct"] = util::field(p, "duty_pct");
    o["source"] = "fact";
    // apply_facts recognises its own earlier offers by this flag and replaces them.
    o["fact"] = true;
    o["verified"] = true;
    o["fact_id"] = util::field(p, "id");
    o["match"] = round2(score);
    o["note"] = note;
    return o;
}

// Returns how many items got at least one fact. Items without a match, and elements that are not
// objects, stay untouched; an empty table ends the run at once.
int apply_facts(std::vector<Json>& items, double threshold)
{
    const auto all = list_purchases();
    if (all.empty())
        return 0;
    int matched = 0;
    for (auto& item : items) {
        if (!item.is_object())
            continue;
        const auto facts = find_facts(item, all, threshold, 3);
        if (facts.empty())
            continue;
        // Up to three facts go first, best match leading, then the item's other offers in their
        // old order. Earlier facts are left out, so a repeated run does not pile them up.
        Json offers = Json::array();
        for (const auto& [score, p] : facts)
            offers.push_back(fact_offer(p, score));
        for (const auto& o : util::list(item, "offers"))
            if (!util::truthy(util::field(o, "fact")))
                offers.push_back(o);
        item["offers"] = std::move(offers);
        // The exact score of the leading fact, whereas `match` in its offer has two decimals.
        item["fact_match"] = facts.front().first;
        const std::string best_hs = text(util::field(facts.front().second, "hs_code"));
        // The code is only filled in when the item has none; an existing one is not overwritten.
        if (text(util::field(item, "hs_code")).empty() && !best_hs.empty())
            item["hs_code"] = best_hs;
        ++matched;
    }
    return matched;
}

// Purchases without a supplier are stored with an empty text, so the list can contain an empty
// name. The query sets no order.
std::vector<std::string> supplier_names()
{
    std::vector<std::string> out;
    for (const auto& r : storage::query("SELECT DISTINCT supplier FROM purchases"))
        out.push_back(util::str(r[0]));
    return out;
}

} // namespace purchases
