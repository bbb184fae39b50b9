/*
 * Checks how a customs duty rate is found for a goods code and a country of origin, and how the
 * table of rates is loaded, replaced and protected. A look-up tries Ukrainian origin first, then
 * the user's own rates, the free-trade zero and at last the table with its group averages. The
 * table is held in memory and read from a refreshed copy in the data folder, or else from a
 * shipped one, so a test that changes either file must call reset_table before asking again.
 * Refreshes run against a fake WITS server, and a failed one has to leave both the file and the
 * answers as they were.
 */
#include "pricing/customs.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/config.h"
#include "core/storage.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/wits.h"

namespace {

namespace fs = std::filesystem;
using support::FakeServer;
using support::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reported as the table's source when neither a refreshed nor a shipped copy can be read.
const std::string NO_TABLE = "таблицю ставок мита не встановлено — оновіть її з WITS";
// The year comes from "_meta" in the table below, so the two must be changed together.
const std::string ONLINE_2024 = "WITS/UNCTAD TRAINS, MFN, 2024 (оновлено онлайн)";
// Added after the table's source for countries with a trade agreement when the chapter lies
// outside 25 to 97, where the zero is not given outright.
const std::string AGRO = " · агротовар: ЗВТ-пільга/квоти — перевірте";
const std::string EU_ZERO = "ЗВТ Україна–ЄС (DCFTA): 0 % за наявності доказу походження (EUR.1 / декларація)";

// A refreshed copy as the program writes it, with keys the loader must ignore. Group 4202 has
// codes of 10, 15 and 12 % (average 12.333...).
const std::string TABLE = R"({
  "847130": [10, 10, 10],
  "020130": [15, 15, 15],
  "940360": [5, 0, 10],
  "392690": [5, 5, 5],
  "852580": [2.5, 0, 5],
  "420211": [10, 10, 10],
  "420212": [15, 15, 15],
  "420219": [12, 12, 12],
  "240110": [20, 20, 20],
  "250100": [1, 1, 1],
  "970110": [3, 3, 3],
  "980100": [7, 7, 7],
  "8471": [99, 99, 99],
  "1234567": [99, 99, 99],
  "abcdef": [99, 99, 99],
  "_meta": {"year": "2024"}
})";
// Each row holds the rate, then the lowest and the highest among its subcodes. The 12 leaves out
// the keys of four and seven digits, the one made of letters and "_meta".
constexpr std::size_t TABLE_CODES = 12;

using support::wits_path;
// A structure-specific SDMX answer with `n` six-digit codes from 847000 up, each at `rate`.
std::string sdmx(std::size_t n, double rate = 20)
{
    // The default of 20 differs from the 10 that TABLE gives 847130, so a look-up of that code
    // tells the old table from a refreshed one.
    return support::wits_sdmx(n, rate);
}

void write_text(const fs::path& path, const std::string& text)
{
    // Binary mode keeps the bytes as given, so a file can later be compared with TABLE exactly.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Customs : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        support::FakeServicesTest::SetUp();
        // Requests for WITS go to the fake from here on. The reset after it makes the first
        // look-up read this test's data folder, not a table left in memory.
        serve(m_fake, {"wits"});
        customs::reset_table();
    }
    void TearDown() override
    {
        // The table in memory does not belong to one test, so it is dropped here too.
        customs::reset_table();
        support::FakeServicesTest::TearDown();
    }

    // Built anew at each call, since the data folder is a setting that can differ between tests.
    fs::path refreshed() const { return fs::path(config::DATA_DIR) / customs::TABLE_FILE; }
    void install_table(const std::string& text = TABLE)
    {
        write_text(refreshed(), text);
        // Writing the file alone changes nothing for a table already in memory; the next look-up
        // reads it only after this reset.
        customs::reset_table();
    }
    // The files of the data folder other than the database's.
    std::vector<std::string> table_files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(config::DATA_DIR))
            if (e.path().filename().string().rfind("uktzed", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }

    FakeServer m_fake;
};

TEST(CustomsCodes, NormalizeKeepsDigitsUpToTen)
{
    // Everything but digits is dropped and the first ten digits are kept: twelve digits lose their
    // last two. A leading zero stays, since "02" is a chapter and not the number 2.
    const std::vector<std::pair<std::string, std::string>> cases = {{"84.71.30", "847130"},
                                                                    {"8471 30 00 00", "8471300000"},
                                                                    {"8471-30-00-00-99", "8471300000"},
                                                                    {"847130000099", "8471300000"},
                                                                    {"код 02", "02"},
                                                                    {"abc", ""},
                                                                    {"", ""}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(customs::normalize_hs(in), out) << in;
}

TEST(CustomsCodes, ParsesSdmxSeriesAndObservations)
{
    // Namespace prefixes or none, PRODUCTCODE or PRODUCT, bounds absent, an unreadable value,
    // codes that are not six digits, and a later observation of a code replacing an earlier one.
    const std::string xml = R"(<?xml version="1.0"?>
<m:GenericData xmlns:m="urn:m" xmlns:g="urn:g"><m:DataSet>
  <g:Series PRODUCTCODE="010121"><g:Obs OBS_VALUE="4.12345" MIN_RATE="0" MAX_RATE="10"/></g:Series>
  <Series PRODUCT="020130"><Obs OBS_VALUE="15"/></Series>
  <g:Series PRODUCTCODE="030110" PRODUCT="999999">
    <g:Obs OBS_VALUE="n/a"/><g:Obs OBS_VALUE="2,5"/><g:Obs OBS_VALUE="7.5" MAX_RATE="x"/>
  </g:Series>
  <g:Series PRODUCTCODE="0401"><g:Obs OBS_VALUE="1"/></g:Series>
  <g:Series PRODUCTCODE="04011A"><g:Obs OBS_VALUE="1"/></g:Series>
  <g:Series PRODUCTCODE="050100"><g:Obs OBS_VALUE="1"/><g:Obs OBS_VALUE="2" MIN_RATE="1"/></g:Series>
  <g:Series PRODUCTCODE="060110"><g:Attr OBS_VALUE="3"/></g:Series>
</m:DataSet></m:GenericData>)";
    // 4.12345 is rounded to three decimals. A missing or unreadable bound takes the rate itself,
    // so 7.5 with MAX_RATE "x" gives 7.5 three times. PRODUCTCODE wins over PRODUCT, hence 030110
    // and not 999999. Code 060110 has no row because its value sits on an element other than Obs.
    const Json expected = {{"010121", {4.123, 0, 10}},
                           {"020130", {15, 15, 15}},
                           {"030110", {7.5, 7.5, 7.5}},
                           {"050100", {2, 1, 2}}};
    EXPECT_EQ(customs::parse_wits_xml(xml), expected);
    // The Obs element is not closed. Broken XML throws, and the row read before the break is not
    // returned.
    EXPECT_THROW(customs::parse_wits_xml("<Series PRODUCTCODE=\"010121\"><Obs OBS_VALUE=\"1\"></Series>"),
                 util::Error);
}

TEST_F(Customs, AnswersByPrecedenceAndTable)
{
    install_table();
    // An empty rate means that no answer is expected, and the remaining fields are then not
    // compared. The range is filled only where subcodes differ.
    struct Case
    {
        std::string code, origin;
        std::optional<double> rate; // none: no answer
        std::string basis, hs, source;
        std::optional<std::pair<double, double>> range;
        bool exact;
    };
    const std::string mfn = " · " + ONLINE_2024;
    // The group figures come from TABLE: 420211, 420212 and 420219 give (10 + 15 + 12) / 3,
    // returned as 12.33 and worded as 12.3. Code 420 has three digits, a length that is not tried,
    // so it falls to chapter 42. Code 8472 falls to chapter 84, where 847130 is the only row,
    // hence 10. Chapter 61 has no rows and gives no answer, and neither does an empty code, even
    // with Ukrainian origin.
    const std::vector<Case> cases = {
        // The code's digits alone, at most ten of them.
        {"84.71.30", "", 10, "MFN", "847130", "УКТЗЕД 847130: 10 %" + mfn, {}, true},
        {"8471 3000 0099 11", "cn", 10, "MFN", "847130", "УКТЗЕД 847130: 10 %" + mfn, {}, true},
        // Ukrainian origin, whatever the code.
        {"999999", "ua", 0, "UA", "999999", "товар українського походження", {}, true},
        {"02.01.30", " UA ", 0, "UA", "020130", "товар українського походження", {}, true},
        // The free-trade zero for chapters 25 to 97 only; below, the table with the agricultural mark.
        {"8471300000", "DE", 0, "FTA", "8471300000", EU_ZERO, {}, true},
        {"250100", "de", 0, "FTA", "250100", EU_ZERO, {}, true},
        {"970110", "PL", 0, "FTA", "970110", EU_ZERO, {}, true},
        {"020130", "DE", 15, "MFN", "020130", "УКТЗЕД 020130: 15 %" + mfn + AGRO, {}, true},
        {"240110", "CH", 20, "MFN", "240110", "УКТЗЕД 240110: 20 %" + mfn + AGRO, {}, true},
        {"980100", "GB", 7, "MFN", "980100", "УКТЗЕД 980100: 7 %" + mfn + AGRO, {}, true},
        {"847130",
         "CA",
         0,
         "FTA",
         "847130",
         "ЗВТ з Канадою (CUFTA): 0 % за наявності доказу походження (EUR.1 / декларація)",
         {},
         true},
        {"847130", "TR", 10, "MFN", "847130", "УКТЗЕД 847130: 10 %" + mfn, {}, true},
        // Subcodes that differ give a range; equal ones an exact rate.
        {"940360", "CN", 5, "MFN", "940360", "УКТЗЕД 940360: 5 % (у підкодах 0–10 %)" + mfn,
         std::make_pair(0.0, 10.0), false},
        {"3926.90.97", "CN", 5, "MFN", "392690", "УКТЗЕД 392690: 5 %" + mfn, {}, true},
        // An HS2022 code missing from the table answers with its HS2017 row.
        {"852589", "CN", 2.5, "MFN", "852580", "УКТЗЕД 852580: 2.5 % (у підкодах 0–5 %)" + mfn,
         std::make_pair(0.0, 5.0), false},
        // Shorter prefixes: 5 digits first, then 4, then 2; a 4-digit code finds its own group.
        {"420299",
         "CN",
         12.33,
         "MFN~",
         "4202",
         "середнє по групі 4202 (12.3 %) — точний код не знайдено",
         {},
         false},
        {"4202",
         "",
         12.33,
         "MFN~",
         "4202",
         "середнє по групі 4202 (12.3 %) — точний код не знайдено",
         {},
         false},
        {"42021",
         "",
         12.33,
         "MFN~",
         "42021",
         "середнє по групі 42021 (12.3 %) — точний код не знайдено",
         {},
         false},
        {"420", "", 12.33, "MFN~", "42", "середнє по групі 42 (12.3 %) — точний код не знайдено", {}, false},
        {"8472", "CN", 10, "MFN~", "84", "середнє по групі 84 (10.0 %) — точний код не знайдено", {}, false},
        // Nothing to answer with.
        {"8", "CN", {}, "", "", "", {}, false},
        {"", "UA", {}, "", "", "", {}, false},
        {"610910", "CN", {}, "", "", "", {}, false},
    };
    for (const Case& c : cases) {
        // Names the code and origin in a failure message, which would otherwise point only at the
        // loop.
        SCOPED_TRACE(c.code + " / " + c.origin);
        const std::optional<customs::DutyInfo> d = customs::duty_rate(c.code, c.origin);
        // Stops the test on a mismatch, because the lines below read the answer.
        ASSERT_EQ(d.has_value(), c.rate.has_value());
        if (!d)
            continue;
        EXPECT_DOUBLE_EQ(d->rate, *c.rate);
        EXPECT_EQ(d->basis, c.basis);
        EXPECT_EQ(d->hs, c.hs);
        EXPECT_EQ(d->source, c.source);
        EXPECT_EQ(d->range, c.range);
        EXPECT_EQ(d->exact, c.exact);
    }
}

TEST_F(Customs, OwnRatesLongestPrefixThenExactOrigin)
{
    // The table is present so that each own rate has something to override.
    install_table();
    // The entries overlap on purpose: a long and a short prefix for China, and the short one for
    // China and for any origin.
    customs::set_override("8471", "*", 7);
    customs::set_override("847130", "cn", 3, "контракт 2026");
    customs::set_override("8471", "CN", 4);
    customs::set_override("94", "PL", 6);
    struct Case
    {
        std::string code, origin;
        double rate;
        std::string source;
    };
    // 847130 from China matches the six-digit entry and gets 3. From Turkey that entry does not
    // apply, so the search goes on to 8471 for any origin and gets 7. 847150 from China finds two
    // entries of equal length, and the named country wins with 4. An empty origin can match only
    // the entry for any origin.
    const std::vector<Case> cases = {
        {"8471.30.00", "CN", 3, "власна ставка (налаштування): контракт 2026"},
        {"847130", "TR", 7, "власна ставка (налаштування)"},
        {"847150", "CN", 4, "власна ставка (налаштування)"},
        {"847150", "", 7, "власна ставка (налаштування)"},
        // An own rate beats the free-trade zero.
        {"940360", "PL", 6, "власна ставка (налаштування)"},
        {"847130", "DE", 7, "власна ставка (налаштування)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + " / " + c.origin);
        const auto d = customs::duty_rate(c.code, c.origin);
        ASSERT_TRUE(d);
        EXPECT_DOUBLE_EQ(d->rate, c.rate);
        EXPECT_EQ(d->source, c.source);
        EXPECT_EQ(d->basis, "user");
        // The answer carries the code that was asked for, not the shorter prefix that matched.
        EXPECT_EQ(d->hs, customs::normalize_hs(c.code));
        EXPECT_TRUE(d->exact);
        EXPECT_FALSE(d->range);
    }
    // Ukrainian origin stands above own rates, although 8471 for any origin would give 7 here. The
    // rate for 94 is tied to Poland, so Slovakia still gets the free-trade zero.
    EXPECT_EQ(customs::duty_rate("847130", "UA")->basis, "UA");
    EXPECT_EQ(customs::duty_rate("940360", "SK")->basis, "FTA");
}

TEST_F(Customs, OwnRatesAreReplacedOrderedAndDeleted)
{
    // Prefix and origin are put into one form before storing: "pl" becomes "PL", "84.71" becomes
    // "8471" and an empty origin becomes "*". The second entry for 8471 and "*" therefore replaces
    // the first, its note included, and does not add a row.
    customs::set_override("94", "pl", 6);
    customs::set_override("84.71", "", 7, "стара");
    customs::set_override("8471", "CN", 4);
    customs::set_override("8471", "*", 8, "нова");
    // Ordered by prefix and then by origin, where "*" comes before letters.
    const std::vector<Json> expected = {
        {{"prefix", "8471"}, {"origin", "*"}, {"rate", 8.0}, {"note", "нова"}},
        {{"prefix", "8471"}, {"origin", "CN"}, {"rate", 4.0}, {"note", ""}},
        {{"prefix", "94"}, {"origin", "PL"}, {"rate", 6.0}, {"note", ""}},
    };
    EXPECT_EQ(customs::get_overrides(), expected);
    // A new own rate applies to the very next look-up.
    EXPECT_DOUBLE_EQ(customs::duty_rate("847130", "TR")->rate, 8);

    // Deleting puts its arguments into the same form as storing, so "84 71" with an empty origin
    // removes the entry for any origin and leaves the Chinese one.
    customs::delete_override("84 71", "");
    customs::delete_override("94", "pl");
    ASSERT_EQ(customs::get_overrides().size(), 1u);
    EXPECT_EQ(customs::get_overrides()[0]["origin"], "CN");
    // With that entry gone, and with no table and no zero rate for Turkey, nothing is left to
    // answer from.
    EXPECT_FALSE(customs::duty_rate("847130", "TR"));
}

TEST_F(Customs, RejectsMalformedOwnRates)
{
    struct Case
    {
        std::string prefix, origin;
        double rate;
    };
    // A prefix has 2 to 10 digits; dots and spaces may separate them, but letters and a slash are
    // refused, unlike in normalize_hs, which drops them. An origin is two letters or a single "*".
    // A rate is a number not below 0, and NaN needs a check of its own because every ordered
    // comparison with it is false.
    const std::vector<Case> cases = {
        {"8", "*", 5},     {"", "*", 5},
        {"8471x", "*", 5}, {"12345678901", "*", 5},
        {"84/71", "*", 5}, {"8471", "CHN", 5},
        {"8471", "C1", 5}, {"8471", "**", 5},
        {"8471", "*", -1}, {"8471", "*", std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Case& c : cases)
        EXPECT_THROW(customs::set_override(c.prefix, c.origin, c.rate), util::ValueError)
            << c.prefix << " / " << c.origin << " / " << c.rate;
    // A refused call stores nothing.
    EXPECT_TRUE(customs::get_overrides().empty());
    // The limits themselves are allowed: ten digits and a rate of 0.
    customs::set_override("8471.30.00.00", "cn", 0);
    EXPECT_EQ(customs::get_overrides()[0]["prefix"], "8471300000");
}

TEST_F(Customs, LoadsOnlySixDigitCodesOfTheRefreshedCopy)
{
    install_table();
    // Twelve rows prove that the other keys were dropped at loading and not merely passed over in
    // look-ups.
    EXPECT_EQ(customs::table_size(), TABLE_CODES);
    EXPECT_TRUE(customs::table_installed());
    EXPECT_EQ(customs::table_source(), ONLINE_2024);
    EXPECT_EQ(customs::table_problem(), "");
    // "8471" is no code of the table; its group average comes from 847130 alone.
    EXPECT_DOUBLE_EQ(customs::duty_rate("847199", "")->rate, 10);
}

TEST_F(Customs, WithoutATableAnswersFromOriginOwnRatesAndAgreements)
{
    EXPECT_FALSE(customs::table_installed());
    EXPECT_EQ(customs::table_size(), 0u);
    EXPECT_EQ(customs::table_source(), NO_TABLE);
    // Having no table is a normal state. A problem is reported only for a copy that exists but
    // cannot be read.
    EXPECT_EQ(customs::table_problem(), "");
    EXPECT_EQ(customs::duty_rate("847130", "UA")->basis, "UA");
    EXPECT_EQ(customs::duty_rate("847130", "DE")->basis, "FTA");
    // China has no free-trade zero and chapter 02 is outside the German one, so both questions
    // need the table and stay unanswered.
    EXPECT_FALSE(customs::duty_rate("847130", "CN"));
    EXPECT_FALSE(customs::duty_rate("020130", "DE"));
    customs::set_override("84", "CN", 5);
    EXPECT_EQ(customs::duty_rate("847130", "CN")->basis, "user");
    EXPECT_TRUE(table_files().empty()); // no table is made up
}

TEST_F(Customs, ShippedCopyServesUntilARefreshedOneExists)
{
    // Deletes its folder when the test ends, so the shipped copy lasts no longer than this test.
    QTemporaryDir resources;
    config::RESOURCE_DIR = resources.path().toStdString();
    // This copy has no "_meta". Its source is then given as 2023, without the words that mark an
    // online update.
    write_text(fs::path(config::RESOURCE_DIR) / customs::TABLE_FILE, R"({"847130": [9, 9, 9]})");
    customs::reset_table();
    EXPECT_EQ(customs::table_source(), "WITS/UNCTAD TRAINS, MFN, 2023");
    EXPECT_EQ(customs::duty_rate("847130", "CN")->source,
              "УКТЗЕД 847130: 9 % · WITS/UNCTAD TRAINS, MFN, 2023");

    // The shipped copy is still there, yet the refreshed one wins: 10 replaces 9.
    install_table();
    EXPECT_EQ(customs::table_source(), ONLINE_2024);
    EXPECT_DOUBLE_EQ(customs::duty_rate("847130", "CN")->rate, 10);
}

TEST_F(Customs, UnreadableRefreshedCopyIsReportedAndFallsBack)
{
    QTemporaryDir resources;
    const fs::path shipped = fs::path(resources.path().toStdString()) / customs::TABLE_FILE;
    write_text(shipped, R"({"847130": [9, 9, 9]})");
    // JSON cut short, valid JSON that is not an object, an empty file, and a folder standing where
    // the file should be.
    const std::vector<std::string> broken = {"{\"847130\": [10, 10,", "[1, 2, 3]", "", "directory"};
    for (const bool with_shipped : {true, false}) {
        for (const std::string& content : broken) {
            SCOPED_TRACE(content + (with_shipped ? " (shipped)" : ""));
            // Without a shipped copy the path names a folder that does not exist, so there is
            // nothing to fall back on.
            config::RESOURCE_DIR = with_shipped ? resources.path().toStdString() : data_dir() + "/none";
            std::error_code ec;
            // The round before may have left a folder under this name, and a file could not be
            // written over it. Passing ec keeps a failed removal from throwing.
            fs::remove_all(refreshed(), ec);
            if (content == "directory")
                fs::create_directory(refreshed());
            else
                write_text(refreshed(), content);
            customs::reset_table();
            // Asked first after the reset, so the question about a problem has to load the table
            // by itself.
            EXPECT_THAT(customs::table_problem(), HasSubstr(refreshed().string()));
            EXPECT_THAT(customs::table_problem(),
                        StartsWith("Не вдалося прочитати оновлену таблицю ставок мита "));
            EXPECT_EQ(customs::table_installed(), with_shipped);
            EXPECT_EQ(customs::table_source(), with_shipped ? "WITS/UNCTAD TRAINS, MFN, 2023" : NO_TABLE);
            // For China only a table can give a rate, so an answer here shows that the shipped
            // copy was really used.
            EXPECT_EQ(customs::duty_rate("847130", "CN").has_value(), with_shipped);
        }
    }
}

// The written copy read back by Python's strict JSON reader: its number of codes and its year.
std::optional<std::string> python_summary(const fs::path& path)
{
    const QString exe =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // Where Python is not installed the caller leaves this check out and the test goes on.
    if (exe.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(exe, {QStringLiteral("-c"),
                  QStringLiteral("import json, sys\n"
                                 "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                 "print(len([k for k in d if k != '_meta']), d['_meta']['year'])\n"),
                  QString::fromStdString(path.string())});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return std::nullopt;
    // The output ends with a line break, which trimmed removes, leaving for example "1000 2024".
    return p.readAllStandardOutput().trimmed().toStdString();
}

TEST_F(Customs, RefreshTakesTheNewestYearWithEnoughCodes)
{
    install_table();
    m_fake.on("GET", wits_path(2026), Reply::text("Not found", 404));
    // One code below the minimum: the year answers properly but is passed over, and the search
    // moves on to an older one.
    m_fake.on("GET", wits_path(2025),
              Reply::text(sdmx(customs::MIN_REFRESH_CODES - 1), 200, "application/xml"));
    // Exactly the minimum, which must be enough.
    m_fake.on("GET", wits_path(2024), Reply::text(sdmx(customs::MIN_REFRESH_CODES), 200, "application/xml"));
    std::vector<std::string> messages;
    util::Job job;
    job.progress = [&](int, const std::string& m) { messages.push_back(m); };

    // No year is given, so the years are tried from the newest down.
    const Json r = customs::refresh_from_wits(std::nullopt, 60, job);

    EXPECT_EQ(r, Json({{"year", 2024}, {"codes", customs::MIN_REFRESH_CODES}}));
    // Other progress messages may come between these, so only their presence is checked.
    EXPECT_THAT(messages, ::testing::IsSupersetOf({"Рік 2026…", "Рік 2025…", "Рік 2024…"}));
    // The search stops at the first year that is good enough.
    EXPECT_EQ(m_fake.count("GET", wits_path(2023)), 0);
    // The new table answers at once, with no reset by the caller.
    EXPECT_EQ(customs::table_size(), customs::MIN_REFRESH_CODES);
    EXPECT_EQ(customs::table_source(), ONLINE_2024);
    EXPECT_EQ(customs::duty_rate("847130", "CN")->source, "УКТЗЕД 847130: 20 % · " + ONLINE_2024);
    EXPECT_FALSE(customs::duty_rate("020130", "CN")); // the old table is gone
    // The temporary copy must not stay behind in the data folder.
    EXPECT_EQ(table_files(), std::vector<std::string>{customs::TABLE_FILE});
    if (const auto summary = python_summary(refreshed())) {
        EXPECT_EQ(*summary, "1000 2024");
    }

    // A fresh process reads the same table back from the file.
    customs::reset_table();
    EXPECT_EQ(customs::table_size(), customs::MIN_REFRESH_CODES);
    EXPECT_EQ(customs::table_source(), ONLINE_2024);
}

TEST_F(Customs, FailedRefreshLeavesThePreviousTable)
{
    struct Case
    {
        std::string name;
        // None means that each year is tried in turn.
        std::optional<int> year;
        Reply reply; // for every year
        std::string message;
    };
    // With every year missing, the message names the last one tried, 2020. A page without
    // observations is reported by its HTTP status even though that is 200. The last reply is cut
    // at 5000 characters, which breaks off the XML in the middle.
    const std::vector<Case> cases = {
        {"every year missing",
         {},
         Reply::text("Not found", 404),
         "Не вдалося оновити ставки з WITS: 2020: HTTP 404"},
        {"no observations", 2023, Reply::text("<html>maintenance</html>", 200, "text/html"),
         "Не вдалося оновити ставки з WITS: 2023: HTTP 200"},
        {"too few codes", 2023, Reply::text(sdmx(customs::MIN_REFRESH_CODES - 1), 200, "application/xml"),
         "Не вдалося оновити ставки з WITS: 2023: лише 999 кодів"},
        {"server failing", 2023, Reply::text("busy", 503),
         "Не вдалося оновити ставки з WITS: 2023: HTTP 503"},
        {"broken XML", 2023,
         Reply::text(sdmx(customs::MIN_REFRESH_CODES).substr(0, 5000), 200, "application/xml"),
         "Відповідь WITS не є коректним XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a known table, whatever the case before it did.
        install_table();
        // The reference to c stays valid because the list of cases outlives the loop.
        m_fake.otherwise([&](const support::Recorded&) { return c.reply; });
        try {
            customs::refresh_from_wits(c.year);
            // Reached only if the refresh did not throw; without it a silent success would pass
            // the test.
            ADD_FAILURE() << "no error";
        } catch (const util::Error& e) {
            EXPECT_THAT(e.what(), StartsWith(c.message));
        }
        // Compared as text, so even a rewrite with the same rates would be noticed.
        EXPECT_EQ(read_text(refreshed()), TABLE);
        EXPECT_EQ(table_files(), std::vector<std::string>{customs::TABLE_FILE});
        EXPECT_EQ(customs::table_source(), ONLINE_2024);
        // Code 020130 is absent from the fake's answers, so 15 can come only from the old table.
        EXPECT_EQ(customs::duty_rate("020130", "CN")->rate, 15);
    }
    EXPECT_EQ(m_fake.count("GET", wits_path(2026)), 1); // only the first case tried every year
}

TEST_F(Customs, RefreshThatCannotWriteLeavesThePreviousTable)
{
    install_table();
    m_fake.on("GET", wits_path(2023), Reply::text(sdmx(customs::MIN_REFRESH_CODES), 200, "application/xml"));
    // The temporary name is taken by a folder that is not empty, so the new copy cannot be written.
    const fs::path part = refreshed().string() + ".part";
    fs::create_directory(part);
    // The file inside keeps the folder from being removed or replaced as an empty one could be.
    write_text(part / "keep", "x");
    try {
        customs::refresh_from_wits(2023);
        ADD_FAILURE() << "no error";
    } catch (const util::Error& e) {
        // The message names the table's final path, not the temporary one.
        EXPECT_THAT(e.what(), StartsWith("Не вдалося записати файл " + refreshed().string()));
    }
    EXPECT_EQ(read_text(refreshed()), TABLE);
    EXPECT_EQ(customs::table_source(), ONLINE_2024);
    EXPECT_EQ(customs::duty_rate("020130", "CN")->rate, 15);
}

TEST_F(Customs, RefreshRemembersATransportFailure)
{
    // With the server stopped the connection itself fails, so there is no HTTP status to report
    // and the message carries the address that was tried.
    m_fake.stop();
    try {
        customs::refresh_from_wits(2023, 5);
        ADD_FAILURE() << "no error";
    } catch (const util::Error& e) {
        EXPECT_THAT(e.what(), StartsWith("Не вдалося оновити ставки з WITS: "));
        EXPECT_THAT(e.what(), HasSubstr("127.0.0.1"));
    }
    // There was no table before, and the failure must not leave an empty one that counts as
    // installed.
    EXPECT_FALSE(customs::table_installed());
}

TEST_F(Customs, CancelDuringAStalledAnswerKeepsThePreviousTable)
{
    install_table();
    Reply stall;
    stall.stall = true;
    m_fake.on("GET", wits_path(2026), stall);
    util::Job job;
    // Turns true once the request has reached the server, so the cancel falls while the answer is
    // being waited for and not before the call.
    job.cancelled = [&] { return m_fake.count("GET", wits_path(2026)) > 0; };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(customs::refresh_from_wits(std::nullopt, 60, job), util::SearchCancelled);
    // Well below the 60 passed to the call, so it was the cancel that ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // A cancel is not a failed year: the search must not go on to the next one.
    EXPECT_EQ(m_fake.count("GET", wits_path(2025)), 0);
    EXPECT_EQ(read_text(refreshed()), TABLE);
    EXPECT_EQ(customs::table_source(), ONLINE_2024);
}

TEST_F(Customs, LookupsDuringARefreshSeeOneWholeTable)
{
    install_table();
    // The new table, for the year 2025: 847130 at 20 % instead of 10 %.
    const std::string answer = sdmx(customs::MIN_REFRESH_CODES);
    m_fake.on("GET", wits_path(2025), Reply::text(answer, 200, "application/xml"));
    const std::string online_2025 = "WITS/UNCTAD TRAINS, MFN, 2025 (оновлено онлайн)";
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, lookups{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            // The body runs before the flag is tested, so each reader makes at least one look-up
            // even if the refresh is over first.
            do {
                const auto d = customs::duty_rate("847130", "CN");
                // Rate and source are checked as a pair. A rate of 10 under the 2025 source, or no
                // answer at all, fits neither table and counts as mixed.
                const bool old_table =
                    d && d->rate == 10 && d->source == "УКТЗЕД 847130: 10 % · " + ONLINE_2024;
                const bool new_table =
                    d && d->rate == 20 && d->source == "УКТЗЕД 847130: 20 % · " + online_2025;
                if (!old_table && !new_table)
                    ++mixed;
                ++lookups;
            } while (!done);
        });
    customs::refresh_from_wits(2025);
    // Has to come before the joins, since the readers loop until they see it.
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(lookups, 0);
    // The old table gave 10, so 20 shows that the swap took place and the readers were not just
    // seeing an unchanged table.
    EXPECT_EQ(customs::duty_rate("847130", "CN")->rate, 20);
}

} // namespace
