#include "core/exports.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include <locale.h>

#include <xlsxwriter.h>

#include "core/reasons.h"

namespace fs = std::filesystem;

namespace exports {

namespace {

constexpr std::size_t WIDTH_ROWS = 300;
constexpr double MIN_WIDTH = 8;
constexpr double MAX_WIDTH = 60;

// Excel keeps at most 32,767 characters in a cell, counted in UTF-16 units (a character outside
// the basic plane counts twice); libxlsxwriter refuses a longer text outright.
constexpr std::size_t CELL_MAX = 32767;
const std::string ELLIPSIS = "\xE2\x80\xA6";

fs::path fs_path(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool ends_with_ci(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && util::lower(s.substr(s.size() - tail.size())) == tail;
}

bool is_empty_cell(const Json& v)
{
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

bool is_number_cell(const Json& v)
{
    return v.is_number() && std::isfinite(v.get<double>());
}

// A leading blank, tab or line break that a spreadsheet skips before it looks for a formula.
bool is_lead_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A number as a spreadsheet or this program writes it: a sign, digits (whole or grouped by three
// with a blank), a decimal point or comma, then a percent sign or unit words ("-1 234.50",
// "-2,50 млн", "-45 тис", "+3.2", "-12%"). Such a text has no operator, name or call in it.
bool reads_as_number(const std::string& s)
{
    static const std::string pattern = R"(^[+-]?(?:\d{1,3}(?:[ \x{00A0}\x{202F}]\d{3})+|\d+)(?:[.,]\d+)?%?)"
                                       R"((?:[ \x{00A0}\x{202F}]+[\p{L}.%\x{20B4}]+)*[ \t]*$)";
    return util::re_search(s, pattern);
}

// A text that a spreadsheet would evaluate as a formula (=, +, - or @ first, after any leading
// blanks) is written with a leading apostrophe, so it stays text. Numbers, formatted or plain,
// and the placeholder "-" are left as they are.
std::string guard_formula(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && is_lead_blank(s[i]))
        ++i;
    if (i == s.size() || (s[i] != '=' && s[i] != '+' && s[i] != '-' && s[i] != '@'))
        return s;
    const std::string rest = s.substr(i);
    if (util::trim(rest) == "-" || reads_as_number(rest))
        return s;
    return "'" + s;
}

std::string csv_field(const std::string& s)
{
    if (s.find_first_of(";\"\r\n") == std::string::npos)
        return s;
    return "\"" + util::replace_all(s, "\"", "\"\"") + "\"";
}

void move_into_place(const fs::path& part, const std::string& path)
{
    std::error_code ec;
    fs::rename(part, fs_path(path), ec);
    if (ec) {
        fs::remove(part, ec);
        throw util::Error("Не вдалося записати файл " + path + ": " + reasons::of(ec));
    }
}

std::string write_csv(std::string path, const std::vector<std::string>& headers,
                      const std::vector<std::vector<Json>>& rows)
{
    if (!ends_with_ci(path, ".csv"))
        path += ".csv";
    const fs::path part = fs_path(path + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            throw util::Error("Не вдалося записати файл " + path + ": " + reasons::of_errno(errno));
        out << "\xEF\xBB\xBF";
        const auto line = [&](const std::vector<std::string>& cells) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i)
                    out << ';';
                out << csv_field(cells[i]);
            }
            out << "\r\n";
        };
        line(headers);
        for (const auto& row : rows) {
            std::vector<std::string> cells;
            cells.reserve(row.size());
            for (const Json& v : row)
                cells.push_back(v.is_string() ? guard_formula(v.get<std::string>()) : cell_text(v));
            line(cells);
        }
        out.flush();
        if (!out) {
            const int err = errno;
            out.close();
            std::error_code ec;
            fs::remove(part, ec);
            throw util::Error("Не вдалося записати файл " + path + ": " + reasons::of_errno(err));
        }
    }
    move_into_place(part, path);
    return path;
}

// A workbook not yet closed; freed without writing anything when a step fails.
struct BookFree
{
    void operator()(lxw_workbook* book) const { lxw_workbook_free(book); }
};
using Book = std::unique_ptr<lxw_workbook, BookFree>;

std::string write_xlsx(const std::string& path, const std::vector<std::string>& headers,
                       const std::vector<std::vector<Json>>& rows)
{
    const CNumbers c_numbers;
    const std::string part = path + ".part";
    const auto fail = [&](const std::string& reason) {
        return util::Error("Не вдалося записати файл " + path + ": " + reason);
    };
    const auto check = [&](lxw_error err) {
        if (err != LXW_NO_ERROR)
            throw fail(xlsx_reason(err));
    };
    Book book(workbook_new(part.c_str()));
    lxw_worksheet* sheet = book ? workbook_add_worksheet(book.get(), nullptr) : nullptr;
    lxw_format* bold = sheet ? workbook_add_format(book.get()) : nullptr;
    if (!bold)
        throw fail(xlsx_reason(LXW_ERROR_MEMORY_MALLOC_FAILED));
    format_set_bold(bold);

    std::size_t ncols = headers.size();
    for (const auto& row : rows)
        ncols = std::max(ncols, row.size());
    std::vector<std::size_t> longest(ncols, 0);

    for (std::size_t c = 0; c < headers.size(); ++c) {
        const std::string text = fit_cell(headers[c]);
        check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), text.c_str(), bold));
        longest[c] = util::char_len(text);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto xr = static_cast<lxw_row_t>(r + 1);
        if (r + 1 >= LXW_ROW_MAX)
            check(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const Json& v = rows[r][c];
            const auto xc = static_cast<lxw_col_t>(c);
            if (is_empty_cell(v))
                continue;
            if (is_number_cell(v)) {
                check(worksheet_write_number(sheet, xr, xc, v.get<double>(), nullptr));
                if (r < WIDTH_ROWS)
                    longest[c] = std::max(longest[c], util::char_len(cell_text(v)));
                continue;
            }
            const std::string text = fit_cell(cell_text(v));
            check(worksheet_write_string(sheet, xr, xc, text.c_str(), nullptr));
            if (r < WIDTH_ROWS)
                longest[c] = std::max(longest[c], util::char_len(text));
        }
    }
    for (std::size_t c = 0; c < ncols; ++c) {
        const double width = std::clamp(static_cast<double>(longest[c]) + 2, MIN_WIDTH, MAX_WIDTH);
        check(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width,
                                   nullptr));
    }
    worksheet_freeze_panes(sheet, 1, 0);
    const lxw_error err = workbook_close(book.release());
    if (err != LXW_NO_ERROR) {
        std::error_code ec;
        fs::remove(fs_path(part), ec);
        throw fail(xlsx_reason(err));
    }
    move_into_place(fs_path(part), path);
    return path;
}

} // namespace

std::string cell_text(const Json& v)
{
    if (v.is_null())
        return {};
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_float() && !std::isfinite(v.get<double>()))
        return {};
    return v.dump();
}

std::string export_rows(const std::string& path, const std::vector<std::string>& headers,
                        const std::vector<std::vector<Json>>& rows)
{
    if (ends_with_ci(path, ".xlsx"))
        return write_xlsx(path, headers, rows);
    return write_csv(path, headers, rows);
}

// A longer text is cut at a whole character and ends in a visible "…", so the cell never comes
// out empty.
CNumbers::CNumbers()
{
#ifndef _WIN32
    if (locale_t base = duplocale(uselocale(static_cast<locale_t>(nullptr)))) {
        locale_t c = newlocale(LC_NUMERIC_MASK, "C", base);
        if (c) {
            m_c = c;
            m_previous = uselocale(c);
        } else {
            freelocale(base);
        }
    }
#endif
}

CNumbers::~CNumbers()
{
#ifndef _WIN32
    if (m_c) {
        uselocale(static_cast<locale_t>(m_previous));
        freelocale(static_cast<locale_t>(m_c));
    }
#endif
}

std::string fit_cell(const std::string& s)
{
    if (s.size() <= CELL_MAX) // every UTF-16 unit takes at least one byte of UTF-8
        return s;
    std::size_t units = 0;
    std::size_t cut = std::string::npos; // first character that leaves no room for the "…"
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) == 0x80) // a continuation byte belongs to the character before
            continue;
        units += b >= 0xF0 ? 2 : 1;
        if (cut == std::string::npos && units > CELL_MAX - 1)
            cut = i;
        if (units > CELL_MAX)
            return s.substr(0, cut) + ELLIPSIS;
    }
    return s;
}

std::string xlsx_reason(int code)
{
    const auto err = static_cast<lxw_error>(code);
    switch (err) {
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
        return "таблиця більша за аркуш Excel (до 1 048 576 рядків і 16 384 стовпців)";
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return "забракло пам'яті";
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
        return "не вдалося створити файл";
    default:
        return lxw_strerror(err);
    }
}

void replace_file(const std::string& part, const std::string& path)
{
    move_into_place(fs_path(part), path);
}

} // namespace exports
