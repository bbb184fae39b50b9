/*
 * Checks the functions that turn a tender's JSON into what the user reads: short cell texts and
 * colours, HTML fragments for the card, and the export row. Each test builds its own small record
 * or value table and compares the resulting text, often on both sides of a limit. Missing fields
 * matter as much as present ones, since a record may lack nearly everything. The export test also
 * sets the portal's base URL, because the row ends with a link built from it.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "search/rows.h"
#include "support/locale.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Alternates phrases (even index) and codes (odd index), with the index inside the value so that a
// test can tell which hits were shown. The codes keep their eight digits only while n is at most
// 10.
Json hits(int n)
{
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(i % 2 ? Json{{"kind", "cpv"}, {"value", "4531000" + std::to_string(i) + "-1"}}
                            : Json{{"kind", "phrase"}, {"value", "фраза " + std::to_string(i)}});
    return out;
}

} // namespace

TEST(Rows, AmountTextsReadWithBlanksAndCommas)
{
    // The no-break space (C2 A0 in UTF-8) is written in separate literals because a hex escape
    // would swallow the digits after it. Text that is not a number as a whole gives 0: "1e3x" is
    // not read as 1000, and "nan" must not let a NaN through.
    const std::vector<std::pair<std::string, double>> cases = {
        {"50 000", 50000},
        {"1\xC2\xA0"
         "000\xC2\xA0"
         "000",
         1e6},
        {"12,5", 12.5},
        {"", 0},
        {"без обмеження", 0},
        {"  300 000 ", 300000},
        {"1e3x", 0},
        {"nan", 0},
    };
    for (const auto& [text, want] : cases)
        EXPECT_DOUBLE_EQ(rows::num(text), want) << text;
}

TEST(Rows, NumbersReadAndWrittenAlikeUnderACommaLocale)
{
    // Kept as a named object so that it lasts to the end of the test; a temporary would be gone
    // before the first check.
    const support::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    EXPECT_DOUBLE_EQ(rows::num("12,5"), 12.5);
    EXPECT_DOUBLE_EQ(rows::num("100 000.5"), 100000.5);
    // 1234567 has more than the six significant digits that default formatting keeps, so a plain
    // conversion would show 1.23457e+06.
    const Json t = {{"items",
                     {{{"description", "Кабель"}, {"quantity", 1.5}, {"unit", {{"name", "м"}}}},
                      {{"description", "Папір"}, {"quantity", 1234567}, {"unit", {{"name", "арк"}}}},
                      {{"description", "Фарба"}, {"quantity", 0.25}, {"unit", {{"name", "л"}}}}}}};
    const std::string html = rows::card_details_html(t);
    EXPECT_THAT(html, HasSubstr("• Кабель — 1.5 м"));
    EXPECT_THAT(html, HasSubstr("• Папір — 1 234 567 арк")); // the exact quantity, digits grouped
    EXPECT_THAT(html, HasSubstr("• Фарба — 0.25 л"));
}

TEST(Rows, DaysLeftTextAndColour)
{
    struct Case
    {
        std::optional<double> days;
        std::string text;
        std::string color;
    };
    // The values sit at the edges of the bands: red below 3 days, orange from 3, green from 7,
    // grey when unknown. Days are cut down, not rounded (2.99 gives 2). Under a day the text
    // counts hours, with at least one shown: 0.004 days is about 0.1 hour and still reads as 1.
    const std::vector<Case> cases = {
        {std::nullopt, "—", "#6c757d"}, {-0.5, "завершено", "#c62828"}, {0.004, "1 год", "#c62828"},
        {0.5, "12 год", "#c62828"},     {2.99, "2 дн", "#c62828"},      {3, "3 дн", "#e67700"},
        {6.5, "6 дн", "#e67700"},       {7, "7 дн", "#2b8a3e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows::left_text(c.days), c.text) << c.text;
        EXPECT_EQ(rows::left_color(c.days), c.color) << c.text;
    }
}

TEST(Rows, HitsBuyerAndLocality)
{
    EXPECT_EQ(rows::hits_text(Json{{"_hits", hits(3)}}, 3), "«фраза 0», CPV 45310001-1, «фраза 2»");
    // Five hits with a limit of 3 show the first three and count the other two as "+2".
    EXPECT_EQ(rows::hits_text(Json{{"_hits", hits(5)}}, 3), "«фраза 0», CPV 45310001-1, «фраза 2», +2");
    EXPECT_EQ(rows::hits_text(Json::object()), "");

    // The legal name wins over the plain one and is trimmed, and the locality wins over the
    // region. The next record lacks both preferred fields and falls back to the others.
    const Json legal = {{"procuringEntity",
                         {{"name", "Школа"},
                          {"identifier", {{"legalName", "  КЗ «Школа №1» "}}},
                          {"address", {{"locality", "Харків"}, {"region", "Харківська"}}}}}};
    EXPECT_EQ(rows::buyer(legal), "КЗ «Школа №1»");
    EXPECT_EQ(rows::locality(legal), "Харків");
    const Json plain = {{"procuringEntity", {{"name", "Лікарня"}, {"address", {{"region", "Львівська"}}}}}};
    EXPECT_EQ(rows::buyer(plain), "Лікарня");
    EXPECT_EQ(rows::locality(plain), "Львівська");
    EXPECT_EQ(rows::buyer(Json::object()), "");
}

TEST(Rows, StageAndVerdictTexts)
{
    EXPECT_EQ(rows::stage_short("active.tendering"), "Подання");
    EXPECT_EQ(rows::stage_short("active.enquiries"), "Уточнення");
    EXPECT_EQ(rows::stage_short("complete"), "Завершено");
    // An unknown status is shown as it is, so a new one stays visible.
    EXPECT_EQ(rows::stage_short("odd"), "odd");

    tender_steps::VerdictEntry scored{"GO", 72.6, 18.0, nullptr};
    tender_steps::VerdictEntry margin_only{nullptr, nullptr, 17.5, nullptr};
    tender_steps::VerdictEntry verdict_only{"NO-GO", nullptr, nullptr, nullptr};
    tender_steps::VerdictEntry rating_only{nullptr, nullptr, nullptr, "A"};
    // The score is rounded (72.6 gives 73), and the margin is left out once there is a verdict.
    // Without a verdict the margin stands in, rounded from 17.5 to 18.
    EXPECT_EQ(rows::verdict_text(&scored), "GO 73");
    EXPECT_EQ(rows::verdict_text(&margin_only), "маржа 18%");
    EXPECT_EQ(rows::verdict_text(&verdict_only), "NO-GO");
    EXPECT_EQ(rows::verdict_text(&rating_only), "—");
    EXPECT_EQ(rows::verdict_text(nullptr), "—");
}

// The head a narrow verdict column keeps whole: the verdict's capitals up to a colon or a bracket.
TEST(Rows, VerdictHeads)
{
    // A colon stays in the head, while a bracket and the blank before it are dropped, even if a
    // colon follows later. With neither mark the head ends where the capitals do, and a text
    // without such a head comes back whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ОБЕРЕЖНО: подавати лише з перевіркою ризиків 52", "ОБЕРЕЖНО:"},
        {"ПОПЕРЕДНЬО: немає кошторису і даних про конкуренцію 43", "ПОПЕРЕДНЬО:"},
        {"НЕ ВАРТО (NO-GO): після типової знижки маржа від'ємна 61", "НЕ ВАРТО"},
        {"ВАРТО (GO) 73", "ВАРТО"},
        {"ВАРТО, ЯКЩО закрити прогалини (2 робіт без виконавця) 70", "ВАРТО, ЯКЩО"},
        {"Недостатньо даних", "Недостатньо даних"},
        {"маржа 18%", "маржа 18%"},
        {"—", "—"},
    };
    for (const auto& [text, head] : cases)
        EXPECT_EQ(rows::verdict_head(text), head) << text;
}

TEST(Rows, CardDetailsOfAFullRecord)
{
    // Each part goes past its limit: five codes where four are shown, nine items where eight are,
    // and 450 characters of description where 400 are.
    Json t = {{"_detailed", true},
              {"cpvs", {"1", "2", "3", "4", "5"}},
              {"documents", Json::array({1, 2})},
              {"bids", Json::array()},
              {"description", "  " + std::string(450, 'x') + " "},
              {"items", Json::array()}};
    // Item 0 has the overlong name, and item 1 has a whole quantity stored as 2.0, which must
    // print as "2".
    for (int i = 0; i < 9; ++i)
        t["items"].push_back(
            {{"description", i == 0 ? std::string(150, 'a') : "Позиція " + std::to_string(i)},
             {"quantity", i == 1 ? Json(2.0) : Json(0.25)},
             {"unit", {{"name", "шт"}}}});
    const std::string html = rows::card_details_html(t);
    EXPECT_THAT(html, HasSubstr("<b>CPV:</b> 1, 2, 3, 4<br>"));
    EXPECT_THAT(html, HasSubstr("<b>Позиції (9):</b>"));
    EXPECT_THAT(html, HasSubstr("• " + std::string(110, 'a') + " — 0.25 шт<br>"));
    EXPECT_THAT(html, HasSubstr("• Позиція 1 — 2 шт<br>"));
    EXPECT_THAT(html, HasSubstr("• Позиція 7 — 0.25 шт<br>…<br>"));
    EXPECT_THAT(html, Not(HasSubstr("Позиція 8")));
    EXPECT_THAT(html, HasSubstr("<b>Документів:</b> 2 • <b>Пропозицій:</b> 0"));
    // The blanks in front are trimmed before the cut; otherwise they would take up two of the 400
    // characters.
    EXPECT_THAT(html, HasSubstr(std::string(400, 'x') + "…"));
    EXPECT_THAT(html, Not(HasSubstr(std::string(401, 'x'))));
}

TEST(Rows, CardInfoLeavesOutMissingParts)
{
    const Json bare = {{"tenderID", "UA-2026-01-01-000001-a"}, {"status", "active.tendering"}};
    const std::string html = rows::card_info_html(bare);
    EXPECT_THAT(html, HasSubstr("<b>—</b><br>"));
    EXPECT_THAT(html, HasSubstr("Сума: <b>- UAH</b>"));
    EXPECT_THAT(html, HasSubstr("Подання пропозицій"));
    EXPECT_THAT(html, Not(HasSubstr("Напрям:")));

    // Directions without any hits, so the line must not mention matches.
    const Json with_dirs = {{"_directions", {"Дахи", "Вікна"}},
                            {"value", {{"amount", 1500.5}, {"valueAddedTaxIncluded", true}}}};
    const std::string info = rows::card_info_html(with_dirs);
    EXPECT_THAT(info, HasSubstr("Напрям: Дахи, Вікна"));
    EXPECT_THAT(info, Not(HasSubstr("збіг")));
    EXPECT_THAT(info, HasSubstr("Сума: <b>1 500.50 UAH</b> (з ПДВ)"));
}

TEST(Rows, ExportRowTakesFullStageAndEmptyUnknowns)
{
    config::set_base_url("portal", "https://portal.test");
    const Json t = {{"tenderID", "UA-2026-01-01-000001-a"},
                    {"title", "Ремонт даху"},
                    {"status", "active.enquiries"},
                    {"value", {{"amount", 0}}},
                    {"_directions", {"Дахи"}},
                    {"_hits", hits(1)}};
    const auto row = rows::export_row(t);
    // Stops the test on a wrong length, since the checks below index into the row.
    ASSERT_EQ(row.size(), rows::EXPORT_HEADERS.size());
    EXPECT_EQ(row[0], "UA-2026-01-01-000001-a");
    EXPECT_EQ(row[4], "«фраза 0»");
    EXPECT_EQ(row[5], ""); // zero amount
    EXPECT_EQ(row[6], "-");
    EXPECT_EQ(row[7], ""); // no deadline
    // The export uses the full stage name, where stage_short gives "Уточнення" for the same
    // status.
    EXPECT_EQ(row[9], "Період уточнень");
    EXPECT_EQ(row[10], "https://portal.test/tender/UA-2026-01-01-000001-a");
}
