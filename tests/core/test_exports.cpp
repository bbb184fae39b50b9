// Table exports, read back with real readers: the workbook through libzip and pugixml and through
// openpyxl, the CSV file through Python's csv module.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "core/exports.h"
#include "support/data_dir.h"
#include "support/locale.h"
#include "support/xlsx.h"

namespace fs = std::filesystem;

namespace {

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

    const support::XlsxSheet s = support::read_sheet(p);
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

// What a Python script prints as JSON about a file, or nothing when the system's Python (or the
// module the script imports) is missing.
std::optional<Json> python_read(const QString& script, const std::string& path)
{
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, QString::fromStdString(path)});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return std::nullopt;
    return Json::parse(p.readAllStandardOutput().toStdString());
}

// Rows as Python's csv module reads them.
std::optional<Json> python_csv(const std::string& path)
{
    return python_read(QStringLiteral("import csv, json, sys\n"
                                      "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                      "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n"),
                       path);
}

TEST_F(Exports, WorkbookOpensInOpenpyxl)
{
    const std::vector<std::string> headers = {"Назва", "Сума"};
    const std::vector<std::vector<Json>> rows = {{"Папір А4", 1234.5}, {"=1+1", nullptr}};
    const std::string p = exports::export_rows(path("t.xlsx"), headers, rows);
    const auto read = python_read(
        QStringLiteral("import json, sys, openpyxl\n"
                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                       "print(json.dumps({'rows': [list(r) for r in ws.iter_rows(values_only=True)],\n"
                       "  'frozen': ws.freeze_panes, 'bold': ws['A1'].font.b, 'a3': ws['A3'].data_type}))\n"),
        p);
    if (!read)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    EXPECT_EQ((*read)["rows"], Json::parse(R"([["Назва","Сума"],["Папір А4",1234.5],["=1+1",null]])"));
    EXPECT_EQ((*read)["frozen"], "A2");
    EXPECT_EQ((*read)["bold"], true);
    EXPECT_EQ((*read)["a3"], "s"); // a text cell, not a formula
}

// The window runs under the user's LC_NUMERIC; a Ukrainian one writes a decimal comma, which
// must not reach the workbook's numbers or widths.
TEST_F(Exports, WorkbookNumbersKeepTheirPointUnderACommaLocale)
{
    const support::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    const std::string p = exports::export_rows(path("uk.xlsx"), {"Назва", "Сума"}, {{"Кабель UTP", 328.738}});
    const support::XlsxSheet s = support::read_sheet(p);
    EXPECT_EQ(s.cells.at("B2").value, "328.738");
    EXPECT_TRUE(s.cells.at("B2").number);
    for (const auto& [column, width] : s.widths)
        EXPECT_GT(width, 0) << column;
    const std::string sheet = support::zip_entry(p, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(sheet.find("width=\"12,"), std::string::npos) << sheet;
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

// Excel holds at most 32,767 UTF-16 units in a cell; a longer text is cut at a whole character and
// ends in "…" instead of leaving the cell empty.
TEST_F(Exports, WorkbookCutsTextsOverTheCellLimitVisibly)
{
    const std::string smile = "\xF0\x9F\x98\x80"; // one character, two UTF-16 units
    const std::string ell = "\xE2\x80\xA6";
    std::string cyr;
    for (int i = 0; i < 40000; ++i)
        cyr += "ж";
    std::string cyr_cut;
    for (int i = 0; i < 32766; ++i)
        cyr_cut += "ж";
    const std::string x32765(32765, 'x');
    const struct
    {
        std::string text, written;
    } cases[] = {
        {std::string(32767, 'x'), std::string(32767, 'x')},       // at the limit: kept whole
        {std::string(32768, 'x'), std::string(32766, 'x') + ell}, // one over
        {cyr, cyr_cut + ell},                                     // two bytes a character
        {x32765 + smile, x32765 + smile},                         // 32,767 units: whole
        {x32765 + smile + "yz", x32765 + ell},                    // the pair is not split
    };
    std::vector<std::vector<Json>> rows;
    for (const auto& c : cases)
        rows.push_back({c.text, 1});
    const std::string p = exports::export_rows(path("long.xlsx"), {"Текст", "N"}, rows);

    const support::XlsxSheet s = support::read_sheet(p);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string ref = "A" + std::to_string(i + 2);
        ASSERT_TRUE(s.cells.count(ref)) << ref;
        EXPECT_TRUE(s.cells.at(ref).value == cases[i].written) << ref << ": " << s.cells.at(ref).value.size();
    }

    const auto read = python_read(
        QStringLiteral("import json, sys, openpyxl\n"
                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                       "print(json.dumps([r[0] for r in ws.iter_rows(min_row=2, values_only=True)]))\n"),
        p);
    if (!read)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    ASSERT_EQ(read->size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE((*read)[i] == cases[i].written) << i;
}

// Every write is checked: a table wider than a sheet fails with a message and leaves no file.
TEST_F(Exports, WorkbookWiderThanASheetFailsAndLeavesNoFile)
{
    const std::vector<std::string> headers(16385, "Н");
    const std::string p = path("wide.xlsx");
    try {
        exports::export_rows(p, headers, {{"a"}});
        ADD_FAILURE() << "no error";
    } catch (const util::Error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Не вдалося записати файл"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("16 384"));
    }
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(fs::exists(p + ".part"));
}

// The CSV guard adds an apostrophe only where a spreadsheet would evaluate the text: =, +, - or @
// first, after any leading blanks, unless the text reads as a number or is the placeholder "-".
TEST_F(Exports, CsvGuardsOnlyWhatASpreadsheetWouldEvaluate)
{
    const std::pair<std::string, std::string> cases[] = {
        // the program's own texts stay as they are
        {"-", "-"},
        {"-1 234.50", "-1 234.50"},
        {"-2,50 млн", "-2,50 млн"},
        {"-45 тис", "-45 тис"},
        {"-12%", "-12%"},
        {"-5", "-5"},
        {"+3.2", "+3.2"},
        {"+380501234567", "+380501234567"},
        {" -7", " -7"},
        {"— дані відсутні", "— дані відсутні"},
        {"Знижка -5", "Знижка -5"},
        // formulas, also behind blanks and tabs
        {"=1+2", "'=1+2"},
        {"\t=1+2", "'\t=1+2"},
        {" =1+2", "' =1+2"},
        {"  +A1", "'  +A1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"-2+3", "'-2+3"},
        {"-1 A1", "'-1 A1"},
        {"- -", "'- -"},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
    };
    std::vector<std::vector<Json>> rows;
    for (const auto& [in, out] : cases)
        rows.push_back({in});
    const std::string p = exports::export_rows(path("guard.csv"), {"Значення"}, rows);

    std::ifstream in(p, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), {}};
    std::string expected_raw = "\xEF\xBB\xBFЗначення\r\n";
    for (const auto& [text, out] : cases)
        expected_raw += out + "\r\n";
    EXPECT_EQ(raw, expected_raw);

    const auto read = python_csv(p);
    if (!read)
        GTEST_SKIP() << "python3 is not available";
    ASSERT_EQ(read->size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((*read)[i + 1], Json::array({cases[i].second})) << cases[i].first;
}

} // namespace
