/*
 * Checks the cpv functions that look codes up in the classifier: prefixes, subcodes, ancestry,
 * expansion, search by digits or words, and turning typed text into one code. The loaded
 * classifier is shared by the whole process, so the fixtures load one in SetUp and drop it in
 * TearDown, and a test may load a different file over it midway. CpvMini works on 14 codes or on
 * small files written by the test itself, while CpvFull needs the large public classifier. Most
 * expected lists are compared in order, because results follow the order of the classifier file
 * and not that of the codes.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <QTemporaryDir>

#include "core/config.h"
#include "search/cpv.h"
#include "support/data_dir.h"
#include "support/paths.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Codes = std::vector<std::string>;

namespace {

// The small classifier of tests/data/cpv/mini.json: parts of divisions 03, 30 and 45.
class CpvMini : public support::DataDirTest
{
protected:
    void SetUp() override
    {
        support::DataDirTest::SetUp();
        cpv::load_classifier(support::test_data("cpv/mini.json"));
        // Guards the lists spelled out below: if mini.json gains or loses a code, this fatal
        // failure keeps the test body from running, and the cause shows here instead of in many
        // list mismatches.
        ASSERT_EQ(cpv::cpv_dict().size(), 14u);
    }
    void TearDown() override
    {
        cpv::reset_classifier();
        support::DataDirTest::TearDown();
    }
};

// The public classifier, when it is present beside the project.
class CpvFull : public support::DataDirTest
{
protected:
    void SetUp() override
    {
        support::DataDirTest::SetUp();
        // The skip returns from SetUp, so the load below is not reached. googletest still calls
        // TearDown, so reset_classifier also runs when this fixture has loaded nothing.
        if (!support::has_shared_data("dk021_uk.json"))
            GTEST_SKIP() << "classifier file absent";
        cpv::load_classifier(support::shared_data("dk021_uk.json"));
    }
    void TearDown() override
    {
        cpv::reset_classifier();
        support::DataDirTest::TearDown();
    }
};

// Drops the names but keeps the entry order, so that matchers can check which codes came back and
// in what sequence.
Codes codes_of(const std::vector<cpv::Dict::Entry>& entries)
{
    Codes out;
    for (const auto& e : entries)
        out.push_back(e.first);
    return out;
}

} // namespace

// The check digit and trailing zeros go, but at least two digits stay: 30000000-9 gives "30", not
// "3", while 12345678-9 has no zeros to lose and keeps all eight digits.
TEST(Cpv, PrefixKeepsSignificantDigits)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"45440000-3", "4544"}, {"45000000-7", "45"},     {"03000000-1", "03"},
        {"30000000-9", "30"},   {"45441100-1", "454411"}, {"12345678-9", "12345678"},
    };
    for (const auto& [code, prefix] : cases)
        EXPECT_EQ(cpv::cpv_prefix(code), prefix) << code;
}

TEST_F(CpvMini, KeepsFileOrderAndNames)
{
    const auto& entries = cpv::cpv_dict().entries();
    EXPECT_EQ(entries.front().first, "03000000-1");
    EXPECT_EQ(entries.back().first, "45442000-7");
    EXPECT_EQ(cpv::cpv_name("45441000-0"), "Скління");
    // An unknown code gives an empty name, not an error.
    EXPECT_EQ(cpv::cpv_name("99999999-9"), "");
}

TEST_F(CpvMini, SubcodesListTheCodeFirstThenClassifierOrder)
{
    // The prefix of 45000000-7 is "45", so all nine codes of that division in the small file
    // belong to it, at whatever depth.
    EXPECT_THAT(cpv::subcodes("45000000-7"),
                ElementsAre("45000000-7", "45100000-8", "45110000-1", "45300000-0", "45310000-3",
                            "45311000-0", "45440000-3", "45441000-0", "45442000-7"));
    EXPECT_THAT(cpv::subcodes("45440000-3"), ElementsAre("45440000-3", "45441000-0", "45442000-7"));
    // A code the classifier lacks still comes first, followed by the codes below it.
    EXPECT_THAT(cpv::subcodes("45400000-1"),
                ElementsAre("45400000-1", "45440000-3", "45441000-0", "45442000-7"));
    // A code with nothing below it still returns itself, so the result is not empty.
    EXPECT_THAT(cpv::subcodes("45441000-0"), ElementsAre("45441000-0"));
    // A repeated look-up gives the same answer from the cache.
    EXPECT_EQ(cpv::subcodes("45000000-7").size(), 9u);
}

// The subcodes follow the file's order even where it is not the order of the codes, and a
// neighbouring branch with a longer common start stays out.
TEST_F(CpvMini, SubcodesKeepTheFileOrderOfAnUnsortedClassifier)
{
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded. The key "4544" is no full code, but it takes part in prefix comparison like the
    // others.
    std::ofstream(path("unsorted.json"))
        << R"({"45440000-3": "a", "45000000-7": "b", "45442000-7": "c", "30200000-1": "d",)"
        << R"( "45450000-6": "e", "45441000-0": "f", "4544": "g"})";
    cpv::load_classifier(path("unsorted.json"));
    EXPECT_THAT(cpv::subcodes("45000000-7"),
                ElementsAre("45000000-7", "45440000-3", "45442000-7", "45450000-6", "45441000-0", "4544"));
    // 45450000-6 shares "454" with this code but does not begin with "4544", so it is left out
    // even though it stands between two real subcodes in the file.
    EXPECT_THAT(cpv::subcodes("45440000-3"), ElementsAre("45440000-3", "45442000-7", "45441000-0", "4544"));
    // The prefix here is the shorter "454", which lets 45450000-6 in. The code itself is absent
    // from the file and is put in front.
    EXPECT_THAT(cpv::subcodes("45400000-1"),
                ElementsAre("45400000-1", "45440000-3", "45442000-7", "45450000-6", "45441000-0", "4544"));
    EXPECT_THAT(cpv::subcodes("30000000-9"), ElementsAre("30000000-9", "30200000-1"));
    EXPECT_THAT(cpv::subcodes("99000000-0"), ElementsAre("99000000-0"));
}

TEST_F(CpvMini, AncestryAndCoveredCodes)
{
    // Ancestry means a shorter prefix that the other code begins with: "45" starts "4544", so the
    // first holds and its reverse does not. Equal codes do not count.
    EXPECT_TRUE(cpv::is_ancestor("45000000-7", "45440000-3"));
    EXPECT_FALSE(cpv::is_ancestor("45440000-3", "45000000-7"));
    EXPECT_FALSE(cpv::is_ancestor("45000000-7", "45000000-7"));
    EXPECT_FALSE(cpv::is_ancestor("45440000-3", "45400000-1"));

    // "45" covers "4544", so the narrower code goes. 30200000-1 has no ancestor in the list and
    // stays.
    EXPECT_THAT(cpv::drop_covered({"45000000-7", "45440000-3", "30200000-1"}),
                ElementsAre("45000000-7", "30200000-1"));
    // A code is not its own ancestor, so a code listed twice stays twice.
    EXPECT_THAT(cpv::drop_covered({"45440000-3", "45440000-3"}), ElementsAre("45440000-3", "45440000-3"));
    // Order in the list does not matter: the first code is dropped because its ancestor comes
    // after it.
    EXPECT_THAT(cpv::drop_covered({"45441000-0", "45440000-3"}), ElementsAre("45440000-3"));
}

TEST_F(CpvMini, ExpandConcatenatesWithoutRepeats)
{
    // The first code brings its three subcodes, then the second brings its nine less the three
    // already listed, which makes nine in total. The narrower branch keeps its place at the front.
    EXPECT_THAT(cpv::expand({"45440000-3", "45000000-7"}),
                ElementsAre("45440000-3", "45441000-0", "45442000-7", "45000000-7", "45100000-8",
                            "45110000-1", "45300000-0", "45310000-3", "45311000-0"));
    // With false as second argument no subcodes are added, but the repeated code is still removed.
    EXPECT_THAT(cpv::expand({"45440000-3", "30200000-1", "45440000-3"}, false),
                ElementsAre("45440000-3", "30200000-1"));
    EXPECT_TRUE(cpv::expand({}).empty());
}

TEST_F(CpvMini, SearchByDigitsOrByWords)
{
    EXPECT_THAT(codes_of(cpv::search_cpv("45")),
                ElementsAre("45000000-7", "45100000-8", "45110000-1", "45300000-0", "45310000-3",
                            "45311000-0", "45440000-3", "45441000-0", "45442000-7"));
    // Blanks around the digits are ignored before the prefix comparison.
    EXPECT_THAT(codes_of(cpv::search_cpv(" 4531 ")), ElementsAre("45310000-3", "45311000-0"));
    // The second argument caps the number of results, taken from the start of the classifier
    // order.
    EXPECT_THAT(codes_of(cpv::search_cpv("45", 2)), ElementsAre("45000000-7", "45100000-8"));
    EXPECT_THAT(codes_of(cpv::search_cpv("45441000-0")), ElementsAre("45441000-0"));
    // Words: every one must occur in the name, letter case ignored.
    EXPECT_THAT(codes_of(cpv::search_cpv("СКЛІННЯ")), ElementsAre("45440000-3", "45441000-0"));
    // Both words have to occur, so 45441000-0, which the first word alone finds, drops out.
    EXPECT_THAT(codes_of(cpv::search_cpv("скління фарб")), ElementsAre("45440000-3"));
    EXPECT_THAT(codes_of(cpv::search_cpv("роботи монтаж")), ElementsAre("45300000-0", "45310000-3"));
    // Blank text finds nothing, instead of matching every entry.
    EXPECT_TRUE(cpv::search_cpv("   ").empty());
    EXPECT_TRUE(cpv::search_cpv("4").empty()); // one digit is a word, found in no name
}

TEST_F(CpvMini, ResolveTurnsTypedTextIntoOneCode)
{
    // A full code at the start decides alone, and it must exist in the classifier. Otherwise a run
    // of digits picks the first code beginning with it, so "4544" gives 45440000-3, and other text
    // is searched as words with the first hit taken. Whatever finds nothing gives an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"45440000-3 Покрівельні роботи", "45440000-3"},
        {"  45440000-3", "45440000-3"},
        {"45440000", "45440000-3"},
        {"4544", "45440000-3"},
        {"45 44", "45440000-3"},
        {"4", ""},
        {"45999999-0", ""},                   // full form unknown to the classifier
        {"45999999-0 Скління", ""},           // only the leading code counts
        {"9911", ""},                         // digits no code begins with
        {"скління фарбування", "45440000-3"}, // words of a name
        {"Скління", "45440000-3"},            // first in classifier order
        {"щось зовсім інше", ""},
        {"", ""},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(cpv::resolve_cpv(text), code) << text;
}

TEST_F(CpvMini, TypographicApostrophesCountAsTheApostrophe)
{
    // The classifier writes U+2019; a user types any of the apostrophes.
    for (const std::string a : {"'", "\u2019", "\u02BC", "\u2018"}) {
        // The spelling must be levelled on both sides, in the typed text and in the classifier's
        // names, for all four forms to find the same two codes.
        EXPECT_THAT(codes_of(cpv::search_cpv("комп" + a + "ютер")), ElementsAre("30200000-1", "30213000-5"))
            << a;
        EXPECT_EQ(cpv::resolve_cpv("Персональні комп" + a + "ютери"), "30213000-5") << a;
    }
}

TEST_F(CpvMini, EveryBlankSeparatesTypedDigits)
{
    // Blanks between digits are removed before the look-up, so "4\t5" is read as "45" and gives
    // the first code of that division. The Unicode blanks are several bytes long in UTF-8, so a
    // test for ASCII space alone would miss them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"4\t5", "45000000-7"},
        {"45\u00a044", "45440000-3"},       // no-break space
        {"45\u202f44", "45440000-3"},       // narrow no-break space
        {"4544\u2003", "45440000-3"},       // em space at the end
        {"\u00a045440000-3", "45440000-3"}, // before a full-form code
        {"45440000-3\u00a0Покрівельні роботи", "45440000-3"},
        {"45\u200b44", ""}, // a zero-width space is no blank: the text is no run of digits
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(cpv::resolve_cpv(text), code) << text;
}

TEST_F(CpvMini, ReadsTheGzipForm)
{
    std::ifstream in(support::test_data("cpv/mini.json"), std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string gz = path("mini.json.gz");
    gzFile f = gzopen(gz.c_str(), "wb");
    ASSERT_TRUE(f);
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    // Closing writes out what zlib still buffers and the stream's trailer, so it has to come
    // before the load.
    gzclose(f);
    cpv::load_classifier(gz);
    EXPECT_EQ(cpv::cpv_dict().size(), 14u);
    // An entry from the middle shows that the file order survives this route too.
    EXPECT_EQ(cpv::cpv_dict().entries()[2].first, "30200000-1");
}

TEST_F(CpvMini, UnreadableClassifierGivesReducedHelp)
{
    {
        std::ofstream(path("broken.json")) << "{\"45000000-7\": ";
    }
    std::string truncated;
    {
        // A gzip stream cut in the middle.
        const std::string gz = path("cut.json.gz");
        gzFile f = gzopen(gz.c_str(), "wb");
        const std::string body(5000, ' ');
        // The 18 bytes are the text up to the closing quote of "x", without the terminating null.
        // The blanks written next lengthen the stream.
        gzwrite(f, "{\"45000000-7\": \"x\"", 18);
        gzwrite(f, body.data(), static_cast<unsigned>(body.size()));
        gzclose(f);
        // The cut follows gzclose, since the file has its final size only then. Half the length
        // leaves a stream without its end.
        std::filesystem::resize_file(gz, std::filesystem::file_size(gz) / 2);
        truncated = gz;
    }
    // A missing file, broken JSON and a cut stream must end alike: no exception, and an empty
    // dictionary in place of the 14 codes loaded before.
    for (const std::string& file : {path("missing.json.gz"), path("broken.json"), truncated}) {
        cpv::load_classifier(file);
        EXPECT_TRUE(cpv::cpv_dict().empty()) << file;
        EXPECT_EQ(cpv::cpv_name("45000000-7"), "");
        // Code look-ups still return the code they were given, so a search by that code remains
        // possible without a classifier.
        EXPECT_THAT(cpv::subcodes("45000000-7"), ElementsAre("45000000-7"));
        EXPECT_THAT(cpv::expand({"45000000-7", "45440000-3"}), ElementsAre("45000000-7", "45440000-3"));
        EXPECT_TRUE(cpv::search_cpv("45").empty());
        // With nothing to check against, a full form is accepted, whereas the loaded small
        // classifier turns this same code into an empty string.
        EXPECT_EQ(cpv::resolve_cpv("45999999-0"), "45999999-0"); // any full form as typed
        EXPECT_EQ(cpv::resolve_cpv("4544"), "");
        EXPECT_EQ(cpv::resolve_cpv("скління"), "");
    }
}

TEST_F(CpvMini, OddEntriesKeepTheirPlaceAndOnlyTopLevelCodesCount)
{
    // A repeated key keeps the position of its first occurrence and takes the text of its last.
    // Values that are no strings still hold their place, and the code nested in an object is not
    // an entry.
    std::ofstream(path("odd.json"))
        << R"({"45000000-7": "Будівельні роботи", "45100000-8": 5,)"
        << R"( "45200000-9": {"45210000-2": "вкладене"}, "45300000-0": ["x"],)"
        << R"( "45000000-7": "Будівельні роботи та поточний ремонт"})";
    cpv::load_classifier(path("odd.json"));
    EXPECT_THAT(codes_of(cpv::cpv_dict().entries()),
                ElementsAre("45000000-7", "45100000-8", "45200000-9", "45300000-0"));
    EXPECT_EQ(cpv::cpv_name("45000000-7"), "Будівельні роботи та поточний ремонт");
    // The value is the number 5, so the code is listed but its name reads as empty.
    EXPECT_EQ(cpv::cpv_name("45100000-8"), "");
    EXPECT_FALSE(cpv::cpv_dict().contains("45210000-2"));

    // Valid JSON that is a list and not an object counts as no classifier.
    std::ofstream(path("list.json")) << R"(["45000000-7", "Будівельні роботи"])";
    cpv::load_classifier(path("list.json"));
    EXPECT_TRUE(cpv::cpv_dict().empty());
}

TEST_F(CpvMini, ConcurrentLookupsAgreeBeyondTheCacheSize)
{
    // More distinct codes than the cache holds, looked up from several threads at once: every
    // answer must be the code itself plus its classifier subcodes.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 5000; ++i) {
                // 7 and 5000 have no common factor, so each thread visits all 5000 numbers once,
                // and the term with t starts each thread at a different place.
                const int n = (i * 7 + t * 13) % 5000;
                char code[16];
                // For n = 42 this makes "90000042-0". The small classifier has no codes starting
                // with 9, so the right answer is the code alone.
                std::snprintf(code, sizeof code, "9%07d-0", n);
                const auto subs = cpv::subcodes(code);
                // Mistakes are counted in an atomic and asserted once after the threads have
                // ended.
                if (subs.size() != 1 || subs[0] != code)
                    ++wrong;
                // A known code is asked for on every round, while the made-up codes keep pushing
                // new entries into the cache.
                if (cpv::subcodes("45440000-3").size() != 3)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CpvLoad, FirstLoadHappensOnceUnderConcurrentUse)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    support::use_data_dir(dir.path().toStdString());
    // Without this an earlier load could satisfy the look-ups, and no first load would take place.
    cpv::reset_classifier();
    // The window's start-up read runs too: look-ups made meanwhile wait for that same read.
    cpv::preload();
    // The vector has its full size before the threads start and each thread writes its own
    // element, so no lock is needed.
    std::vector<const cpv::Dict*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &seen] { seen[static_cast<std::size_t>(i)] = &cpv::cpv_dict(); });
    for (auto& th : threads)
        th.join();
    // Equal addresses show that all eight threads got the same dictionary object.
    for (const auto* d : seen)
        EXPECT_EQ(d, seen[0]);
    // The program's packed classifier, when the build made it.
    if (std::filesystem::exists(config::RESOURCE_DIR + "/dk021_uk.json.gz"))
        EXPECT_EQ(seen[0]->size(), 9458u);
    else
        EXPECT_TRUE(seen[0]->empty());
    cpv::reset_classifier();
}

TEST_F(CpvFull, ExamplesOnThePublicClassifier)
{
    ASSERT_EQ(cpv::cpv_dict().size(), 9458u);
    EXPECT_EQ(cpv::cpv_name("45440000-3"), "Фарбування та скління");

    const auto sub = cpv::subcodes("45440000-3");
    EXPECT_EQ(sub.front(), "45440000-3");
    EXPECT_EQ(sub.size(), 13u);
    // rfind with position 0 can match at the start alone, so this tests that the code begins with
    // "4544".
    for (const auto& c : sub)
        EXPECT_EQ(c.rfind("4544", 0), 0u) << c;

    // Division 45: the broad code first, then every code of the division in classifier order.
    Codes division;
    for (const auto& [code, name] : cpv::cpv_dict().entries())
        if (code.rfind("45", 0) == 0)
            division.push_back(code);
    // Gathering the division in file order gives the same list because the broad code itself
    // stands first in it.
    EXPECT_THAT(cpv::subcodes("45000000-7"), ElementsAreArray(division));
    ASSERT_EQ(division.size(), 822u);

    const auto both = cpv::expand({"45440000-3", "45000000-7"});
    // The 13 codes of the first branch lie inside the division, so the union is still 822: those
    // 13, then the broad code, then the other 808.
    ASSERT_EQ(both.size(), 822u);
    EXPECT_THAT(Codes(both.begin(), both.begin() + 13), ElementsAreArray(sub));
    EXPECT_EQ(both[13], "45000000-7");
    EXPECT_EQ(std::set<std::string>(both.begin(), both.end()).size(), both.size());

    // Without a second argument the search stops at 30 results.
    EXPECT_THAT(codes_of(cpv::search_cpv("45")),
                ElementsAreArray(Codes(division.begin(), division.begin() + 30)));
    for (const std::string typed : {"45440000-3 Покрівельні роботи", "45440000", "4544", "45 44"})
        EXPECT_EQ(cpv::resolve_cpv(typed), "45440000-3") << typed;
    EXPECT_EQ(cpv::resolve_cpv("4"), "");
}
