// The in-memory ZIP reader and the workbook reader: workbooks written by libxlsxwriter (checked
// against openpyxl where the system's Python has it), hand-made parts for the forms other
// writers use, and the caps that keep a hostile archive bounded.
#include "core/xlsx_read.h"
#include "support/doc_builders.h"

#include <fstream>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/zip_read.h"
#include "support/files.h"
#include "support/paths.h"

namespace {

using support::make_zip;
using support::Member;

// Rewrites the declared uncompressed size of every member, as a zip bomb would.
void declare_size(std::string& zip, std::uint32_t size)
{
    support::declare_size(zip, {}, size);
}

// Namespace declarations for the root elements written by Book: the spreadsheet namespace as the
// default one, and the prefix r for the ids that link a sheet to its part.
const char* const NS = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                       R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
// Common start of the relationship types; rels() appends the short name, such as "worksheet" or
// "styles".
const std::string REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Builds a relationships part from pairs of type and target. Ids are given by position, rId1, rId2
// and so on, so a caller that refers to an id elsewhere must keep its list in the same order.
std::string rels(const std::vector<std::pair<std::string, std::string>>& type_targets)
{
    std::string out =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    int id = 1;
    for (const auto& [type, target] : type_targets)
        out += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + REL + type + "\" Target=\"" +
               target + "\"/>";
    return out + "</Relationships>";
}

// A workbook of hand-written parts: sheets as (name, sheetData content), optional shared strings
// and styles; `book_attrs` go into <workbookPr>.
struct Book
{
    std::vector<std::pair<std::string, std::string>> sheets;
    std::vector<std::string> shared; // <si> contents
    std::string styles;              // styleSheet content
    std::string book_pr;

    // Texts go into the XML as they are, without escaping. Tests can therefore pass any markup,
    // even broken markup, but must write entities such as &amp; themselves.
    std::string zip() const
    {
        std::vector<Member> m;
        m.push_back({"_rels/.rels", rels({{"officeDocument", "xl/workbook.xml"}})});
        std::string book = std::string("<workbook ") + NS + "><workbookPr " + book_pr + "/><sheets>";
        std::vector<std::pair<std::string, std::string>> book_rels;
        // Sheet i is named rId(i+1) in the workbook part, and its relationship is added at the
        // same position. The sheets must come before the shared strings and styles: with two
        // sheets they take rId1 and rId2, and the shared strings get rId3.
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            book += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
            book_rels.push_back({"worksheet", "worksheets/sheet" + n + ".xml"});
            m.push_back({"xl/worksheets/sheet" + n + ".xml", std::string("<worksheet ") + NS +
                                                                 "><sheetData>" + sheets[i].second +
                                                                 "</sheetData></worksheet>"});
        }
        book += "</sheets></workbook>";
        // Without shared strings the part and its relationship are both left out, so such a book
        // also tests that the reader manages without them. Styles are treated alike.
        if (!shared.empty()) {
            book_rels.push_back({"sharedStrings", "sharedStrings.xml"});
            std::string sst = std::string("<sst ") + NS + ">";
            // A string's position here is the number that a cell of type s gives in its <v>.
            for (const auto& si : shared)
                sst += "<si>" + si + "</si>";
            m.push_back({"xl/sharedStrings.xml", sst + "</sst>"});
        }
        if (!styles.empty()) {
            book_rels.push_back({"styles", "styles.xml"});
            m.push_back({"xl/styles.xml", std::string("<styleSheet ") + NS + ">" + styles + "</styleSheet>"});
        }
        m.push_back({"xl/workbook.xml", book});
        m.push_back({"xl/_rels/workbook.xml.rels", rels(book_rels)});
        return make_zip(m);
    }
};

// Each sheet's rows as "col:text" lists.
std::vector<std::vector<std::string>> row_texts(const xlsx_read::Sheet& sheet)
{
    // Columns count from zero, so "1:Ціна" is a cell in column B. Row numbers are not shown; tests
    // that care about gaps check index as well.
    std::vector<std::vector<std::string>> out;
    for (const auto& row : sheet.rows) {
        std::vector<std::string> cells;
        for (const auto& c : row.cells)
            cells.push_back(std::to_string(c.col) + ":" + c.text);
        out.push_back(cells);
    }
    return out;
}

using support::file_bytes;

// What openpyxl reads from a workbook, as [sheet name, [[row, col, text], ...]] in the text form
// of the reader; nothing when the system's Python or openpyxl is missing.
std::optional<Json> openpyxl_cells(const std::string& path)
{
    // Searched for in /usr/bin alone, so a Python from a virtual environment earlier in the path
    // is not picked up.
    const QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        return std::nullopt;
    // The function text() repeats the reader's text form: a datetime at midnight loses its time,
    // and a whole float loses its fraction. Booleans are tested first. With data_only, formulas
    // give their stored results, and column - 1 turns openpyxl's count from one into the reader's
    // count from zero.
    const QString script = QStringLiteral(
        "import datetime, json, sys, openpyxl\n"
        "def text(v):\n"
        "    if isinstance(v, bool): return 'TRUE' if v else 'FALSE'\n"
        "    if isinstance(v, datetime.datetime):\n"
        "        return v.strftime('%Y-%m-%d') if v.time() == datetime.time() else v.strftime('%Y-%m-%d "
        "%H:%M:%S')\n"
        "    if isinstance(v, datetime.time): return v.strftime('%H:%M:%S')\n"
        "    if isinstance(v, float) and v.is_integer(): return str(int(v))\n"
        "    return str(v)\n"
        "wb = openpyxl.load_workbook(sys.argv[1], data_only=True)\n"
        "print(json.dumps([[ws.title, [[c.row, c.column - 1, text(c.value)] for r in ws.iter_rows() for c in "
        "r\n"
        "                               if c.value is not None]] for ws in wb.worksheets]))\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, QString::fromStdString(path)});
    // A Python without openpyxl fails on the import and exits with a non-zero code, so it is
    // treated like a missing Python. A run of more than 30 seconds also means no comparison.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return std::nullopt;
    return Json::parse(p.readAllStandardOutput().toStdString());
}

Json reader_cells(const std::vector<xlsx_read::Sheet>& sheets)
{
    // Gives the same nesting as the Python script, so the two can be compared with ==. Starting
    // from Json::array() matters for a sheet without cells: it must be [] as in Python, not null.
    Json out = Json::array();
    for (const auto& s : sheets) {
        Json cells = Json::array();
        for (const auto& row : s.rows)
            for (const auto& c : row.cells)
                cells.push_back({row.index, c.col, c.text});
        out.push_back({s.name, cells});
    }
    return out;
}

// A workbook of every kind of value through libxlsxwriter; `inline_strings` writes texts inline
// (its constant-memory mode) instead of through the shared strings.
std::string written_workbook(const std::string& path, bool inline_strings)
{
    lxw_workbook_options opts{};
    // In constant-memory mode the library writes rows out as it goes, so cells must be added in
    // row order. Keep that order when adding cells below, or the inline variant will lose them.
    opts.constant_memory = inline_strings ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &opts);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd.mm.yyyy");
    lxw_format* stamp = workbook_add_format(wb);
    format_set_num_format(stamp, "yyyy-mm-dd hh:mm:ss");
    lxw_format* clock = workbook_add_format(wb);
    format_set_num_format(clock, "hh:mm");
    lxw_format* money = workbook_add_format(wb);
    // A trap for date detection: the letters d, a, y and s stand in a quoted text and another d in
    // the colour name, yet this is a number format. The 2.5 written with it must stay "2.5".
    format_set_num_format(money, "#,##0.00 \"days\";[Red]-0.00");
    lxw_format* builtin = workbook_add_format(wb);
    // A built-in format is given by its index and has no format string in the file, so the reader
    // has to know by itself that 14 is a date.
    format_set_num_format_index(builtin, 14);
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);

    lxw_worksheet* ws = workbook_add_worksheet(wb, "Ціни");
    worksheet_write_string(ws, 0, 0, "Назва", bold);
    worksheet_write_string(ws, 0, 1, "Ціна", nullptr);
    worksheet_write_string(ws, 1, 0, "Папір А4", nullptr);
    worksheet_write_number(ws, 1, 1, 1234567.89, nullptr);
    worksheet_write_number(ws, 1, 2, 12, nullptr);
    worksheet_write_number(ws, 1, 3, 2.5, money);
    worksheet_write_number(ws, 1, 4, 1.0 / 3, nullptr);
    worksheet_write_number(ws, 1, 5, -0.0001, nullptr);
    lxw_datetime d1 = {2024, 3, 1, 0, 0, 0};
    lxw_datetime d2 = {2024, 3, 1, 10, 30, 15};
    // A time without a date becomes a serial below one, here 0.5 for noon, and is read as
    // "12:00:00" without a day.
    lxw_datetime t1 = {0, 0, 0, 12, 0, 0};
    worksheet_write_datetime(ws, 2, 0, &d1, date);
    worksheet_write_datetime(ws, 2, 1, &d2, stamp);
    worksheet_write_datetime(ws, 2, 2, &t1, clock);
    worksheet_write_number(ws, 2, 3, 45000, builtin);
    worksheet_write_boolean(ws, 3, 0, 1, nullptr);
    worksheet_write_boolean(ws, 3, 1, 0, nullptr);
    // The library does not calculate formulas. The result is passed in and stored beside the
    // formula, and that stored value is what both readers return: 1234567.89 * 2 = 2469135.78.
    worksheet_write_formula_num(ws, 3, 2, "=B2*2", nullptr, 2469135.78);
    worksheet_write_formula_str(ws, 3, 3, "=A2&\"!\"", nullptr, "Папір А4!");
    worksheet_write_string(ws, 5, 27, "далеко", nullptr); // AB6, after an empty row
    lxw_worksheet* second = workbook_add_worksheet(wb, "Друга");
    worksheet_write_string(second, 0, 0, "  з пробілами  ", nullptr);
    // Closing writes the file and frees the workbook with its formats, so it must come before the
    // bytes are read, and no handle may be used after it.
    workbook_close(wb);
    return file_bytes(path);
}

} // namespace

TEST(XlsxRead, ReadsWhatLibxlsxwriterWroteAsOpenpyxlDoes)
{
    QTemporaryDir dir;
    // Both rounds write the same path and expect the same rows, so where the texts are stored must
    // make no difference to the result.
    for (const bool inline_strings : {false, true}) {
        SCOPED_TRACE(inline_strings ? "inline strings" : "shared strings");
        const std::string path = dir.filePath(QStringLiteral("book.xlsx")).toStdString();
        const auto sheets = xlsx_read::read(written_workbook(path, inline_strings)).sheets;
        ASSERT_EQ(sheets.size(), 2u);
        EXPECT_EQ(sheets[0].name, "Ціни");
        EXPECT_EQ(row_texts(sheets[0]),
                  (std::vector<std::vector<std::string>>{
                      {"0:Назва", "1:Ціна"},
                      {"0:Папір А4", "1:1234567.89", "2:12", "3:2.5", "4:0.3333333333333333", "5:-0.0001"},
                      {"0:2024-03-01", "1:2024-03-01 10:30:15", "2:12:00:00", "3:2023-03-15"},
                      {"0:TRUE", "1:FALSE", "2:2469135.78", "3:Папір А4!"},
                      {"27:далеко"},
                  }));
        // The empty fifth row has no entry in rows, so the fifth element is row 6. The writer
        // counts rows from zero and called it 5.
        EXPECT_EQ(sheets[0].rows[4].index, 6);
        EXPECT_EQ(sheets[0].rows[1].cells[1].type, xlsx_read::CellType::Number);
        EXPECT_EQ(sheets[0].rows[2].cells[0].type, xlsx_read::CellType::Date);
        // The serial is kept beside the formatted text: 45352 is 2024-03-01.
        EXPECT_DOUBLE_EQ(sheets[0].rows[2].cells[0].number, 45352);
        EXPECT_EQ(sheets[0].rows[3].cells[0].type, xlsx_read::CellType::Bool);
        EXPECT_EQ(row_texts(sheets[1]), (std::vector<std::vector<std::string>>{{"0:  з пробілами  "}}));

        const auto expected = openpyxl_cells(path);
        if (!expected) {
            std::cout << "python3 with openpyxl is not available: no comparison\n";
            continue;
        }
        EXPECT_EQ(reader_cells(sheets), *expected);
    }
}

TEST(XlsxRead, ReadsTheFormsOtherWritersUse)
{
    Book book;
    // The second string has two formatted runs that are joined to "жир ний", while its phonetic
    // hint is dropped. In the third, _x000D_ is the escaped carriage return, and with the line
    // feed after it gives "\r\n". The last one is a single blank that must survive.
    book.shared = {
        "<t>просто</t>",
        "<r><t>жир</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> ний</t></r><rPh><t>фонетика</t></rPh>",
        "<t>рядок_x000D_&#10;два</t>", "<t xml:space=\"preserve\"> </t>"};
    // A cell's s attribute is a position in cellXfs, not a format id: s="1" leads to 164, elapsed
    // hours, and s="5" to the built-in 22. Format 165 has date letters only inside quotes and so
    // stays a number; 166 carries a locale prefix and escaped blanks around a real date.
    book.styles =
        R"(<numFmts count="4"><numFmt numFmtId="164" formatCode="[h]:mm:ss"/>)"
        R"(<numFmt numFmtId="165" formatCode="&quot;dmy&quot;0.00"/>)"
        R"(<numFmt numFmtId="166" formatCode="[$-422]d\ mmmm\ yyyy"/><numFmt numFmtId="167" formatCode="mmm"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/>)"
        R"(<xf numFmtId="167"/><xf numFmtId="22"/><xf numFmtId="46"/><xf numFmtId="4"/></cellXfs>)";
    // Some cells are here to be left out: E1 points to string 99 where there are four, and E2 has
    // a formula without a stored value. The last row has no numbers at all: its cells count on
    // from the one before, and "E" alone sets the column to 4, so the next cell gets 5.
    book.sheets = {
        {"Типи",
         R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c>)"
         R"(<c r="D1" t="s"><v>3</v></c><c r="E1" t="s"><v>99</v></c></row>)"
         R"(<row r="2"><c r="A2" t="inlineStr"><is><r><t>в</t></r><r><t>рядку</t></r></is></c>)"
         R"(<c r="B2" t="str"><f>A1&amp;"!"</f><v>просто!</v></c><c r="C2" t="e"><f>1/0</f><v>#DIV/0!</v></c>)"
         R"(<c r="D2" t="b"><v>1</v></c><c r="E2"><f>SUM(A9:A10)</f></c><c r="F2" t="d"><v>2024-03-01T10:30:00</v></c></row>)"
         R"(<row r="3"><c r="A3" s="1"><v>1.5</v></c><c r="B3" s="2"><v>7</v></c><c r="C3" s="3"><v>45352</v></c>)"
         R"(<c r="D3" s="4"><v>45352</v></c><c r="E3" s="5"><v>45352.99999999</v></c><c r="F3" s="6"><v>0.25</v></c>)"
         R"(<c r="G3" s="7"><v>1E-3</v></c><c r="H3"><v>1.0E+21</v></c><c r="I3"><v>-0</v></c><c r="J3" s="5"><v>-1</v></c></row>)"
         R"(<row><c><v>1</v></c><c><v>2</v></c><c r="E"><v>5</v></c><c><v>6</v></c></row>)"},
    };
    const auto sheets = xlsx_read::read(book.zip()).sheets;
    ASSERT_EQ(sheets.size(), 1u);
    // In the third row, 1.5 is noon of the first day, and 0.25 is six in the morning with no date.
    // 45352.99999999 is less than a second short of midnight, so it rounds up to the next day and
    // loses its time part. The exponents are written out in plain digits, and -0 becomes 0.
    EXPECT_EQ(row_texts(sheets[0]),
              (std::vector<std::vector<std::string>>{
                  {"0:просто", "1:жир ний", "2:рядок\r\nдва", "3: "},
                  {"0:врядку", "1:просто!", "2:#DIV/0!", "3:TRUE", "5:2024-03-01 10:30:00"},
                  {"0:1900-01-01 12:00:00", "1:7", "2:2024-03-01", "3:2024-03-01", "4:2024-03-02",
                   "5:06:00:00", "6:0.001", "7:1000000000000000000000", "8:0", "9:-1"},
                  {"0:1", "1:2", "4:5", "5:6"},
              }));
    // A row without a number follows the one before it, here row 3.
    EXPECT_EQ(sheets[0].rows[3].index, 4);
    EXPECT_EQ(sheets[0].rows[1].cells[2].type, xlsx_read::CellType::Error);
    EXPECT_EQ(sheets[0].rows[2].cells[9].type, xlsx_read::CellType::Number); // no date before 1900
}

TEST(XlsxRead, SerialDaysAsDates)
{
    struct Case
    {
        const char* serial;
        const char* book_pr;
        const char* text;
    };
    // Serials 59 and 61 lie around the 29 February 1900 that Excel counts although it never
    // existed, so they are neighbouring real days. In the 1904 system day 0 is 1904-01-01 and
    // serials are 1462 smaller: 43890 there is the same day as 45352 here.
    const Case cases[] = {
        {"1", "", "1900-01-01"},
        {"59", "", "1900-02-28"},
        {"61", "", "1900-03-01"},
        {"45352", "", "2024-03-01"},
        {"45352.5", "", "2024-03-01 12:00:00"},
        {"2958465", "", "9999-12-31"},
        {"2958466", "", "2958466"}, // beyond the calendar: a number
        {"0", "date1904=\"1\"", "1904-01-01"},
        {"43890", "date1904=\"true\"", "2024-03-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        Book book;
        book.book_pr = c.book_pr;
        // Style 1 is the built-in date format 14, used by the cell below; without it the serial
        // would be read as a plain number.
        book.styles = R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>)";
        book.sheets = {{"A", std::string(R"(<row r="1"><c r="A1" s="1"><v>)") + c.serial + "</v></c></row>"}};
        const auto sheets = xlsx_read::read(book.zip()).sheets;
        ASSERT_EQ(sheets.at(0).rows.size(), 1u);
        EXPECT_EQ(sheets[0].rows[0].cells.at(0).text, c.text);
    }
}

TEST(XlsxRead, PrefixedNamesAbsoluteTargetsAndLimits)
{
    // A writer that puts the main namespace under a prefix and gives absolute part names.
    const std::string x = R"(xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                          R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    std::string sheet1 = "<x:worksheet " + x + "><x:sheetData>";
    // Five rows with the even numbers 2 to 10, each with one cell in column B. The string index is
    // r % 2, so the first row points to string 1, "один".
    for (int r = 1; r <= 5; ++r)
        sheet1 += "<x:row r=\"" + std::to_string(r * 2) + "\"><x:c r=\"B" + std::to_string(r * 2) +
                  "\" t=\"s\"><x:v>" + std::to_string(r % 2) + "</x:v></x:c></x:row>";
    sheet1 += "</x:sheetData></x:worksheet>";
    // Nothing here has its usual name or id, so the reader must follow the relationships. Sheets
    // "a" and "c" reach the same part, once by an absolute target and once by a relative one with
    // dots, resolved from xl/. The chart sheet's part is not in the archive at all, and that must
    // not fail the read.
    const std::string zip = make_zip({
        {"_rels/.rels", rels({{"officeDocument", "/xl/book.xml"}})},
        {"xl/book.xml",
         "<x:workbook " + x +
             "><x:sheets><x:sheet name=\"Перший\" r:id=\"a\"/><x:sheet name=\"Другий\" r:id=\"b\"/>"
             "<x:sheet name=\"Третій\" r:id=\"c\"/></x:sheets></x:workbook>"},
        {"xl/_rels/book.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="a" Type=")" +
             REL +
             R"(worksheet" Target="/xl/sheets/one.xml"/>)"
             R"(<Relationship Id="b" Type=")" +
             REL +
             R"(chartsheet" Target="charts/sheet2.xml"/>)"
             R"(<Relationship Id="c" Type=")" +
             REL +
             R"(worksheet" Target="./sheets/../sheets/one.xml"/>)"
             R"(<Relationship Id="s" Type=")" +
             REL + R"(sharedStrings" Target="strings/shared.xml"/></Relationships>)"},
        {"xl/sheets/one.xml", sheet1},
        {"xl/strings/shared.xml",
         "<x:sst " + x + "><x:si><x:t>нуль</x:t></x:si><x:si><x:t>один</x:t></x:si></x:sst>"},
    });

    const auto all = xlsx_read::read(zip).sheets;
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "Перший");
    ASSERT_EQ(row_texts(all[0]).size(), 5u);
    EXPECT_EQ(row_texts(all[0])[0], std::vector<std::string>{"1:один"});
    EXPECT_TRUE(all[1].rows.empty()); // a chart sheet has no cells
    // Equal rows show that both spellings of the target were resolved to the same part.
    EXPECT_EQ(row_texts(all[2]), row_texts(all[0]));

    xlsx_read::Options limited;
    limited.max_sheets = 2;
    // The limit applies to the row number, not to how many rows were found: row 8 is past 7. A
    // limit on the count would have let all five rows through.
    limited.max_rows = 7; // rows by number: 2, 4 and 6
    const auto some = xlsx_read::read(zip, limited).sheets;
    ASSERT_EQ(some.size(), 2u);
    ASSERT_EQ(some[0].rows.size(), 3u);
    EXPECT_EQ(some[0].rows.back().index, 6);
}

TEST(XlsxRead, RefusesDamagedAndOversizedWorkbooks)
{
    Book book;
    // The blanks bring the sheet's part above 4096 bytes once unpacked, while the row before them
    // stays valid. The same book is read whole with the default limits first, so a later refusal
    // comes from the cap.
    book.sheets = {{"A", R"(<row r="1"><c r="A1"><v>1</v></c></row>)" + std::string(5000, ' ')}};
    const std::string good = book.zip();
    ASSERT_EQ(xlsx_read::read(good).sheets.at(0).rows.size(), 1u);

    xlsx_read::Options small;
    small.max_sheet_bytes = 4096;
    try {
        xlsx_read::read(good, small);
        FAIL() << "a sheet over its cap was read";
    } catch (const xlsx_read::Error& e) {
        // The message gives the cap in whole megabytes, so even this cap of 4096 bytes is named as
        // 1 МБ.
        EXPECT_THAT(e.what(), ::testing::HasSubstr("більша за 1 МБ"));
    }
    // Back to the defaults, so the sheet cap of the step before has no part in the next refusal.
    small = {};
    small.max_part_bytes = 100;
    EXPECT_THROW(xlsx_read::read(good, small), xlsx_read::Error); // the workbook part itself

    // Damaged XML, a package without a workbook, and bytes that are no archive.
    Book broken;
    // The cell is never closed, which makes the XML malformed.
    broken.sheets = {{"A", "<row r=\"1\"><c r=\"A1\"><v>1</v></row>"}};
    EXPECT_THROW(xlsx_read::read(broken.zip()), xlsx_read::Error);
    EXPECT_THROW(xlsx_read::read(make_zip({{"word/document.xml", "<w:document/>"}})), xlsx_read::Error);
    // Damage to the archive is reported as zip_read::Error, damage to the workbook inside it as
    // xlsx_read::Error. In the next check the second half is missing, and with it the ZIP
    // directory, which stands at the end of the file.
    EXPECT_THROW(xlsx_read::read("PK\x03\x04 and nothing else"), zip_read::Error);
    EXPECT_THROW(xlsx_read::read(good.substr(0, good.size() / 2)), zip_read::Error);
}

TEST(XlsxRead, RowNumbersFollowOnAndStayWithinTheSheet)
{
    // Builds a row with one inline text. An empty r leaves the attribute out, which is not the
    // same as r="0": the first is counted on, the second is refused.
    const auto row = [](const std::string& r, const std::string& text) {
        return "<row" + (r.empty() ? std::string() : " r=\"" + r + "\"") + "><c t=\"inlineStr\"><is><t>" +
               text + "</t></is></c></row>";
    };
    // Rows without a number follow the one before them, up to the last row a sheet has.
    Book ok;
    // Traced through: "a" has no number and becomes 1, "b" is 5, "c" follows as 6, "d" is 1048575
    // and "e" follows as 1048576, the last row allowed.
    ok.sheets = {{"A", row("", "a") + row("5", "b") + row("", "c") + row("1048575", "d") + row("", "e")}};
    const auto sheets = xlsx_read::read(ok.zip()).sheets;
    std::vector<int> numbers;
    for (const auto& r : sheets.at(0).rows)
        numbers.push_back(r.index);
    EXPECT_EQ(numbers, (std::vector<int>{1, 5, 6, 1048575, 1048576}));

    // A number past the last row, none at all, or one whose follower would be: refused, never
    // counted on (the largest int followed by a row without a number overflowed).
    for (const std::string& rows :
         {row("2147483647", "a") + row("", "b"), row("1048576", "a") + row("", "b"), row("1048577", "a"),
          row("0", "a"), row("-3", "a"), row("x", "a"), row("99999999999999999999", "a")}) {
        // In the second list the first row is itself valid; it is the unnumbered one after it,
        // which would be 1048577, that must be refused. The last number does not even fit into an
        // int and must be refused in the same way.
        Book bad;
        bad.sheets = {{"A", rows}};
        try {
            xlsx_read::read(bad.zip());
            ADD_FAILURE() << rows;
        } catch (const xlsx_read::Error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("Аркуш «A» пошкоджений: номер рядка")) << rows;
        }
    }
}

TEST(XlsxRead, CellsPointingToOneLongSharedStringAreBoundedAndTheCutIsNamed)
{
    // One 30,000-letter shared string referenced by 20,000 cells: a workbook of a few kilobytes
    // whose cells would hold 600 MB of text.
    const auto book_of = [](int rows, int cols) {
        // The cells carry no references, so their columns are counted on from the first. The
        // second sheet stands after the long one to show whether reading goes on past a cut.
        Book book;
        book.shared = {"<t>" + std::string(30000, 'x') + "</t>"};
        std::string data;
        for (int r = 1; r <= rows; ++r) {
            data += "<row r=\"" + std::to_string(r) + "\">";
            for (int c = 0; c < cols; ++c)
                data += "<c t=\"s\"><v>0</v></c>";
            data += "</row>";
        }
        book.sheets = {{"Ціни", data}, {"Другий", "<row r=\"1\"><c><v>1</v></c></row>"}};
        return book.zip();
    };
    const std::string bomb = book_of(2000, 10);
    // Makes sure that the test really has a small archive, so a check of the file size alone would
    // not catch it.
    ASSERT_LT(bomb.size(), 16384u);
    xlsx_read::Options options;
    // This bound is for the text of all cells together. At most 139 strings of 30,000 letters fit
    // into 4,194,304 bytes, so the cut falls among the first rows and not near row 2000.
    options.max_cell_bytes = 4 * 1048576;
    const auto result = xlsx_read::read(bomb, options);
    // Reaching the bound is no error: what was read so far is returned, and cut names the sheet,
    // the row and the reason.
    ASSERT_TRUE(result.cut.has_value());
    EXPECT_EQ(result.cut->sheet, "Ціни");
    EXPECT_THAT(result.cut->reason, ::testing::HasSubstr("понад 4 МБ"));
    std::size_t text = 0;
    for (const auto& sheet : result.sheets)
        for (const auto& row : sheet.rows)
            for (const auto& cell : row.cells)
                text += cell.text.size();
    EXPECT_LE(text, 4u * 1048576);
    EXPECT_GT(text, 3u * 1048576);       // read up to the bound, not refused outright
    ASSERT_EQ(result.sheets.size(), 1u); // the sheets after the cut are not read
    ASSERT_FALSE(result.sheets[0].rows.empty());
    // The cut may fall inside a row or at its start, so the last row kept is either the one named
    // in the cut or the one before it.
    EXPECT_LE(result.cut->row - result.sheets[0].rows.back().index, 1); // up to the row being read

    // A row with more cells than a sheet has columns stops at the last column.
    Book wide;
    // Five cells more than a sheet has columns, without references, so the column number comes
    // from counting.
    std::string cells;
    for (int c = 0; c < xlsx_read::MAX_COLUMNS + 5; ++c)
        cells += "<c><v>1</v></c>";
    wide.sheets = {{"A", "<row r=\"1\">" + cells + "</row>"}};
    const auto w = xlsx_read::read(wide.zip());
    ASSERT_TRUE(w.cut.has_value());
    EXPECT_EQ(w.sheets.at(0).rows.at(0).cells.size(), std::size_t(xlsx_read::MAX_COLUMNS));

    // An ordinary workbook reads whole, with no cut.
    EXPECT_FALSE(xlsx_read::read(book_of(3, 2)).cut.has_value());
}

TEST(XlsxRead, SheetThatInflatesFarBeyondItsDeclaredSizeIsCutAtTheCap)
{
    // 64 MiB of blanks that declare 5,000 bytes: reading stops at the cap instead of inflating
    // the whole member.
    Book book;
    book.sheets = {{"A", std::string(64 * 1048576, ' ')}};
    std::string zip = book.zip();
    // Shows that the blanks were compressed to less than the cap, so the packed size gives no
    // warning.
    ASSERT_LT(zip.size(), 1048576u);
    // The declared 5,000 bytes are well under both caps set below. A check of the declared size
    // alone would let the member through; the limit must hold while it is being unpacked.
    declare_size(zip, 5000);
    xlsx_read::Options options;
    options.max_sheet_bytes = 1048576;
    options.max_part_bytes = 1048576;
    try {
        xlsx_read::read(zip, options);
        FAIL() << "the bomb was read";
    } catch (const util::Error& e) {
        SUCCEED() << e.what(); // refused as over the cap, or as damaged by libzip's size check
    }
}

TEST(ZipRead, ListsMembersInOrderAndReadsUnderACap)
{
    // The names are not in alphabetical order, so a reader that sorted them would be noticed. The
    // folder is a member like any other, known by its closing slash.
    const std::string zip = make_zip({{"b.txt", "друге"}, {"папка/", ""}, {"a.txt", std::string(1000, 'x')}});
    const zip_read::Archive archive(zip);
    ASSERT_EQ(archive.entries().size(), 3u);
    EXPECT_EQ(archive.entries()[0].name, "b.txt");
    // Sizes are in bytes, not letters: "друге" has five letters and ten bytes in UTF-8.
    EXPECT_EQ(archive.entries()[0].size, std::string("друге").size());
    EXPECT_TRUE(archive.entries()[1].is_dir());
    EXPECT_EQ(archive.index_of("a.txt"), 2u);
    EXPECT_FALSE(archive.index_of("c.txt"));
    EXPECT_EQ(archive.read(0, 100), "друге");
    // The cap is inclusive: 1000 bytes are read under a cap of 1000. One byte too many gives an
    // empty result and not an exception, unlike an index that does not exist.
    EXPECT_EQ(archive.read(2, 1000)->size(), 1000u);
    EXPECT_FALSE(archive.read(2, 999)); // one byte over the cap
    EXPECT_THROW(archive.read(7, 100), zip_read::Error);
    EXPECT_THROW(zip_read::Archive("not a zip"), zip_read::Error);
    EXPECT_TRUE(zip_read::Archive("").entries().empty()); // no bytes: an archive without members
}

// Names as old Windows archivers store them, in code page 866 without the UTF-8 flag, also one
// whose bytes happen to form valid UTF-8 ("рак" as E0 A0 AA is U+082A); a name in UTF-8 without
// the flag, as archivers on other systems write it, stays as it is.
TEST(ZipRead, NamesInTheDosCodePageAreReadAsCp866)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\xAB\xA8\xE1\xE2.txt", "лист.txt"},
        {"\xE0\xA0\xAA.txt", "рак.txt"},
        {"\x8A\xAE\xE8\xE2\xAE\xE0\xA8\xE1 2/\xF2\xA4\xA8\xAD\xA8\xA9.doc", "Кошторис 2/Єдиний.doc"},
        {"Договір.txt", "Договір.txt"},
    };
    for (const auto& [stored, name] : cases) {
        // The placeholder has as many bytes as the stored name, so swapping them moves nothing and
        // the offsets and lengths in the archive stay right.
        const std::string placeholder(stored.size(), 'X');
        std::string zip = make_zip({{placeholder, "текст"}});
        // A ZIP holds each name twice, in the member's local header and in the directory at the
        // end, and both copies have to be replaced.
        for (std::size_t at = zip.find(placeholder); at != std::string::npos; at = zip.find(placeholder, at))
            zip.replace(at, stored.size(), stored);
        // The flags are two bytes, low byte first, at offset 6 of a local header and 8 of a
        // directory entry. Bit 11 is therefore bit 3 of the high byte, mask 0x08 at offset 7 or 9.
        // The bound of the loop keeps i + 9 inside the archive.
        for (std::size_t i = 0; i + 10 < zip.size(); ++i) // clear the UTF-8 flag (bit 11)
            if (zip.compare(i, 4, "PK\x03\x04") == 0)
                zip[i + 7] = static_cast<char>(zip[i + 7] & ~0x08);
            else if (zip.compare(i, 4, "PK\x01\x02") == 0)
                zip[i + 9] = static_cast<char>(zip[i + 9] & ~0x08);
        const zip_read::Archive archive(zip);
        ASSERT_EQ(archive.entries().size(), 1u);
        EXPECT_EQ(archive.entries()[0].name, name);
    }
    // A name flagged as UTF-8 is taken as it is, whatever its characters.
    const zip_read::Archive flagged(make_zip({{"☃ ࠪ.txt", "текст"}}));
    EXPECT_EQ(flagged.entries()[0].name, "☃ ࠪ.txt");
}

TEST(ZipRead, MemberThatLiesAboutItsSizeStopsAtTheCap)
{
    std::string zip = make_zip({{"bomb.txt", std::string(32 * 1048576, '0')}});
    declare_size(zip, 10);
    const zip_read::Archive archive(zip);
    // entries() passes on what the archive declares, so a caller must not take this size as the
    // real length of the member.
    EXPECT_EQ(archive.entries()[0].size, 10u);
    try {
        // The member unpacks to 32 MiB against a cap of 1 MiB. An empty result and an exception
        // are both accepted; returning data is not.
        EXPECT_FALSE(archive.read(0, 1048576)); // nothing over the cap
    } catch (const zip_read::Error& e) {
        SUCCEED() << e.what(); // libzip may notice the wrong size first
    }
}

TEST(XlsxRead, RealWorkbookMatchesOpenpyxl)
{
    const std::string rel = "docs/05_nszu_reabilitatsiya_dodatok.xlsx";
    if (!support::has_shared_data(rel))
        GTEST_SKIP() << "shared data absent";
    const std::string path = support::shared_data(rel);
    const auto sheets = xlsx_read::read(file_bytes(path)).sheets;
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Аркуш1");
    EXPECT_EQ(sheets[0].rows.size(), 173u);
    const auto expected = openpyxl_cells(path);
    // The checks above have already run by now, so without openpyxl only the comparison cell by
    // cell is left out.
    if (!expected)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    EXPECT_EQ(reader_cells(sheets), *expected);
}
