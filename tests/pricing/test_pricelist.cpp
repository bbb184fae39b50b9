// Supplier price lists: finding the header among letterheads and merged title rows, the loose
// header keys, the VAT reading of the price header (with and without VAT), workbooks of several
// sheets written by openpyxl, a CSV in Windows-1251, the refusals, and the staleness of prices.
#include "pricing/catalog.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "pricing/purchases.h"
#include "support/data_dir.h"
#include "support/paths.h"
#include "support/python.h"

namespace {

using Row = std::vector<Json>;

class Pricelist : public support::DataDirTest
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
    // The stored purchase of that name; a failed expectation and an empty object when none.
    static Json by_name(const std::string& description)
    {
        for (const auto& p : purchases::list_purchases())
            if (p["description"] == description)
                return p;
        ADD_FAILURE() << "no purchase " << description;
        return Json::object();
    }
    static std::string today() { return util::local_time_text("yyyy-MM-dd"); }
};

// --- Header mapping and detection -------------------------------------------------------------

TEST(PricelistHeader, MapsExactTextsThenLooseKeys)
{
    using Map = std::map<int, std::string>;
    const struct
    {
        Row row;
        Map expected;
    } cases[] = {
        // Exact texts of the purchases import, then loose keys; "№" maps nothing.
        {{"№", "Найменування товару", "Од. виміру", "Ціна з ПДВ, грн"},
         {{1, "description"}, {2, "unit"}, {3, "unit_price"}}},
        // Wholesale price and an article number; the second price column is left alone.
        {{"Назва", "Ціна роздріб", "Ціна опт", "Артикул"},
         {{0, "description"}, {1, "unit_price"}, {3, "note"}}},
        {{"Артикул", "Модель", "Ціна опт"}, {{0, "note"}, {1, "description"}, {2, "unit_price"}}},
        // Case, blanks and line breaks inside a cell do not matter; empty cells are skipped.
        {{nullptr, "  НАЙМЕНУВАННЯ  ", "", "Ціна\n  за   од.", "Кільк.", "Валюта", "Код УКТЗЕД"},
         {{1, "description"}, {3, "unit_price"}, {4, "quantity"}, {5, "currency"}, {6, "hs_code"}}},
        // An exact alias wins over a loose key of an earlier field: "код товару" is the HS code.
        {{"Код товару", "Опис", "Price, USD", "Посилання на товар"},
         {{0, "hs_code"}, {1, "description"}, {2, "unit_price"}, {3, "url"}}},
        // A number in the row is no header text.
        {{1, "Опис", 25000}, {{1, "description"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog::map_header_row(c.row), c.expected) << Json(c.row).dump();
}

TEST(PricelistHeader, DetectsTheHeaderRow)
{
    const struct
    {
        const char* what;
        std::vector<Row> rows;
        int scan;
        int index;
    } cases[] = {
        {"a letterhead above the header",
         {{"ТОВ «Ромашка»"},
          {"Назва компанії: Ціна-Опт"}, // one cell maps one field only
          {},
          {"№", "Найменування товару", "Од. виміру", "Ціна з ПДВ, грн"},
          {1, "Ноутбук", "шт", 25000}},
         30,
         3},
        {"the first row with three fields wins over an earlier pair",
         {{"Найменування: ТОВ «Ромашка»", "Ціна доставки: договірна"}, {"Назва", "Од.", "Ціна"}},
         30,
         1},
        {"of rows with two fields, the earliest of the most",
         {{"Назва", "Ціна"}, {"Товар", "Вартість"}},
         30,
         0},
        {"no row with both a name and a price", {{"Назва", "Кількість"}, {"Ціна", "Од."}}, 30, -1},
        {"a header beyond the rows scanned", {{"ТОВ"}, {"адреса"}, {"Назва", "Од.", "Ціна"}}, 2, -1},
    };
    for (const auto& c : cases) {
        const auto h = catalog::detect_header(c.rows, c.scan);
        EXPECT_EQ(h.index, c.index) << c.what;
        EXPECT_EQ(h.columns.empty(), c.index < 0) << c.what;
    }
}

TEST(PricelistHeader, PriceHeaderSaysWhetherVatIsIncluded)
{
    const std::pair<const char*, bool> cases[] = {
        {"Ціна з ПДВ, грн", true},
        {"Ціна, грн (з пдв)", true},
        {"Цена с НДС", true},
        {"Price incl. VAT", true},
        // Headers that name VAT to say the price is without it.
        {"Ціна без ПДВ", false},
        {"Ціна, грн без ПДВ", false},
        {"Цена без НДС", false},
        {"Ціна (БЕЗ  ПДВ)", false},
        {"Price excl. VAT", false},
        {"Price net", false},
        {"Net price, EUR", false},
        {"Price without VAT", false},
        // Nothing said about VAT.
        {"Ціна, грн", false},
        {"Internet price", false},
    };
    for (const auto& [header, with_vat] : cases)
        EXPECT_EQ(catalog::header_includes_vat(header), with_vat) << header;
}

// --- Import -----------------------------------------------------------------------------------

// A workbook like the ones suppliers send: merged title rows, a letterhead, the header on row 12,
// section rows, a sheet without any header, and a second price sheet whose price column is
// without VAT and whose rows may name their own currency.
const char* const WORKBOOK_SCRIPT = R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Ноутбуки'
ws['A1'] = 'ТОВ «Техносвіт» — прайс-лист'
ws.merge_cells('A1:E1')
ws['A2'] = 'м. Київ, вул. Прикладна, 1; тел. 044 000 00 00'
ws.merge_cells('A2:E2')
ws['A4'] = 'Найменування: ТОВ «Техносвіт»'
ws['C4'] = 'Ціна доставки: договірна'
ws['A6'] = 'Ціни дійсні на дату відвантаження'
ws.merge_cells('A6:E7')
for c, h in zip('ABCDE', ['№', 'Найменування товару', 'Од. виміру', 'Ціна з ПДВ, грн', 'Артикул']):
    ws[c + '12'] = h
ws['A13'] = 'Розділ 1. Ноутбуки'
ws.merge_cells('A13:E13')
ws.append([1, 'Ноутбук Lenovo IdeaPad 15.6 16GB', 'шт', 24000, 'LN-15'])
ws.append([2, 'Ноутбук HP 250 G9', None, '19 999,50', None])
ws.append([])
ws['A17'] = 'Розділ 2. Кабелі'
ws.append([3, 'Миша безпровідна', 'шт', 0, None])
ws.append([4, 'Кабель HDMI 2 м', 'шт', 'договірна', None])
info = wb.create_sheet('Умови')
info['A1'] = 'Умови поставки'
info['A2'] = 'Оплата: 100 % передоплата'
info['B5'] = 'Ціна включає доставку по Києву'
opt = wb.create_sheet('Опт')
opt['A1'] = 'Оптові ціни'
opt.merge_cells('A1:D3')
for c, h in zip('ABCD', ['Назва', 'Ціна без ПДВ', 'Валюта', 'Примітка']):
    opt[c + '12'] = h
opt.append(['Монітор Dell 24', 150.5, 'usd', 'під замовлення'])
opt.append(['Клавіатура Logitech K120', 320, None, None])
wb.save(sys.argv[1])
)PY";

TEST_F(Pricelist, WorkbookWithTitleRowsAndSeveralSheets)
{
    const std::string file = path("Прайс Техносвіт.xlsx");
    if (!support::run_python(WORKBOOK_SCRIPT, {file}))
        GTEST_SKIP() << "python3 with openpyxl is not available";

    const auto r = catalog::import_pricelist(file, "  ТОВ Техносвіт ", "2026-12-31");
    EXPECT_EQ(r.sheets, 2); // the conditions sheet has no header row
    EXPECT_EQ(r.imported, 4);
    // Two section rows, the zero price and the unreadable one.
    EXPECT_EQ(r.skipped, 4);
    EXPECT_EQ(r.source, "pricelist:ТОВ Техносвіт");
    ASSERT_EQ(count(), 4);

    const Json laptop = by_name("Ноутбук Lenovo IdeaPad 15.6 16GB");
    EXPECT_EQ(laptop["unit_price"], 24000.0);
    EXPECT_EQ(laptop["unit"], "шт");
    EXPECT_EQ(laptop["price_includes_vat"], 1); // "Ціна з ПДВ"
    EXPECT_EQ(laptop["note"], "LN-15; прайс до 2026-12-31");
    EXPECT_EQ(laptop["supplier"], "ТОВ Техносвіт");
    EXPECT_EQ(laptop["country_code"], "UA");
    EXPECT_EQ(laptop["currency"], "UAH");
    EXPECT_EQ(laptop["date"], today());
    EXPECT_EQ(laptop["source"], "pricelist:ТОВ Техносвіт");

    const Json hp = by_name("Ноутбук HP 250 G9");
    EXPECT_EQ(hp["unit_price"], 19999.5);
    EXPECT_EQ(hp["note"], "прайс до 2026-12-31");

    // The wholesale sheet: "Ціна без ПДВ" is net, and a row's own currency wins.
    const Json monitor = by_name("Монітор Dell 24");
    EXPECT_EQ(monitor["price_includes_vat"], 0);
    EXPECT_EQ(monitor["currency"], "USD");
    EXPECT_EQ(monitor["note"], "під замовлення; прайс до 2026-12-31");
    const Json keyboard = by_name("Клавіатура Logitech K120");
    EXPECT_EQ(keyboard["currency"], "UAH");
    EXPECT_EQ(keyboard["price_includes_vat"], 0);
}

TEST_F(Pricelist, ChoiceOfVatOverridesTheHeaderAndCurrencyIsTheDefault)
{
    const std::string file = path("Прайс.xlsx");
    if (!support::run_python(WORKBOOK_SCRIPT, {file}))
        GTEST_SKIP() << "python3 with openpyxl is not available";

    for (const bool vat : {false, true}) {
        storage::execute("DELETE FROM purchases");
        const auto r = catalog::import_pricelist(file, "", "", vat, "EUR", "PL");
        EXPECT_EQ(r.source, "pricelist:постачальник");
        EXPECT_EQ(r.imported, 4);
        for (const auto& p : purchases::list_purchases()) {
            EXPECT_EQ(p["price_includes_vat"], vat ? 1 : 0) << p["description"];
            EXPECT_EQ(p["country_code"], "PL");
            EXPECT_EQ(p["supplier"], "постачальник");
            EXPECT_EQ(p["currency"], p["description"] == "Монітор Dell 24" ? "USD" : "EUR");
            EXPECT_EQ(util::text_of(p["note"]).find("прайс до"), std::string::npos);
        }
    }
}

TEST_F(Pricelist, CsvInWindows1251WithANetPriceHeader)
{
    std::ifstream in(support::test_data("pricelist/cables_cp1251.csv"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty());
    const auto r = catalog::import_pricelist(write("cables.csv", bytes), "Кабельщик");
    EXPECT_EQ(r.sheets, 1);
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.skipped, 2); // the section row and "договірна"
    const Json cable = by_name("Кабель ВВГнг 3х2,5");
    EXPECT_EQ(cable["unit"], "м");
    EXPECT_EQ(cable["unit_price"], 38.4);
    EXPECT_EQ(cable["price_includes_vat"], 0); // "Ціна, грн без ПДВ"
    EXPECT_EQ(cable["note"], "бухта 100 м");
    EXPECT_EQ(by_name("Кабель ВВГнг 3х1,5")["unit_price"], 27.1);
}

TEST_F(Pricelist, CsvWithAPriceWithVatHeader)
{
    const std::string csv = "\xEF\xBB\xBF"
                            "Товар,\"Ціна, грн з ПДВ\",Кількість\n"
                            "Папір А4 500 арк,\"215,00\",10\n"
                            "\"Розділ: канцелярія\",,\n"
                            ",,\n";
    const auto r = catalog::import_pricelist(write("paper.csv", csv), "Офіс");
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.skipped, 1); // the blank row is no row at all
    const Json paper = by_name("Папір А4 500 арк");
    EXPECT_EQ(paper["price_includes_vat"], 1);
    EXPECT_EQ(paper["unit_price"], 215.0);
    EXPECT_EQ(paper["quantity"], 10.0);
}

// A negative price is refused however its minus is written.
TEST_F(Pricelist, EveryMinusSignMakesANegativePrice)
{
    const std::string csv = "Назва;Ціна\n"
                            "Папір;-150,00\n"
                            "Ручка;\u2212150,00\n"
                            "Олівець;\u2012150,00\n"
                            "Гумка;\u2013150,00\n"
                            "Лінійка;\uFE63150,00\n"
                            "Степлер;\uFF0D150,00\n"
                            "Скріпки;150,00\n";
    const auto r = catalog::import_pricelist(write("minus.csv", csv), "Офіс");
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.skipped, 6);
    const auto all = purchases::list_purchases();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["description"], "Скріпки");
}

TEST_F(Pricelist, RefusesFilesWithoutAHeaderAndStoresNothing)
{
    const struct
    {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"no_header.csv", "Кабель;38\nПровід;12\n",
         "Не знайдено рядка заголовків з колонками «Найменування» і «Ціна» на жодному аркуші."},
        {"broken.xlsx", "це не архів", ""},
    };
    for (const auto& c : cases) {
        try {
            catalog::import_pricelist(write(c.name, c.bytes), "Хтось");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const util::Error& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(e.what(), c.message) << c.name;
            }
            EXPECT_FALSE(std::string(e.what()).empty()) << c.name;
        }
        EXPECT_EQ(count(), 0) << c.name;
    }
}

// --- Staleness --------------------------------------------------------------------------------

TEST(PricelistStale, AgeValidUntilAndStaleness)
{
    const std::string today = "2026-07-01";
    const auto purchase = [](const std::string& date, const std::string& note = {}) {
        return Json{{"date", date}, {"note", note}};
    };
    const struct
    {
        const char* what;
        Json p;
        std::optional<int> age;
        std::string until;
        bool stale;
    } cases[] = {
        {"180 days old", purchase("2026-01-02"), 180, "", false},
        {"181 days old", purchase("2026-01-01"), 181, "", true},
        {"dotted date", purchase("01.01.2026"), 181, "", true},
        {"a time after the date", purchase("2026-06-30 10:15"), 1, "", false},
        {"unreadable date", purchase("січень 2026"), std::nullopt, "", false},
        {"list valid until yesterday", purchase(today, "прайс до 2026-06-30"), 0, "2026-06-30", true},
        {"list valid until today", purchase(today, "прайс до 01.07.2026"), 0, "01.07.2026", false},
        // A list still valid is fresh, however old its date.
        {"old but still valid", purchase("2025-01-01", "LN-15; прайс до 2026-12-31"), 546, "2026-12-31",
         false},
        // A valid-until text that does not read leaves the age to decide.
        {"valid-until unreadable", purchase("2025-01-01", "прайс до кінця року"), 546, "кінця", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(catalog::age_days(c.p, today), c.age) << c.what;
        EXPECT_EQ(catalog::valid_until(c.p), c.until) << c.what;
        EXPECT_EQ(catalog::is_stale(c.p, today), c.stale) << c.what;
    }
}

} // namespace
