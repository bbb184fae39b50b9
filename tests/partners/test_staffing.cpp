// Staffing and critical-enterprise status: the personal-data guard, the executor's statement and
// claim, the user's mark, the assessment's penalty and text, the official-address test, the manual
// search links, and the check of official documents found by the AI web search on a fake official
// site (HTML, PDF, redirects, an oversize body).
#include "partners/staffing.h"

#include <mutex>

#include <gtest/gtest.h>

#include <QDate>
#include <QTime>
#include <QUrl>

#include "core/config.h"
#include "core/storage.h"
#include "partners/partners.h"
#include "support/clock.h"
#include "support/doc_builders.h"
#include "support/fake_ai.h"
#include "support/fake_services.h"

namespace {

using Reasons = std::vector<std::string>;
// These are the exact texts that come back as reasons. They also reach the user, joined by commas,
// in the message that refuses a staffing note.
const std::string TAX = "схоже на РНОКПП (10 цифр)";
const std::string PERSONAL = "персональні дані";
const std::string NAME = "ПІБ";

TEST(PersonalData, EachPatternGivesItsReasonOnceInOrder)
{
    // Reasons come in a fixed order, number, personal data, name, and not in the order of the
    // text: the last case opens with a name and reports it last. Two numbers give the reason once.
    // A number counts at exactly ten digits, so an eight-digit company code and an eleven-digit
    // account pass.
    const std::vector<std::pair<std::string, Reasons>> cases = {
        {"бригада 2 зміни, є бронювання", {}},
        {"Іван Петрович бригадир", {NAME}},
        {"бригадир Олена Петрівна", {NAME}},
        {"Дар'я Олегівна", {NAME}},
        {"Андрій Миколайович", {NAME}},
        {"Ілля Кузьмич", {}},
        {"іван петрович", {}},    // case respected
        {"Іван Петровичі", {}},   // not at a word end
        {"Іван  Петрович", {}},   // one blank only
        {"ТОВІван Петрович", {}}, // the first word starts a word
        {"тел. 0671234567", {TAX}},
        {"0671234567 і 0501234567", {TAX}},
        {"рахунок 12345678901", {}}, // eleven digits
        {"ЄДРПОУ 12345678", {}},
        {"паспорт є", {PERSONAL}},
        {"ПАСПОРТ", {PERSONAL}},
        {"паспортний стіл", {}}, // whole words only
        {"військовий квиток у всіх", {PERSONAL}},
        {"Військово-обліковий квиток", {}},
        {"вос 120", {PERSONAL}},
        {"дата народження відома", {PERSONAL}},
        {"ІПН фіз. особи", {PERSONAL}},
        {"рнокпп є", {PERSONAL}},
        {"Іван Петрович, паспорт, 1234567890", {TAX, PERSONAL, NAME}},
    };
    for (const auto& [text, reasons] : cases)
        EXPECT_EQ(staffing::personal_data_issues(text), reasons) << text;
}

TEST(OfficialAddress, OnlyTheParsedHostUnderTheDomainAfterADotPasses)
{
    // A fatal check, since the whole table below is written for this domain and would mean nothing
    // under another one.
    ASSERT_EQ(staffing::OFFICIAL_DOMAIN(), "gov.ua");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://gov.ua", true},
        {"https://kmva.gov.ua/docs/rozp-12.pdf", true},
        {"HTTP://KMVA.GOV.UA/Doc", true},
        {"https://kmva.gov.ua./x", true},
        {"https://kmva.gov.ua:8443/x", true},
        {"  https://me.gov.ua/news?id=1  ", true},
        {"https://мінекономіки.gov.ua/документ", true},
        {"https://xn--e1agfahcecib2xh.gov.ua/", true},
        {"https://evil.com@kmva.gov.ua/", true}, // the host is the official one
        {"https://gov.ua.evil.com/", false},
        {"https://evilgov.ua/", false},
        {"https://gov.ua@evil.com/", false},
        {"https://kmva.gov.ua@evil.com/kmva.gov.ua", false},
        {"https://evil.com#.gov.ua", false},
        {"https://evil.com?.gov.ua", false},
        {"https://evil.com/.gov.ua", false},
        {"https://evil.com\\.gov.ua/", false},
        {"https://gov.ua%2eevil.com/", false},
        {"https://.gov.ua/", false},
        {"https:///gov.ua", false},
        {"ftp://kmva.gov.ua/", false},
        {"file://kmva.gov.ua/etc/passwd", false},
        {"kmva.gov.ua/doc", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases)
        EXPECT_EQ(staffing::is_official_url(url), ok) << url;
}

class Staffing : public support::FakeServicesTest
{
protected:
    // The partner that the tests write statements and marks for. It is created anew for each test,
    // and pid + 1 stands for an id that has no partner.
    std::int64_t pid = 0;
    void SetUp() override
    {
        // The base has to be set up first, because the next line already writes a partner to the
        // storage.
        FakeServicesTest::SetUp();
        pid = partners::upsert_partner({{"name", "ТОВ «Альфа»"}, {"code", "12345678"}});
    }
    // Counts the staffing rows of all partners, so a refused input that still wrote something is
    // noticed whichever id it used.
    static long long rows()
    {
        return storage::query("SELECT COUNT(*) FROM partner_staffing")[0][0].get<long long>();
    }
};

TEST_F(Staffing, AUnicodeDomainMatchesItsAsciiFormAndBack)
{
    // The domain is set in its Unicode form and the address comes in the ASCII form, so both must
    // be brought to one form before they are compared. The rule of the dot still holds: the same
    // domain followed by .evil.com is another host.
    serve("приклад.укр", {"official_domain"});
    EXPECT_TRUE(staffing::is_official_url("https://xn--80aikifvh.xn--j1amh/d"));
    EXPECT_TRUE(staffing::is_official_url("https://ова.приклад.укр/d"));
    EXPECT_FALSE(staffing::is_official_url("https://xn--80aikifvh.xn--j1amh.evil.com/"));
    // Now the other way round: the setting is ASCII and the address Unicode, with a capital letter
    // that must not matter.
    serve("xn--80aikifvh.xn--j1amh", {"official_domain"});
    EXPECT_TRUE(staffing::is_official_url("https://ова.Приклад.укр/d"));
}

TEST_F(Staffing, AStatementIsRefusedWholeOrStoredWithItsDateAndSource)
{
    struct Case
    {
        // These are Json because the counts may come as numbers, as text or as null, and each form
        // has to be handled.
        Json available, no_restrictions;
        std::string risk, note, error;
    };
    // Text is read as a number before the checks, so "10" and "12" fail just as 10 and 12 do. A
    // count is checked even when the other is null, and 2.5 is refused, not rounded. The refusal
    // of a note lists its reasons but does not repeat the note.
    const std::vector<Case> refused = {
        {10, 12, "", "", "«Без обмежень» не може бути більше, ніж «можуть залучити»"},
        {"10", "12", "", "", "«Без обмежень» не може бути більше, ніж «можуть залучити»"},
        {-1, nullptr, "", "", "Кількість не може бути від'ємною"},
        {nullptr, "-3", "", "", "Кількість не може бути від'ємною"},
        {"багато", nullptr, "", "", "Кількість має бути цілим числом"},
        {2.5, nullptr, "", "", "Кількість має бути цілим числом"},
        {10, 5, "critical", "", "Невідомий рівень ризику: critical"},
        {10, 5, "", "бригадир Іван Петрович, 1234567890",
         "Примітка схожа на персональні дані (схоже на РНОКПП (10 цифр), ПІБ) — вкажіть лише загальні цифри"},
    };
    for (const Case& c : refused) {
        try {
            staffing::set_staffing(pid, c.available, c.no_restrictions, c.risk, c.note);
            // Reached only when the input was accepted; it prints the error that was expected in
            // its place.
            ADD_FAILURE() << "accepted: " << c.error;
        } catch (const util::ValueError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    // A statement is checked as a whole before it is stored, so the valid counts beside a bad risk
    // or note are not kept either.
    EXPECT_EQ(rows(), 0);

    support::FixedClock clock(QDate(2026, 12, 16), QTime(12, 0));
    // With the first count unknown there is nothing to compare 12 with, so it is accepted. The
    // note is trimmed first and then cut, from 400 characters to 300. As no claim is made, the
    // record holds the statement alone and no entry about critical status.
    const Json r = staffing::set_staffing(pid, nullptr, "12", "", "  " + std::string(400, 'x') + " ",
                                          std::nullopt, "UA-2026-12-01-000123-a");
    const Json expected_self = {{"available", nullptr},
                                {"no_restrictions", 12},
                                {"risk", ""},
                                {"note", std::string(300, 'x')},
                                {"date", "2026-12-16"},
                                {"source", "зі слів виконавця"},
                                {"tender_id", "UA-2026-12-01-000123-a"}};
    EXPECT_EQ(r, Json({{"self", expected_self}}));
    EXPECT_EQ(staffing::get_staffing(pid), r);
    // An empty string means not stated and becomes null, and " 7 " is read as 7. The new statement
    // replaces the earlier one as a whole.
    EXPECT_EQ(staffing::set_staffing(pid, "", " 7 ")["self"]["available"], nullptr);
    EXPECT_EQ(staffing::get_staffing(pid)["self"]["no_restrictions"], 7);
    // An id without a record gives an empty object, so callers can look for fields in it without
    // testing for null first.
    EXPECT_EQ(staffing::get_staffing(0), Json::object());
}

TEST_F(Staffing, AClaimNeverOverridesAnOfficialStatusOrAnEarlierNo)
{
    // Stored status ("" for none) × claim → status after the statement, and whether the claim
    // replaced the stored mark (then with the executor's word as its source).
    const std::string self = "зі слів виконавця";
    // The stored mark gets a source different from the executor's word, so the source alone shows
    // afterwards who wrote the mark that is in force.
    const std::string user = "лист ОВА №12";
    struct Case
    {
        std::string stored;
        std::optional<bool> claim;
        std::string after;
        bool replaced;
    };
    // An official mark stands against either claim. A stored "no" gives way to a claimed yes and
    // becomes "self", while a claimed no leaves it in place together with the user's source. No
    // claim at all changes nothing and creates no mark.
    const std::vector<Case> cases = {
        {"", true, "self", true},
        {"", false, "no", true},
        {"", std::nullopt, "", false},
        {"unknown", true, "self", true},
        {"unknown", false, "no", true},
        {"self", false, "no", true},
        {"self", true, "self", true},
        {"no", true, "self", true},
        {"no", false, "no", false},
        {"official", true, "official", false},
        {"official", false, "official", false},
        {"official", std::nullopt, "official", false},
    };
    for (const Case& c : cases) {
        storage::execute("DELETE FROM partner_staffing");
        // An empty status means that no mark is stored. The link is given for "official" alone,
        // because that status is refused without an address on an official site.
        if (!c.stored.empty())
            staffing::set_critical(pid, c.stored, user,
                                   c.stored == "official" ? "https://kmva.gov.ua/d" : "");
        const Json r = staffing::set_staffing(pid, 10, 5, "", "", c.claim);
        const std::string label = c.stored + " / " + (c.claim ? (*c.claim ? "true" : "false") : "null");
        // Read through the helpers, because where nothing was stored and nothing claimed the
        // record has no critical entry; the status then reads as an empty string.
        EXPECT_EQ(util::text_field(util::field(r, "critical"), "status"), c.after) << label;
        if (!c.after.empty()) {
            EXPECT_EQ(r["critical"]["source"], c.replaced ? self : user) << label;
        }
        // What the call returns must be what was stored, so a caller may show the result without
        // reading it again.
        EXPECT_EQ(staffing::get_staffing(pid), r);
    }
}

TEST_F(Staffing, TheUsersMarkNeedsAKnownStatusAnOfficialLinkAndASource)
{
    const std::string link_error =
        "Для «підтверджено офіційним документом» потрібне посилання на сайт органу влади (*.gov.ua)";
    // Each row breaks one rule. A source does not make up for a missing or foreign link when the
    // status is "official", and a source of blanks counts as none.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> refused = {
        {"granted", "лист", "", "Невідомий статус: granted"},
        {"official", "розпорядження №5", "", link_error},
        {"official", "розпорядження №5", "https://evilgov.ua/d", link_error},
        {"official", "розпорядження №5", "https://gov.ua.evil.com/d", link_error},
        {"self", "  ", "", "Вкажіть джерело (документ, лист виконавця тощо)"},
        {"no", "", " ", "Вкажіть джерело (документ, лист виконавця тощо)"},
    };
    for (const auto& [status, source, url, error] : refused) {
        try {
            staffing::set_critical(pid, status, source, url);
            ADD_FAILURE() << "accepted: " << status << " " << url;
        } catch (const util::ValueError& e) {
            EXPECT_EQ(e.what(), error);
        }
    }
    // Not one of the refused marks has created a record.
    EXPECT_EQ(rows(), 0);

    support::FixedClock clock(QDate(2026, 12, 16), QTime(9, 0));
    // The statement is stored before the mark, so that the check of its count further down shows
    // the mark being added to the same record and not replacing it.
    staffing::set_staffing(pid, 10, 3);
    // Source, link and end date are trimmed before they are stored, and the date of the mark is
    // taken from the clock.
    const Json r = staffing::set_critical(pid, "official", " розпорядження ОВА №5 ",
                                          " https://kmva.gov.ua/d/5 ", " 2027-06-30 ");
    EXPECT_EQ(r["critical"], Json({{"status", "official"},
                                   {"source", "розпорядження ОВА №5"},
                                   {"url", "https://kmva.gov.ua/d/5"},
                                   {"valid_until", "2027-06-30"},
                                   {"date", "2026-12-16"}}));
    EXPECT_EQ(r["self"]["available"], 10); // the statement stays
    // "unknown" is accepted without any source, since it asserts nothing.
    EXPECT_EQ(staffing::set_critical(pid, "unknown")["critical"]["status"], "unknown");
    // For a status other than "official" the link may lead anywhere, and it can stand in for the
    // source: with both empty the same mark was refused above.
    EXPECT_EQ(staffing::set_critical(pid, "no", "", "https://example.com/letter")["critical"]["status"],
              "no");
}

TEST_F(Staffing, TheAssessmentTakesTheRiskThenHalvesForAgeAndForAnActiveOfficialStatus)
{
    // The day is fixed because the ages in the table are counted from it: 2026-06-19 is 180 days
    // earlier, 2026-06-18 is 181 and 2026-05-30 is 200.
    support::FixedClock clock(QDate(2026, 12, 16), QTime(12, 0));
    // The records are built by hand because set_staffing stamps the current date, and the table
    // needs old and unreadable ones.
    const auto self = [](Json available, Json no_restrictions, const std::string& risk,
                         const std::string& date) {
        return Json{
            {"available", available}, {"no_restrictions", no_restrictions}, {"risk", risk},   {"note", ""},
            {"date", date},           {"source", "зі слів виконавця"},      {"tender_id", ""}};
    };
    // An official mark with the given end date; an empty one means that the status has no end and
    // stays in force.
    const auto official = [](const std::string& until) {
        return Json{
            {"status", "official"}, {"source", "розп."}, {"url", ""}, {"valid_until", until}, {"date", ""}};
    };
    // The two remarks that follow the base penalty in the text, in this order and divided by "; ".
    // Each appears only when its factor was applied.
    const std::string half = "дані старші 180 дн. — вага ×0,5";
    const std::string crit = "критично важливе підприємство (офіційно) — штраф ×0.5";
    struct Case
    {
        Json record;
        double penalty;
        // The risk is the short code and is empty when nothing is known. The label describes the
        // critical status on its own, even where there is no penalty.
        std::string risk, critical_label, explain;
    };
    // With 10 people available, 7 or 9 without restrictions give low, 4 gives medium and 3 gives
    // high, costing 0, 7 and 15. With 0 available no share can be taken, so the risk is unknown
    // and costs nothing. A stated risk needs no counts. The result is rounded to one decimal: 15 ×
    // 0.25 = 3.75 gives 3.8 and 7 × 0.25 = 1.75 gives 1.8. The text shows the base penalty and
    // names the factors, not the final number.
    const std::vector<Case> cases = {
        {Json::object(), 0, "", "немає відкритих даних", "кадровий ризик: немає даних (без штрафу)"},
        {{{"self", self(10, 7, "", "2026-12-01")}},
         0,
         "low",
         "немає відкритих даних",
         "кадровий ризик низький (зі слів виконавця, 2026-12-01; можуть залучити 10, без обмежень 7) → −0"},
        {{{"self", self(10, 3, "", "2026-12-01")}},
         15,
         "high",
         "немає відкритих даних",
         "кадровий ризик високий (зі слів виконавця, 2026-12-01; можуть залучити 10, без обмежень 3) → −15"},
        {{{"self", self(10, 4, "", "2026-12-01")}},
         7,
         "medium",
         "немає відкритих даних",
         "кадровий ризик середній (зі слів виконавця, 2026-12-01; можуть залучити 10, без обмежень 4) → −7"},
        {{{"self", self(0, 0, "", "2026-12-01")}},
         0,
         "",
         "немає відкритих даних",
         "кадровий ризик: немає даних (без штрафу)"},
        {{{"self", self(nullptr, nullptr, "medium", "2026-12-01")}},
         7,
         "medium",
         "немає відкритих даних",
         "кадровий ризик середній (зі слів виконавця, 2026-12-01) → −7"},
        {{{"self", self(8, nullptr, "high", "2026-12-01")}},
         15,
         "high",
         "немає відкритих даних",
         "кадровий ризик високий (зі слів виконавця, 2026-12-01; можуть залучити 8, без обмежень ?) → −15"},
        // A high risk stated 200 days ago by an officially critical enterprise: 15 × 0.5 × 0.5.
        {{{"self", self(nullptr, nullptr, "high", "2026-05-30")}, {"critical", official("")}},
         3.8,
         "high",
         "так — підтверджено офіційним документом",
         "кадровий ризик високий (зі слів виконавця, 2026-05-30) → −15; " + half + "; " + crit},
        {{{"self", self(nullptr, nullptr, "medium", "2026-05-30")}, {"critical", official("2027-01-01")}},
         1.8,
         "medium",
         "так — підтверджено офіційним документом",
         "кадровий ризик середній (зі слів виконавця, 2026-05-30) → −7; " + half + "; " + crit},
        // 180 days is not older than 180; 181 is.
        {{{"self", self(nullptr, nullptr, "high", "2026-06-19")}},
         15,
         "high",
         "немає відкритих даних",
         "кадровий ризик високий (зі слів виконавця, 2026-06-19) → −15"},
        {{{"self", self(nullptr, nullptr, "high", "2026-06-18")}},
         7.5,
         "high",
         "немає відкритих даних",
         "кадровий ризик високий (зі слів виконавця, 2026-06-18) → −15; " + half},
        {{{"self", self(nullptr, nullptr, "high", "давно")}},
         15,
         "high",
         "немає відкритих даних",
         "кадровий ризик високий (зі слів виконавця, давно) → −15"},
        // Validity: yesterday has passed; today and an unreadable one are in force.
        {{{"self", self(nullptr, nullptr, "high", "2026-12-01")}, {"critical", official("2026-12-15")}},
         15,
         "high",
         "статус був, строк дії минув",
         "кадровий ризик високий (зі слів виконавця, 2026-12-01) → −15"},
        {{{"self", self(nullptr, nullptr, "high", "2026-12-01")}, {"critical", official("2026-12-16T00:00")}},
         7.5,
         "high",
         "так — підтверджено офіційним документом",
         "кадровий ризик високий (зі слів виконавця, 2026-12-01) → −15; " + crit},
        {{{"self", self(nullptr, nullptr, "high", "2026-12-01")}, {"critical", official("безстроково")}},
         7.5,
         "high",
         "так — підтверджено офіційним документом",
         "кадровий ризик високий (зі слів виконавця, 2026-12-01) → −15; " + crit},
        // No penalty, nothing to halve; a self status does not halve.
        {{{"self", self(10, 9, "", "2026-12-01")}, {"critical", official("")}},
         0,
         "low",
         "так — підтверджено офіційним документом",
         "кадровий ризик низький (зі слів виконавця, 2026-12-01; можуть залучити 10, без обмежень 9) → −0"},
        {{{"self", self(nullptr, nullptr, "high", "2026-12-01")},
          {"critical", {{"status", "self"}, {"source", "зі слів виконавця"}, {"date", "2026-12-01"}}}},
         15,
         "high",
         "так — зі слів виконавця",
         "кадровий ризик високий (зі слів виконавця, 2026-12-01) → −15"},
        {{{"critical", {{"status", "no"}}}},
         0,
         "",
         "ні / статус скасовано",
         "кадровий ризик: немає даних (без штрафу)"},
    };
    for (const Case& c : cases) {
        // The record is passed in, so the assessment works on it and not on what is stored for the
        // partner; no row is written in this test.
        const staffing::StaffingAssessment a = staffing::staffing_assessment(pid, c.record);
        // The halved and rounded values, such as 3.8, have no exact binary form, so they are
        // compared with the small tolerance for doubles.
        EXPECT_DOUBLE_EQ(a.penalty, c.penalty) << c.record.dump();
        EXPECT_EQ(a.risk, c.risk) << c.record.dump();
        EXPECT_EQ(a.critical_label, c.critical_label) << c.record.dump();
        EXPECT_EQ(a.explain, c.explain) << c.record.dump();
    }
}

TEST_F(Staffing, TheAssessmentReadsTheStoredRecordWhenNoneIsGiven)
{
    support::FixedClock clock(QDate(2026, 12, 16), QTime(12, 0));
    staffing::set_staffing(pid, 10, 3);
    // Text that is not JSON is stored under the next id. It has to read as an empty record, and so
    // be assessed as no data without a penalty, instead of raising an error.
    storage::execute("INSERT OR REPLACE INTO partner_staffing (partner_id, data, ts) VALUES (?, ?, 0)",
                     {pid + 1, "{не json"});
    // Without a record the stored one is read: 3 of 10 without restrictions is a high risk, 15
    // points.
    const auto a = staffing::staffing_assessment(pid);
    EXPECT_EQ(a.penalty, 15);
    EXPECT_EQ(a.risk_label, "високий");
    EXPECT_EQ(a.self["available"], 10);
    EXPECT_EQ(a.critical, Json::object());
    EXPECT_EQ(staffing::get_staffing(pid + 1), Json::object());
    EXPECT_EQ(staffing::staffing_assessment(pid + 1).explain, "кадровий ризик: немає даних (без штрафу)");
}

// Gives back the search text as a person would type it. The address must contain "?q=", because
// the text is taken from three characters after that place.
std::string decoded_query(const std::string& url)
{
    const auto q = url.find("?q=");
    // The plus signs become blanks before the percent codes are decoded. The other way round, a
    // coded plus in the text would turn into a blank as well.
    const std::string query = util::replace_all(url.substr(q + 3), "+", " ");
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(query)).toStdString();
}

TEST_F(Staffing, SearchLinksQuoteTheCodeAndTheCleanedName)
{
    // The name brings both kinds of quotes and more length than is allowed, so the cleaning and
    // the cut are tested together.
    const Json links =
        staffing::official_search_links("12345678", "ТОВ «Альфа» \"Буд\" " + std::string(100, 'z'));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]["title"], "Google: ЄДРПОУ 12345678 у рішеннях органів влади (gov.ua)");
    const std::string url = links[0]["url"];
    // The raw address is checked once as well: the quotes have to be coded as %22 and the blanks
    // as plus signs, which the decoded text would no longer show.
    EXPECT_EQ(url.rfind("https://www.google.com/search?q=%2212345678%22+%22", 0), 0u) << url;
    EXPECT_EQ(decoded_query(url), "\"12345678\" \"критично важлив\" site:gov.ua");
    EXPECT_EQ(links[1]["title"], "Google: назва у рішеннях про критичність (gov.ua)");
    // The quotes inside the name are removed before it is cut to 80 and put in quotes of its own;
    // left in, they would end the quoted phrase early.
    EXPECT_EQ(decoded_query(links[1]["url"]), "\"" +
                                                  util::left("ТОВ Альфа Буд " + std::string(100, 'z'), 80) +
                                                  "\" \"критично важлив\" site:gov.ua");
    // Each link needs its own part: without a code the first is left out, and a name that is empty
    // after cleaning drops the second, which leaves an empty array.
    EXPECT_EQ(staffing::official_search_links("", "ТОВ Бета").size(), 1u);
    EXPECT_EQ(staffing::official_search_links("", " «» "), Json::array());
}

// A fake official site under a test domain: "*.localhost" names reach 127.0.0.1 without a name
// server, so http://rda.gov.localhost:<port> is the site and evil.localhost lies outside it.
class OfficialSite : public Staffing
{
protected:
    support::FakeServer site;
    // A server apart from the site, so requests to the search service and openings of documents
    // are counted separately.
    support::FakeServer ai;
    support::AiRouter router;
    // Guards the recorded bodies, which the search handler fills while it serves a request; a test
    // takes the lock as well before it reads them.
    std::mutex mutex;
    std::vector<Json> bodies;
    // What the fake search answers with. The handler reads it at the time of the call, so a test
    // sets it before it starts the search.
    Json documents = Json::array();

    static constexpr const char* CODE = "12345678";

    // The address contains the port the site listens on, so it is put together while the test runs
    // and cannot be a constant.
    std::string at(const std::string& path) const
    {
        return "http://rda.gov.localhost:" + std::to_string(site.port()) + path;
    }
    // The title is part of the text that is read from the page, which is why the expected context
    // below starts with «ОВА».
    static support::Reply page(const std::string& body_text)
    {
        return support::Reply::text("<html><head><meta charset=\"utf-8\"><title>ОВА</title></head><body>" +
                                        body_text + "</body></html>",
                                    200, "text/html");
    }
    // The target may be a bare path on the same site or a full address; the tests use both, and
    // the second kind can lead off the official sites.
    static support::Reply redirect(const std::string& to)
    {
        support::Reply r = support::Reply::text("", 302);
        r.headers.emplace_back("Location", to);
        return r;
    }

    void SetUp() override
    {
        Staffing::SetUp();
        // From here on the official domain is gov.localhost and no longer gov.ua. Without this the
        // fake site would be refused before a page was opened.
        serve("gov.localhost", {"official_domain"});
        serve(ai, {"xai"});
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
        // The page that passes: it has both the code and words about critical status. The pages
        // that follow differ from it in one respect each, so that every refusal has a single
        // cause.
        site.on("GET", "/granted.html",
                page("<p>Розпорядження начальника ОВА № 512</p><p>Визнати критично важливим для "
                     "функціонування економіки ТОВ «Альфа» (код ЄДРПОУ 12345678), м. Київ.</p>"));
        site.on("GET", "/refused.html",
                page("<p>Щодо ТОВ «Альфа» (12345678) у визнанні критично важливим відмовлено.</p>"));
        site.on("GET", "/nocode.html",
                page("<p>Перелік критично важливих підприємств: ТОВ «Бета» 87654321.</p>"));
        site.on("GET", "/other.html", page("<p>Новини: ТОВ «Альфа» 12345678 отримало подяку.</p>"));
        // The bytes are windows-1251 and not valid UTF-8. The page passes the check only if its
        // text is read by the charset in the header, since otherwise the words about critical
        // status would not be recognised.
        support::Reply cp1251 = support::Reply::text(
            "<p>\xCA\xF0\xE8\xF2\xE8\xF7\xED\xEE \xE2\xE0\xE6\xEB\xE8\xE2\xE5: 12345678</p>", 200,
            "text/html; charset=windows-1251");
        site.on("GET", "/cp1251.html", cp1251);
        // The PDF names the code but says nothing of critical status. Being refused for its
        // subject, and not for a missing code, shows that its text was read.
        site.on("GET", "/doc.pdf",
                support::Reply::text(support::make_pdf({{"Order 512", "EDRPOU 12345678"}}), 200,
                                     "application/pdf"));
        site.on("GET", "/scan",
                support::Reply::text(support::make_pdf({{"EDRPOU 12345678"}}), 200, "text/html"));
        site.on("GET", "/gone", support::Reply::text("немає", 404, "text/html"));
        // One byte over the limit, the smallest body that has to be refused.
        site.on("GET", "/huge",
                support::Reply::text(std::string(staffing::MAX_DOCUMENT_BYTES + 1, 'a'), 200, "text/html"));
        // The target is the page that would pass on the official site, so the host is the one
        // thing that can get it refused.
        site.on("GET", "/away",
                redirect("http://evil.localhost:" + std::to_string(site.port()) + "/granted.html"));
        // /hop/N redirects N times before it lands on the granted page.
        site.otherwise([](const support::Recorded& rec) {
            if (rec.path.rfind("/hop/", 0) == 0) {
                // The number follows the five characters of "/hop/". Even /hop/0 answers with a
                // redirect, so /hop/4 makes five redirects in all and /hop/5 makes six.
                const int n = std::stoi(rec.path.substr(5));
                return n == 0 ? redirect("/granted.html") : redirect("/hop/" + std::to_string(n - 1));
            }
            return support::Reply::text("not scripted", 404);
        });
        // The route is picked by the first 40 characters of the system prompt. The handler keeps
        // every request body, so a test can check what was asked and how often.
        router.route(staffing::FIND_SYSTEM.substr(0, 40), [this](const Json& body) {
            std::lock_guard lock(mutex);
            bodies.push_back(body);
            return Json{{"documents", documents}};
        });
        router.web({at("/granted.html")}, {"\"12345678\" критично важливе"});
        router.install(ai);
    }
    // One entry of the search answer. Its kind is what the search says about the document, not
    // something found by reading the page.
    static Json doc(const std::string& url, const std::string& kind = "granted")
    {
        return {{"url", url}, {"title", "Розпорядження ОВА"}, {"kind", kind}};
    }
};

TEST_F(OfficialSite, TheDocumentCheckOpensOnlyOfficialPagesWithinItsBounds)
{
    // An address off the official sites is refused by its host, without being opened. Pages that
    // open must hold the code and be about critical status; failures to open share one opening and
    // then give their cause.
    const std::vector<std::pair<std::string, std::string>> failing = {
        {"https://evil.com/granted.html", "не сайт органу влади"},
        {"http://rda.gov.localhost.evil.com/granted.html", "не сайт органу влади"},
        {at("/nocode.html"), "ЄДРПОУ в документі не знайдено"},
        {at("/other.html"), "документ не про критичність"},
        // The PDF's text is read (it names the code) whatever the server calls it.
        {at("/doc.pdf"), "документ не про критичність"},
        {at("/scan"), "документ не про критичність"},
        {at("/gone"), "не відкрилось: HTTP 404"},
        {at("/hop/5"), "не відкрилось: сервер rda.gov.localhost:" + std::to_string(site.port()) +
                           " переспрямовує забагато разів"},
        {at("/away"), "не відкрилось: переспрямовано за межі сайтів органів влади"},
        {at("/huge"), "не відкрилось: документ більший за 25 МБ"},
    };
    for (const auto& [url, why] : failing)
        EXPECT_EQ(staffing::verify_document(url, CODE), Json({{"ok", false}, {"why", why}})) << url;
    // An empty string is found in any text, so without a check of its own an empty code would make
    // every page about critical status pass.
    EXPECT_EQ(staffing::verify_document(at("/granted.html"), "")["why"], "ЄДРПОУ в документі не знайдено");

    const Json granted = staffing::verify_document(at("/hop/4"), CODE); // five redirects still open
    EXPECT_EQ(granted,
              Json({{"ok", true},
                    {"refused_words", false},
                    {"context", "ОВА Розпорядження начальника ОВА № 512 Визнати критично важливим для "
                                "функціонування економіки ТОВ «Альфа» (код ЄДРПОУ 12345678), м. Київ."}}));
    // A refusal is still a document about this company, so the check succeeds and only sets the
    // flag for refusing words. What follows from it is left to the caller.
    const Json refused = staffing::verify_document(at("/refused.html"), CODE);
    EXPECT_EQ(refused["ok"], true);
    EXPECT_EQ(refused["refused_words"], true);
    EXPECT_EQ(staffing::verify_document(at("/cp1251.html"), CODE)["ok"], true);
}

// A hop off the official sites is refused before any request goes to its host.
TEST_F(OfficialSite, ARedirectOffTheOfficialSitesIsRefusedBeforeTheRequestGoesThere)
{
    // A server of its own at another address, so that each request reaching it can be counted. Its
    // page has the code and the right words, so the content could not be the cause of a refusal.
    support::FakeServer outside(false, "127.0.0.2");
    outside.otherwise([](const support::Recorded&) {
        return page("<p>Визнати критично важливим ТОВ «Альфа» (код ЄДРПОУ 12345678).</p>");
    });
    const std::string port = std::to_string(outside.port());
    site.on("GET", "/to-address", redirect(outside.url() + "/granted.html"));
    site.on("GET", "/to-name", redirect("http://evil.localhost:" + port + "/granted.html"));
    for (const char* path : {"/to-address", "/to-name"})
        EXPECT_EQ(
            staffing::verify_document(at(path), CODE),
            Json({{"ok", false}, {"why", "не відкрилось: переспрямовано за межі сайтів органів влади"}}))
            << path;
    // The count covers both hops. Checking the host after the page had been fetched would give the
    // same reason but a count above zero.
    EXPECT_EQ(outside.total(), 0);
}

TEST_F(OfficialSite, TheContextIsBoundedAroundTheFirstOccurrenceOfTheCode)
{
    // The code stands twice, 300 letters apart, to show that the context is built around the first
    // place and ends before the second.
    site.on(
        "GET", "/long.html",
        page("<p>" + std::string(300, 'a') + " критичн 12345678 " + std::string(300, 'b') + " 12345678</p>"));
    const std::string context = staffing::verify_document(at("/long.html"), CODE)["context"];
    // The context starts 160 characters before the code, 151 letters plus the 9 of " критичн ",
    // and ends 200 characters after the code's start: 8 digits, a blank and 191 letters. The page
    // title is cut off with the rest.
    EXPECT_EQ(context, std::string(151, 'a') + " критичн 12345678 " + std::string(191, 'b'));
}

TEST_F(OfficialSite, TheSearchKeepsOnlyCheckedOfficialDocumentsAndSetsNoStatus)
{
    // Of the five documents two are kept. The news page is off the official sites, one page lacks
    // the code and one leads away by a redirect.
    documents = {doc(at("/granted.html")), doc(at("/refused.html"), "refused"),
                 doc("https://news.example.com/a"), doc(at("/nocode.html")), doc(at("/away"))};
    // The record is kept to compare with later: a search only reports what it found, and a status
    // has to be set by a separate call.
    const Json before = staffing::set_staffing(pid, 10, 3);
    // The code is reduced to its digits first, so "123-456-78" counts as the eight-digit 12345678.
    const Json r = staffing::find_official("123-456-78", "ТОВ «Альфа»");

    ASSERT_EQ(r["found"].size(), 2u) << r.dump();
    EXPECT_EQ(r["found"][0]["url"], at("/granted.html"));
    // The kind comes from the search answer, while the flag for refusing words comes from the page
    // itself, so a caller can see where the two disagree.
    EXPECT_EQ(r["found"][0]["kind"], "granted");
    EXPECT_EQ(r["found"][0]["ok"], true);
    EXPECT_EQ(r["found"][0]["refused_words"], false);
    EXPECT_NE(r["found"][0]["context"].get<std::string>().find("12345678"), std::string::npos);
    EXPECT_EQ(r["found"][1]["kind"], "refused");
    EXPECT_EQ(r["found"][1]["refused_words"], true);
    EXPECT_GT(r["cost_usd"].get<double>(), 0);
    EXPECT_EQ(r["note"], "");
    EXPECT_EQ(staffing::get_staffing(pid), before);

    std::lock_guard lock(mutex);
    // One request served the whole search; opening and checking the documents asks the AI nothing
    // more.
    ASSERT_EQ(bodies.size(), 1u);
    const Json& body = bodies[0];
    EXPECT_EQ(support::user_prompt(body), "ЄДРПОУ 12345678; назва: ТОВ «Альфа»");
    // The configured domain is written into the instructions, so the search is pointed at the same
    // sites that the check accepts.
    EXPECT_NE(support::system_prompt(body).find("gov.localhost"), std::string::npos);
    EXPECT_EQ(body["model"], config::DEFAULT_CHEAP_MODEL);
    EXPECT_EQ(body["max_tool_calls"], 6);
    EXPECT_EQ(body["text"]["format"]["name"], "critical_docs");
    EXPECT_EQ(body["text"]["format"]["schema"], staffing::FIND_SCHEMA);
    // The cost is booked under its own kind, which keeps these searches apart from other uses of
    // the AI.
    EXPECT_EQ(storage::query("SELECT kind FROM ai_usage")[0][0], "critical_status");
}

TEST_F(OfficialSite, TheSearchWithoutAnEightDigitCodeOrWithoutDocumentsSaysSo)
{
    // Ten digits, seven digits and no code are all turned away before the search, with a note and
    // no cost; the count of requests to the AI stays at zero.
    for (const std::string code : {"1234567890", "1234567", ""}) {
        const Json r = staffing::find_official(code, "ФОП Іваненко");
        EXPECT_EQ(r, Json({{"found", Json::array()},
                           {"cost_usd", 0.0},
                           {"note", "Потрібен 8-значний ЄДРПОУ (для ФОП статус не перевіряємо)"}}));
    }
    EXPECT_EQ(ai.total(), 0);

    documents = {doc(at("/other.html"))};
    const Json r = staffing::find_official(CODE, "ТОВ «Альфа»");
    EXPECT_EQ(r["found"], Json::array());
    // A document was found but did not pass the check. The result is the same as for no documents
    // at all: an empty list and a note that there is no open data.
    EXPECT_EQ(r["note"], "немає відкритих даних (офіційних документів з цим ЄДРПОУ не знайдено)");

    // A caller's own search call is used in place of the service.
    const Json own = staffing::find_official(
        CODE, "ТОВ «Альфа»",
        [&](const std::string&, const std::string& user, const Json&, const ai::StructuredOptions& o) {
            EXPECT_EQ(user, "ЄДРПОУ 12345678; назва: ТОВ «Альфа»");
            EXPECT_TRUE(o.cheap);
            EXPECT_TRUE(o.web_search);
            EXPECT_EQ(o.kind, "critical_status");
            // More documents than are opened: the rest of the answer is left alone.
            ai::AiResult res;
            res.data = {{"documents", Json::array()}};
            // Two more than the limit, all good and all with the same address. Repeats are not
            // merged: each counts towards the limit and is opened again.
            for (std::size_t i = 0; i < staffing::MAX_FOUND_DOCUMENTS + 2; ++i)
                res.data["documents"].push_back(doc(at("/granted.html")));
            return res;
        });
    EXPECT_EQ(own["found"].size(), staffing::MAX_FOUND_DOCUMENTS);
    // The earlier search opened another page, so these requests come from this call alone and show
    // that the documents past the limit were not fetched.
    EXPECT_EQ(site.count("GET", "/granted.html"), static_cast<int>(staffing::MAX_FOUND_DOCUMENTS));
    EXPECT_EQ(own["cost_usd"], 0.0);
    // Still the one request of the search before: with a search of its own the call does not reach
    // the service.
    EXPECT_EQ(ai.total(), 1);
}

} // namespace
