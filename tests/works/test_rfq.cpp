// Requests for commercial offers: working days and the default reply date, the letter, the mail
// and Telegram links with their encoding, and a quote turned into an own purchase price.
#include "works/rfq.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <QUrl>

#include "pricing/purchases.h"
#include "support/data_dir.h"

namespace {

// The cases count weekends from this date: the 19th and 20th are Saturday and Sunday, and the 21st
// is Monday.
const QDate FRIDAY(2026, 12, 18);

// An empty `end` leaves out the whole tenderPeriod instead of storing an empty date. The
// ampersands in the title and the buyer's name must reach the letter unescaped, and the half
// hryvnia shows that the amount is printed with two decimals.
Json tender_ending(const std::string& end)
{
    Json t = {
        {"id", "0123456789abcdef0123456789abcdef"},
        {"tenderID", "UA-2026-12-01-000123-a"},
        {"title", "Ремонт покрівлі & фасаду школи №3"},
        {"value", {{"amount", 1250000.5}, {"currency", "UAH"}}},
        {"procuringEntity", {{"name", "КНП «Лікарня & Ко»"}, {"address", {{"region", "Київська область"}}}}}};
    if (!end.empty())
        t["tenderPeriod"] = {{"endDate", end}};
    return t;
}

works::WorkItem work(const std::string& name, double volume, const std::string& unit,
                     const std::string& deadline = "", std::vector<std::string> licenses = {})
{
    works::WorkItem w;
    w.id = works::new_id();
    w.name = name;
    w.volume = volume;
    w.unit = unit;
    w.deadline = deadline;
    w.licenses = std::move(licenses);
    return w;
}

// A fully filled profile. Its counterpart is the default-constructed one in the variants test,
// where the letter falls back to a placeholder.
profiles::CompanyProfile company()
{
    profiles::CompanyProfile p;
    p.name = "ТОВ «Будмайстер»";
    p.edrpou = "12345678";
    p.contact_person = "Олена Коваль";
    p.phone = "+380 44 123 45 67";
    p.email = "office@budmaister.ua";
    return p;
}

TEST(RfqDates, WorkingDaysSkipTheWeekend)
{
    // One working day from Friday is Monday the 21st, and three are Wednesday the 23rd.
    EXPECT_EQ(rfq::add_workdays(FRIDAY, 1), QDate(2026, 12, 21));
    EXPECT_EQ(rfq::add_workdays(FRIDAY, 3), QDate(2026, 12, 23));
    EXPECT_EQ(rfq::add_workdays(QDate(2026, 12, 19), 1), QDate(2026, 12, 21)); // from a Saturday
    // Zero or a negative count gives the start date back unchanged; the function does not step
    // backwards.
    EXPECT_EQ(rfq::add_workdays(FRIDAY, 0), FRIDAY);
    EXPECT_EQ(rfq::add_workdays(FRIDAY, -2), FRIDAY);
}

// The date is the earlier of two, three working days from today or two calendar days before the
// end, and is then raised to tomorrow if it falls sooner. From Friday the 18th with an end on the
// 21st, that is the 19th against the 23rd, so the 19th. With an end on the 19th, the 17th is
// raised to the 19th.
TEST(RfqDates, TheReplyDateKeepsTwoDaysBeforeTheEndAndIsNeverBeforeTomorrow)
{
    struct Case
    {
        const char* what;
        QDate today;
        std::string end;
        std::string reply;
    };
    // Keeping two days before the end counts calendar days, so a Saturday is a valid reply date
    // here. The UTC case ends at 23:30 on the 21st, already the 22nd in Kyiv; the reply date of
    // the 19th shows that the date is read from the text without converting the zone.
    const std::vector<Case> cases = {
        {"a Friday without an end: three working days on", FRIDAY, "", "2026-12-23"},
        {"a Wednesday: over the weekend", QDate(2026, 12, 16), "", "2026-12-21"},
        {"the end next Monday: the Saturday before", FRIDAY, "2026-12-21T10:00:00+02:00", "2026-12-19"},
        {"the end in two days: tomorrow", FRIDAY, "2026-12-20T18:00:00+02:00", "2026-12-19"},
        {"the end tomorrow: tomorrow", FRIDAY, "2026-12-19", "2026-12-19"},
        {"the end today: tomorrow", FRIDAY, "2026-12-18T09:00:00.000+02:00", "2026-12-19"},
        {"the end far away: three working days", FRIDAY, "2027-02-01T10:00:00+02:00", "2026-12-23"},
        {"a UTC end keeps its own date", FRIDAY, "2026-12-21T23:30:00Z", "2026-12-19"},
        {"an unreadable end counts as none", FRIDAY, "скоро", "2026-12-23"},
    };
    // Today is passed in, which keeps the table independent of the day the test runs.
    for (const Case& c : cases)
        EXPECT_EQ(rfq::default_reply_by(tender_ending(c.end), c.today), c.reply) << c.what;
}

TEST(RfqLetter, TheLetterNamesTheTenderTheWorksTheReplyDateAndTheSignature)
{
    const Json t = tender_ending("2026-12-28T10:00:00+02:00");
    // The recipient's record also carries the switches of the letter: keys with a leading
    // underscore turn on optional parts, here the line with the expected value.
    Json to = {{"name", "ТОВ «Дах»"}, {"contact", {{"name", "Іване"}}}, {"_show_budget", true}};
    // With two works the subject takes the tender's title; a single work would give its own name.
    // The first work has a trailing blank in its unit, which must be trimmed, and two licences,
    // which are joined with a semicolon. The second has volume 0, so its line is the bare name and
    // the unit is dropped too.
    const rfq::Letter l =
        rfq::build_rfq(t,
                       {work("Заміна покрівлі", 2.5, "м2 ", "30 днів", {"Дозвіл Держпраці", "СРО"}),
                        work("Демонтаж", 0, "компл.")},
                       to, "2026-12-23", company());
    EXPECT_EQ(l.subject, "Запит КП: Ремонт покрівлі & фасаду школи №3 (UA-2026-12-01-000123-a)");
    EXPECT_EQ(l.reply_by, "2026-12-23");
    // The whole letter is compared, so a change to wording, blank lines or the order of the parts
    // has to be repeated here. The end of the tender appears as a date without its time.
    const std::string expected =
        "Добрий день, Іване!\n"
        "\n"
        "ТОВ «Будмайстер» (ЄДРПОУ 12345678) готує пропозицію на публічну закупівлю UA-2026-12-01-000123-a "
        "«Ремонт покрівлі & фасаду школи №3», замовник — КНП «Лікарня & Ко», Київська область.\n"
        "\n"
        "Просимо надати комерційну пропозицію на:\n"
        "1. Заміна покрівлі — 2.5 м2 (строк: 30 днів, потрібно: Дозвіл Держпраці; СРО)\n"
        "2. Демонтаж\n"
        "\n"
        "У пропозиції вкажіть, будь ласка:\n"
        "• ціну (з ПДВ чи без ПДВ), • строк виконання, • умови оплати, • гарантію,\n"
        "• наявність потрібних ліцензій/допусків і досвід аналогічних робіт.\n"
        "\n"
        "Документація закупівлі: https://prozorro.gov.ua/tender/UA-2026-12-01-000123-a\n"
        "Очікувана вартість закупівлі: 1 250 000.50 грн\n"
        "\n"
        "Просимо відповісти до 2026-12-23 (кінець подання пропозицій — 2026-12-28).\n"
        "\n"
        "З повагою,\n"
        "Олена Коваль\n"
        "ТОВ «Будмайстер»\n"
        "+380 44 123 45 67\n"
        "office@budmaister.ua";
    EXPECT_EQ(l.text, expected);
}

// Each case lists fragments the letter must have and must lack, so optional parts are tested in
// both directions without repeating the full text. The tender has no end date, so the reply
// sentence closes right after the date, without the bracket.
TEST(RfqLetter, VariantsOfTheRecipientTheProfileAndTheWorks)
{
    const Json t = tender_ending("");
    struct Case
    {
        const char* what;
        Json to;
        profiles::CompanyProfile me;
        std::vector<works::WorkItem> list;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
        std::string subject;
    };
    profiles::CompanyProfile blank;
    // In the first case the subject keeps the first 60 characters of the work's name, while the
    // list in the letter shows it whole. In the last case the unit is empty, so the line ends
    // after the number, and the registration code disappears together with its label.
    const std::vector<Case> cases = {
        {"one work names the subject; no recipient greets without a name",
         nullptr,
         company(),
         {work("Монтаж вентиляції та кондиціонування у корпусі № 2 лікарні з демонтажем старих систем", 1,
               "компл.")},
         {"Добрий день!\n",
          "1. Монтаж вентиляції та кондиціонування у корпусі № 2 лікарні з демонтажем старих систем — 1 "
          "компл.",
          "Просимо відповісти до 2026-12-23.\n"},
         {"Очікувана вартість", "Додатково, за бажанням"},
         "Запит КП: Монтаж вентиляції та кондиціонування у корпусі № 2 лікарні з (UA-2026-12-01-000123-a)"},
        {"the contact name field; the staffing question; no budget without the flag",
         {{"contact_name", "Петро"}, {"_ask_staffing", true}},
         company(),
         {work("Фарбування", 120, "м2")},
         {"Добрий день, Петро!", "1. Фарбування — 120 м2\n",
          "\n\nДодатково, за бажанням (лише загальні цифри по компанії — без ПІБ і будь-яких персональних "
          "даних "
          "працівників):\n• скільки працівників можете залучити саме до цих робіт;\n"},
         {"Очікувана вартість"},
         "Запит КП: Фарбування (UA-2026-12-01-000123-a)"},
        {"an empty profile: the placeholder in the text and the signature",
         {{"_show_budget", true}},
         blank,
         {work("Фарбування", 1, "")},
         {"[назва вашої компанії] готує пропозицію", "З повагою,\n[назва вашої компанії]",
          "1. Фарбування — 1\n", "Очікувана вартість закупівлі: 1 250 000.50 грн"},
         {"ЄДРПОУ"},
         "Запит КП: Фарбування (UA-2026-12-01-000123-a)"},
    };
    for (const Case& c : cases) {
        const rfq::Letter l = rfq::build_rfq(t, c.list, c.to, "2026-12-23", c.me);
        EXPECT_EQ(l.subject, c.subject) << c.what;
        // A failed search prints the whole letter, since the missing fragment alone would not show
        // what was written instead.
        for (const std::string& s : c.has)
            EXPECT_NE(l.text.find(s), std::string::npos) << c.what << ": " << s << "\n" << l.text;
        for (const std::string& s : c.lacks)
            EXPECT_EQ(l.text.find(s), std::string::npos) << c.what << ": " << s;
    }
}

// A lone dash, with or without blanks around it, counts as no value, for the name and for the
// region. The two are independent: either can stand in the sentence without the other.
TEST(RfqLetter, AnUnknownBuyerIsLeftOutOfTheOpeningSentence)
{
    const std::string opening = "«Ремонт покрівлі & фасаду школи №3»";
    const struct
    {
        const char* what;
        Json buyer;
        std::string ending;
    } cases[] = {
        {"the record's stand-in for no name", {{"name", "-"}}, opening + "."},
        {"a dash with blanks, and a dash for the region",
         {{"name", " - "}, {"address", {{"region", "-"}}}},
         opening + "."},
        {"no buyer at all", nullptr, opening + "."},
        {"a name and no region", {{"name", "КНП «Лікарня»"}}, opening + ", замовник — КНП «Лікарня»."},
        {"a region and no name",
         {{"name", "-"}, {"address", {{"region", "Київська область"}}}},
         opening + ", Київська область."},
    };
    for (const auto& c : cases) {
        Json t = tender_ending("");
        // Without a buyer the key is removed from the tender altogether, not set to null.
        if (c.buyer.is_null())
            t.erase("procuringEntity");
        else
            t["procuringEntity"] = c.buyer;
        const rfq::Letter l =
            rfq::build_rfq(t, {work("Фарбування", 1, "м2")}, nullptr, "2026-12-23", company());
        // The newline after the ending is part of the search. It proves that the sentence stops
        // there, with no stray comma or dash behind the last known part.
        EXPECT_NE(l.text.find(c.ending + "\n"), std::string::npos) << c.what << "\n" << l.text;
        EXPECT_EQ(l.text.find("замовник — -"), std::string::npos) << c.what;
    }
}

TEST(RfqLetter, AnEmptyReplyDateBecomesTheDefault)
{
    // The end is long past, so the default is tomorrow. The expected value is computed by the same
    // function from the current date, because no constant would stay right.
    const Json t = tender_ending("2000-01-05");
    // A reply date of one blank counts as empty.
    const rfq::Letter l = rfq::build_rfq(t, {work("Фарбування", 1, "м2")}, nullptr, " ", company());
    EXPECT_EQ(l.reply_by, rfq::default_reply_by(t));
}

// The text is encoded as UTF-8 bytes, so one Cyrillic letter takes two escapes. An ampersand must
// become %26, or it would end the subject and start a new parameter. The at sign, the line break
// and the percent sign are escaped too, while the slash stays as it is.
TEST(RfqLinks, MailLinksEncodeEverythingButTheSafeSet)
{
    EXPECT_EQ(
        rfq::mailto_url("a.b-c_d~e@x.ua", "Запит & ціна", "Рядок 1\nA/b 100%"),
        "mailto:a.b-c_d~e%40x.ua?subject=%D0%97%D0%B0%D0%BF%D0%B8%D1%82%20%26%20%D1%86%D1%96%D0%BD%D0%B0"
        "&body=%D0%A0%D1%8F%D0%B4%D0%BE%D0%BA%201%0AA/b%20100%25");
}

TEST(RfqLinks, TelegramOpensTheUsersChatOrTheShareLink)
{
    const std::string text = "Запит КП & ціна";
    const std::string share =
        "https://t.me/share/url?url=%20&text=%D0%97%D0%B0%D0%BF%D0%B8%D1%82%20%D0%9A%D0%9F%20%26%20"
        "%D1%86%D1%96%D0%BD%D0%B0";
    struct Case
    {
        const char* user;
        std::string link;
    };
    // Leading at signs and outer blanks are dropped from a user name. A phone number, a lone at
    // sign or an empty text is no user name, so those fall back to the share link, which carries
    // the message itself.
    const std::vector<Case> cases = {
        {"@@ivan_dah", "https://t.me/ivan_dah"},
        {"  budmaister ", "https://t.me/budmaister"},
        {"+380671234567", share},
        {"067 123 45 67", share},
        {"@", share},
        {"", share},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rfq::telegram_url(text, c.user), c.link) << c.user;

    // One-byte and two-byte letters alternate so that a limit in characters can be told from one
    // in bytes: 3500 characters are 5250 bytes here, while a cut at 3500 bytes would leave about
    // 2333 characters.
    std::string long_text;
    for (int i = 0; i < 5000; ++i)
        long_text += i % 2 ? "я" : "a";
    const std::string link = rfq::telegram_url(long_text);
    const std::string prefix = "https://t.me/share/url?url=%20&text=";
    // Stops the test if the prefix differs, because the text is cut out by the length of that
    // prefix.
    ASSERT_EQ(link.rfind(prefix, 0), 0u);
    // Decoded before counting, since every escaped byte takes three characters in the link. Each
    // of these letters is one unit of a QString, so its size is the number of characters.
    const QString decoded = QUrl::fromPercentEncoding(QByteArray::fromStdString(link.substr(prefix.size())));
    EXPECT_EQ(decoded.size(), 3500);
}

// The purchase is written to storage, so these tests need the data directory fixture, unlike the
// letter and link tests above.
class RfqPurchase : public support::DataDirTest
{
};

TEST_F(RfqPurchase, AQuoteBecomesAPricePerUnitOfTheWorksVolume)
{
    struct Case
    {
        double volume;
        std::string unit;
        std::string tender_id;
        double unit_price;
        double quantity;
        std::string stored_unit;
        std::string note;
    };
    // The quoted 12000 is the price of the whole work and is divided by its volume: 12000 / 3 =
    // 4000, and 12000 / 7 is rounded to 1714.29. A volume of 0 is stored as quantity 1 at the full
    // price, which avoids the division by zero. An empty unit becomes "компл.", and the note names
    // the tender if there is one.
    const std::vector<Case> cases = {
        {3, "м2", "UA-2026-12-01-000123-a", 4000.0, 3, "м2", "КП UA-2026-12-01-000123-a"},
        {1, "", "", 12000.0, 1, "компл.", "КП"},
        {0, "шт", "", 12000.0, 1, "шт", "КП"},
        {7, "м", "", 1714.29, 7, "м", "КП"},
    };
    for (const Case& c : cases) {
        works::WorkItem w = work("Укладання плитки", c.volume, c.unit);
        const auto id = rfq::quote_to_purchase(w, 12000, true, "ТОВ «Дах»", c.tender_id, "2026-12-18");
        ASSERT_TRUE(id.has_value()) << c.volume;
        const std::vector<Json> all = purchases::list_purchases();
        // Rows of the earlier cases are still stored, with the same supplier and date, so the new
        // one is found by the returned id.
        const auto row =
            std::find_if(all.begin(), all.end(), [&](const Json& p) { return p.value("id", 0LL) == *id; });
        ASSERT_NE(row, all.end());
        EXPECT_DOUBLE_EQ(row->value("unit_price", 0.0), c.unit_price) << c.volume;
        EXPECT_DOUBLE_EQ(row->value("quantity", 0.0), c.quantity) << c.volume;
        EXPECT_EQ(row->value("unit", ""), c.stored_unit);
        EXPECT_EQ(row->value("note", ""), c.note);
        EXPECT_EQ(row->value("supplier", ""), "ТОВ «Дах»");
        EXPECT_EQ(row->value("currency", ""), "UAH");
        EXPECT_EQ(row->value("source", ""), "КП");
        EXPECT_EQ(row->value("date", ""), "2026-12-18");
    }
    // A price of 0 makes no purchase, and the empty result tells the caller so.
    EXPECT_FALSE(
        rfq::quote_to_purchase(work("Укладання плитки", 1, "м2"), 0, false, "ТОВ «Дах»").has_value());
}

} // namespace
