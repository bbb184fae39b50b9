/*
 * Turns one estimate into a two-sheet workbook and into an HTML fragment. Both outputs take their
 * figures from `compute` and `sensitivity`, so a change of arithmetic belongs there and then in
 * the sheet formulas that mirror it. The workbook path runs from `export_xlsx` through a `Writer`,
 * which owns the libxlsxwriter book and turns its error codes into exceptions. Formats are made
 * once per book before either sheet is written. The file grows under a temporary name and replaces
 * the destination after a successful close.
 */
#include "pricing/smeta_export.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <xlsxwriter.h>

#include "core/exports.h"

namespace smeta {

namespace {

// Header, section strips, filled total rows and column widths of the estimate sheet all run over
// this count, so a new column needs an entry in both `HEAD` and `WIDTHS`.
constexpr int NCOLS = 10; // A to J
const char* const MONEY = "#,##0.00";

// Gives a single letter, so `col` must lie in 0 to 25: 5 gives "F".
std::string col_name(int col)
{
    return std::string(1, static_cast<char>('A' + col));
}

// A cell reference such as "F12" of a 0-based row and column.
std::string ref(int col, int row)
{
    // Spreadsheet references count rows from 1 while the library counts from 0, so column 5 and
    // row 11 give "F12".
    return col_name(col) + std::to_string(row + 1);
}

// Scales, rounds halves away from zero and scales back: 0.125 with 2 decimals becomes 12.5, then
// 13, then 0.13.
double round_to(double v, int decimals)
{
    const double k = std::pow(10.0, decimals);
    return std::round(v * k) / k;
}

// Judges by the scheme alone, on a trimmed lower-case copy, so surrounding blanks or capitals in
// the scheme do not matter. The caller has to trim the address itself before using it.
bool is_web_address(const std::string& url)
{
    const std::string l = util::lower(util::trim(url));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

// Runs when a book is abandoned by an exception. A book that went through `close` has already been
// freed by the library.
struct BookFree
{
    void operator()(lxw_workbook* book) const { lxw_workbook_free(book); }
};

// One workbook being written; every libxlsxwriter call goes through check().
class Writer
{
public:
    // `path` is the final destination and serves the error messages; the library writes to `part`.
    // The number guard is initialised before the book is opened.
    Writer(const std::string& path, const std::string& part)
        : m_numbers(), m_path(path), m_book(workbook_new(part.c_str()))
    {
        if (!m_book)
            fail(LXW_ERROR_CREATING_XLSX_FILE);
    }

    // Names the destination the user chose, not the temporary file.
    [[noreturn]] void fail(int err) const
    {
        throw util::Error("Не вдалося записати файл " + m_path + ": " + exports::xlsx_reason(err));
    }
    void check(lxw_error err) const
    {
        if (err != LXW_NO_ERROR)
            fail(err);
    }
    lxw_workbook* book() const { return m_book.get(); }
    lxw_worksheet* sheet(const char* name)
    {
        // The library returns null here without an error code, so an allocation failure is
        // reported. The sheet belongs to the book and must not be freed by the caller.
        lxw_worksheet* s = workbook_add_worksheet(m_book.get(), name);
        if (!s)
            fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
        return s;
    }
    lxw_format* format()
    {
        // The book owns the format too; the pointer is good until the book is closed or freed.
        lxw_format* f = workbook_add_format(m_book.get());
        if (!f)
            fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
        return f;
    }
    // A text from the estimate, always a text cell.
    void text(lxw_worksheet* s, int row, int col, const std::string& value, lxw_format* f = nullptr)
    {
        // An empty text is written as a blank cell, which still carries the fill or border of its
        // format. Other values go in as strings, so a name starting with "=" is not taken for a
        // formula.
        const std::string t = exports::fit_cell(value);
        if (t.empty())
            check(worksheet_write_blank(s, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), f));
        else
            check(worksheet_write_string(s, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                         t.c_str(), f));
    }
    void number(lxw_worksheet* s, int row, int col, double value, lxw_format* f = nullptr)
    {
        // A worksheet number cannot be NaN or infinite, so such a value is stored as 0.
        check(worksheet_write_number(s, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                     std::isfinite(value) ? value : 0.0, f));
    }
    // A formula with the value it has now, for readers that show the stored result.
    void formula(lxw_worksheet* s, int row, int col, const std::string& f, double value, lxw_format* fmt)
    {
        // The stored value must be computed by the same rule as the formula; otherwise the figure
        // changes as soon as a spreadsheet recalculates.
        check(worksheet_write_formula_num(s, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                          f.c_str(), fmt, std::isfinite(value) ? value : 0.0));
    }
    void close()
    {
        // `workbook_close` frees the book even when it fails, so ownership is released first to
        // avoid a second free. Afterwards the book is null and no sheet or format of it may be
        // used.
        const lxw_error err = workbook_close(m_book.release());
        if (err != LXW_NO_ERROR)
            fail(err);
    }

private:
    // Numbers are written the C way from the first cell to the close.
    exports::CNumbers m_numbers;
    std::string m_path;
    // Declared after the number guard, so an abandoned book is freed before that guard ends. Null
    // once `close` has run.
    std::unique_ptr<lxw_workbook, BookFree> m_book;
};

// Borrowed pointers into one book, shared by both sheets; they must not be used after that book
// closes.
struct Formats
{
    lxw_format *title, *small_italic, *header, *heading, *heading_fill, *cell, *wrap, *money_cell, *link;
    lxw_format *bold, *bold_money, *money, *italic, *note, *fill, *fill_bold_money, *fill_bold, *pct1;
    lxw_format* sens_header;
};

// What one cell format sets; colours as 0xRRGGBB, absent when not set.
struct Style
{
    bool bold = false;
    bool italic = false;
    // 0 leaves the library's default font size.
    double size = 0;
    // Optional rather than a zero default, because 0x000000 is a real colour, black.
    std::optional<lxw_color_t> color{};
    std::optional<lxw_color_t> fill{};
    bool border = false; // thin, 999999, all four sides
    bool top = false;    // aligned to the top
    bool centre = false; // centred both ways
    bool wrap = false;
    bool underline = false;
    // Null keeps the general number format.
    const char* num = nullptr;
};

// Applies just the properties that are set, leaving the rest at the library's defaults.
lxw_format* make(Writer& w, const Style& s)
{
    lxw_format* f = w.format();
    if (s.bold)
        format_set_bold(f);
    if (s.italic)
        format_set_italic(f);
    if (s.size > 0)
        format_set_font_size(f, s.size);
    if (s.color)
        format_set_font_color(f, *s.color);
    if (s.fill) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, *s.fill);
    }
    if (s.border) {
        format_set_border(f, LXW_BORDER_THIN);
        format_set_border_color(f, 0x999999);
    }
    if (s.top)
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    // Horizontal and vertical alignment are separate properties of a format, so the second call
    // does not undo the first.
    if (s.centre) {
        format_set_align(f, LXW_ALIGN_CENTER);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    }
    if (s.wrap)
        format_set_text_wrap(f);
    if (s.underline)
        format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (s.num)
        format_set_num_format(f, s.num);
    return f;
}

// The header and section colours are repeated as literals in `smeta_html`; change both places to
// keep the two outputs alike.
constexpr lxw_color_t BLUE = 0x0B5ED7;
constexpr lxw_color_t SECTION_FILL = 0xDCE6F5;
constexpr lxw_color_t PRICE_FILL = 0xFFF3CD;

// The designated initialisers must name the fields in the order `Style` declares them, or the code
// does not compile.
Formats make_formats(Writer& w)
{
    Formats f{};
    f.title = make(w, {.bold = true, .size = 14});
    f.small_italic = make(w, {.italic = true, .size = 9});
    f.header = make(
        w,
        {.bold = true, .color = LXW_COLOR_WHITE, .fill = BLUE, .border = true, .centre = true, .wrap = true});
    f.heading = make(w, {.bold = true, .fill = SECTION_FILL});
    f.heading_fill = make(w, {.fill = SECTION_FILL});
    f.cell = make(w, {.border = true, .top = true});
    f.wrap = make(w, {.border = true, .top = true, .wrap = true});
    f.money_cell = make(w, {.border = true, .top = true, .num = MONEY});
    f.link = make(w, {.color = BLUE, .border = true, .top = true, .underline = true});
    f.bold = make(w, {.bold = true});
    f.bold_money = make(w, {.bold = true, .num = MONEY});
    f.money = make(w, {.num = MONEY});
    f.italic = make(w, {.italic = true});
    // The same format under a second name, so altering one alters the other.
    f.note = f.small_italic;
    f.fill = make(w, {.fill = PRICE_FILL});
    f.fill_bold = make(w, {.bold = true, .fill = PRICE_FILL});
    f.fill_bold_money = make(w, {.bold = true, .fill = PRICE_FILL, .num = MONEY});
    f.pct1 = make(w, {.num = "0.0"});
    f.sens_header = make(w, {.bold = true, .color = LXW_COLOR_WHITE, .fill = BLUE});
    return f;
}

// The lines of one section, in the estimate's order.
std::vector<const SmetaLine*> lines_of(const Smeta& sm, const std::string& section)
{
    // The pointers refer into `sm.lines`, so that vector must not be changed while the result is
    // in use.
    std::vector<const SmetaLine*> out;
    for (const SmetaLine& l : sm.lines)
        if (l.section == section)
            out.push_back(&l);
    return out;
}

// Writes downwards with a running row: heading, table of sections, percentages, totals, budget.
// Each later block refers to cells of the earlier ones, so their positions are taken from
// variables and not from fixed row numbers.
void write_estimate_sheet(Writer& w, const Formats& f, const Smeta& sm)
{
    lxw_worksheet* s = w.sheet("Кошторис");
    // Computed without shifts; these figures become the stored results of the formulas below.
    const SmetaTotals t = compute(sm);
    const std::string tid = util::text_field(sm.tender, "tenderID");
    const std::string title = util::text_field(sm.tender, "title");

    w.text(s, 0, 0, "КОШТОРИС (комерційна пропозиція — розрахунок собівартості та ціни)", f.title);
    w.text(s, 1, 0, "Тендер: " + tid + " — " + title);
    w.text(s, 2, 0, "Замовник: " + sm.customer);
    w.text(s, 3, 0,
           "Очікувана вартість: " + util::fmt_money(sm.budget) + " грн (" +
               (sm.budget_vat ? "з ПДВ" : "без ПДВ") + ") • складено " + sm.updated);
    w.text(
        s, 4, 0,
        "Ціни — без ПДВ, грн. Джерело ціни: ✓ факт — ваша закупівля; ✓ КП — комерційна пропозиція; ✓ веб — "
        "сторінка постачальника перевірена; ≈ AI — оцінка моделі; ≈ тариф — з налаштувань.",
        f.small_italic);
    static const char* const HEAD[NCOLS] = {
        "№",         "Найменування", "Од. вим.",     "Кількість", "Ціна за од., грн",
        "Сума, грн", "Джерело ціни", "Постачальник", "Посилання", "Коментар"};
    for (int c = 0; c < NCOLS; ++c)
        w.text(s, 6, c, HEAD[c], f.header);

    // The row right under the table header. The line number `n` runs on across sections and does
    // not restart.
    int row = 7;
    int n = 0;
    // Cell references of the section sums, gathered for the direct costs formula.
    std::vector<std::string> section_totals;
    // A section without lines gets neither heading nor sum. Lines whose section code is not in
    // `DIRECT` are not listed.
    for (const std::string& code : DIRECT) {
        const auto lines = lines_of(sm, code);
        if (lines.empty())
            continue;
        const std::string label = section_label(code);
        w.text(s, row, 0, label, f.heading);
        // Empty texts with a format paint the heading strip across the remaining columns.
        for (int c = 1; c < NCOLS; ++c)
            w.text(s, row, c, {}, f.heading_fill);
        ++row;
        const int first = row;
        for (const SmetaLine* l : lines) {
            w.number(s, row, 0, ++n, f.cell);
            w.text(s, row, 1, l->name, f.wrap);
            w.text(s, row, 2, l->unit, f.cell);
            w.number(s, row, 3, l->qty, f.cell);
            w.number(s, row, 4, l->price, f.money_cell);
            // The first line of the table sits in row 8 counted from 0, so its formula is
            // "=D9*E9".
            w.formula(s, row, 5, "=" + ref(3, row) + "*" + ref(4, row), line_sum(*l), f.money_cell);
            w.text(s, row, 6, line_source_text(*l), f.cell);
            w.text(s, row, 7, l->supplier, f.cell);
            bool linked = false;
            // The result of the link call is tested here instead of going through `check`, because
            // a refused link, such as one that is too long, should fall back to plain text and not
            // stop the export.
            if (!l->url.empty() && is_web_address(l->url)) {
                const std::string shown = exports::fit_cell(l->url);
                linked =
                    worksheet_write_url_opt(s, static_cast<lxw_row_t>(row), 8, util::trim(l->url).c_str(),
                                            f.link, shown.c_str(), nullptr) == LXW_NO_ERROR;
            }
            if (!linked) // an address no spreadsheet opens stays plain text
                w.text(s, row, 8, l->url, f.cell);
            w.text(s, row, 9, l->comment, f.wrap);
            ++row;
        }
        w.text(s, row, 1, "Разом: " + label, f.bold);
        // With two lines in the first section, `first` is 8 and `row` is now 10, giving
        // "=SUM(F9:F10)" in F11. That "F11" is what the direct costs formula later adds up.
        w.formula(s, row, 5, "=SUM(" + ref(5, first) + ":" + ref(5, row - 1) + ")", t.section(code),
                  f.bold_money);
        section_totals.push_back(ref(5, row));
        // Leaves one empty row before the next section.
        row += 2;
    }

    // The percentages, editable in the sheet.
    const int p = row;
    w.text(s, p, 1, "Відсотки (можна змінити тут — формули перерахуються):", f.italic);
    // For a supplier who does not pay VAT the cell holds 0, so the same VAT formulas serve both
    // cases.
    const double vat_pct = sm.vat_payer ? sm.vat_rate : 0.0;
    const std::pair<const char*, double> pcts[] = {{"Накладні, %", pct_of(sm, "overhead")},
                                                   {"Ризик, %", pct_of(sm, "risk")},
                                                   {"Прибуток, %", pct_of(sm, "profit")},
                                                   {"ПДВ, %", vat_pct}};
    for (int i = 0; i < 4; ++i) {
        w.text(s, p + i, 3, pcts[i].first);
        w.number(s, p + i, 4, pcts[i].second);
    }
    const std::string overhead_pct = ref(4, p), risk_pct = ref(4, p + 1), profit_pct = ref(4, p + 2),
                      vat_cell = ref(4, p + 3);
    // The percentages fill `p` to `p + 3`; one row stays empty before the totals.
    row = p + 5;

    // All rows are fixed before writing, since the formulas refer to one another through them. The
    // order here must match the layout wanted on the sheet.
    const int r_direct = row, r_over = row + 1, r_risk = row + 2, r_cost = row + 3, r_profit = row + 4,
              r_net = row + 5, r_vat = row + 6, r_total = row + 7;
    // Adds the section sums, for example "F11+F16", so single lines are not counted twice. Without
    // sections the formula becomes "=0".
    const std::string direct = section_totals.empty() ? "0" : util::join(section_totals, "+");
    const auto F = [](int r) { return ref(5, r); };
    // `fill` takes precedence over `bold` when formats are picked, and a null `note` leaves the
    // comment column untouched.
    struct Total
    {
        int row;
        const char* label;
        std::string formula;
        double value;
        bool bold;
        const char* note;
        bool fill;
    };
    // Overhead and risk are taken from the direct costs, profit from the full cost. Direct costs
    // of 1000 with 5, 3 and 10 percent give 50 and 30, cost 1080, profit 108 and a net price of
    // 1188; VAT at 20 percent adds 237.60, in total 1425.60.
    const Total totals[] = {
        {r_direct, "Прямі витрати (сума розділів)", "=" + direct, t.direct, true, nullptr, false},
        {r_over, "Накладні витрати", "=" + F(r_direct) + "*" + overhead_pct + "/100", t.section("overhead"),
         false, "% від прямих витрат", false},
        {r_risk, "Ризик-резерв", "=" + F(r_direct) + "*" + risk_pct + "/100", t.section("risk"), false,
         "% від прямих витрат", false},
        {r_cost, "Собівартість повна", "=" + F(r_direct) + "+" + F(r_over) + "+" + F(r_risk), t.cost, true,
         nullptr, false},
        {r_profit, "Прибуток", "=" + F(r_cost) + "*" + profit_pct + "/100", t.section("profit"), false,
         "% від собівартості", false},
        {r_net, "ЦІНА БЕЗ ПДВ", "=" + F(r_cost) + "+" + F(r_profit), t.total_net, true, nullptr, true},
        {r_vat, "ПДВ", "=" + F(r_net) + "*" + vat_cell + "/100", t.vat, false, nullptr, false},
        {r_total, "ЦІНА З ПДВ", "=" + F(r_net) + "+" + F(r_vat), t.total, true, nullptr, true},
    };
    for (const Total& x : totals) {
        // The strip is painted first, because the label and the sum written next replace two of
        // its cells with their own filled formats.
        if (x.fill)
            for (int c = 0; c < NCOLS; ++c)
                w.text(s, x.row, c, {}, f.fill);
        w.text(s, x.row, 1, x.label, x.fill ? f.fill_bold : x.bold ? f.bold : nullptr);
        w.formula(s, x.row, 5, x.formula, x.value,
                  x.fill   ? f.fill_bold_money
                  : x.bold ? f.bold_money
                           : f.money);
        if (x.note)
            w.text(s, x.row, 9, x.note, f.note);
    }

    // The budget: a plain number; everything after it is a formula.
    row = r_total + 2;
    // Named ahead for the same reason as the totals: the margin formulas point to the rows of the
    // net budget and the full cost.
    const int r_budget = row, r_reserve = row + 1, r_bnet = row + 2, r_margin = row + 3,
              r_margin_pct = row + 4;
    w.text(s, r_budget, 1, "Очікувана вартість тендера");
    w.number(s, r_budget, 5, sm.budget, f.money);
    // A budget declared without VAT is compared with the price without VAT.
    w.text(s, r_reserve, 1,
           sm.budget_vat ? "Запас до бюджету (бюджет − ціна з ПДВ)"
                         : "Запас до бюджету (бюджет − ціна без ПДВ)",
           f.bold);
    // The stored value is worked out here from the same operands as the formula, so it exists even
    // when the optional `reserve` is empty.
    w.formula(s, r_reserve, 5, "=" + F(r_budget) + "-" + F(sm.budget_vat ? r_total : r_net),
              sm.budget - (sm.budget_vat ? t.total : t.total_net), f.bold_money);
    w.text(s, r_bnet, 1, "Бюджет без ПДВ");
    // Dividing takes the VAT out: a budget of 1200 at 20 percent becomes 1000. With 0 in the VAT
    // cell the divisor is 1 and the budget stays as it is.
    w.formula(s, r_bnet, 5,
              sm.budget_vat ? "=" + F(r_budget) + "/(1+" + vat_cell + "/100)" : "=" + F(r_budget),
              t.budget_net, f.money);
    w.text(s, r_margin, 1, "Маржа, якщо подати за бюджетом (без ПДВ)", f.bold);
    w.formula(s, r_margin, 5, "=" + F(r_bnet) + "-" + F(r_cost), t.budget_net - t.cost, f.bold_money);
    w.text(s, r_margin_pct, 1, "Маржа за бюджетом, %");
    // The condition avoids a division by zero when there is no budget, and the stored value
    // repeats it. A net budget of 1000 against a cost of 800 gives 20.0.
    w.formula(s, r_margin_pct, 5,
              "=IF(" + F(r_bnet) + ">0,(" + F(r_bnet) + "-" + F(r_cost) + ")/" + F(r_bnet) + "*100,0)",
              t.budget_net > 0 ? (t.budget_net - t.cost) / t.budget_net * 100 : 0.0, f.pct1);

    static const double WIDTHS[NCOLS] = {5, 52, 9, 10, 16, 16, 14, 24, 30, 50};
    for (int c = 0; c < NCOLS; ++c)
        w.check(worksheet_set_column(s, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), WIDTHS[c],
                                     nullptr));
    // Keeps the seven rows down to the table header in view while scrolling; the number must
    // follow the header if it moves.
    worksheet_freeze_panes(s, 7, 0);
    worksheet_gridlines(s, LXW_SHOW_SCREEN_GRIDLINES); // none on paper
    worksheet_set_landscape(s);
    // One page wide; 0 lets the height take as many pages as needed.
    worksheet_fit_to_pages(s, 1, 0);
}

// Holds plain numbers, not formulas, so editing a percentage on the first sheet does not change
// this one.
void write_sensitivity_sheet(Writer& w, const Formats& f, const Smeta& sm)
{
    lxw_worksheet* s = w.sheet("Чутливість");
    w.text(s, 0, 0,
           "Чутливість: зміна цін обладнання/робіт і курсу валют (рядки з імпортом) → ціна з ПДВ і маржа за "
           "бюджетом",
           f.bold);
    static const char* const HEAD[] = {"Ціни",
                                       "Курс",
                                       "Собівартість, грн",
                                       "Ціна з ПДВ, грн",
                                       "Маржа за бюджетом, грн",
                                       "Маржа, %",
                                       "Вкладаємось у бюджет"};
    for (int c = 0; c < 7; ++c)
        w.text(s, 2, c, HEAD[c], f.sens_header);
    int row = 3;
    // With the default steps this gives nine rows, the exchange-rate shift changing fastest: -10%
    // with -10%, +0% and +10%, then the next price shift.
    for (const SensitivityPoint& p : sensitivity(sm)) {
        w.text(s, row, 0, signed_pct(p.price));
        w.text(s, row, 1, signed_pct(p.fx));
        // The rounded figure itself is stored, not just displayed with two decimals.
        w.number(s, row, 2, round_to(p.cost, 2), f.money);
        w.number(s, row, 3, round_to(p.total, 2), f.money);
        // A missing margin is written as 0.
        w.number(s, row, 4, round_to(p.margin_at_budget.value_or(0), 2), f.money);
        w.number(s, row, 5, round_to(p.margin_at_budget_pct.value_or(0), 1));
        // `!p.fits` asks whether there is an answer at all, so it must come before the value is
        // read; a missing answer shows as "-".
        w.text(s, row, 6, !p.fits ? "-" : *p.fits ? "так" : "ні");
        ++row;
    }
    static const double WIDTHS[] = {10, 10, 20, 20, 24, 12, 22};
    for (int c = 0; c < 7; ++c)
        w.check(worksheet_set_column(s, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), WIDTHS[c],
                                     nullptr));
}

} // namespace

// Rounds to whole percent first and takes the sign from the result, so 0.1 gives "+10%", 0 gives
// "+0%", and -0.004 also gives "+0%" rather than "-0%".
std::string signed_pct(double shift)
{
    const long v = std::lround(shift * 100);
    return (v < 0 ? "-" : "+") + std::to_string(std::labs(v)) + "%";
}

// Throws when the workbook cannot be written. An existing file at `path` stays untouched until the
// new one is complete.
void export_xlsx(const Smeta& sm, const std::string& path)
{
    const std::string part = path + ".part";
    try {
        // Lives inside the `try` block, so on an exception the book is freed before the handler
        // removes the partial file.
        Writer w(path, part);
        const Formats f = make_formats(w);
        write_estimate_sheet(w, f, sm);
        write_sensitivity_sheet(w, f, sm);
        w.close();
    } catch (...) {
        // The error code overload keeps a failed removal from throwing, so the caller receives the
        // original exception.
        std::error_code ec;
        // Building the path from a `u8string` makes the bytes be read as UTF-8, which matters on
        // Windows, where a narrow string would be read in the local code page.
        std::filesystem::remove(std::filesystem::path(std::u8string(part.begin(), part.end())), ec);
        throw;
    }
    // Reached after the book is closed and the `Writer` destroyed.
    exports::replace_file(part, path);
}

// Returns a fragment without `html` or `body`. Texts of the estimate are escaped as they are
// inserted; numbers come from the formatting helpers.
std::string smeta_html(const Smeta& sm)
{
    const SmetaTotals t = compute(sm);
    std::string out;
    out += "<h2>Кошторис</h2><p>Тендер: <b>" + util::html_escape(util::text_field(sm.tender, "tenderID")) +
           "</b> — " + util::html_escape(util::text_field(sm.tender, "title")) +
           "<br>Замовник: " + util::html_escape(sm.customer) +
           "<br>Очікувана вартість: " + util::fmt_money(sm.budget) + " грн • " +
           util::html_escape(sm.updated) + "</p>";

    out += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\" style=\"font-size:8pt\">";
    out += "<tr style=\"background:#0b5ed7;color:white\">";
    // Nine columns, without the link column of the workbook. The spans below must add up to nine:
    // the section sum row uses 1 + 4 + 1 + 3.
    for (const char* head : {"№", "Найменування", "Од.", "К-сть", "Ціна, грн", "Сума, грн", "Джерело",
                             "Постачальник", "Коментар"})
        out += std::string("<th style=\"background:#0b5ed7;color:white\">") + head + "</th>";
    out += "</tr>";
    int n = 0;
    for (const std::string& code : DIRECT) {
        const auto lines = lines_of(sm, code);
        if (lines.empty())
            continue;
        const std::string label = util::html_escape(section_label(code));
        out += "<tr style=\"background:#dce6f5\"><td colspan=\"9\" style=\"background:#dce6f5\"><b>" + label +
               "</b></td></tr>";
        for (const SmetaLine* l : lines) {
            // The comment is cut to 160 before escaping; the other way round the cut could split
            // an entity such as `&amp;`.
            out += "<tr><td>" + std::to_string(++n) + "</td><td>" + util::html_escape(l->name) + "</td><td>" +
                   util::html_escape(l->unit) + "</td><td align=\"right\">" + util::num_general(l->qty) +
                   "</td><td align=\"right\">" + util::fmt_money(l->price) + "</td><td align=\"right\">" +
                   util::fmt_money(line_sum(*l)) + "</td><td>" + util::html_escape(line_source_text(*l)) +
                   "</td><td>" + util::html_escape(l->supplier) + "</td><td>" +
                   util::html_escape(util::left(l->comment, 160)) + "</td></tr>";
        }
        out += "<tr><td></td><td colspan=\"4\"><b>Разом: " + label + "</b></td><td align=\"right\"><b>" +
               util::fmt_money(t.section(code)) + "</b></td><td colspan=\"3\"></td></tr>";
    }
    out += "</table><br>";

    // Shows the percentages in force, including a default where the estimate stores none.
    const auto pct = [&](const char* key) { return util::num_general(pct_of(sm, key)); };
    // Labels and values hold ready markup and are output below without escaping, so a text added
    // here must be escaped first.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Прямі витрати", util::fmt_money(t.direct) + " грн"},
        {"Накладні (" + pct("overhead") + " %)", util::fmt_money(t.section("overhead")) + " грн"},
        {"Ризик-резерв (" + pct("risk") + " %)", util::fmt_money(t.section("risk")) + " грн"},
        {"Собівартість", util::fmt_money(t.cost) + " грн"},
        {"Прибуток (" + pct("profit") + " %)", util::fmt_money(t.section("profit")) + " грн"},
        {"<b>Ціна без ПДВ</b>", "<b>" + util::fmt_money(t.total_net) + " грн</b>"},
        {"ПДВ", util::fmt_money(t.vat) + " грн"},
        {"<b>Ціна з ПДВ</b>", "<b>" + util::fmt_money(t.total) + " грн</b>"},
    };
    // The budget rows appear just when there is a reserve to show, whereas the workbook writes its
    // budget block in every case.
    if (t.reserve) {
        rows.emplace_back("Запас до бюджету", util::fmt_money(*t.reserve) + " грн");
        rows.emplace_back("Маржа, якщо подати за бюджетом",
                          util::fmt_money(t.margin_at_budget.value_or(0)) + " грн (" +
                              util::fmt_fixed(t.margin_at_budget_pct.value_or(0), 1) + " %)");
    }
    out += "<table cellpadding=\"2\">";
    for (const auto& [label, value] : rows)
        out += "<tr><td>" + label + "</td><td align=\"right\">" + value + "</td></tr>";
    out += "</table>";

    out += "<h4>Чутливість (ціни × курс)</h4><table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">"
           "<tr><th>Ціни</th><th>Курс</th><th>Ціна з ПДВ</th><th>Маржа за бюджетом</th></tr>";
    // Walks the same grid as the workbook but leaves out the cost and the answer on fitting the
    // budget; a missing margin again shows as 0.
    for (const SensitivityPoint& p : sensitivity(sm))
        out += "<tr><td>" + signed_pct(p.price) + "</td><td>" + signed_pct(p.fx) +
               "</td><td align=\"right\">" + util::fmt_money(p.total) + "</td><td align=\"right\">" +
               util::fmt_money(p.margin_at_budget.value_or(0)) + " (" +
               util::fmt_fixed(p.margin_at_budget_pct.value_or(0), 1) + " %)</td></tr>";
    out += "</table>";
    return out;
}

} // namespace smeta
