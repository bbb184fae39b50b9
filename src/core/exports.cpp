#include "core/exports.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <xlsxwriter.h>

namespace fs = std::filesystem;

namespace exports {

namespace {

constexpr std::size_t WIDTH_ROWS = 300;
constexpr double MIN_WIDTH = 8;
constexpr double MAX_WIDTH = 60;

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

// A text that a spreadsheet would take for a formula is written with a leading apostrophe, so it
// stays text; texts that read as plain numbers ("-5", "+3.2") are left as they are.
std::string guard_formula(const std::string& s)
{
    if (s.empty() || (s[0] != '=' && s[0] != '+' && s[0] != '-' && s[0] != '@'))
        return s;
    if (util::to_number(Json(s)))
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
        throw util::Error("Не вдалося записати файл " + path + ": " + ec.message());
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
            throw util::Error("Не вдалося записати файл " + path);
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
            out.close();
            std::error_code ec;
            fs::remove(part, ec);
            throw util::Error("Не вдалося записати файл " + path);
        }
    }
    move_into_place(part, path);
    return path;
}

std::string write_xlsx(const std::string& path, const std::vector<std::string>& headers,
                       const std::vector<std::vector<Json>>& rows)
{
    const std::string part = path + ".part";
    lxw_workbook* book = workbook_new(part.c_str());
    if (!book)
        throw util::Error("Не вдалося записати файл " + path);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);

    std::size_t ncols = headers.size();
    for (const auto& row : rows)
        ncols = std::max(ncols, row.size());
    std::vector<std::size_t> longest(ncols, 0);

    for (std::size_t c = 0; c < headers.size(); ++c) {
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c].c_str(), bold);
        longest[c] = util::char_len(headers[c]);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto xr = static_cast<lxw_row_t>(r + 1);
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const Json& v = rows[r][c];
            const auto xc = static_cast<lxw_col_t>(c);
            if (is_empty_cell(v))
                continue;
            if (is_number_cell(v))
                worksheet_write_number(sheet, xr, xc, v.get<double>(), nullptr);
            else
                worksheet_write_string(sheet, xr, xc, cell_text(v).c_str(), nullptr);
            if (r < WIDTH_ROWS)
                longest[c] = std::max(longest[c], util::char_len(cell_text(v)));
        }
    }
    for (std::size_t c = 0; c < ncols; ++c) {
        const double width = std::clamp(static_cast<double>(longest[c]) + 2, MIN_WIDTH, MAX_WIDTH);
        worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    const lxw_error err = workbook_close(book);
    if (err != LXW_NO_ERROR) {
        std::error_code ec;
        fs::remove(fs_path(part), ec);
        throw util::Error("Не вдалося записати файл " + path + ": " + lxw_strerror(err));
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

} // namespace exports
