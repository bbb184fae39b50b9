#pragma once
// Reading the cell values of an XLSX/XLSM workbook held in memory (zip_read + pugixml): the
// sheets in workbook order, each with its rows and the cells that hold a value. Values are the
// stored ones: a formula cell gives its last computed result, never the formula.
//
// Plain text of a cell (`Cell::text`): texts as they are (rich-text runs joined, _xHHHH_
// escapes decoded); numbers in the shortest decimal that reads back to the same double, without
// an exponent ("12", "2.5", "1234567.89", "0.0001"); numbers formatted as dates (built-in formats
// 14-22 and 45-47, or a custom format with d, m, y, h or s outside quotes and brackets) as
// "YYYY-MM-DD", with " HH:MM:SS" when there is a time part, or "HH:MM:SS" alone for a time
// format below one day; booleans "TRUE"/"FALSE"; errors as stored ("#N/A").
//
// Bounded: a part larger than its cap (by its declared size or by the bytes inflated) is refused
// with an Error, so a workbook that inflates to gigabytes costs at most the cap. The cells read are
// bounded as well: a shared string is stored once but copied into every cell that points to it, so
// a workbook of a few kilobytes (one long string, thousands of cells) would otherwise yield
// gigabytes. Once the cells' texts and records pass `max_cell_bytes`, or a row holds more cells
// than a sheet has columns, reading stops there and the result says where (`Result::cut`).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/util.h"

namespace zip_read {
struct Budget;
}

namespace xlsx_read {

// A workbook that cannot be read: not an archive, a damaged part, a part over its cap.
class Error : public util::Error
{
public:
    using util::Error::Error;
};

enum class CellType { Text, Number, Date, Bool, Error };

struct Cell
{
    int col = 0; // column index, 0 for column A
    CellType type = CellType::Text;
    double number = 0; // numbers, dates (the serial day number) and booleans (0 or 1)
    std::string text;  // the plain text form (see above)
};

struct Row
{
    int index = 0;           // row number, 1 for the first row
    std::vector<Cell> cells; // cells with a value, left to right
};

struct Sheet
{
    std::string name;
    std::vector<Row> rows; // rows with at least one cell with a value, top to bottom
};

// Where a read stopped at a bound of its cells (see above).
struct Cut
{
    std::string sheet;  // the sheet being read
    int row = 0;        // the row being read
    std::string reason; // Ukrainian, e.g. "клітинки книги займають понад 64 МБ"
};

// The sheets read, and the cut when the read stopped early. Sheets past the cut are not read.
struct Result
{
    std::vector<Sheet> sheets;
    std::optional<Cut> cut;
};

inline constexpr std::size_t DEFAULT_PART_BYTES = std::size_t(25) * 1048576;
inline constexpr std::size_t DEFAULT_CELL_BYTES = std::size_t(64) * 1048576;
// The columns a sheet may have (A..XFD), and so the cells of one row.
inline constexpr int MAX_COLUMNS = 16384;

struct Options
{
    int max_sheets = 0;                               // 0: every sheet
    int max_rows = 0;                                 // per sheet, counted by row number; 0: every row
    std::size_t max_part_bytes = DEFAULT_PART_BYTES;  // workbook, relations, shared strings, styles
    std::size_t max_sheet_bytes = DEFAULT_PART_BYTES; // one sheet's XML
    std::size_t max_cell_bytes = DEFAULT_CELL_BYTES;  // every cell read: its text and its record
    zip_read::Budget* budget = nullptr;               // shared with the archive that holds the book
};

// The highest row number a sheet may have.
inline constexpr int MAX_ROW = 1048576;

// Throws Error (or zip_read::Error for an archive that cannot be opened or read), also for a row
// numbered outside 1..MAX_ROW.
Result read(std::string_view data, const Options& options = {});

// For every reader of OOXML parts (the Word reader too): writers put the namespaces under any
// prefix ("row", "x:row"), so elements and attributes are matched by their local names.
std::string_view local_name(const char* qualified);
pugi::xml_node child_element(pugi::xml_node parent, std::string_view local);

} // namespace xlsx_read
