/*
 * Pins the exact output of helpers that turn loose JSON values, numbers, times and texts into
 * display strings or typed values. Many tests run a table of inputs through one or two helpers and
 * stream the input into the failure message, so a broken row can be told from its neighbours.
 * Rounding, fallbacks and refusal of malformed input recur across the tables, and related helpers
 * are checked side by side where they differ on purpose. Some tests reach outside their own
 * variables: the fixed clock, the portal address, the comma locale, and a lazily made list whose
 * build count runs for the whole process.
 */
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "core/config.h"
#include "core/util.h"
#include "support/locale.h"

namespace {

// A row for formatters that take a JSON value, so one table can mix numbers, numeric text, other
// text and null.
struct Case
{
    Json in;
    std::string out;
};

TEST(Format, MoneyHasTwoDecimalsAndBlankGroups)
{
    const std::vector<Case> cases = {
        {1234567.891, "1 234 567.89"},
        {-12.5, "-12.50"},
        {"abc", "-"},
        {nullptr, "-"},
        {"1500", "1 500.00"},
        {0, "0.00"},
        {2.675, "2.67"}, // the binary value lies below the half
        {0.125, "0.12"},
        {1e12, "1 000 000 000 000.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::fmt_money(c.in), c.out) << c.in.dump();
}

TEST(Format, ShortAmountChoosesClassBeforeRounding)
{
    const std::vector<Case> cases = {
        {-2500000, "-2,50 млн"},    {999, "999"},       {1000, "1 тис"}, {999.6, "1000"},
        {1234567, "1,23 млн"},      {45000, "45 тис"},  {1500, "2 тис"}, {2500, "2 тис"},
        {999999999, "1000,00 млн"}, {2e9, "2,00 млрд"}, {"12.5", "12"},  {"x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::fmt_short(c.in), c.out) << c.in.dump();
}

TEST(Format, DateAndPercent)
{
    // The wall time is kept as written: the seconds and the offset are dropped, with no conversion
    // to another zone.
    EXPECT_EQ(util::fmt_date("2026-10-22T10:15:30+03:00"), "2026-10-22 10:15");
    EXPECT_EQ(util::fmt_date("-"), "-");
    EXPECT_EQ(util::fmt_date(""), "-");
    EXPECT_EQ(util::fmt_date("2026-10-22"), "2026-10-22");
    // 12.5 percent is an exact half and goes to the even 12.
    EXPECT_EQ(util::pct(0.125), "12%");
    EXPECT_EQ(util::pct(0.25), "25%");
    // Unlike fmt_money, pct does not read numeric text: it gives the dash even for "0.3".
    EXPECT_EQ(util::pct("0.3"), "—");
    // Ties go to even here too: 1234567.5 rises to 1,234,568 while 2.5 falls to 2.
    EXPECT_EQ(util::fmt_thousands(1234567.5, ','), "1,234,568");
    EXPECT_EQ(util::fmt_thousands(2.5, ','), "2");
}

TEST(Format, DaysAgoParsesIsoForms)
{
    // 36 hours are 1.5 days. The ISO text carries whole seconds only and the clock moves on before
    // the call, so the checks allow 0.001 day, about 86 seconds.
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-36 * 3600);
    const auto utc = util::days_ago(past.toString(Qt::ISODate).toStdString());
    ASSERT_TRUE(utc);
    EXPECT_NEAR(*utc, 1.5, 0.001);
    // The same instant written with a +03:00 offset must give the same age, which fails if the
    // offset is ignored.
    const auto offset = util::days_ago(past.toOffsetFromUtc(3 * 3600).toString(Qt::ISODate).toStdString());
    ASSERT_TRUE(offset);
    EXPECT_NEAR(*offset, 1.5, 0.001);
    // Kyiv wall time with no offset in the text. The zone is named explicitly so that the expected
    // half day does not depend on the zone of the machine running the test.
    const auto local = util::days_ago(QDateTime::currentDateTimeUtc()
                                          .toTimeZone(QTimeZone("Europe/Kyiv"))
                                          .addSecs(-12 * 3600)
                                          .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                                          .toStdString());
    ASSERT_TRUE(local);
    EXPECT_NEAR(*local, 0.5, 0.001);
    // Times ahead give a negative age, not zero or an empty result.
    const auto future =
        util::days_ago(QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODate).toStdString());
    ASSERT_TRUE(future);
    EXPECT_LT(*future, -1.9);
    // Only parsing is checked for a bare date, since its age depends on the hour at which the test
    // runs.
    EXPECT_TRUE(util::days_ago(QDate::currentDate().toString(Qt::ISODate).toStdString()));
    EXPECT_FALSE(util::days_ago("soon"));
    EXPECT_FALSE(util::days_ago(""));
}

TEST(Format, IsoTextsWithoutAnOffsetAreKyivTime)
{
    // An empty ts marks a text that must be refused; otherwise it holds Unix seconds, with a
    // fraction where the text has one.
    struct IsoCase
    {
        const char* text;
        std::optional<double> ts;
    };
    const IsoCase cases[] = {
        {"2026-12-16", 1797372000},                // a bare date: midnight in Kyiv (UTC+2 in winter)
        {"2026-07-01", 1782853200},                // ... and UTC+3 in summer
        {"2026-12-16T12:00:00", 1797415200},       // no offset: Kyiv's wall time
        {"2026-12-16T10:00:00Z", 1797415200},      // an offset is honoured
        {"2026-12-16T10:00:00+02:00", 1797408000}, // ...
        {"2026-12-16T10:00:00.500+02:00", 1797408000.5},
        {" 2026-12-16 ", 1797372000},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"16.12.2026", std::nullopt},
    };
    for (const IsoCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> ts = util::iso_ts(c.text);
        // Stops the test on a mismatch, so the block below can dereference both optionals once ts
        // is known to be set.
        ASSERT_EQ(ts.has_value(), c.ts.has_value());
        if (ts) {
            EXPECT_DOUBLE_EQ(*ts, *c.ts);
        }
    }
    // Freezes the clock for days_ago, which makes an exact comparison possible: 1797415200 -
    // 1797372000 = 43200 seconds, half a day.
    util::set_fixed_time(1797415200); // 2026-12-16 12:00 in Kyiv
    EXPECT_DOUBLE_EQ(*util::days_ago("2026-12-16"), 0.5);
    // Gives the real clock back; otherwise later calls that depend on the current time would still
    // see the frozen noon.
    util::set_fixed_time(std::nullopt);
}

TEST(Format, GroupedNumbersAndExactQuantities)
{
    // `decimals` applies to fmt_grouped alone. fmt_quantity takes no precision and keeps the
    // digits the value has, so -0.001 at two decimals is grouped as 0.00, without a minus sign,
    // but stays -0.001 as a quantity.
    struct NumCase
    {
        double v;
        int decimals;
        std::string grouped;
        std::string quantity;
    };
    const std::vector<NumCase> cases = {
        {1234567, 0, "1 234 567", "1 234 567"},
        {1234567.891, 2, "1 234 567.89", "1 234 567.891"},
        {-1234.5, 1, "-1 234.5", "-1 234.5"},
        {-0.001, 2, "0.00", "-0.001"},
        {0.25, 2, "0.25", "0.25"},
        {999, 0, "999", "999"},
        {2.5, 0, "2", "2.5"}, // an exact half to even
        {1e15, 0, "1 000 000 000 000 000", "1 000 000 000 000 000"},
    };
    for (const NumCase& c : cases) {
        EXPECT_EQ(util::fmt_grouped(c.v, c.decimals), c.grouped) << c.v;
        EXPECT_EQ(util::fmt_quantity(c.v), c.quantity) << c.v;
    }
    // Not-a-number has no digits to show and gives an empty text.
    EXPECT_EQ(util::fmt_quantity(std::numeric_limits<double>::quiet_NaN()), "");
}

TEST(Records, NumberTextAndFlagReadersWithFallbacks)
{
    // The integer under "i" is 2^53 + 1, which double cannot hold; it tells a reader that keeps
    // integers whole from one that goes through double.
    const Json rec = {{"n", 12.5},     {"t", " 7 "},   {"comma", "1,5"},
                      {"neg", "-3.9"}, {"big", 1e300}, {"i", 9007199254740993LL},
                      {"b", true},     {"one", 1},     {"zero", 0},
                      {"s", "так"},    {"e", ""}};
    // `number` is what the floating-point readers must find, empty when the field is no number.
    // `whole` is the integer reading, with -1 standing for the fallback.
    struct NumCase
    {
        const char* key;
        std::optional<double> number;
        long long whole;
    };
    // Whole numbers are cut toward zero (-3.9 gives -3). 1e300 is a valid double but beyond long
    // long, so only the integer reader falls back. A boolean is not taken as 1, and a decimal
    // comma is refused.
    const std::vector<NumCase> numbers = {
        {"n", 12.5, 12},
        {"t", 7, 7},
        {"comma", std::nullopt, -1},
        {"neg", -3.9, -3},
        {"big", 1e300, -1},
        {"b", std::nullopt, -1},
        {"e", std::nullopt, -1},
        {"missing", std::nullopt, -1},
        {"i", 9007199254740993.0, 9007199254740993LL},
    };
    for (const NumCase& c : numbers) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(util::number_field(rec, c.key), c.number);
        // The fallback passed in equals the value_or default, so one expression covers both found
        // and missing numbers.
        EXPECT_EQ(util::num_field(rec, c.key, -1), c.number.value_or(-1));
        EXPECT_EQ(util::whole_of(util::field(rec, c.key), -1), c.whole);
    }
    EXPECT_EQ(util::number_or(Json("x"), 4), 4);
    EXPECT_EQ(util::number_field(Json("no object"), "n"), std::nullopt);

    // Each row is key, fallback, expected result. For "b", "one" and "zero" the fallback is the
    // opposite of the result, so returning it by mistake would fail; "s" and "missing" expect the
    // same value as their fallback.
    const std::vector<std::tuple<const char*, bool, bool>> flags = {{"b", false, true},
                                                                    {"one", false, true},
                                                                    {"zero", true, false},
                                                                    {"s", true, true},
                                                                    {"missing", false, false}};
    for (const auto& [key, fallback, want] : flags)
        EXPECT_EQ(util::bool_of(util::field(rec, key), fallback), want) << key;

    // An empty text counts as absent and takes the fallback, just like a missing key, while a
    // number is written out as text.
    EXPECT_EQ(util::text_or(rec, "e", "—"), "—");
    EXPECT_EQ(util::text_or(rec, "n", "—"), "12.5");
    EXPECT_EQ(util::text_or(rec, "missing", "—"), "—");
}

// Without explicit bounds the range is 0 to 100; both ends belong to it.
TEST(Format, ClipHoldsWithinBounds)
{
    EXPECT_EQ(util::clip(140), 100);
    EXPECT_EQ(util::clip(-3), 0);
    EXPECT_EQ(util::clip(5, 1, 4), 4);
}

TEST(Format, ShortNameAbbreviatesLegalForms)
{
    // Matching ignores letter case and the number of blanks between words, and accepts a hyphen,
    // an en dash or nothing inside the sole-trader form. The rest of the name keeps its case and
    // quotes. The last row shows that a form is also replaced in mid-name, leaving the word before
    // it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ТОВАРИСТВО З ОБМЕЖЕНОЮ ВІДПОВІДАЛЬНІСТЮ \"АЛЬФА\"", "ТОВ \"АЛЬФА\""},
        {"товариство  з обмеженою   відповідальністю «Бета»", "ТОВ «Бета»"},
        {"Фізична особа-підприємець Іваненко І.І.", "ФОП Іваненко І.І."},
        {"ФІЗИЧНА ОСОБА – ПІДПРИЄМЕЦЬ Петренко", "ФОП Петренко"},
        {"ФІЗИЧНА ОСОБАПІДПРИЄМЕЦЬ Сидоренко", "ФОП Сидоренко"},
        {"  ПРИВАТНЕ ПІДПРИЄМСТВО \"Гама\" ", "ПП \"Гама\""},
        {"КОМУНАЛЬНЕ ПІДПРИЄМСТВО \"Київтеплоенерго\"", "КП \"Київтеплоенерго\""},
        {"Державне підприємство Дельта", "ДП Дельта"},
        {"ПРИВАТНЕ АКЦІОНЕРНЕ ТОВАРИСТВО Омега", "ПРИВАТНЕ АТ Омега"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(util::short_name(in), out) << in;
}

TEST(Format, LinkPointsAtConfiguredPortal)
{
    // The trailing slash is deliberate: the links below must still have a single slash before
    // "tender".
    config::set_base_url("portal", "http://127.0.0.1:9/");
    EXPECT_EQ(util::link("UA-2026-01-01-000001-a"),
              "<a href='http://127.0.0.1:9/tender/UA-2026-01-01-000001-a'>UA-2026-01-01-000001-a</a>");
    // The second argument replaces the visible text and goes in as markup, without escaping; the
    // address is still built from the first.
    EXPECT_EQ(util::link("UA-1", "<b>x</b>"), "<a href='http://127.0.0.1:9/tender/UA-1'><b>x</b></a>");
}

TEST(Format, SamePageIgnoresFragmentsAndTrailingSlashes)
{
    // One source ends in a slash and the other does not, so both spellings are compared. A match
    // holds in either direction: the address may lie below a source, or a source below the
    // address.
    const std::set<std::string> sources = {"https://a.ua/page/", "https://b.ua/docs"};
    EXPECT_TRUE(util::same_page("https://a.ua/page#top", sources));
    EXPECT_TRUE(util::same_page("https://b.ua/docs/item/1", sources));
    EXPECT_TRUE(util::same_page("https://b.ua", sources)); // a source below the address
    EXPECT_FALSE(util::same_page("https://c.ua/page", sources));
    EXPECT_FALSE(util::same_page("", sources));
}

TEST(Numbers, OnlyPlainDecimalTextReadsAsANumber)
{
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"1234.5", 1234.5},
        {"35696786.7", 35696786.7},
        {"-12", -12.0},
        {"+3", 3.0},
        {".5", 0.5},
        {"7.", 7.0},
        {"0", 0.0},
        {"0x1A", std::nullopt},
        {"0X1a", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"infinity", std::nullopt},
        {"nan", std::nullopt},
        {"NAN", std::nullopt},
        {"1e3", std::nullopt},
        {"1,5", std::nullopt},
        {"1 500", std::nullopt},
        {"1.2.3", std::nullopt},
        {"12abc", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"+-1", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt}, // the strict reader takes no blanks; to_number trims them
        // Every minus sign reads alike; other dashes and signs do not.
        {"\u2212150.5", -150.5},
        {"\u201212", -12.0},
        {"\u20137", -7.0},
        {"\uFE633", -3.0},
        {"\uFF0D.5", -0.5},
        {"\u20145", std::nullopt}, // an em dash
        {"5\u2212", std::nullopt},
        {"1\u22122", std::nullopt},
        {"\u2212", std::nullopt},
        {"\u00b15", std::nullopt},
        {std::string(400, '9'), std::nullopt}, // beyond the range of double
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(util::parse_number(text), want) << text;

    // Texts in records: blanks at both ends (any Unicode blank) are allowed, the rest as above.
    EXPECT_EQ(util::to_number(Json(" 42\u00a0")), 42.0);
    // The standard C number parser would accept these forms. The formatters must refuse them as
    // well, each with its own result for text that is no number.
    for (const char* text : {"0x1A", "inf", "nan", "1e3"}) {
        EXPECT_FALSE(util::to_number(Json(text))) << text;
        EXPECT_EQ(util::fmt_money(Json(text)), "-") << text;
        EXPECT_EQ(util::fmt_short(Json(text)), "") << text;
    }
}

TEST(Numbers, ReadAndWrittenAlikeUnderACommaLocale)
{
    // Has to exist before the calls below, so that they run while the decimal separator is a
    // comma.
    const support::CommaLocale comma;
    // Without such a locale on the machine the checks would pass without testing anything, so the
    // test is reported as skipped.
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    EXPECT_EQ(util::parse_number("1234.5"), 1234.5);
    EXPECT_EQ(util::to_number(Json("35696786.7")), 35696786.7);
    EXPECT_FALSE(util::parse_number("1234,5")); // the locale's own form is no number here either
    EXPECT_EQ(util::fmt_fixed(62, 1), "62.0");
    EXPECT_EQ(util::fmt_fixed(2.5, 0), "2");
    EXPECT_EQ(util::fmt_money(Json("1234.5")), "1 234.50");
    EXPECT_EQ(util::fmt_money(1234567.891), "1 234 567.89");
    EXPECT_EQ(util::fmt_grouped(-1234.5, 1), "-1 234.5");
    EXPECT_EQ(util::fmt_quantity(1234567.25), "1 234 567.25");
    EXPECT_EQ(util::num_field(Json{{"n", "12.5"}}, "n"), 12.5);
    // This comma belongs to the short format itself and appears under other locales too; the money
    // and grouped formats keep their point.
    EXPECT_EQ(util::fmt_short(Json("1234567")), "1,23 млн");
    EXPECT_EQ(util::fmt_short(Json("45000.4")), "45 тис");
    EXPECT_EQ(util::pct(0.125), "12%");
}

TEST(Records, LooseFieldsAndTruth)
{
    const Json rec = {{"a", {{"b", 5}}}, {"items", "x"}, {"n", nullptr}};
    // A missing field or a non-object yields null rather than an error, so lookups can be nested
    // without checking each level.
    EXPECT_EQ(util::field(util::field(rec, "a"), "b"), 5);
    EXPECT_TRUE(util::field(rec, "missing").is_null());
    EXPECT_TRUE(util::field(Json("text"), "a").is_null()); // no object: no fields
    EXPECT_TRUE(util::list(rec, "items").is_array());      // a text where a list belongs reads empty
    EXPECT_TRUE(util::list(rec, "items").empty());

    const std::vector<std::pair<Json, std::string>> texts = {
        {"x", "x"}, {12, "12"}, {2.5, "2.5"}, {nullptr, ""}, {true, "true"}, {Json::array({1}), "[1]"}};
    for (const auto& [v, want] : texts)
        EXPECT_EQ(util::json_text(v), want) << v.dump();
    // Three readers of rising tolerance: str takes text only, text_or_number adds numbers but not
    // booleans, and json_text above writes out other kinds too, with null as an empty text.
    EXPECT_EQ(util::str(12), "");
    EXPECT_EQ(util::text_or_number(12), "12");
    EXPECT_EQ(util::text_or_number(true), "");

    // An empty text counts as false, as empty lists and maps do.
    const std::vector<std::pair<Json, bool>> truth = {
        {nullptr, false},        {false, false},          {0, false},   {0.0, false}, {"", false},
        {Json::array(), false},  {Json::object(), false}, {true, true}, {2, true},    {"0", true},
        {Json::array({0}), true}};
    for (const auto& [v, want] : truth)
        EXPECT_EQ(util::truthy(v), want) << v.dump();
}

TEST(Job, MapsInnerRangeAndStopsOnCancel)
{
    std::vector<int> seen;
    bool stop = false;
    // Both callbacks capture by reference, so `seen` collects what reaches the outer job and a
    // later change of `stop` is noticed by jobs derived from it.
    util::Job outer{[&](int p, const std::string&) { seen.push_back(p); }, [&] { return stop; }};
    // Inner progress p becomes 20 + p * (60 - 20) / 100, so 50 is reported outside as 40.
    const util::Job inner = outer.sub(20, 60);
    inner.report(0, "");
    inner.report(50, "");
    inner.report(100, "");
    EXPECT_EQ(seen, (std::vector<int>{20, 40, 60}));
    EXPECT_NO_THROW(inner.check());
    // Cancelling is noticed only when the job asks: check() throws from now on, though the same
    // call passed a moment ago.
    stop = true;
    EXPECT_THROW(inner.check(), util::SearchCancelled);
    // A job without callbacks is valid: reports go nowhere and it never counts as cancelled, so
    // callers need no null checks.
    util::Job empty;
    EXPECT_NO_THROW(empty.report(10, "x"));
    EXPECT_FALSE(empty.is_cancelled());
}

TEST(Text, CutsFallBetweenWholeCharacters)
{
    // The limit is in bytes, while the cut falls between characters. Cyrillic letters take two
    // bytes, so a limit of 3 keeps one letter; "a😀b" needs five bytes to include the emoji.
    // Malformed bytes are removed even when the text is within the limit.
    struct Cut
    {
        std::string text;
        std::size_t max_bytes;
        std::string out;
    };
    const std::vector<Cut> cases = {
        {"Привіт", 3, "П"},        // inside the second letter
        {"Привіт", 4, "Пр"},       // at a boundary
        {"Привіт", 100, "Привіт"}, // short enough
        {"a😀b", 4, "a"},           // inside a four-byte character
        {"a😀b", 5, "a😀"},
        {"last read: 'П\xD0'", 100, "last read: 'П'"}, // a character cut by someone else
        {"\xFFok\xC0\xAF", 100, "ok"},                 // stray bytes and an overlong form
        {"abc", 0, ""},
        {"", 5, ""},
    };
    for (const Cut& c : cases) {
        const std::string out = util::utf8_cut(c.text, c.max_bytes);
        EXPECT_EQ(out, c.out) << c.text << " / " << c.max_bytes;
        // Serialising JSON throws on invalid UTF-8, so this proves that a cut text can be stored
        // or sent.
        EXPECT_NO_THROW((void)Json(out).dump()) << c.text;
    }
    // Cuts by characters never part a surrogate pair either.
    EXPECT_EQ(util::left("a😀b", 2), "a");
    // left counts UTF-16 units: the emoji takes two, so it fits only when the limit reaches three.
    EXPECT_EQ(util::left("a😀b", 3), "a😀");
}

// Limits in characters count what a reader counts: an emoji or a letter beyond the first plane is
// one character, a combining mark one more; cuts keep whole characters.
TEST(Text, CharactersAreCountedAndCutAsCodePoints)
{
    // `length` is the expected count for the whole text; `first` is what remains after keeping `n`
    // characters.
    const struct
    {
        std::string text;
        std::size_t length;
        std::size_t n;
        std::string first;
    } cases[] = {
        {"", 0, 3, ""},
        {"Привіт", 6, 3, "При"},
        {"👍👍👍", 3, 2, "👍👍"},
        {"a😀b", 3, 2, "a😀"},
        {"\U0001D542орвелін", 8, 1, "\U0001D542"}, // a letter beyond the first plane
        {"е\u0301", 2, 1, "е"},                    // a combining accent is a character of its own
        {"abc", 3, 0, ""},
        {"abc", 3, 10, "abc"},
        {"x\xFFyz", 3, 2, "xy"}, // a stray byte is no character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::code_points(c.text), c.length) << c.text;
        EXPECT_EQ(util::first_chars(c.text, c.n), c.first) << c.text << " / " << c.n;
    }
}

// Each pattern is compiled once per thread and kept: the kept expression must be the one asked
// for, with its own case rule, however many patterns came before it and in whichever thread.
TEST(Text, ReplaceAllReplacesEachMatchOnceLeftToRight)
{
    // The row "aaaa" matches at positions 0 and 2, giving "aa"; scanning the result again would
    // shrink it to "a". An empty replacement simply deletes the matches.
    const struct
    {
        const char *text, *from, *to, *out;
    } cases[] = {
        {"a%20b%20%20c", "%20", "+", "a+b++c"},
        {"aaaa", "aa", "a", "aa"}, // matches do not overlap, and the result is not rescanned
        {"x", "x", "xx", "xx"},    // a replacement holding the pattern is not replaced again
        {"без збігів", "%20", "+", "без збігів"},
        {"", "a", "b", ""},
        {"abc", "", "z", "abc"}, // an empty pattern changes nothing
        {"ляля", "ля", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::replace_all(c.text, c.from, c.to), c.out) << c.text;
}

TEST(Text, KeptExpressionsMatchAsFreshOnes)
{
    const auto check = [] {
        // The second round repeats the early patterns after the hundred below have displaced them,
        // so it covers recompiling as well as first use.
        for (int round = 0; round < 2; ++round) {
            // The same pattern is asked for with and without the ignore-case flag in turn. An
            // expression kept by its pattern alone would give the wrong answer to one of them.
            EXPECT_FALSE(util::re_search("ТЗ на товар", "тз"));
            EXPECT_TRUE(util::re_search("ТЗ на товар", "тз", true));
            EXPECT_TRUE(util::re_search("тз на товар", "тз"));
            EXPECT_EQ(util::re_replace("a1b22", R"(\d+)", "#"), "a#b#");
            // More patterns than are kept at once: the early ones are compiled again.
            for (int i = 0; i < 100; ++i)
                EXPECT_TRUE(util::re_search("x" + std::to_string(i) + "y", "x" + std::to_string(i) + "y"));
            // Both patterns were used in the loop above; handing back the neighbouring x5y by
            // mistake would make this match.
            EXPECT_FALSE(util::re_search("x5y", "x6y"));
        }
    };
    check();
    // Runs the same checks on a thread that starts with no kept expressions of its own. It must be
    // joined before the test returns, since destroying a joinable std::thread ends the program.
    std::thread other(check);
    other.join();
}

} // namespace

namespace {
// Counts the runs of make_list. It is atomic because the maker runs on whichever reader thread
// comes first.
std::atomic<int> g_lazy_made{0};
std::vector<std::string> make_list()
{
    ++g_lazy_made;
    // Holds the first build open long enough for the other readers to arrive while it is still
    // running, which is the case the test is after.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return {"a", "b", "c"};
}
// Constructing this object must not call make_list; the test's first check relies on that.
const util::Lazy<std::vector<std::string>> LAZY_LIST{make_list};
} // namespace

// The build count is never reset, so nothing may read LAZY_LIST before this test. Eight threads
// then ask for it together, and one build must serve them all with the same object.
TEST(Lazy, IsMadeOnceOnFirstReadEvenFromManyThreadsAtOnce)
{
    EXPECT_EQ(g_lazy_made.load(), 0);
    std::vector<std::thread> readers;
    // One slot per thread, sized in advance: the threads write to different elements and need no
    // lock, and the slots are read only after the joins.
    std::vector<const std::vector<std::string>*> seen(8, nullptr);
    // `i` is captured by value because the loop variable changes while the threads run.
    for (std::size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&seen, i] { seen[i] = &LAZY_LIST.get(); });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(g_lazy_made.load(), 1);
    for (const auto* p : seen)
        EXPECT_EQ(p, &LAZY_LIST.get());
    // Size, indexing and iteration work on the lazy object directly, without get(). The size is
    // asserted because the next line reads element 1.
    ASSERT_EQ(LAZY_LIST.size(), 3u);
    EXPECT_EQ(LAZY_LIST[1], "b");
    EXPECT_EQ(std::vector<std::string>(LAZY_LIST.begin(), LAZY_LIST.end()),
              (std::vector<std::string>{"a", "b", "c"}));
}
