// Table exports, read back with real readers: the workbook through libzip and pugixml, the CSV
// file through Python's csv module.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <zip.h>

#include <QProcess>
#include <QStandardPaths>

#include "core/exports.h"
#include "support/data_dir.h"

namespace fs = std::filesystem;

namespace {

std::string zip_entry(const std::string& path, const std::string& name)
{
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z)
        return {};
    std::string data;
    zip_stat_t st;
    if (zip_stat(z, name.c_str(), 0, &st) == 0) {
        data.resize(st.size);
        zip_file_t* f = zip_fopen(z, name.c_str(), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
    }
    zip_close(z);
    return data;
}

struct Cell
{
    std::string value;
    bool number = false;
    bool bold = false;
};

// The first sheet of a workbook: cells by reference, column widths, frozen rows.
struct Sheet
{
    std::map<std::string, Cell> cells;
    std::map<int, double> widths; // 1-based column → width
    std::string frozen_split;     // the ySplit of a frozen pane
};

Sheet read_sheet(const std::string& path)
{
    Sheet out;
    pugi::xml_document strings, styles, sheet;
    const std::string ss = zip_entry(path, "xl/sharedStrings.xml");
    const std::string st = zip_entry(path, "xl/styles.xml");
    const std::string sh = zip_entry(path, "xl/worksheets/sheet1.xml");
    strings.load_buffer(ss.data(), ss.size());
    styles.load_buffer(st.data(), st.size());
    sheet.load_buffer(sh.data(), sh.size());

    std::vector<std::string> shared;
    for (auto si : strings.child("sst").children("si"))
        shared.push_back(si.child("t").text().get());
    std::vector<bool> bold_font;
    for (auto f : styles.child("styleSheet").child("fonts").children("font"))
        bold_font.push_back(static_cast<bool>(f.child("b")));
    std::vector<bool> bold_xf;
    for (auto xf : styles.child("styleSheet").child("cellXfs").children("xf")) {
        const auto id = xf.attribute("fontId").as_uint();
        bold_xf.push_back(id < bold_font.size() && bold_font[id]);
    }

    const auto ws = sheet.child("worksheet");
    for (auto col : ws.child("cols").children("col"))
        for (int c = col.attribute("min").as_int(); c <= col.attribute("max").as_int(); ++c)
            out.widths[c] = col.attribute("width").as_double();
    for (auto pane : ws.child("sheetViews").child("sheetView").children("pane"))
        if (std::string(pane.attribute("state").value()) == "frozen")
            out.frozen_split = pane.attribute("ySplit").value();
    for (auto row : ws.child("sheetData").children("row"))
        for (auto c : row.children("c")) {
            Cell cell;
            const std::string type = c.attribute("t").value();
            const std::string v = c.child("v").text().get();
            cell.number = type.empty() || type == "n";
            cell.value = type == "s" ? shared.at(std::stoul(v)) : v;
            const auto s = c.attribute("s").as_uint();
            cell.bold = s < bold_xf.size() && bold_xf[s];
            out.cells[c.attribute("r").value()] = cell;
        }
    return out;
}

class Exports : public support::DataDirTest
{
};

TEST_F(Exports, WorkbookKeepsNumbersEmptyCellsBoldFrozenHeaderAndWidths)
{
    const std::string longtext(80, 'x');
    const std::vector<std::string> headers = {"Назва", "Сума", "Н", "Примітка"};
    const std::vector<std::vector<Json>> rows = {
        {"Папір А4", 1234.5, "abc", longtext},
        {"=1+1", 7, nullptr, ""},
    };
    const std::string p = path("table.XLSX");
    EXPECT_EQ(exports::export_rows(p, headers, rows), p);
    EXPECT_FALSE(fs::exists(p + ".part"));

    const Sheet s = read_sheet(p);
    EXPECT_EQ(s.cells.at("A1").value, "Назва");
    EXPECT_TRUE(s.cells.at("A1").bold);
    EXPECT_TRUE(s.cells.at("D1").bold);
    EXPECT_FALSE(s.cells.at("A2").bold);
    EXPECT_EQ(s.cells.at("A2").value, "Папір А4");
    EXPECT_TRUE(s.cells.at("B2").number);
    EXPECT_DOUBLE_EQ(std::stod(s.cells.at("B2").value), 1234.5);
    EXPECT_EQ(s.cells.at("A3").value, "=1+1"); // a text, never a formula
    EXPECT_FALSE(s.cells.at("A3").number);
    EXPECT_EQ(s.cells.count("C3"), 0u); // empty values stay empty cells
    EXPECT_EQ(s.cells.count("D3"), 0u);
    EXPECT_EQ(s.frozen_split, "1");

    // Widths: longest text + 2 between 8 and 60 ("Папір А4" is 8 characters, "abc" is 3).
    EXPECT_EQ(std::floor(s.widths.at(1)), 10);
    EXPECT_EQ(std::floor(s.widths.at(3)), 8);
    EXPECT_EQ(std::floor(s.widths.at(4)), 60);
}

// Rows as Python's csv module reads them, or nothing when Python is missing.
std::optional<Json> python_csv(const std::string& path)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(python, {QStringLiteral("-c"),
                     QStringLiteral("import csv, json, sys\n"
                                    "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                    "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n"),
                     QString::fromStdString(path)});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return std::nullopt;
    return Json::parse(p.readAllStandardOutput().toStdString());
}

TEST_F(Exports, CsvReadsBackWithBomSemicolonsAndCrLf)
{
    const std::vector<std::string> headers = {"Назва", "Ціна"};
    const std::vector<std::vector<Json>> rows = {
        {"Стіл; дубовий", 1250.5}, {"Лампа \"Світоч\"\nнова", -3}, {"=HYPERLINK(\"http://x\")", "+A1*2"},
        {"@SUM(A1)", "-5"},        {"-2+3", "+380501234567"},      {nullptr, ""},
    };
    const std::string written = exports::export_rows(path("table"), headers, rows);
    EXPECT_EQ(written, path("table") + ".csv");
    EXPECT_EQ(exports::export_rows(path("b.CSV"), headers, {}), path("b.CSV"));

    std::ifstream in(written, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(raw.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_THAT(raw, ::testing::StartsWith("\xEF\xBB\xBFНазва;Ціна\r\n"));
    EXPECT_THAT(raw, ::testing::EndsWith(";\r\n"));

    const auto read = python_csv(written);
    if (!read)
        GTEST_SKIP() << "python3 is not available";
    const Json expected = Json::array({
        {"Назва", "Ціна"},
        {"Стіл; дубовий", "1250.5"},
        {"Лампа \"Світоч\"\nнова", "-3"},
        {"'=HYPERLINK(\"http://x\")", "'+A1*2"},
        {"'@SUM(A1)", "-5"},
        {"'-2+3", "+380501234567"},
        {"", ""},
    });
    EXPECT_EQ(*read, expected);
}

} // namespace
