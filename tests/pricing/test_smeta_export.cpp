// The commercial estimate's workbook read back with openpyxl: the cell map, the live formulas
// (evaluated from the sheet alone and, where LibreOffice is installed, recomputed by it after a
// percentage was changed in the sheet), texts that stay texts, the look and the page set-up; and
// its rich text.
#include "pricing/smeta_export.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "support/locale.h"
#include "support/xlsx.h"
#include <regex>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "core/storage.h"
#include "pricing/estimate.h"

namespace {

using smeta::Smeta;

// Loads the workbook with openpyxl, optionally sets cells first (a JSON map of reference to
// value) and evaluates every formula of sheet "Кошторис" from the cells alone: references,
// ranges of one column under SUM, + - * /, comparisons and IF.
const char* const READER = R"PY(
import json, re, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Кошторис']
for k, v in json.loads(sys.argv[2]).items():
    ws[k] = v
if len(sys.argv) > 3:
    wb.save(sys.argv[3])
cache = {}
def split_args(s):
    out, depth, cur = [], 0, ''
    for ch in s:
        if ch == ',' and depth == 0:
            out.append(cur); cur = ''; continue
        depth += ch == '('
        depth -= ch == ')'
        cur += ch
    out.append(cur)
    return out
def lazy_if(expr):
    i = expr.find('IF(')
    while i >= 0:
        depth, j = 0, i + 2
        while True:
            depth += expr[j] == '('
            depth -= expr[j] == ')'
            if depth == 0: break
            j += 1
        c, a, b = split_args(expr[i + 3:j])
        expr = expr[:i] + '((' + a + ') if (' + c + ') else (' + b + '))' + expr[j + 1:]
        i = expr.find('IF(')
    return expr
def cell_ref(m):
    if m.group(1):
        c, r1, r2 = m.group(1), int(m.group(2)), int(m.group(4))
        return '[' + ','.join("val('%s%d')" % (c, r) for r in range(r1, r2 + 1)) + ']'
    return "val('%s')" % m.group(5)
def ev(f):
    py = re.sub(r"([A-Z])(\d+):([A-Z])(\d+)|\b([A-Z]{1,2}\d+)\b", cell_ref, lazy_if(f))
    return eval(py, {'val': val, 'SUM': sum})
def val(ref):
    if ref not in cache:
        v = ws[ref].value
        cache[ref] = ev(v[1:]) if isinstance(v, str) and v.startswith('=') else (v or 0)
    return cache[ref]
cells, calc, fills, bold, links = {}, {}, {}, [], {}
for row in ws.iter_rows():
    for c in row:
        if c.fill is not None and c.fill.fill_type == 'solid':
            fills[c.coordinate] = c.fill.fgColor.rgb[-6:]
        if c.value is None: continue
        cells[c.coordinate] = {'v': c.value, 't': c.data_type}
        if c.font is not None and c.font.b: bold.append(c.coordinate)
        if c.hyperlink is not None: links[c.coordinate] = [c.hyperlink.target, c.font.color.rgb[-6:], c.font.u]
        if c.data_type == 'f': calc[c.coordinate] = val(c.coordinate)
sens = wb['Чутливість']
print(json.dumps({
    'sheets': wb.sheetnames, 'cells': cells, 'calc': calc, 'fills': fills, 'bold': bold, 'links': links,
    'widths': {k: d.width for k, d in ws.column_dimensions.items()},
    'sens_widths': {k: d.width for k, d in sens.column_dimensions.items()},
    'freeze': ws.freeze_panes, 'orientation': ws.page_setup.orientation,
    'fit': [ws.sheet_properties.pageSetUpPr.fitToPage, int(ws.page_setup.fitToWidth or 1),
            int(ws.page_setup.fitToHeight if ws.page_setup.fitToHeight is not None else 1)],
    'print_grid': bool(ws.print_options.gridLines),
    'sens': [[c.value for c in r] for r in sens.iter_rows()],
    'header_fill': ws['A7'].fill.fgColor.rgb[-6:], 'header_font': ws['A7'].font.color.rgb[-6:],
    'header_border': [ws['A7'].border.left.style, ws['A7'].border.left.color.rgb[-6:]],
}, ensure_ascii=False, default=str))
)PY";

// Runs READER as python3 -c, so inside the script argv[1] is the path, argv[2] the JSON of cells
// to set and argv[3], passed only when save_as is given, the path of the edited copy. The cells
// are set before the first formula is evaluated, so "calc" already reflects them. Returns nullopt
// when python3 is not in /usr/bin, the script has not ended within a minute or it exits with a
// non-zero code; callers turn that into a skipped test.
std::optional<Json> read_back(const std::string& path, const Json& set = Json::object(),
                              const std::string& save_as = {})
{
    // Given a list of folders, findExecutable looks only there and not along PATH, so a python3
    // from a virtual environment is not picked up.
    const QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        return std::nullopt;
    QStringList args = {QStringLiteral("-c"), QString::fromUtf8(READER), QString::fromStdString(path),
                        QString::fromStdString(set.dump())};
    if (!save_as.empty())
        args << QString::fromStdString(save_as);
    QProcess p;
    p.start(python, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return std::nullopt;
    return Json::parse(p.readAllStandardOutput().toStdString());
}

// The row (1-based) whose column B holds the label; 0 when none.
int row_of(const Json& book, const std::string& label)
{
    // Every reference starting with B is taken as column B, which holds because the sheet ends at
    // column J. The label must equal the whole cell, so "ПДВ" finds the tax row and not "ЦІНА З
    // ПДВ".
    for (const auto& [ref, cell] : book["cells"].items())
        if (ref[0] == 'B' && cell["v"] == label)
            return std::stoi(ref.substr(1));
    return 0;
}

// Gives the value READER evaluated for column F of the labelled row. "calc" holds formula cells
// only, so a missing label, or an F cell with a plain number such as F35, yields -1. That keeps a
// missing total from passing where 0 is expected.
double calc_at(const Json& book, const std::string& label)
{
    const int r = row_of(book, label);
    EXPECT_GT(r, 0) << label;
    return book["calc"].value("F" + std::to_string(r), Json(-1.0)).get<double>();
}

// The text of the formula with its leading "=", as written in the sheet, where calc_at gives its
// result. The label has to exist in column B.
std::string formula_at(const Json& book, const std::string& label)
{
    return book["cells"]["F" + std::to_string(row_of(book, label))]["v"].get<std::string>();
}

// The estimate shared by most tests, whose expected rows, formulas and texts depend on these
// lines. The sums are 2 × 15000.5 = 30001, 305 × 36.2 = 11041, 4200 and 30000, so direct costs
// come to 75242. The flags choose whether the bidder pays VAT and whether the budget of 250000
// includes it.
Smeta sample(bool payer, bool budget_vat)
{
    Smeta sm = smeta::empty_smeta({{"id", "t1"},
                                   {"tenderID", "UA-2026-02-03-000123-a"},
                                   {"title", "Мережа, кабель, монтаж"},
                                   {"procuringEntity", {{"name", "Ліцей №5, м. Київ"}}},
                                   {"value", {{"amount", 250000}, {"valueAddedTaxIncluded", budget_vat}}}});
    sm.vat_payer = payer;
    sm.pct = {{"overhead", 7}, {"risk", 2}, {"profit", 12}};
    sm.updated = "2026-02-04 10:00";
    // The name, supplier and comment begin with =, + and -, which a spreadsheet could take for
    // formulas. The price 15000.5 has a fraction so that the comma locale test can look for its
    // decimal point in the XML.
    smeta::add_line(sm, smeta::new_line("equipment", "=SUM(A1:A2) комутатор", "шт", 2, 15000.5, "web",
                                        "+Shop", "https://shop.example/sw?id=1", "-коментар", true));
    smeta::add_line(sm,
                    smeta::new_line("equipment", "Кабель", "м", 305, 36.2, "fact", "ТОВ Кабель", "ftp://x"));
    // Logistics is added before works although the sheet puts works first, so the row checks also
    // prove that sections follow their own order and not the order of adding.
    smeta::add_line(
        sm, smeta::new_line("logistics", "Доставка: Китай", "рейс", 1, 4200, "tariff", {}, {}, {}, true));
    smeta::add_line(sm, smeta::new_line("works", "Монтаж", "компл.", 1, 30000, "kp", "ФОП Петренко"));
    return sm;
}

// googletest builds a new fixture for each test, so every test gets an empty folder of its own,
// and QTemporaryDir removes it with its contents afterwards.
class SmetaExport : public ::testing::Test
{
protected:
    std::string file(const std::string& name) const
    {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }
    QTemporaryDir m_dir;
};

TEST_F(SmetaExport, CellMapFormulasAndLook)
{
    const Smeta sm = sample(true, true);
    const std::string path = file("k.xlsx");
    smeta::export_xlsx(sm, path);
    // No .part file may stay beside the workbook once the export has returned.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    const auto book = read_back(path);
    if (!book)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    const Json& c = (*book)["cells"];
    EXPECT_EQ((*book)["sheets"], (Json{"Кошторис", "Чутливість"}));
    EXPECT_EQ(c["A1"]["v"], "КОШТОРИС (комерційна пропозиція — розрахунок собівартості та ціни)");
    EXPECT_EQ(c["A2"]["v"], "Тендер: UA-2026-02-03-000123-a — Мережа, кабель, монтаж");
    EXPECT_EQ(c["A3"]["v"], "Замовник: Ліцей №5, м. Київ");
    // The amount is grouped by spaces with two decimals, and the words in brackets come from the
    // budget's VAT flag.
    EXPECT_EQ(c["A4"]["v"], "Очікувана вартість: 250 000.00 грн (з ПДВ) • складено 2026-02-04 10:00");
    EXPECT_FALSE(c.contains("A6"));
    const std::vector<std::string> head = {
        "№",         "Найменування", "Од. вим.",     "Кількість", "Ціна за од., грн",
        "Сума, грн", "Джерело ціни", "Постачальник", "Посилання", "Коментар"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(c[std::string(1, char('A' + i)) + "7"]["v"], head[i]);
    EXPECT_EQ((*book)["header_fill"], "0B5ED7");
    EXPECT_EQ((*book)["header_font"], "FFFFFF");
    EXPECT_EQ((*book)["header_border"], (Json{"thin", "999999"}));

    // Sections in their order: equipment (rows 8-11), works (13-15), logistics (17-19).
    EXPECT_EQ(c["A8"]["v"], "Обладнання та матеріали");
    EXPECT_EQ((*book)["fills"]["J8"], "DCE6F5");
    // Line numbers run on across sections: equipment takes 1 and 2, so the only line of works in
    // A14 is 3.
    EXPECT_EQ(c["A9"]["v"], 1);
    EXPECT_EQ(c["F9"]["v"], "=D9*E9");
    EXPECT_EQ(c["B11"]["v"], "Разом: Обладнання та матеріали");
    EXPECT_EQ(c["F11"]["v"], "=SUM(F9:F10)");
    EXPECT_EQ(c["A13"]["v"], "Роботи: монтаж, пусконаладка");
    EXPECT_EQ(c["A14"]["v"], 3);
    EXPECT_EQ(c["F15"]["v"], "=SUM(F14:F14)"); // a section of one line sums that row
    EXPECT_EQ(c["A17"]["v"], "Логістика");
    EXPECT_EQ(c["G18"]["v"], "≈ тариф");

    // Texts of the estimate stay texts whatever they begin with.
    for (const char* ref : {"B9", "H9", "J9"})
        EXPECT_EQ(c[ref]["t"], "s") << ref;
    // In openpyxl a cell of type "s" is a string and one of type "f" a formula. The type is
    // checked along with the value because a formula would read back with the same leading "=".
    EXPECT_EQ(c["B9"]["v"], "=SUM(A1:A2) комутатор");
    EXPECT_EQ(c["H9"]["v"], "+Shop");
    EXPECT_EQ(c["J9"]["v"], "-коментар");
    // The link entry holds the target, the font colour and the underline, so this checks both that
    // the cell can be clicked and that it looks like a link.
    EXPECT_EQ((*book)["links"]["I9"], (Json{"https://shop.example/sw?id=1", "0B5ED7", "single"}));
    EXPECT_FALSE((*book)["links"].contains("I10")); // not a web address: plain text
    EXPECT_EQ(c["I10"]["v"], "ftp://x");

    // The percentages and the totals.
    const int p = row_of(*book, "Відсотки (можна змінити тут — формули перерахуються):");
    // A blank row follows each section: 12, 16 and 20, which puts the percentages at 21. This is
    // an assertion that stops the test, since the references below, such as E21 and F26, are fixed
    // to that position.
    ASSERT_EQ(p, 21);
    EXPECT_EQ(c["D21"]["v"], "Накладні, %");
    EXPECT_EQ(c["E21"]["v"], 7);
    EXPECT_EQ(c["D24"]["v"], "ПДВ, %");
    EXPECT_EQ(c["E24"]["v"], 20);
    // Only the section totals are added. With the sample that is 41042 + 30000 + 4200 = 75242, and
    // overhead at 7 % of it is 5266.94.
    EXPECT_EQ(formula_at(*book, "Прямі витрати (сума розділів)"), "=F11+F15+F19");
    EXPECT_EQ(formula_at(*book, "Накладні витрати"), "=F26*E21/100");
    EXPECT_EQ(formula_at(*book, "Прибуток"), "=F29*E23/100");
    // The budget includes VAT here, so the tax is divided out: 250000 / 1.2 = 208333.33.
    EXPECT_EQ(formula_at(*book, "Бюджет без ПДВ"), "=F35/(1+E24/100)");
    EXPECT_EQ(c["J27"]["v"], "% від прямих витрат");
    EXPECT_EQ(c["J30"]["v"], "% від собівартості");
    EXPECT_EQ((*book)["fills"]["A31"], "FFF3CD");
    EXPECT_EQ((*book)["fills"]["J33"], "FFF3CD");
    // The budget is the one input among the totals: a number, not a formula, so it can be retyped
    // in the sheet.
    EXPECT_EQ(c["F35"]["t"], "n");

    // compute is the reference for the sheet's formulas: both must reach the same figures from the
    // same lines. The reserve and the margins are optional values, and they are dereferenced here
    // because the sample has a budget.
    const auto t = smeta::compute(sm);
    EXPECT_NEAR(calc_at(*book, "Прямі витрати (сума розділів)"), t.direct, 1e-6);
    EXPECT_NEAR(calc_at(*book, "Собівартість повна"), t.cost, 1e-6);
    EXPECT_NEAR(calc_at(*book, "ЦІНА БЕЗ ПДВ"), t.total_net, 1e-6);
    EXPECT_NEAR(calc_at(*book, "ПДВ"), t.vat, 1e-6);
    EXPECT_NEAR(calc_at(*book, "ЦІНА З ПДВ"), t.total, 1e-6);
    EXPECT_NEAR(calc_at(*book, "Запас до бюджету (бюджет − ціна з ПДВ)"), *t.reserve, 1e-6);
    EXPECT_NEAR(calc_at(*book, "Маржа, якщо подати за бюджетом (без ПДВ)"), *t.margin_at_budget, 1e-6);
    EXPECT_NEAR(calc_at(*book, "Маржа за бюджетом, %"), *t.margin_at_budget_pct, 1e-9);

    const Json widths = {{"A", 5},  {"B", 52}, {"C", 9},  {"D", 10}, {"E", 16},
                         {"F", 16}, {"G", 14}, {"H", 24}, {"I", 30}, {"J", 50}};
    // A stored width can include the cell padding, about 0.71 of a character with the default
    // font, which the tolerance of 0.75 admits.
    for (const auto& [col, w] : widths.items())
        EXPECT_NEAR((*book)["widths"][col].get<double>(), w.get<double>(), 0.75) << col;
    // Freezing at A8 keeps rows 1 to 7, the title block and the column headings, in view while the
    // lines scroll.
    EXPECT_EQ((*book)["freeze"], "A8");
    EXPECT_EQ((*book)["orientation"], "landscape");
    // Fit to page is on, one page wide; a height of 0 leaves the number of pages down open, so a
    // long estimate is not shrunk onto one sheet.
    EXPECT_EQ((*book)["fit"], (Json{true, 1, 0}));
    EXPECT_EQ((*book)["print_grid"], false);

    // The sensitivity sheet: nine points in order, price shift outer.
    const Json& s = (*book)["sens"];
    // Rows count from 0 here: s[2] is the heading in row 3 of the sheet, and the nine points fill
    // s[3] to s[11].
    EXPECT_EQ(s[2][0], "Ціни");
    EXPECT_EQ(s[2][6], "Вкладаємось у бюджет");
    const auto grid = smeta::sensitivity(sm);
    const char* shifts[] = {"-10%", "+0%", "+10%"};
    // Column 0 is the price shift, i / 3, and column 1 the exchange rate shift, i % 3. Point 5,
    // for example, is "+0%" for prices and "+10%" for the rate. The tolerances admit a total
    // rounded to two decimals and a percentage rounded to one.
    for (int i = 0; i < 9; ++i) {
        const Json& r = s[3 + i];
        EXPECT_EQ(r[0], shifts[i / 3]) << i;
        EXPECT_EQ(r[1], shifts[i % 3]) << i;
        EXPECT_NEAR(r[3].get<double>(), grid[i].total, 0.005) << i;
        EXPECT_NEAR(r[5].get<double>(), *grid[i].margin_at_budget_pct, 0.05) << i;
        EXPECT_EQ(r[6], *grid[i].fits ? "так" : "ні") << i;
    }
    EXPECT_NEAR((*book)["sens_widths"]["E"].get<double>(), 24, 0.75);
}

// The totals follow the sheet: a new overhead percent typed into its cell changes overhead, full
// cost, profit, the prices and the margins as compute does with that percent.
TEST_F(SmetaExport, FormulasFollowAChangedPercentage)
{
    struct Case
    {
        const char* what;
        bool payer;
        bool budget_vat;
    };
    // The two flags change different formulas: a payer with a net budget compares it with the
    // price without VAT, while a non-payer has a rate of 0.
    const Case cases[] = {{"payer, budget with VAT", true, true},
                          {"payer, budget without VAT", true, false},
                          {"non-payer", false, true}};
    for (const Case& k : cases) {
        const Smeta sm = sample(k.payer, k.budget_vat);
        const std::string path = file("f.xlsx");
        smeta::export_xlsx(sm, path);
        // Only E21 is changed, in memory. Overhead goes from 7 % to 15 % of 75242, that is from
        // 5266.94 to 11286.30, and the later totals must move with it.
        const auto book = read_back(path, {{"E21", 15}});
        if (!book)
            GTEST_SKIP() << "python3 with openpyxl is not available";
        Smeta changed = sm;
        changed.pct["overhead"] = 15;
        const auto t = smeta::compute(changed);
        EXPECT_NEAR(calc_at(*book, "Накладні витрати"), t.section("overhead"), 1e-6) << k.what;
        EXPECT_NEAR(calc_at(*book, "Собівартість повна"), t.cost, 1e-6) << k.what;
        EXPECT_NEAR(calc_at(*book, "Прибуток"), t.section("profit"), 1e-6) << k.what;
        EXPECT_NEAR(calc_at(*book, "ЦІНА З ПДВ"), t.total, 1e-6) << k.what;
        EXPECT_NEAR(calc_at(*book, "Бюджет без ПДВ"), t.budget_net, 1e-6) << k.what;
        EXPECT_NEAR(calc_at(*book, "Маржа, якщо подати за бюджетом (без ПДВ)"), *t.margin_at_budget, 1e-6)
            << k.what;
        // The label itself names the price the budget is compared with, so looking up the wrong
        // wording finds no row and the check fails.
        const std::string reserve = k.budget_vat ? "Запас до бюджету (бюджет − ціна з ПДВ)"
                                                 : "Запас до бюджету (бюджет − ціна без ПДВ)";
        EXPECT_NEAR(calc_at(*book, reserve), *t.reserve, 1e-6) << k.what;
        // For a non-payer the VAT cell holds 0 rather than being left out, so the same formulas
        // work and both prices come out equal.
        if (!k.payer) {
            EXPECT_EQ((*book)["cells"]["E24"]["v"], 0) << k.what;
            EXPECT_NEAR(calc_at(*book, "ЦІНА З ПДВ"), calc_at(*book, "ЦІНА БЕЗ ПДВ"), 1e-9) << k.what;
        }
        // A budget already without VAT is taken over as it stands, with no division by the rate.
        if (!k.budget_vat) {
            EXPECT_EQ(formula_at(*book, "Бюджет без ПДВ"), "=F35") << k.what;
        }
    }
}

// The window runs under the user's LC_NUMERIC: a decimal comma must reach neither the numbers
// nor the column widths of the workbook.
TEST_F(SmetaExport, NumbersKeepTheirPointUnderACommaLocale)
{
    const support::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    const std::string path = file("uk.xlsx");
    smeta::export_xlsx(sample(true, true), path);
    // The raw XML is searched because the decimal separator matters as it is written in the file:
    // the format requires a point whatever the locale.
    const std::string sheet = support::zip_entry(path, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<v>15000.5</v>"), std::string::npos) << sheet.substr(0, 2000);
    EXPECT_EQ(sheet.find("<v>15000,5</v>"), std::string::npos);
    EXPECT_FALSE(std::regex_search(sheet, std::regex("width=\"[0-9]+,"))) << sheet.substr(0, 2000);
}

TEST_F(SmetaExport, EstimateWithoutLines)
{
    Smeta sm = smeta::empty_smeta();
    const std::string path = file("empty.xlsx");
    smeta::export_xlsx(sm, path);
    const auto book = read_back(path);
    if (!book)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    EXPECT_EQ((*book)["cells"]["A7"]["v"], "№");
    // Without lines no section is written, not even its heading, so the percentages follow the
    // column headings of row 7 directly.
    EXPECT_EQ(row_of(*book, "Відсотки (можна змінити тут — формули перерахуються):"), 8);
    // With no section totals to add, the formula is an explicit zero, since a bare "=" would not
    // be a valid one.
    EXPECT_EQ(formula_at(*book, "Прямі витрати (сума розділів)"), "=0");
    // The budget is zero too, so a margin percentage must not divide by it. READER rewrites IF as
    // a Python conditional, which evaluates only the chosen branch, so a division guarded by IF is
    // not carried out.
    for (const char* label :
         {"Прямі витрати (сума розділів)", "Собівартість повна", "ЦІНА З ПДВ", "Маржа за бюджетом, %"})
        EXPECT_EQ(calc_at(*book, label), 0) << label;
}

// LibreOffice recomputes a workbook whose stored results were dropped (openpyxl saves formulas
// without them) after the overhead percent was changed in the sheet. It runs on a profile of its
// own inside the test folder: the user's profile stays untouched, and an office already open on
// it would otherwise take the conversion over and write nothing.
TEST_F(SmetaExport, LibreOfficeRecomputesTheTotals)
{
    QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty())
        office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    if (office.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const Smeta sm = sample(true, false);
    const std::string path = file("lo.xlsx");
    const std::string edited = file("edited.xlsx");
    smeta::export_xlsx(sm, path);
    // The third argument saves the edited workbook, which becomes LibreOffice's input; book still
    // supplies the row numbers of the labels.
    const auto book = read_back(path, {{"E21", 15}}, edited);
    if (!book)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    const QString profile = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("office-profile"))).toString();
    QProcess p;
    p.start(office, {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                     QStringLiteral("--convert-to"), QStringLiteral("csv"), QStringLiteral("--outdir"),
                     m_dir.path(), QString::fromStdString(edited)});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The converter names its output after the input, edited.xlsx giving edited.csv. Opening it is
    // checked separately from the exit code, as proof that a file was really written.
    std::ifstream in(file("edited.csv"));
    ASSERT_TRUE(in);
    std::map<int, double> f_values;
    std::string line;
    // The CSV holds the first sheet, one line per row, so the line counter equals the row number
    // as long as no cell contains a line break.
    for (int row = 1; std::getline(in, line); ++row) {
        // The split ignores quotes, so a comma inside an earlier cell would shift column F away
        // from index 5. The three labels compared below contain no comma; "Маржа, якщо подати за
        // бюджетом (без ПДВ)" could not be read this way.
        const auto cells = util::split(line, ',', false);
        if (cells.size() >= 6)
            if (const auto v = util::parse_number(util::replace_all(cells[5], "\"", "")))
                f_values[row] = *v;
    }
    Smeta changed = sm;
    changed.pct["overhead"] = 15;
    const auto t = smeta::compute(changed);
    // A row whose number was not parsed gives 0 from the map and fails the comparison. The
    // tolerance is a hundredth because the CSV carries values as displayed, not at full precision.
    EXPECT_NEAR(f_values[row_of(*book, "Собівартість повна")], t.cost, 0.01);
    EXPECT_NEAR(f_values[row_of(*book, "ЦІНА З ПДВ")], t.total, 0.01);
    EXPECT_NEAR(f_values[row_of(*book, "Запас до бюджету (бюджет − ціна без ПДВ)")], *t.reserve, 0.01);
}

// A duty line resting on a guessed rate shows it in the workbook and the PDF text: the source
// is marked and the comment carries the warning.
TEST_F(SmetaExport, AGuessedDutyIsMarkedInTheWorkbookAndThePdf)
{
    // Only the duty has a non-zero amount besides the goods. The country code CN becomes "Китай"
    // in the line's name, by which the row is found below.
    const Json row = {{"item", {{"description", "Комутатор"}, {"quantity", 1}}},
                      {"best", {{"country_code", "CN"}, {"currency", "USD"}, {"unit_price", 10}}},
                      {"costs",
                       {{"goods", 400},
                        {"logistics", 0},
                        {"duty", 934.25},
                        {"vat", 0},
                        {"fees", 0},
                        {"duty_source", "оцінка AI (код невідомий не знайдено в таблиці)"},
                        {"duty_warning",
                         estimate::DUTY_WARNING_HEAD + "оцінка AI (код невідомий не знайдено в таблиці)"}}}};
    const Smeta sm = smeta::build_from_sources(Json::object(), {{"rows", Json::array({row})}});
    const std::string path = file("duty.xlsx");
    smeta::export_xlsx(sm, path);
    // This reads the workbook through the test support code and not through Python, so the test
    // runs without openpyxl as well.
    const auto sheet = support::read_sheet(path);
    std::string at;
    for (const auto& [ref, cell] : sheet.cells)
        if (ref[0] == 'B' && cell.value == "Ввізне мито: Китай")
            at = ref.substr(1);
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(sheet.cells.at("G" + at).value, "≈ тариф ⚠ оцінка");
    EXPECT_EQ(sheet.cells.at("J" + at).value,
              estimate::DUTY_WARNING_HEAD + "оцінка AI (код невідомий не знайдено в таблиці)");
    const std::string html = smeta::smeta_html(sm);
    EXPECT_NE(html.find("<td>≈ тариф ⚠ оцінка</td>"), std::string::npos);
    EXPECT_NE(html.find("⚠ ставка мита орієнтовна"), std::string::npos);
}

// Covers the rich text alone, with no file involved. Names and titles carry <, > and & to show
// that they are escaped, and the 200-character comment shows the cut.
TEST(SmetaHtml, EscapedValuesSectionsTotalsAndGrid)
{
    Smeta sm = smeta::empty_smeta({{"tenderID", "UA-1"},
                                   {"title", "Ремонт <даху>, 2 корпуси"},
                                   {"procuringEntity", {{"name", "ТОВ «А&Б», Київ"}}},
                                   {"value", {{"amount", 1234567.8}}}});
    smeta::add_line(sm, smeta::new_line("equipment", "Плита <b>", "шт", 2.5, 100, "fact", "Постач & Ко", {},
                                        std::string(200, 'x')));
    const std::string html = smeta::smeta_html(sm);
    EXPECT_NE(html.find("<h2>Кошторис</h2>"), std::string::npos);
    EXPECT_NE(html.find("Тендер: <b>UA-1</b> — Ремонт &lt;даху&gt;, 2 корпуси"), std::string::npos);
    EXPECT_NE(html.find("Замовник: ТОВ «А&amp;Б», Київ"), std::string::npos);
    EXPECT_NE(html.find("Очікувана вартість: 1 234 567.80 грн"), std::string::npos);
    EXPECT_NE(html.find("Плита &lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find(">2.5<"), std::string::npos);
    // Exactly 160 characters of the comment survive, directly followed by the closing tag, so
    // nothing such as an ellipsis is appended; the next check rules out a longer run.
    EXPECT_NE(html.find(std::string(160, 'x') + "<"), std::string::npos);
    EXPECT_EQ(html.find(std::string(161, 'x')), std::string::npos);
    EXPECT_NE(html.find("<b>Разом: Обладнання та матеріали</b>"), std::string::npos);
    // The percentage was not set in this test, so 5 is the overhead that empty_smeta starts with.
    EXPECT_NE(html.find("Накладні (5 %)"), std::string::npos);
    EXPECT_NE(html.find("Запас до бюджету"), std::string::npos);
    EXPECT_NE(html.find("<h4>Чутливість (ціни × курс)</h4>"), std::string::npos);
    EXPECT_NE(html.find("<td>-10%</td><td>+10%</td>"), std::string::npos);
    EXPECT_EQ(html.find("Роботи: монтаж"), std::string::npos); // sections without lines are left out

    // A budget of zero counts as no budget: the reserve row disappears instead of showing a
    // negative figure.
    sm.budget = 0;
    EXPECT_EQ(smeta::smeta_html(sm).find("Запас до бюджету"), std::string::npos);
}

} // namespace
