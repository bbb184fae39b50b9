#pragma once
// Writes one table (a header row, then the rows) as an XLSX workbook or a CSV file; the shared
// export of every page's tables. Cells are JSON values: numbers stay numbers, null and empty
// texts stay empty cells, anything else is written as its text.

#include <string>
#include <vector>

#include "core/util.h"

namespace exports {

// A path ending in ".xlsx" (any case) becomes a workbook with a bold, frozen header row and
// fitted column widths; any other path a CSV file (".csv" appended when missing): UTF-8 with a
// byte-order mark, ";" between fields, CR LF line ends. Returns the path actually written.
std::string export_rows(const std::string& path, const std::vector<std::string>& headers,
                        const std::vector<std::vector<Json>>& rows);

// For writers of their own workbooks: a text cut to what an Excel cell holds (32,767 UTF-16
// units, ending in "…" when cut), the Ukrainian reason of a libxlsxwriter error code, and the
// move of a finished temporary file into place (util::Error when it fails).
std::string fit_cell(const std::string& s);
std::string xlsx_reason(int code);
void replace_file(const std::string& part, const std::string& path);

// libxlsxwriter writes numbers with the C library's printf, which follows LC_NUMERIC: under a
// Ukrainian locale a decimal comma would make the workbook unreadable. While one lives, the
// calling thread writes numbers the C way; other threads keep their conventions. Every writer of
// a workbook holds one for the whole write.
class CNumbers
{
public:
    CNumbers();
    ~CNumbers();
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    void* m_c = nullptr;        // the thread's C-numbers locale while it is in use
    void* m_previous = nullptr; // the locale it replaced
};

// The text a cell shows ("" for null, a number with a decimal point, a text as it is).
std::string cell_text(const Json& v);

} // namespace exports
