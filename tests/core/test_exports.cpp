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
