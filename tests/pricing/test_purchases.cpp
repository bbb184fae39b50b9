// Own purchase prices: the cleaning rules, the table, the import of CSV (UTF-8 and Windows-1251,
// every delimiter) and XLSX files written by openpyxl, the refusal of bad files without a half
// import, and the matching of items against purchases with its ties.
#include "pricing/purchases.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "core/storage.h"
#include "support/data_dir.h"
#include "support/doc_builders.h"
#include "support/paths.h"

namespace {

class Purchases : public support::DataDirTest
{
protected:
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static int count()
    {
        return static_cast<int>(storage::query("SELECT COUNT(*) FROM purchases")[0][0].get<std::int64_t>());
    }
};

// --- Cleaning ---------------------------------------------------------------------------------

TEST(PurchasesClean, NumberRule)
{
    const struct
    {
        Json in;
        std::optional<double> out;
    } cases[] = {
        {"1 234,56 грн", 1234.56},
        {"1\u00a0234,5", 1234.5},
        {"1.234,56", std::nullopt}, // two points after the comma turns into one
        {"12.5", 12.5},
        {"-7", -7.0},
        {"\u2212150,00", -150.0}, // every minus sign alike
        {"\u2013 7", -7.0},
        {"\uFF0D7 грн", -7.0},
        {"$ 99", 99.0},
        {"", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"договірна", std::nullopt},
        {nullptr, std::nullopt},
        {3, 3.0},
        {2.25, 2.25},
        {true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(purchases::to_num(c.in), c.out) << c.in.dump();
}

TEST(PurchasesClean, YesWordRule)
{
    for (const char* yes : {"1", "true", "ТАК", " так ", "yes", "да", "+", "З ПДВ", "y", "т"})
        EXPECT_TRUE(purchases::to_bool(yes)) << yes;
    for (const char* no : {"0", "ні", "no", "без пдв", "", "false", "так, з пдв"})
        EXPECT_FALSE(purchases::to_bool(no)) << no;
    EXPECT_TRUE(purchases::to_bool(1));
    EXPECT_TRUE(purchases::to_bool(true));
    EXPECT_FALSE(purchases::to_bool(nullptr));
}

TEST(PurchasesClean, CountryRule)
{
    const std::pair<Json, std::string> cases[] = {
        {"Німеччина", "DE"}, {"de", "DE"},       {" china ", "CN"}, {"", "UA"},
        {nullptr, "UA"},     {"Бразилія", "БР"}, {"США", "US"},     {"В’єтнам", "VN"},
        {"В'єтнам", "VN"},   {"Ukraine", "UA"},  {"Cn", "CN"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(purchases::to_country(in), out) << in.dump();
    EXPECT_EQ(purchases::COUNTRY_ALIASES.size(), 27u);
}

TEST(PurchasesClean, RecordFields)
{
    util::set_fixed_time(1781524800); // 2026-06-15 12:00 UTC: the same day in every time zone
    const struct
    {
        const char* field;
        Json in;
        Json out;
    } cases[] = {
        {"currency", "грн.", "UAH"},
        {"currency", "euro", "EUR"},
        {"currency", "₴", "UAH"},
        {"currency", " usd ", "USD"},
        {"currency", nullptr, "UAH"},
        {"date", "15.01.2026 10:00", "15.01.2026"},
        {"date", "2026-01-15 00:00:00", "2026-01-15"},
        {"date", "", "2026-06-15"},
        {"hs_code", "8471.30 00", "84713000"},
        {"quantity", "0", 1.0},
        {"quantity", "abc", 1.0},
        {"quantity", "2,5", 2.5},
        {"unit", "  ", "шт"},
        {"unit", " м ", "м"},
        {"price_includes_vat", "з ПДВ", 1},
        {"price_includes_vat", "ні", 0},
        {"freight_uah", "", nullptr},
        {"freight_uah", "150 грн", 150.0},
        {"duty_pct", "5%", 5.0},
        {"country_code", "польща", "PL"},
        {"supplier", "  ТОВ «Альфа» ", "ТОВ «Альфа»"},
    };
    for (const auto& c : cases) {
        Json rec = {{"description", "Папір"}, {"unit_price", 10}};
        rec[c.field] = c.in;
        const auto clean = purchases::clean_record(rec);
        ASSERT_TRUE(clean) << c.field;
        EXPECT_EQ((*clean)[c.field], c.out) << c.field << " " << c.in.dump();
    }
    util::set_fixed_time(std::nullopt);

    Json full = {{"description", " Папір "}, {"unit_price", "12,5"}};
    const auto clean = purchases::clean_record(full);
    ASSERT_TRUE(clean);
    std::vector<std::string> keys;
    for (auto it = clean->begin(); it != clean->end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, purchases::FIELDS);
    EXPECT_EQ((*clean)["description"], "Папір");
    EXPECT_EQ((*clean)["unit_price"], 12.5);
    EXPECT_EQ((*clean)["country_code"], "UA");
}

TEST(PurchasesClean, RefusesRecordsWithoutNameOrPrice)
{
    const Json cases[] = {
        {{"description", "  "}, {"unit_price", 10}},
        {{"description", "Папір"}},
        {{"description", "Папір"}, {"unit_price", 0}},
        {{"description", "Папір"}, {"unit_price", "-5"}},
        {{"description", "Папір"}, {"unit_price", "договірна"}},
        {{"description", "Папір"}, {"unit_price", 2e12}}, // above the absurd-price bound
    };
    for (const auto& rec : cases)
        EXPECT_FALSE(purchases::clean_record(rec)) << rec.dump();
}

// --- The table --------------------------------------------------------------------------------

TEST_F(Purchases, AddUpdateDeleteAndListOrder)
{
    const auto a =
        purchases::add_purchase({{"description", "Папір"}, {"unit_price", 10}, {"date", "2026-01-10"}});
    const auto b = purchases::add_purchase(
        {{"description", "Ручка"}, {"unit_price", 3}, {"date", "2026-02-01"}}, "import:x.csv");
    const auto c =
        purchases::add_purchase({{"description", "Олівець"}, {"unit_price", 2}, {"date", "2026-01-10"}});
    ASSERT_TRUE(a && b && c);
    EXPECT_FALSE(purchases::add_purchase({{"description", "Без ціни"}}));

    auto rows = purchases::list_purchases();
    ASSERT_EQ(rows.size(), 3u);
    // Date descending, then id descending.
    EXPECT_EQ(rows[0]["id"], *b);
    EXPECT_EQ(rows[1]["id"], *c);
    EXPECT_EQ(rows[2]["id"], *a);
    EXPECT_EQ(rows[0]["source"], "import:x.csv");
    EXPECT_EQ(rows[1]["source"], "manual");
    EXPECT_TRUE(rows[0]["created"].is_number());

    const double created = rows[2]["created"].get<double>();
    purchases::update_purchase(*a,
                               {{"description", "Папір А4"}, {"unit_price", "11,5"}, {"date", "2026-03-01"}});
    rows = purchases::list_purchases();
    EXPECT_EQ(rows[0]["id"], *a);
    EXPECT_EQ(rows[0]["description"], "Папір А4");
    EXPECT_EQ(rows[0]["unit_price"], 11.5);
    EXPECT_EQ(rows[0]["source"], "manual");
    EXPECT_EQ(rows[0]["created"], created);

    try {
        purchases::update_purchase(*a, {{"description", "Папір"}, {"unit_price", 0}});
        FAIL() << "no error";
    } catch (const util::ValueError& e) {
        EXPECT_STREQ(e.what(), "Потрібні найменування і ціна > 0");
    }
    EXPECT_EQ(purchases::list_purchases()[0]["description"], "Папір А4");

    purchases::delete_purchase(*b);
    EXPECT_EQ(count(), 2);
}

// --- Import of rows ---------------------------------------------------------------------------

TEST_F(Purchases, HeaderAliasesWholeTextLeftmostWins)
{
    using Rows = std::vector<std::vector<Json>>;
    // «Ціна з ПДВ» is no alias (only whole texts count); the second «Назва» column finds its field
    // taken; «ПДВ» maps price_includes_vat.
    const Rows rows = {{" Назва ", "Ціна з ПДВ", "Ціна за одиницю", "Кількість", "Назва", "ПДВ", "Опис"},
                       {"Папір", "999", "12,5", "3", "Інша назва", "так", "опис"}};
    const auto counts = purchases::import_rows(rows, "import:t.csv");
    EXPECT_EQ(counts.imported, 1);
    EXPECT_EQ(counts.skipped, 0);
    const auto p = purchases::list_purchases().at(0);
    EXPECT_EQ(p["description"], "Папір");
    EXPECT_EQ(p["unit_price"], 12.5);
    EXPECT_EQ(p["quantity"], 3.0);
    EXPECT_EQ(p["price_includes_vat"], 1);
    EXPECT_EQ(p["source"], "import:t.csv");
}

TEST_F(Purchases, ImportRowsCountsSkippedButNotBlankRows)
{
    const std::vector<std::vector<Json>> rows = {
        {"name", "price", "qty"},
        {"Папір", 10, nullptr},
        {"Без ціни", "", 1},
        {nullptr, " ", ""},        // blank: neither imported nor skipped
        {"Ручка"},                 // short row: the price cell is missing
        {"Олівець", "1.234,56", 2} // reads as no number
    };
    const auto counts = purchases::import_rows(rows, "import:t.csv");
    EXPECT_EQ(counts.imported, 1);
    EXPECT_EQ(counts.skipped, 3);
    EXPECT_EQ(purchases::import_rows({}, "x").imported, 0);
}

TEST_F(Purchases, MissingRequiredColumnsNameTheHeaders)
{
    try {
        purchases::import_rows({{"Назва", "Ціна з ПДВ", "Кількість"}, {"Папір", "10", "1"}}, "x");
        FAIL() << "no error";
    } catch (const util::ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Не знайдено обов'язкових колонок «Найменування» та «Ціна». Заголовки: Назва, Ціна з "
                     "ПДВ, Кількість");
    }
    EXPECT_EQ(count(), 0);
}

// A failing row stops the whole import: the rows before it are rolled back.
TEST_F(Purchases, NegativeOrAbsurdPriceImportsNothing)
{
    purchases::add_purchase({{"description", "Було раніше"}, {"unit_price", 1}});
    const Json bad[] = {"-12,5",      "\u221212,5", "\u201212,5",    "\u201312,5", "\uFE6312,5",
                        "\uFF0D12,5", -3,           "5000000000000", 1e15};
    for (const auto& price : bad) {
        const std::vector<std::vector<Json>> rows = {
            {"Найменування", "Ціна"}, {"Папір", 10}, {"Ручка", 3}, {"Зламаний", price}, {"Після", 4}};
        try {
            purchases::import_rows(rows, "import:t.csv");
            FAIL() << "no error for " << price.dump();
        } catch (const util::ValueError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("Рядок 4: ціна"), std::string::npos) << msg;
            EXPECT_NE(msg.find("Імпорт скасовано"), std::string::npos) << msg;
        }
        EXPECT_EQ(count(), 1) << price.dump();
    }
}

// --- Import of files --------------------------------------------------------------------------

std::string read_fixture(const std::string& name)
{
    std::ifstream in(support::test_data("purchases/" + name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Purchases, CsvInWindows1251ImportsLikeItsUtf8Twin)
{
    std::vector<Json> seen[2];
    const char* names[] = {"prices_utf8.csv", "prices_cp1251.csv"};
    for (int i = 0; i < 2; ++i) {
        // Each file is imported alone into an empty table.
        storage::execute("DELETE FROM purchases");
        const std::string p = write(names[i], read_fixture(names[i]));
        const auto counts = purchases::import_file(p);
        EXPECT_EQ(counts.imported, 2) << names[i];
        EXPECT_EQ(counts.skipped, 2) << names[i];
        for (auto r : purchases::list_purchases()) {
            EXPECT_EQ(r["source"], std::string("import:") + names[i]);
            r.erase("id");
            r.erase("created");
            r.erase("source");
            seen[i].push_back(r);
        }
    }
    ASSERT_EQ(seen[0].size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);
    const Json& paper = seen[0][0];
    EXPECT_EQ(paper["description"], "Папір офісний А4 500 аркушів");
    EXPECT_EQ(paper["date"], "2026-03-01");
    EXPECT_EQ(paper["hs_code"], "480256");
    EXPECT_EQ(paper["supplier"], "ТОВ «Папірус»");
    EXPECT_EQ(paper["country_code"], "UA");
    EXPECT_EQ(paper["quantity"], 10.0);
    EXPECT_EQ(paper["unit"], "пач");
    EXPECT_EQ(paper["unit_price"], 1234.56);
    EXPECT_EQ(paper["currency"], "UAH");
    EXPECT_EQ(paper["price_includes_vat"], 1);
    EXPECT_EQ(paper["note"], "оптова ціна");
    EXPECT_EQ(seen[0][1]["country_code"], "PL");
    EXPECT_EQ(seen[0][1]["price_includes_vat"], 0);
}

TEST_F(Purchases, CsvDelimitersAndQuotedCells)
{
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"comma.csv", "\n\nНазва,Ціна,Примітка\r\n\"Кабель \"\"ВВГнг\"\", 3х2,5\",\"45,5\",\"два\nрядки\"\r\n"
                      "Папір,12,\r\n"},
        {"semicolon.csv",
         "Назва;Ціна;Примітка\n\"Кабель \"\"ВВГнг\"\", 3х2,5\";45,5;\"два\nрядки\"\nПапір;12;\n"},
        {"tab.txt",
         "Назва\tЦіна\tПримітка\n\"Кабель \"\"ВВГнг\"\", 3х2,5\"\t45,5\t\"два\nрядки\"\nПапір\t12\t\n"},
    };
    for (const auto& c : cases) {
        storage::execute("DELETE FROM purchases");
        const auto counts = purchases::import_file(write(c.name, c.text));
        EXPECT_EQ(counts.imported, 2) << c.name;
        const auto rows = purchases::list_purchases();
        ASSERT_EQ(rows.size(), 2u) << c.name;
        EXPECT_EQ(rows[1]["description"], "Кабель \"ВВГнг\", 3х2,5") << c.name;
        EXPECT_EQ(rows[1]["unit_price"], 45.5) << c.name;
        EXPECT_EQ(rows[1]["note"], "два\nрядки") << c.name;
        EXPECT_EQ(rows[0]["description"], "Папір") << c.name;
    }
}

TEST(PurchasesCsv, SniffsTheDelimiterOfTheLines)
{
    const std::pair<std::string, std::optional<char>> cases[] = {
        {"Назва;Ціна\nПапір;12,5\nРучка;3,4\n", ';'},
        {"Назва;Ціна;Кількість\nПапір;12,5;1\nРучка;3,4;2", ';'},
        {"Назва,Ціна\n\"Папір; А4\",12\n", ','},
        {"Назва\tЦіна\nПапір\t1,5\n", '\t'},
        {"Назва\nПапір\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [sample, d] : cases)
        EXPECT_EQ(purchases::sniff_delimiter(sample), d) << sample;
}

TEST_F(Purchases, EmptyCsvImportsNothing)
{
    const auto counts = purchases::import_file(write("empty.csv", "\xEF\xBB\xBF \n\n"));
    EXPECT_EQ(counts.imported, 0);
    EXPECT_EQ(counts.skipped, 0);
}

TEST_F(Purchases, BadFilesAreRefusedWithAMessage)
{
    purchases::add_purchase({{"description", "Було раніше"}, {"unit_price", 1}});
    // UTF-16 text (zero bytes), and bytes that are neither UTF-8 nor Windows-1251 (0x98).
    const std::string utf16("\xFF\xFE\x1D\x04\x30\x04;\x00\x26\x04\n\x00", 12);
    const struct
    {
        const char* name;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"utf16.csv", utf16, "не в кодуванні UTF-8 чи Windows-1251"},
        {"odd.csv", "\xCD\xE0\xE7\xE2\xE0;\xD6\xB3\xED\xE0\n\x98\xE0;1\n",
         "не в кодуванні UTF-8 чи Windows-1251"},
        {"one.csv", "Назва\nПапір\n", "Не вдалося визначити роздільник колонок"},
        {"noheader.csv", "Товар;Сума\nПапір;12\n", "Не знайдено обов'язкових колонок"},
        {"broken.xlsx", "not a zip at all", ""},
        {"bad.csv", "Назва;Ціна\nПапір;10\nРучка;-4\n", "Рядок 3: ціна «-4»"},
    };
    for (const auto& c : cases) {
        try {
            purchases::import_file(write(c.name, c.bytes));
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const util::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.name << ": " << e.what();
            EXPECT_FALSE(std::string(e.what()).empty()) << c.name;
        }
    }
    try {
        purchases::import_file(path("missing.csv"));
        ADD_FAILURE() << "no error for a missing file";
    } catch (const util::Error& e) {
        EXPECT_STREQ(e.what(), "Не вдалося прочитати файл «missing.csv».");
    }
    EXPECT_EQ(count(), 1);
}

TEST_F(Purchases, OversizedFileIsRefusedBeforeReading)
{
    const std::string p = write("big.csv", "Назва;Ціна\n");
    std::filesystem::resize_file(p, std::uintmax_t(50) * 1048576); // sparse: nothing is written
    try {
        purchases::import_file(p);
        FAIL() << "no error";
    } catch (const util::Error& e) {
        EXPECT_STREQ(e.what(), "Файл «big.csv» завеликий для імпорту: 50.0 МБ, а можна щонайбільше 20 МБ.");
    }
    EXPECT_EQ(count(), 0);
}

// A workbook of one sheet written by hand: each row its cells as (reference, text); a text that
// reads as a number is written as a number.
std::string workbook(const std::vector<std::vector<std::pair<std::string, std::string>>>& rows)
{
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const auto rels = [&](const std::string& type, const std::string& target) {
        return R"(<?xml version="1.0"?><Relationships )"
               R"(xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
               R"(<Relationship Id="rId1" Type=")" +
               rel + type + "\" Target=\"" + target + "\"/></Relationships>";
    };
    std::string data;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        data += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (const auto& [col, text] : rows[r]) {
            const std::string ref = col + std::to_string(r + 1);
            data += util::parse_number(text)
                        ? "<c r=\"" + ref + "\"><v>" + text + "</v></c>"
                        : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
        }
        data += "</row>";
    }
    return support::make_zip(
        {{"_rels/.rels", rels("officeDocument", "xl/workbook.xml")},
         {"xl/workbook.xml", "<workbook " + ns + R"(><sheets><sheet name="Ціни" sheetId="1" r:id="rId1"/>)" +
                                 "</sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels", rels("worksheet", "worksheets/sheet1.xml")},
         {"xl/worksheets/sheet1.xml",
          "<worksheet " + ns + "><sheetData>" + data + "</sheetData></worksheet>"}});
}

// The letters of a column counted from 0.
std::string column(int i)
{
    std::string s;
    for (++i; i > 0; i = (i - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (i - 1) % 26));
    return s;
}

// A cell in column XFD, the last one, costs nothing: rows are as wide as the columns that hold
// values, and a row holding only such a cell still counts as skipped. The cells one import reads
// are bounded, gaps included.
TEST_F(Purchases, CellsFarRightDoNotWidenTheRows)
{
    std::vector<std::vector<std::pair<std::string, std::string>>> rows = {
        {{"A", "Назва"}, {"B", "Ціна"}, {"C", "Примітка"}, {"D", ""}}};
    for (int i = 0; i < 40; ++i)
        rows.push_back({{"A", "Товар " + std::to_string(i)}, {"B", "10"}, {"XFD", "x"}});
    rows.push_back({{"XFD", "лише тут"}});
    const std::string file = write("far.xlsx", workbook(rows));
    const auto tables = purchases::read_tables(file);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].rows.size(), rows.size());
    for (const auto& row : tables[0].rows)
        EXPECT_LE(row.size(), 4u);
    EXPECT_EQ(tables[0].rows.back().back(), "лише тут");
    const auto counts = purchases::import_file(file);
    EXPECT_EQ(counts.imported, 40);
    EXPECT_EQ(counts.skipped, 1);

    // Past MAX_IMPORT_CELLS cells a file is refused: a workbook whose values step one column to
    // the right on every row, and a CSV line of empty cells.
    std::vector<std::vector<std::pair<std::string, std::string>>> steps = {{{"A", "Назва"}, {"B", "Ціна"}}};
    for (int i = 0; i < 2100; ++i)
        steps.push_back({{column(i), "x"}});
    const std::string csv = "Назва;Ціна\n" + std::string(purchases::MAX_IMPORT_CELLS, ';') + "\n";
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"steps.xlsx", workbook(steps)}, {"wide.csv", csv}}) {
        try {
            purchases::import_file(write(name, bytes));
            ADD_FAILURE() << "no error for " << name;
        } catch (const util::Error& e) {
            EXPECT_EQ(std::string(e.what()), "Файл «" + name +
                                                 "» завеликий для імпорту: понад 2 000 000 клітинок таблиці. "
                                                 "Залиште в ньому лише потрібні аркуші й колонки.");
        }
    }
    EXPECT_EQ(count(), 40);
}

// A workbook of a few kilobytes whose cells all point to one long shared string would give
// gigabytes of text: its import is refused at the bound of the cells read, and nothing is imported.
TEST_F(Purchases, AWorkbookWhoseCellsRepeatOneLongStringIsRefused)
{
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string rels_ns =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::string data = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Назва</t></is></c>)"
                       R"(<c r="B1" t="inlineStr"><is><t>Ціна</t></is></c></row>)";
    for (int r = 2; r <= 3000; ++r)
        data += "<row r=\"" + std::to_string(r) + R"("><c t="s"><v>0</v></c><c><v>10</v></c>)" +
                R"(<c t="s"><v>0</v></c><c t="s"><v>0</v></c></row>)";
    const std::string book = support::make_zip(
        {{"_rels/.rels", rels_ns + R"(<Relationship Id="r" Type=")" + rel +
                             R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
         {"xl/workbook.xml",
          "<workbook " + ns + R"(><sheets><sheet name="Ціни" sheetId="1" r:id="a"/></sheets></workbook>)"},
         {"xl/_rels/workbook.xml.rels",
          rels_ns + R"(<Relationship Id="a" Type=")" + rel +
              R"(worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="b" Type=")" + rel +
              R"(sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
         {"xl/worksheets/sheet1.xml",
          "<worksheet " + ns + "><sheetData>" + data + "</sheetData></worksheet>"},
         {"xl/sharedStrings.xml", "<sst " + ns + "><si><t>" + std::string(30000, 'x') + "</t></si></sst>"}});
    ASSERT_LT(book.size(), 65536u);
    try {
        purchases::import_file(write("bomb.xlsx", book));
        FAIL() << "no error";
    } catch (const util::Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Файл «bomb.xlsx» завеликий для імпорту: клітинки книги "
                                                    "займають понад 64 МБ (аркуш «Ціни», рядок "));
    }
    EXPECT_EQ(count(), 0);
}

// A workbook written by openpyxl: empty cells above the headers, numbers, a date cell, a boolean,
// a gap column and a second sheet that is not read.
TEST_F(Purchases, XlsxWrittenByOpenpyxl)
{
    const QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not available";
    const std::string p = path("Закупівлі.XLSX");
    QProcess proc;
    proc.start(python, {QStringLiteral("-c"),
                        QStringLiteral("import datetime, sys, openpyxl\n"
                                       "wb = openpyxl.Workbook()\n"
                                       "ws = wb.active\n"
                                       "ws.title = 'Ціни'\n"
                                       "ws['A1'] = ''\n"
                                       "ws['B2'] = '   '\n"
                                       "ws['A3'] = 'Дата'\n"
                                       "ws['B3'] = 'Найменування'\n"
                                       "ws['C3'] = 'Ціна'\n"
                                       "ws['E3'] = 'УКТЗЕД'\n"
                                       "ws['F3'] = 'З ПДВ'\n"
                                       "ws['G3'] = 'Кількість'\n"
                                       "ws['A4'] = datetime.date(2026, 1, 15)\n"
                                       "ws['A4'].number_format = 'dd.mm.yyyy'\n"
                                       "ws['B4'] = 'Ноутбук Lenovo 15.6'\n"
                                       "ws['C4'] = 25999.5\n"
                                       "ws['E4'] = 8471300000\n"
                                       "ws['F4'] = True\n"
                                       "ws['G4'] = 2\n"
                                       "ws['B5'] = 'Без ціни'\n"
                                       "ws['B6'] = 'Миша'\n"
                                       "ws['C6'] = '350,00'\n"
                                       "other = wb.create_sheet('Інше')\n"
                                       "other['A1'] = 'Назва'\n"
                                       "other['B1'] = 'Ціна'\n"
                                       "other['A2'] = 'Не з першого аркуша'\n"
                                       "other['B2'] = 1\n"
                                       "wb.save(sys.argv[1])\n"),
                        QString::fromStdString(p)});
    if (!proc.waitForFinished(60000) || proc.exitCode() != 0)
        GTEST_SKIP() << "python3 with openpyxl is not available";

    const auto counts = purchases::import_file(p);
    EXPECT_EQ(counts.imported, 2);
    EXPECT_EQ(counts.skipped, 1);
    const auto rows = purchases::list_purchases();
    ASSERT_EQ(rows.size(), 2u);
    const Json& laptop = rows[1].at("description") == "Ноутбук Lenovo 15.6" ? rows[1] : rows[0];
    EXPECT_EQ(laptop["date"], "2026-01-15");
    EXPECT_EQ(laptop["unit_price"], 25999.5);
    EXPECT_EQ(laptop["hs_code"], "8471300000");
    EXPECT_EQ(laptop["price_includes_vat"], 1);
    EXPECT_EQ(laptop["quantity"], 2.0);
    EXPECT_EQ(laptop["source"], "import:Закупівлі.XLSX");
    const Json& mouse = &laptop == &rows[0] ? rows[1] : rows[0];
    EXPECT_EQ(mouse["description"], "Миша");
    EXPECT_EQ(mouse["unit_price"], 350.0);
}

// --- Matching ---------------------------------------------------------------------------------

TEST(PurchasesMatch, Tokens)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(purchases::tokens("Ноутбук 15.6 16GB"), (V{"15", "16gb", "ноутб"}));
    EXPECT_EQ(purchases::tokens("Комплект для кабелю та к-т з 2 шт"), (V{"кабе"}));
    EXPECT_EQ(purchases::tokens("Труба ПП-R кран"), (V{"кран", "пп-r", "труб"}));
}

TEST(PurchasesMatch, ScoreTable)
{
    const struct
    {
        Json item;
        Json p;
        double score;
    } cases[] = {
        {{{"description", "Ноутбук 15.6 16GB"}},
         {{"description", "Ноутбук Lenovo IdeaPad 15.6\" 16GB/512GB"}},
         1.0},
        {{{"description", "Папір офісний А4 500 аркушів"}},
         {{"description", "Папір А4 80 г/м2 500 арк"}},
         0.76},
        {{{"description", "Папір офісний А4 500 аркушів"}, {"cpv", "30197630-1"}},
         {{"description", "Папір А4 80 г/м2 500 арк"}, {"cpv", "30197644-2"}},
         0.86},
        {{{"description", "Кабель ВВГнг 3х2,5"}}, {{"description", "Кабель ВВГнг 3х1,5"}}, 0.45},
        // HS codes: the item's reduced to digits, the first six compared.
        {{{"description", "Кабель ВВГнг 3х2,5"}, {"hs_code", "8544.49.91"}},
         {{"description", "Кабель ВВГнг 3х1,5"}, {"hs_code", "8544499500"}},
         0.6},
        {{{"description", "Кабель ВВГнг 3х2,5"}, {"hs_code", "8544.41"}},
         {{"description", "Кабель ВВГнг 3х1,5"}, {"hs_code", "8544499500"}},
         0.45},
        {{{"description", "для та з"}}, {{"description", "Папір"}}, 0.0},
        {{{"description", "Папір"}}, {{"description", ""}}, 0.0},
        {{{"description", "Степлер"}}, {{"description", "Папір"}}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(purchases::match_score(c.item, c.p), c.score, 1e-9) << c.item.dump();
}

TEST(PurchasesMatch, FindFactsOrderTiesAndLimit)
{
    const Json item = {{"description", "Папір офісний А4"}};
    const std::vector<Json> ps = {
        {{"id", 1}, {"description", "Папір офісний А4"}, {"date", "2026-01-01"}},
        {{"id", 2}, {"description", "Папір офісний А4"}, {"date", "2026-03-01"}},
        {{"id", 3}, {"description", "Степлер"}, {"date", "2026-05-01"}},
        {{"id", 4}, {"description", "Папір офісний А4"}, {"date", "2026-03-01"}},
        {{"id", 5}, {"description", "Папір А4"}, {"date", "2026-06-01"}},
    };
    const auto ids = [](const std::vector<purchases::Fact>& fs) {
        std::vector<int> out;
        for (const auto& f : fs)
            out.push_back(f.second["id"].get<int>());
        return out;
    };
    // Equal scores: later date first; equal keys keep the given order; a lower score comes last.
    EXPECT_EQ(ids(purchases::find_facts(item, ps, 0.55, 10)), (std::vector<int>{2, 4, 1, 5}));
    EXPECT_EQ(ids(purchases::find_facts(item, ps)), (std::vector<int>{2, 4, 1}));
    EXPECT_EQ(ids(purchases::find_facts(item, ps, 0.9, 10)), (std::vector<int>{2, 4, 1}));
    EXPECT_EQ(ids(purchases::find_facts(item, ps, 0.6, 1)), (std::vector<int>{2}));
}

TEST(PurchasesMatch, TiesCompareScoresToTwoDecimals)
{
    // 0.56 and 0.5591 are equal to two decimals, so the later date comes first although its
    // score is lower.
    const Json item = {{"description", "alfa beta gama delt"}};
    const std::vector<Json> ps = {
        {{"id", 1}, {"description", "alfa beta zeta"}, {"date", "2026-01-01"}},
        {{"id", 2},
         {"description", "alfa beta gama omeg sigm taus upsi phix chix psis"},
         {"date", "2026-02-01"}},
    };
    EXPECT_NEAR(purchases::match_score(item, ps[0]), 0.56, 1e-9);
    EXPECT_NEAR(purchases::match_score(item, ps[1]), 0.45 + 0.4 * 3 / 11, 1e-9);
    const auto facts = purchases::find_facts(item, ps);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].second["id"], 2);
    EXPECT_EQ(facts[1].second["id"], 1);
}

TEST(PurchasesMatch, FactOffer)
{
    const Json p = {{"id", 7},
                    {"date", "2026-01-15"},
                    {"description", "Папір А4"},
                    {"hs_code", "480256"},
                    {"supplier", ""},
                    {"country_code", nullptr},
                    {"quantity", 2.5},
                    {"unit", ""},
                    {"unit_price", 120.5},
                    {"currency", ""},
                    {"price_includes_vat", 1},
                    {"freight_uah", 300},
                    {"duty_pct", nullptr},
                    {"url", nullptr},
                    {"note", "оптом"}};
    const Json o = purchases::fact_offer(p, 0.7649);
    const Json expected = {{"country_code", "UA"},
                           {"supplier", "(власна закупівля)"},
                           {"url", ""},
                           {"product", "Папір А4"},
                           {"unit_price", 120.5},
                           {"currency", "UAH"},
                           {"price_includes_vat", true},
                           {"duty_rate_pct", nullptr},
                           {"source", "fact"},
                           {"fact", true},
                           {"verified", true},
                           {"fact_id", 7},
                           {"match", 0.76},
                           {"note", "✓ факт: закупівля 2026-01-15 (2.5 шт), збіг 76%. оптом"}};
    EXPECT_EQ(o, expected);

    Json q = p;
    q["note"] = "";
    q["quantity"] = 10.0;
    q["unit"] = "пач";
    q["duty_pct"] = 5.0;
    q["price_includes_vat"] = 0;
    const Json o2 = purchases::fact_offer(q, 1.0);
    EXPECT_EQ(o2["note"], "✓ факт: закупівля 2026-01-15 (10 пач), збіг 100%");
    EXPECT_EQ(o2["duty_rate_pct"], 5.0);
    EXPECT_EQ(o2["price_includes_vat"], false);
}

TEST_F(Purchases, ApplyFactsPutsFactsFirst)
{
    std::vector<Json> items = {
        {{"description", "Папір офісний А4"},
         {"offers", Json::array({{{"source", "web"}, {"supplier", "Сайт"}},
                                 {{"source", "fact"}, {"fact", true}, {"fact_id", 99}}})}},
        {{"description", "Степлер"}},
        {{"description", "Папір офісний А4"}, {"hs_code", "111111"}},
    };
    EXPECT_EQ(purchases::apply_facts(items), 0); // no purchases yet
    EXPECT_FALSE(items[0].contains("fact_match"));

    purchases::add_purchase({{"description", "Папір офісний А4"},
                             {"unit_price", 100},
                             {"hs_code", "4802 56"},
                             {"date", "2026-01-01"}});
    purchases::add_purchase(
        {{"description", "Папір офісний А4"}, {"unit_price", 90}, {"date", "2026-02-01"}});
    EXPECT_EQ(purchases::apply_facts(items), 2);

    const Json& offers = items[0]["offers"];
    ASSERT_EQ(offers.size(), 3u);
    EXPECT_EQ(offers[0]["unit_price"], 90.0); // the later purchase
    EXPECT_EQ(offers[1]["unit_price"], 100.0);
    EXPECT_EQ(offers[2]["supplier"], "Сайт"); // the earlier fact offer is gone
    EXPECT_DOUBLE_EQ(items[0]["fact_match"].get<double>(), 1.0);
    // The best purchase has no HS code: the item gets none.
    EXPECT_FALSE(items[0].contains("hs_code"));
    EXPECT_FALSE(items[1].contains("fact_match"));
    EXPECT_FALSE(items[1].contains("offers"));
    EXPECT_EQ(items[2]["hs_code"], "111111");

    std::vector<Json> one = {{{"description", "Папір офісний А4"}}};
    purchases::delete_purchase(purchases::list_purchases()[0]["id"].get<std::int64_t>());
    EXPECT_EQ(purchases::apply_facts(one), 1);
    EXPECT_EQ(one[0]["hs_code"], "480256"); // taken from the best purchase
    EXPECT_EQ(purchases::find_facts(one[0], 0.6, 1).size(), 1u);
}

} // namespace
