#pragma once
// Reads back a workbook the program wrote, through libzip and pugixml.

#include <map>
#include <string>
#include <vector>

namespace support {

// One entry of a ZIP file as bytes; empty when the file or the entry is missing.
std::string zip_entry(const std::string& path, const std::string& name);

struct XlsxCell
{
    std::string value; // shared strings resolved, numbers as written
    bool number = false;
    bool bold = false;
};

// The first sheet of a workbook.
struct XlsxSheet
{
    std::map<std::string, XlsxCell> cells;      // by reference ("A1")
    std::vector<std::vector<std::string>> rows; // each row's written cells' values, in order
    std::map<int, double> widths;               // 1-based column → width
    std::string frozen_split;                   // the ySplit of a frozen pane
};

XlsxSheet read_sheet(const std::string& path);

} // namespace support
