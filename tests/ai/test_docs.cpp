// The documents module: the listing rules, file names, the download against a fake document
// server, the stored rows, and the AI analysis against a fake AI service.
#include "ai/docs.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <QString>

#include "ai/ai.h"
#include "core/config.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "support/doc_builders.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/paths.h"

namespace fs = std::filesystem;
using support::Reply;

namespace {

Json doc(const std::string& id, const std::string& title, const std::string& date = "2026-01-01T10:00:00",
         const std::string& format = "application/pdf", const std::string& url = "")
{
    return {{"id", id},
            {"title", title},
            {"format", format},
            {"url", url.empty() ? "http://docs.example/" + id : url},
            {"dateModified", date}};
}

// Keeps the order of the entries, so comparing the result with an expected list checks the sorting
// as well as which documents remain.
std::vector<std::string> titles(const std::vector<docs::DocumentEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.title);
    return out;
}

// The two identifiers serve different ends in the tests below: "t-internal" is the key under which
// rows are stored and read back, while the tenderID becomes the name of the download folder.
// Changing either one breaks the tests that spell it out.
Json tender_with(const Json& documents)
{
    return {{"id", "t-internal"}, {"tenderID", "UA-2026-01-01-000001-a"}, {"documents", documents}};
}

// One row of the listing table. The expected titles are compared in order, so a row can test
// filtering and sorting together.
struct ListingCase
{
    // Printed when the row fails; it is the one thing that tells which case broke, since the rows
    // share a single assertion.
    const char* rule;
    Json documents;
    std::vector<std::string> expected;
};

} // namespace

TEST(DocsListing, FollowsTheSignatureEditionTwinAndOrderRules)
{
    // Some rows hinge on small details. "Підпис" is dropped for its format and "sign.p7s" for its
    // title, though its format is neutral. Twins at 10:00:30 and 10:00:05 share a minute, so docx
    // beats the newer pdf; at 10:00:05 and 10:01:00 the minute differs and the newer pdf wins.
    // "Договір поставки.pdf" precedes "Договір.pdf" because a space sorts before a full stop.
    // "ТЗ_лот1" does not count as "ТЗ" and lands among the unranked titles, after "Оголошення".
    const std::vector<ListingCase> cases = {
        {"signatures and documents without an address are left out",
         {doc("a", "Підпис", "", "application/pkcs7-signature"),
          doc("b", "ТД.pdf.sig"),
          doc("c", "ТД.asice"),
          doc("d", "sign.p7s", "", "application/octet-stream"),
          {{"id", "e"}, {"title", "Без адреси.pdf"}, {"format", "application/pdf"}},
          doc("f", "Оголошення.pdf")},
         {"Оголошення.pdf"}},
        {"a later edition of one id replaces the earlier wherever it stands",
         {doc("a", "Стара назва.pdf", "2026-01-01T10:00:00"), doc("z", "Інше.pdf"),
          doc("a", "Нова назва.pdf", "2026-01-02T10:00:00")},
         {"Інше.pdf", "Нова назва.pdf"}},
        {"equal edition dates keep the first",
         {doc("a", "Перша.pdf", "2026-01-01T10:00:00"), doc("a", "Друга.pdf", "2026-01-01T10:00:00")},
         {"Перша.pdf"}},
        {"twins of one minute keep the preferred format",
         {doc("p", "ТД.pdf", "2026-01-01T10:00:30"),
          doc("w", "ТД.docx", "2026-01-01T10:00:05", "application/msword")},
         {"ТД.docx"}},
        {"a twin a minute later wins whatever its format",
         {doc("w", "ТД.docx", "2026-01-01T10:00:05"), doc("p", "ТД.pdf", "2026-01-01T10:01:00")},
         {"ТД.pdf"}},
        {"an edition with changes supersedes its base, a longer title alone does not",
         {doc("a", "Технічна специфікація.pdf"), doc("b", "Технічна специфікація зі змінами.pdf"),
          doc("c", "Договір.pdf"), doc("d", "Договір поставки.pdf"), doc("e", "Оголошення"),
          doc("f", "Оголошення нова редакція")},
         {"Технічна специфікація зі змінами.pdf", "Договір поставки.pdf", "Договір.pdf",
          "Оголошення нова редакція"}},
        {"priority then title",
         {doc("a", "Проєкт договору"), doc("b", "Додаток 2"), doc("c", "ТЗ"), doc("d", "Оголошення"),
          doc("e", "Тендерна документація"), doc("f", "Протокол розгляду"), doc("g", "Роз'яснення"),
          doc("h", "ТЗ_лот1"), doc("i", "Вимоги")},
         {"Тендерна документація", "Вимоги", "ТЗ", "Додаток 2", "Проєкт договору", "Протокол розгляду",
          "Роз'яснення", "Оголошення", "ТЗ_лот1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titles(docs::list_documents(tender_with(c.documents))), c.expected) << c.rule;
}

TEST(DocsListing, EntriesCarryTheirFieldsAndAtMostTwentyRemain)
{
    // The numbers are zero-padded so that text order equals numeric order. Multiples of five, 0 to
    // 20, become the five annexes. That leaves fifteen places for plain files: 1-4, 6-9, 11-14 and
    // 16-18, which is why the last entry is "Файл 18".
    Json many = Json::array();
    for (int i = 0; i < 25; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        many.push_back(doc("id" + n, (i % 5 == 0 ? "Додаток " : "Файл ") + n));
    }
    const auto entries = docs::list_documents(tender_with(many));
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries[0].title, "Додаток 00"); // the five annexes first, the last plain files cut
    EXPECT_EQ(entries[4].title, "Додаток 20");
    EXPECT_EQ(entries[19].title, "Файл 18");

    // An entry with neither id nor title shows the fallbacks: the id is derived from the address,
    // the title is a fixed word, and the extension comes from the MIME type because the title has
    // none to offer.
    const auto one = docs::list_documents(tender_with(Json::array({{{"url", "http://docs.example/x"},
                                                                    {"format", "application/vnd.ms-excel"},
                                                                    {"documentOf", "lot"}}})));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, "a1f1c27ed8bc989c194a40bf8fc5de67"); // MD5 of the address
    EXPECT_EQ(one[0].title, "документ");
    EXPECT_EQ(one[0].ext, "xls");
    EXPECT_EQ(one[0].documentOf, "lot");
}

TEST(DocsListing, FormatWordFromTitleThenMime)
{
    // Columns are title, MIME type and expected word. An extension in the title wins over the MIME
    // type and is lowered; of a double extension the last part counts. "toolong" is not accepted
    // as an extension, so that row falls back to the MIME type. Parameters such as ";
    // charset=utf-8" are ignored, and a type with no better word gives "bin".
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Договір.DOCX", "application/pdf", "docx"},
        {"Скан.jpeg", "", "jpeg"},
        {"Архів.tar.gz", "", "gz"},
        {"Файл.toolong", "application/pdf", "pdf"},
        {"Специфікація", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"Лист", "application/msword", "doc"},
        {"Лист", "application/vnd.ms-excel", "xls"},
        {"Лист", "application/x-zip-compressed", "zip"},
        {"Лист", "text/plain; charset=utf-8", "txt"},
        {"Лист", "text/html", "html"},
        {"Лист", "application/octet-stream", "bin"},
    };
    for (const auto& [title, mime, ext] : cases)
        EXPECT_EQ(docs::format_of(title, mime), ext) << title << " " << mime;
}

TEST(DocsListing, RealRecordWithEditionsTwinsAndSignatures)
{
    // The shared documents are optional, so their absence skips the test and does not fail it. The
    // same goes for a folder without a tender record.
    if (!support::has_shared_data("docs"))
        GTEST_SKIP() << "no shared documents";
    std::string path;
    // Directory iteration has no fixed order, so with several names starting with "12_" the last
    // one visited would be used; the test relies on there being one.
    for (const auto& f : fs::directory_iterator(support::shared_data("docs")))
        if (f.path().filename().string().rfind("12_", 0) == 0)
            path = f.path().string();
    if (path.empty())
        GTEST_SKIP() << "no tender record among the shared documents";
    std::ifstream in(path);
    const Json tender = Json::parse(in)["data"];
    const auto entries = docs::list_documents(tender);
    // The third expected title is taken from the result itself, so this comparison fixes the
    // number of entries and the first two titles. The third is checked by its prefix below.
    EXPECT_EQ(titles(entries),
              (std::vector<std::string>{"Перелік змін до тендерної документації.docx",
                                        "Тендерна документація зі змінами.doc", entries.back().title}));
    // Sixteen characters reach as far as the minute; the seconds and the time zone are left out of
    // the comparison.
    EXPECT_EQ(entries[0].dateModified.substr(0, 16), "2023-09-16T16:59"); // the latest edition
    EXPECT_EQ(entries.back().title.rfind("audit_", 0), 0u);
}

TEST(DocsFiles, NamesNeverLeaveTheirFolder)
{
    // Each pair is a raw name and its cleaned form. Both kinds of slash become an underscore, and
    // a run of replaced characters gives one underscore: ":\" in "C:\boot.ini" yields
    // "C_boot.ini", and six forbidden characters yield a single "_". Names made only of dots get a
    // leading underscore, since "." and ".." mean folders. Control characters vanish without a
    // replacement, but newline and tab count as blanks. The literal with \x7f is split because a
    // following "b" would be read as part of the hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12345678_ТД.pdf", "12345678_ТД.pdf"},
        {"..", "_.."},
        {".", "_."},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/etc/passwd", "_etc_passwd"},
        {"..\\..\\Windows\\win.ini", ".._.._Windows_win.ini"},
        {"C:\\boot.ini", "C_boot.ini"},
        {"a\x01\x1f\x7f"
         "b",
         "ab"},                   // control characters go
        {"a\u0090\u009fb", "ab"}, // C1 ones too
        {"рядок\nз  пробілами\t.pdf", "рядок_з_пробілами_.pdf"},
        {"ТД\u00a0№\u00a05\u2003від\u3000травня", "ТД_№_5_від_травня"}, // every Unicode blank
        {"\"<>|?*", "_"},
    };
    for (const auto& [name, expected] : cases) {
        const std::string safe = docs::safe_name(name);
        EXPECT_EQ(safe, expected) << name;
        // The cleaned name must be a single path component: if any separator were left, filename()
        // would return just the part after it.
        EXPECT_EQ(fs::path(safe).filename().string(), safe);
    }
    const std::string long_title(1000, 'x');
    EXPECT_EQ(docs::safe_name(long_title).size(), 120u);
    // The name has 9 + 150 + 4 = 163 characters and is cut at 120, well inside the run of "z", so
    // nothing of ".pdf" is left.
    const std::string cut = docs::safe_name(std::string("abcdefgh_") + std::string(150, 'z') + ".pdf");
    EXPECT_EQ(cut.size(), 120u);
    EXPECT_EQ(cut.find(".pdf"), std::string::npos); // a long title loses its extension

    // Long titles of emoji and of CJK characters: cut at whole characters, within the bytes a
    // file system takes for a name (with room for the temporary ".part").
    std::string emoji, cjk;
    for (int i = 0; i < 150; ++i) {
        emoji += "😀";
        cjk += "文";
    }
    // Two limits apply, and the stricter one decides. The nine ASCII bytes plus 60 emoji of 4
    // bytes, or plus 80 CJK characters of 3 bytes, both make 249 bytes; ".part" brings that to
    // 254, and one more character would pass 255. The last name is stopped by the 120-character
    // limit instead: one emoji and 119 letters take just 123 bytes.
    for (const auto& [name, kept] : std::vector<std::pair<std::string, std::string>>{
             {"abcdefgh_" + emoji, "abcdefgh_" + emoji.substr(0, 60 * 4)},
             {"abcdefgh_" + cjk, "abcdefgh_" + cjk.substr(0, 80 * 3)},
             {"😀" + std::string(200, 'x'), "😀" + std::string(119, 'x')}}) {
        const std::string safe = docs::safe_name(name);
        EXPECT_EQ(safe, kept);
        EXPECT_LE(safe.size() + std::string(".part").size(), 255u);
    }
}

namespace {

// Mostly Cyrillic, so its length in characters differs from its length in bytes. A row that stored
// the byte count in chars would fail the comparison below.
const std::string TEXT_BODY =
    "Технічна специфікація: папір офісний А4, 80 г/м², 500 аркушів у пачці, 200 пачок.";

// Gives the download tests a document server of their own, with one good file, one missing file,
// one file over the size cap and one signature.
class DocsDownload : public support::FakeServicesTest
{
protected:
    support::FakeServer server;

    // Five entries, of which the signature must not be listed, leaving four. The first and the
    // last share one address, so a full download asks for /f/tz.txt twice; the request counts in
    // the tests depend on this. The last title tries to climb out of its folder. The addresses
    // carry the server's own base, so the list is built on demand and not kept as a constant.
    Json tender()
    {
        const std::string base = server.url();
        return tender_with(Json::array({
            doc("aaaaaaaa-1", "Технічна специфікація.txt", "2026-01-01T10:00:00", "text/plain",
                base + "/f/tz.txt"),
            doc("bbbbbbbb-2", "Додаток 1.txt", "2026-01-01T10:00:00", "text/plain", base + "/f/missing"),
            doc("cccccccc-3", "Договір.txt", "2026-01-01T10:00:00", "text/plain", base + "/f/huge"),
            doc("dddddddd-4", "Підпис.p7s", "2026-01-01T10:00:00", "application/pkcs7-signature",
                base + "/f/sign"),
            doc("eeeeeeee-5", "../../../Оголошення.txt", "2026-01-01T10:00:00", "text/plain",
                base + "/f/tz.txt"),
        }));
    }

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        server.on("GET", "/f/tz.txt", Reply::text(TEXT_BODY));
        server.on("GET", "/f/missing", Reply::text("нема", 404));
        // One byte over the cap, the smallest body that must be refused.
        server.on("GET", "/f/huge", Reply::text(std::string(docs::MAX_FILE_BYTES + 1, 'a')));
        server.on("GET", "/f/sign", Reply::text("signature"));
    }
};

// Gives access by title regardless of row order. Rows with equal titles would overwrite each other
// and the last would stay, so the tests using it keep their titles distinct.
std::map<std::string, docs::DocumentRecord> by_title(const std::vector<docs::DocumentRecord>& rows)
{
    std::map<std::string, docs::DocumentRecord> out;
    for (const auto& r : rows)
        out[r.title] = r;
    return out;
}

} // namespace

TEST_F(DocsDownload, StoresEveryListedDocumentWithItsStatus)
{
    std::vector<std::pair<int, std::string>> progress;
    // The second member, the cancel check, is left empty, so this run goes to its end. The
    // progress callback records every report for the checks further down.
    const util::Job job{[&](int p, const std::string& m) { progress.emplace_back(p, m); }, {}};
    const auto rows = docs::download_and_extract(tender(), job);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title, "Технічна специфікація.txt"); // listing order
    const auto by = by_title(rows);
    EXPECT_EQ(by.at("Технічна специфікація.txt").status, "ok");
    EXPECT_EQ(by.at("Технічна специфікація.txt").text, TEXT_BODY);
    // The count is in characters, not bytes.
    EXPECT_EQ(by.at("Технічна специфікація.txt").chars, static_cast<long long>(util::char_len(TEXT_BODY)));
    EXPECT_EQ(by.at("Додаток 1.txt").status, "error: HTTP 404");
    EXPECT_EQ(by.at("Договір.txt").status, "error: файл > 25 МБ");
    EXPECT_FALSE(fs::exists(by.at("Договір.txt").path)); // nothing written past the cap
    EXPECT_EQ(server.count("GET", "/f/sign"), 0);

    // Files stay inside the tender's folder, whatever the title says.
    const fs::path folder = docs::tender_folder(tender());
    EXPECT_EQ(folder.filename().string(), "UA-2026-01-01-000001-a");
    const auto& hostile = by.at("../../../Оголошення.txt");
    EXPECT_EQ(fs::path(hostile.path).parent_path(), folder);
    EXPECT_TRUE(fs::exists(hostile.path));
    // The file name is the first eight characters of the id, an underscore and the cleaned title.
    // Each "/" of the title has turned into "_", so the dots no longer have any meaning as a path.
    EXPECT_EQ(fs::path(hostile.path).filename().string(), "eeeeeeee_.._.._.._Оголошення.txt");
    std::ifstream in(by.at("Технічна специфікація.txt").path, std::ios::binary);
    // The file on disk holds the bytes exactly as served; the extracted text is kept in the row.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), TEXT_BODY);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (std::pair<int, std::string>{0, "Завантаження документів: 0/4"}));
    EXPECT_EQ(progress.back(), (std::pair<int, std::string>{100, "Документи оброблено"}));
    // The last two reports both stand at 100: one for the fourth of four documents, then the
    // closing message.
    EXPECT_EQ(progress[progress.size() - 2].first, 100);
    // Just the counter is compared, so the test does not depend on which document is reported
    // first.
    EXPECT_EQ(progress[1].second.rfind("Документ 1/4: ", 0), 0u);

    // The stored rows carry every field, the part of the document list included.
    const auto stored = docs::stored_docs("t-internal");
    ASSERT_EQ(stored.size(), 4u);
    // Stored rows come back sorted by title, unlike the rows returned by the download, which
    // follow the listing order. A full stop sorts before Cyrillic letters, so this title leads.
    EXPECT_EQ(stored[0].title, "../../../Оголошення.txt"); // by title
    for (const auto& r : stored) {
        // The entries built by doc() have no documentOf, so "tender" here is the default being
        // filled in.
        EXPECT_EQ(r.documentOf, "tender");
        EXPECT_EQ(r.tender_key, "t-internal");
        EXPECT_GT(r.ts, 0);
    }
}

TEST_F(DocsDownload, ReusesOkRowsWithTheSameAddressUnlessForced)
{
    docs::download_and_extract(tender());
    // Two entries share this address and each is fetched separately: reuse works per document row,
    // not per address.
    EXPECT_EQ(server.count("GET", "/f/tz.txt"), 2);
    EXPECT_EQ(server.count("GET", "/f/missing"), 1);

    // Failed rows are fetched again; "ok" rows are reused.
    std::vector<std::pair<int, std::string>> progress;
    // The second run finds two "ok" rows and two failed ones. It therefore starts at 2 of 4, which
    // is the 50 percent checked below, and sends requests just for the failed pair.
    const auto again = docs::download_and_extract(
        tender(), {[&](int p, const std::string& m) { progress.emplace_back(p, m); }, {}});
    EXPECT_EQ(server.count("GET", "/f/tz.txt"), 2);
    EXPECT_EQ(server.count("GET", "/f/missing"), 2);
    EXPECT_EQ(server.count("GET", "/f/huge"), 2);
    EXPECT_EQ(again.size(), 4u);
    EXPECT_EQ(progress.front(), (std::pair<int, std::string>{50, "Завантаження документів: 2/4"}));

    // A changed address is fetched again.
    Json moved = tender();
    // The query string makes this a different address for the stored row, while the server still
    // counts the request under the same path. One of the two entries is changed, so the count
    // rises by one, from 2 to 3.
    moved["documents"][0]["url"] = server.url() + "/f/tz.txt?v=2";
    docs::download_and_extract(moved);
    EXPECT_EQ(server.count("GET", "/f/tz.txt"), 3);

    // The forced run fetches both entries of this address, 3 + 2 = 5. Without force, just the
    // first would be fetched, as its stored address is now the one with "?v=2", and the count
    // would stop at 4.
    docs::download_and_extract(tender(), {}, true);
    EXPECT_EQ(server.count("GET", "/f/tz.txt"), 5);
}

TEST_F(DocsDownload, CancelReturnsWhatIsStoredAndStoresNothingAfter)
{
    support::FakeServer slow;
    // The delay keeps the other downloads unfinished when the first report arrives, so there is
    // still something to cancel.
    slow.on("GET", "/slow", [](const support::Recorded&) {
        Reply r = Reply::text(TEXT_BODY);
        r.delay_ms = 300;
        return r;
    });
    Json documents = Json::array();
    for (int i = 0; i < 8; ++i)
        documents.push_back(doc("slow-" + std::to_string(i), "Файл " + std::to_string(i) + ".txt",
                                "2026-01-01T10:00:00", "text/plain",
                                slow.url() + "/slow?n=" + std::to_string(i)));
    // Atomic because the callbacks may be called from a different thread than the one running the
    // test.
    std::atomic<int> reported{0};
    std::atomic<bool> cancel{false};
    // Cancels at the first report about a single document. The prefix ends with a space on
    // purpose: the opening message starts with another word, and the closing "Документи оброблено"
    // has a letter in that place, so neither is counted.
    const util::Job job{[&](int, const std::string& m) {
                            if (m.rfind("Документ ", 0) == 0 && ++reported >= 1)
                                cancel = true;
                        },
                        [&] { return cancel.load(); }};
    const auto rows = docs::download_and_extract(tender_with(documents), job);
    // Exactly one row is returned and exactly one is stored, although eight documents were listed.
    // Results that arrive after the cancel are dropped in both places.
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(docs::stored_docs("t-internal").size(), 1u);
}

TEST_F(DocsDownload, TitlesOfAnyScriptAreStoredUnderNamesTheFileSystemTakes)
{
    // As UTF-8 these titles take 450 and 600 bytes, more than the 255 bytes a file name may have
    // on common file systems. Uncut, the files could not be created.
    std::string cjk, emoji;
    for (int i = 0; i < 150; ++i) {
        cjk += "文";
        emoji += "📄";
    }
    const std::string base = server.url();
    const auto rows = docs::download_and_extract(tender_with(Json::array(
        {doc("cjk-1", cjk + ".txt", "2026-01-01T10:00:00", "text/plain", base + "/f/tz.txt"),
         doc("emoji-2", emoji + ".txt", "2026-01-01T10:00:00", "text/plain", base + "/f/tz.txt")})));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.status, "ok") << r.title;
        EXPECT_TRUE(fs::exists(r.path)) << r.path;
        // A question mark is the usual substitute when a character is lost in conversion to a
        // narrow encoding. The titles contain none, so one in the name would mean the script did
        // not survive.
        EXPECT_EQ(fs::path(r.path).filename().string().find('?'), std::string::npos);
    }
}

TEST_F(DocsDownload, AServerThatDripsIsCutOffAtTheDeadline)
{
    // One byte every 100 ms for 20 s: the idle time-out never fires, the deadline does.
    Reply drip;
    drip.content_type = "text/plain";
    drip.chunks = std::vector<std::string>(200, "x");
    drip.chunk_delay_ms = 100;
    server.on("GET", "/f/drip", drip);
    // The deadline is a setting that outlives this test, so it has to be put back afterwards.
    docs::set_download_deadline(1.5);
    // A steady clock is used because a change of the system time would distort the measured
    // duration.
    const auto started = std::chrono::steady_clock::now();
    const auto rows = docs::download_and_extract(tender_with(Json::array(
        {doc("drip-1", "Повільний.txt", "2026-01-01T10:00:00", "text/plain", server.url() + "/f/drip"),
         doc("fast-2", "Швидкий.txt", "2026-01-01T10:00:00", "text/plain", server.url() + "/f/tz.txt")})));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Restored before the checks: by.at() throws when a title is missing, and the short deadline
    // would then stay in force for the tests that follow.
    docs::set_download_deadline(docs::DOWNLOAD_DEADLINE_S);
    const auto by = by_title(rows);
    EXPECT_EQ(by.at("Повільний.txt").status, "error: завантаження не завершилося за 1.5 с");
    EXPECT_FALSE(fs::exists(by.at("Повільний.txt").path));
    EXPECT_EQ(by.at("Швидкий.txt").status, "ok");
    // A wide margin between the 1.5 s deadline and the 20 s the full body would take, so a slow
    // machine does not fail the test.
    EXPECT_LT(took, 8.0);
}

// ---- Analysis ----

namespace {

// Fills just the title, the text and its character count. Status, path and the other fields keep
// their defaults.
docs::DocumentRecord text_doc(const std::string& title, const std::string& text)
{
    docs::DocumentRecord r;
    r.title = title;
    r.text = text;
    r.chars = static_cast<long long>(util::char_len(text));
    return r;
}

} // namespace

TEST(DocsAiInput, SharesTheBudgetByPriorityAndLength)
{
    // Three long documents: each gives 30,000 characters, the headers push the third past the cut.
    const std::vector<docs::DocumentRecord> three = {
        text_doc("Інше", std::string(50000, 'c')), text_doc("ТЗ", std::string(50000, 'b')),
        text_doc("Тендерна документація", std::string(50000, 'a'))};
    const std::string in3 = docs::build_ai_input(three);
    // The budget is 90,000 characters for the whole text, headers and separators included. Three
    // documents get 90,000 / 3 = 30,000 each.
    EXPECT_EQ(util::char_len(in3), 90000u);
    EXPECT_EQ(in3.rfind("===== ДОКУМЕНТ: Тендерна документація =====\n", 0), 0u);
    EXPECT_EQ(std::count(in3.begin(), in3.end(), 'a'), 30000);
    EXPECT_EQ(std::count(in3.begin(), in3.end(), 'b'), 30000);
    std::size_t headers = 2 * 2; // two blank-line separators
    // A header is 23 characters plus its title, so the three take 69 + 21 + 2 + 4 = 96. With the
    // four separator characters that is 100, all lost by the last document, which keeps 29,900.
    for (const char* title : {"Тендерна документація", "ТЗ", "Інше"})
        headers += util::char_len(std::string("===== ДОКУМЕНТ: ") + title + " =====\n");
    EXPECT_EQ(std::count(in3.begin(), in3.end(), 'c'), static_cast<long>(30000 - headers));

    // Twenty documents: fifteen take their 6,000-character minimum, five take nothing.
    std::vector<docs::DocumentRecord> twenty;
    // An equal share would be 90,000 / 20 = 4,500, below the minimum, so the first fifteen use up
    // the budget with 15 * 6,000. Each text is one character shorter than the one before, so order
    // by length and order by title agree, and "Файл 114" is the fifteenth.
    for (int i = 0; i < 20; ++i)
        twenty.push_back(text_doc("Файл " + std::to_string(100 + i), std::string(10000 - i, 'x')));
    const std::string in20 = docs::build_ai_input(twenty);
    std::size_t parts = 0;
    for (std::size_t at = in20.find("===== ДОКУМЕНТ:"); at != std::string::npos;
         at = in20.find("===== ДОКУМЕНТ:", at + 1))
        ++parts;
    EXPECT_EQ(parts, 15u);
    EXPECT_NE(in20.find("Файл 114"), std::string::npos);
    EXPECT_EQ(in20.find("Файл 115"), std::string::npos);

    // One very long document: its beginning, less its header, and counted in characters.
    std::string ukr;
    // The letter takes two bytes in UTF-8, so a limit applied to bytes would keep about half of
    // the expected characters. The second document is blank and must not leave even a header.
    for (int i = 0; i < 150000; ++i)
        ukr += "ї";
    const std::string in1 = docs::build_ai_input({text_doc("Документ", ukr), text_doc("Порожній", "  \n ")});
    EXPECT_EQ(util::char_len(in1), 90000u);
    EXPECT_EQ(in1.find("Порожній"), std::string::npos);
}

namespace {

// A complete answer that passes the quality test; the tests below copy it and spoil one part at a
// time. The empty bid_security is there to show that the brief skips empty values.
const Json FULL_ANSWER = {
    {"summary", "Закупівля офісного паперу А4 для потреб установи протягом 2027 року."},
    {"items",
     {{{"description", "Папір офісний А4 80 г/м2"},
       {"quantity", 0},
       {"unit", "пачка"},
       {"specs", "500 арк."},
       {"source", "ТЗ"}}}},
    {"participant_requirements", {"Досвід аналогічного договору"}},
    {"qualification_criteria", {"Аналогічний договір"}},
    {"required_documents", {"Довідка"}},
    {"pitfalls", {{{"title", "Штраф"}, {"severity", "high"}, {"detail", "20% за день"}}}},
    {"delivery_terms", "10 днів"},
    {"payment_terms", "30 днів після поставки"},
    {"bid_security", ""},
    {"warranty", "12 місяців"},
    {"penalties", "0,1% за день"},
};

// Runs the analysis against a fake AI server that plays back prepared answers. A test must fill
// answers before the first call reaches the server, because the handler indexes into it without
// checking for an empty list.
class DocsAnalysis : public support::FakeServicesTest
{
protected:
    support::FakeServer ai;
    support::AiRouter router;
    std::vector<Json> answers; // per request in order, the last repeats
    // Counted in the request handler and read by the test, which may be on different threads.
    std::atomic<int> calls{0};

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(ai, {"xai"});
        // Both spending limits are zero, and the paid calls in these tests still go through.
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
        router.route("", [this](const Json&) {
            // The index is taken before the increment, so the first request gets answers[0]. With
            // two answers a third request has n = 2, which is clamped to index 1.
            const int n = calls++;
            return answers[std::min<std::size_t>(n, answers.size() - 1)];
        });
        router.install(ai);
    }

    // "tid-1" is the key of the stored analysis, while the tenderID, title and value appear in the
    // opening lines of the prompt. The item list matters too: its presence makes the quality test
    // demand items in the answer.
    Json tender() const
    {
        return {{"id", "tid-1"},
                {"tenderID", "UA-2026-05-05-000123-a"},
                {"title", "Папір"},
                {"value", {{"amount", 125000.5}, {"currency", "UAH"}}},
                {"items",
                 {{{"description", "Папір офісний А4 (80 г/м2)"},
                   {"quantity", 500},
                   {"unit", {{"name", "пачка"}}},
                   {"classification", {{"id", "30197630-1"}, {"description", "Папір для друку"}}}}}}};
    }

    std::vector<docs::DocumentRecord> documents() const
    {
        // The empty second document must not be counted or sent, so the expected n_docs is 1.
        return {text_doc("Тендерна документація", std::string(300, 'x')), text_doc("Порожній скан", "")};
    }
};

} // namespace

TEST_F(DocsAnalysis, StoresTheAnswerWithItsAccountingAndSendsTheFixedPrompt)
{
    answers = {FULL_ANSWER};
    util::set_fixed_time(1767261600); // 2026-01-01 10:00 UTC
    const Json da = docs::ai_analyze_docs(tender(), documents(), false);
    // The clock is released before the checks, so a failing assertion can't leave later tests at
    // the fixed time.
    util::set_fixed_time(std::nullopt);
    EXPECT_EQ(da["summary"], FULL_ANSWER["summary"]);
    EXPECT_EQ(da["n_docs"], 1);
    // The header counts towards the size: 44 characters plus 300 of text make 344.
    EXPECT_EQ(da["chars"], 300 + util::char_len("===== ДОКУМЕНТ: Тендерна документація =====\n"));
    // Null means that the first model's answer was accepted and no second one was asked.
    EXPECT_TRUE(da["fallback"].is_null());
    EXPECT_GT(da["cost_usd"].get<double>(), 0);
    EXPECT_EQ(da["tokens_in"], 1000);
    EXPECT_EQ(da["model"], config::DEFAULT_GROK_MODEL);
    EXPECT_EQ(da["created"].get<std::string>().size(), 16u);

    const auto reqs = ai.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const Json body = Json::parse(reqs[0].body);
    EXPECT_EQ(body["messages"][0]["content"], docs::DOC_SYSTEM);
    const std::string user = body["messages"][1]["content"];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The amount must appear as 125000.5, without padding zeros or an exponent.
    EXPECT_EQ(user.rfind("Тендер UA-2026-05-05-000123-a: Папір\nОчікувана вартість: 125000.5 UAH\n\n"
                         "===== ДОКУМЕНТ: Тендерна документація =====\n",
                         0),
              0u);

    const auto stored = docs::get_doc_analysis("tid-1");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["summary"], FULL_ANSWER["summary"]);
    EXPECT_FALSE(docs::get_doc_analysis("").has_value());
    // Damages the stored JSON behind the module's back. An unreadable row must look like a missing
    // analysis and not raise an error.
    storage::execute("UPDATE doc_analysis SET data='{broken' WHERE tender_key='tid-1'");
    EXPECT_FALSE(docs::get_doc_analysis("tid-1").has_value());
}

TEST_F(DocsAnalysis, TooLittleTextIsRefusedBeforeAnyCall)
{
    answers = {FULL_ANSWER};
    // Caught by hand because the message itself is compared. Blank text adds nothing, and the
    // remaining 100 characters are too few, while the 300 of the other tests are enough.
    try {
        docs::ai_analyze_docs(tender(), {text_doc("ТЗ", std::string(100, 'x')), text_doc("Скан", "   ")});
        ADD_FAILURE() << "no refusal";
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()), docs::NO_TEXT_MESSAGE);
    }
    // No request was sent, so the refusal costs nothing.
    EXPECT_EQ(ai.total(), 0);
    EXPECT_FALSE(docs::get_doc_analysis("tid-1").has_value());
}

TEST_F(DocsAnalysis, AFastAnswerFailingTheQualityTestGoesToTheMainModel)
{
    Json short_summary = FULL_ANSWER;
    // Just the summary is spoiled, so its length alone causes the rejection. The fast model's
    // answer is the first in the list, the main model's the second.
    short_summary["summary"] = std::string(39, 's');
    answers = {short_summary, FULL_ANSWER};
    const Json da = docs::ai_analyze_docs(tender(), documents(), true);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(da["summary"], FULL_ANSWER["summary"]);
    // A result that needed the second model carries a note about it here; in a direct answer this
    // field is null.
    EXPECT_FALSE(da["fallback"].is_null());

    // The quality rules themselves.
    Json no_items = FULL_ANSWER;
    no_items["items"] = Json::array();
    // An empty item list is judged by its context. It is rejected when the tender itself has
    // items, and accepted when it has none and the text is short. It is rejected again for 20,001
    // characters of text, where items would be expected. With the requirements and criteria empty
    // as well, even short text does not excuse it.
    EXPECT_TRUE(docs::docs_quality_ok(FULL_ANSWER, tender(), "x"));
    EXPECT_FALSE(docs::docs_quality_ok(no_items, tender(), "x"));
    EXPECT_TRUE(docs::docs_quality_ok(no_items, Json::object(), "x"));
    EXPECT_FALSE(docs::docs_quality_ok(no_items, Json::object(), std::string(20001, 'x')));
    Json nothing = no_items;
    nothing["participant_requirements"] = Json::array();
    nothing["qualification_criteria"] = Json::array();
    EXPECT_FALSE(docs::docs_quality_ok(nothing, Json::object(), "x"));
}

TEST_F(DocsAnalysis, AFailedCallKeepsTheEarlierAnalysis)
{
    answers = {FULL_ANSWER};
    docs::ai_analyze_docs(tender(), documents(), false);
    // Replaces the handler after the first analysis has been stored, so the second call meets a
    // 403.
    ai.on("POST", "/v1/chat/completions", support::json_reply(R"({"error":"forbidden"})", 403));
    EXPECT_THROW(docs::ai_analyze_docs(tender(), documents(), false), ai::AIHttpError);
    // The stored row may be replaced only after a successful call; clearing it beforehand would
    // lose the earlier analysis here.
    ASSERT_TRUE(docs::get_doc_analysis("tid-1").has_value());
}

TEST(DocsBrief, ListsOnlyWhatTheAnalysisHas)
{
    // Only some fields of the answer reach the brief: the item list and the warranty are absent
    // although they have values, and the bid security is absent because it is empty.
    EXPECT_EQ(
        docs::doc_analysis_brief(FULL_ANSWER),
        "Закупівля офісного паперу А4 для потреб установи протягом 2027 року.\n"
        "Вимоги: Досвід аналогічного договору\nКваліфікація: Аналогічний договір\n"
        "Підводні камені: [high] Штраф: 20% за день\nПоставка: 10 днів\nОплата: 30 днів після поставки\n"
        "Штрафи: 0,1% за день");
    Json many = {{"participant_requirements", Json::array()}};
    for (int i = 0; i < 14; ++i)
        many["participant_requirements"].push_back("в" + std::to_string(i));
    // Without a summary the first line stays empty, hence the leading line break. Of fourteen
    // requirements the first twelve are listed.
    EXPECT_EQ(docs::doc_analysis_brief(many), "\nВимоги: в0; в1; в2; в3; в4; в5; в6; в7; в8; в9; в10; в11");
}

TEST(DocsItems, SimilarityCountsSharedWordsAndModelCodes)
{
    // The scores fit shared words divided by the word count of the shorter side: "cf259a" alone is
    // 1 of 1, and the two paints share 1 of 2. Case and the hyphen do not matter, and "HP" does
    // not lower the first score. Words such as "або" and "для" do not count, so nothing is left to
    // share. Word endings are not levelled: "офісний" and "офісне" are different words.
    const std::vector<std::tuple<std::string, std::string, double>> cases = {
        {"Картридж HP CF259A", "Тонер-картридж cf259a оригінал", 1.0},
        {"Картридж cf259a", "cf259a", 1.0},
        {"Фарба біла", "Фарба чорна", 0.5},
        {"Папір або еквівалент", "для шт", 0.0},
        {"", "Папір", 0.0},
        {"Стіл офісний", "Крісло офісне", 0.0},
    };
    for (const auto& [a, b, s] : cases)
        EXPECT_DOUBLE_EQ(docs::similar(a, b), s) << a << " / " << b;
    // One word of two is shared, which already gives 0.5. Only this floor is asserted, so a higher
    // weight for model codes would still pass.
    EXPECT_GE(docs::similar("Тонер cf259a", "Барабан cf259a"), 0.5);
}

TEST(DocsItems, QuantitiesComeFromTheDocumentsOrThePortal)
{
    // The second item has no classification, so the code must cope with its absence.
    const Json tender = {{"items",
                          {{{"description", "Папір офісний А4 білий"},
                            {"quantity", 500},
                            {"unit", {{"name", "пачка"}}},
                            {"classification", {{"id", "30197630-1"}, {"description", "Папір для друку"}}}},
                           {{"description", "Степлер канцелярський металевий"},
                            {"quantity", 12},
                            {"unit", {{"name", "шт"}}}}}}};
    // The four entries cover the cases in turn: no quantity but a match in the tender, a second
    // candidate for that same match, a quantity of its own that disagrees with the tender, and a
    // blank description, which is dropped and leaves three.
    const Json analysis = {
        {"items",
         {{{"description", "Папір офісний"}, {"unit", "уп"}},
          {{"description", "Папір офісний кольоровий"}},
          {{"description", "Степлер канцелярський"}, {"quantity", 10}, {"specs", "  24/6  "}},
          {{"description", "   "}}}}};
    const auto items = docs::items_for_estimate(analysis, tender);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["quantity"], 500);
    // The unit is taken along with the portal's quantity and replaces "уп" from the documents,
    // because 500 is counted in the portal's unit.
    EXPECT_EQ(items[0]["unit"], "пачка");
    EXPECT_EQ(items[0]["qty_source"], "prozorro");
    EXPECT_EQ(items[0]["cpv"], "30197630-1");
    EXPECT_EQ(items[0]["cpv_desc"], "Папір для друку");
    EXPECT_EQ(items[1]["quantity"], 1); // the matching tender item is used up
    EXPECT_EQ(items[1]["qty_source"], "default");
    EXPECT_EQ(items[2]["quantity"], 10);
    EXPECT_EQ(items[2]["qty_source"], "docs");
    // The figure from the documents wins, and the disagreement is kept as a note so that it is not
    // lost.
    EXPECT_EQ(items[2]["qty_note"], "у документах 10, у Prozorro 12");
    EXPECT_EQ(items[2]["specs"], "24/6");
    EXPECT_EQ(items[2]["from_docs"], true);

    // Without a tender there is nothing to match, so the quantity falls to 1 and the unit from the
    // documents stays.
    const auto alone = docs::items_for_estimate(analysis);
    EXPECT_EQ(alone[0]["quantity"], 1);
    EXPECT_EQ(alone[0]["unit"], "уп");
    EXPECT_EQ(alone[0]["qty_source"], "default");

    std::string tail;
    for (int i = 0; i < 500; ++i)
        tail += "я";
    // Leading blanks are dropped and inner runs, line breaks included, become one space. The cut
    // at 400 counts characters: the tail uses a two-byte letter, so a cut by bytes would give a
    // different length.
    const Json item = docs::estimate_item(std::string(10, ' ') + "Назва\n\n з  пробілами" + tail, 2.5);
    EXPECT_EQ(item["description"].get<std::string>().rfind("Назва з пробілами", 0), 0u);
    EXPECT_EQ(util::char_len(item["description"].get<std::string>()), 400u);
    EXPECT_EQ(item["unit"], "шт");
    // A quantity passed to estimate_item is treated as one from the documents. The note prints 2.5
    // and 12 without trailing zeros.
    const auto noted = docs::fill_quantities({docs::estimate_item("Степлер канцелярський", 2.5)}, tender);
    EXPECT_EQ(noted[0]["qty_note"], "у документах 2.5, у Prozorro 12");
}

// ---- The whole road: a tender from the fake API, its documents from the same fake ----

namespace {

// Writes a workbook with one sheet and two cells in a row, then returns its bytes for the fake
// server. The file stays in the given folder, which belongs to the caller.
std::string small_xlsx(const std::string& dir)
{
    const std::string path = dir + "/book.xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Специфікація");
    worksheet_write_string(ws, 0, 0, "Найменування товару згідно з технічною специфікацією", nullptr);
    worksheet_write_number(ws, 0, 1, 250, nullptr);
    // Closing is what writes the file and frees the workbook, so it must come before the file is
    // read back.
    workbook_close(wb);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(DocsDownload, EveryFormatFromTheFakeApiEndsInItsStatus)
{
    const std::string line = "Specification of the goods: office paper A4, 80 g per square metre";
    // Served under two names: as a real PDF and, further down, as a file that claims to be a Word
    // document.
    const std::string pdf = support::make_pdf({{line}, {"Second page of the specification document"}});
    const std::string docx = support::make_docx(
        support::para(support::run("Проєкт договору поставки паперу офісного, розділ перший.")));
    // Three levels of archives, each with its own text. The first two must be read and the third
    // must not, which limits how deep unpacking goes.
    const std::string nested = support::make_zip(
        {{"outer.txt", "Зовнішній архів: вимоги до учасника процедури закупівлі товару."},
         {"inner.zip",
          support::make_zip({{"inner.txt", "Внутрішній архів: кваліфікаційні критерії учасника."},
                             {"deep.zip", support::make_zip({{"deep.txt", "Найглибший архів: цей "
                                                                          "текст не читається."}})}})}});
    // Not a complete Word file, just UTF-16LE text between two blocks of filler bytes, so the text
    // has to be found without any document structure to follow.
    std::string old_word = std::string(64, '\xD0');
    old_word += support::utf16le(
        "Тендерна документація старого формату Word: предмет закупівлі - папір офісний А4, "
        "кількість 500 пачок, строк поставки до 31 грудня, оплата протягом 30 днів після поставки. "
        "Вимоги до учасника: досвід виконання аналогічного договору.");
    old_word += std::string(64, '\x01');
    // Mixes both ways RTF writes letters outside ASCII: hex bytes in the declared code page, and
    // decimal Unicode numbers, each followed by a "?" for readers that do not know them. That "?"
    // must not appear in the text.
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 "
                            "\\'c4\\'ee\\'e4\\'e0\\'f2\\'ee\\'ea 1: \\'ef\\'e5\\'f0\\'e5\\'eb\\'b3\\'ea "
                            "\\u1090?\\u1086?\\u1074?\\u1072?\\u1088?\\u1110?\\u1074? "
                            "\\b for the tender: paper, toner, staplers\\b0\\par}";
    // Text in the Windows-1251 encoding, served without naming a charset, so the encoding must be
    // worked out from the bytes. The sentence is repeated to give more of them.
    std::string cp1251;
    for (int i = 0; i < 4; ++i)
        cp1251 += "\xcf\xf0\xee\xf2\xee\xea\xee\xeb \xf0\xee\xe7\xe3\xeb\xff\xe4\xf3 "
                  "\xf2\xe5\xed\xe4\xe5\xf0\xed\xee\xbf \xef\xf0\xee\xef\xee\xe7\xe8\xf6\xb3\xbf "
                  "\xf3\xf7\xe0\xf1\xed\xe8\xea\xe0 \xe7\xe0\xea\xf3\xef\xb3\xe2\xb3. ";
    // The script and style contents must not reach the text, and the two entities must be decoded.
    const std::string page =
        "<html><head><script>var hidden = 'скрипт';</script><style>p{}</style></head><body>"
        "<h1>Оголошення</h1><p>Роз&apos;яснення замовника щодо умов оплати &amp; поставки "
        "товару.</p></body></html>";
    server.on("GET", "/d/spec.pdf", Reply::text(pdf, 200, "application/pdf"));
    server.on("GET", "/d/contract.docx", Reply::text(docx, 200, "application/octet-stream"));
    server.on("GET", "/d/book.xlsx", Reply::text(small_xlsx(data_dir()), 200, "application/octet-stream"));
    server.on("GET", "/d/nested.zip", Reply::text(nested, 200, "application/zip"));
    server.on("GET", "/d/old.doc", Reply::text(old_word, 200, "application/msword"));
    server.on("GET", "/d/annex.rtf", Reply::text(rtf, 200, "application/rtf"));
    server.on("GET", "/d/protocol.txt", Reply::text(cp1251, 200, "text/plain"));
    server.on("GET", "/d/notice.html", Reply::text(page, 200, "text/html"));
    // PDF bytes under a .doc name and a Word content type. The expected text comes from the second
    // page, so the reader has to go by the content.
    server.on("GET", "/d/fake.doc", Reply::text(pdf, 200, "application/msword"));
    const std::string b = server.url() + "/d/";
    // Twelve entries, of which the signature is not listed, leaving eleven rows. "gone" has no
    // handler and ends as 404, and the huge file comes from SetUp. Two entries have no format at
    // all, so their type must come from the title.
    const Json documents = Json::array({
        doc("01", "Технічна специфікація.pdf", "2026-01-01T10:00:00", "application/pdf", b + "spec.pdf"),
        doc("02", "Проєкт договору.docx", "2026-01-01T10:00:00", "", b + "contract.docx"),
        doc("03", "Додаток 1 кошторис.xlsx", "2026-01-01T10:00:00", "", b + "book.xlsx"),
        doc("04", "Архів документів.zip", "2026-01-01T10:00:00", "application/zip", b + "nested.zip"),
        doc("05", "Тендерна документація.doc", "2026-01-01T10:00:00", "application/msword", b + "old.doc"),
        doc("06", "Додаток 2.rtf", "2026-01-01T10:00:00", "application/rtf", b + "annex.rtf"),
        doc("07", "Протокол.txt", "2026-01-01T10:00:00", "text/plain", b + "protocol.txt"),
        doc("08", "Оголошення.html", "2026-01-01T10:00:00", "text/html", b + "notice.html"),
        doc("09", "Підпис.p7s", "2026-01-01T10:00:00", "application/pkcs7-signature", b + "sign"),
        doc("10", "Додаток 3.pdf", "2026-01-01T10:00:00", "application/pdf", b + "gone"),
        doc("11", "Додаток 4.txt", "2026-01-01T10:00:00", "text/plain", server.url() + "/f/huge"),
        doc("12", "Технічні вимоги.doc", "2026-01-01T10:00:00", "application/msword", b + "fake.doc"),
    });
    Json api_tender = tender_with(documents);
    api_tender["items"] = Json::array({{{"description", "Папір"}, {"quantity", 500}}});
    // The API wraps the tender in "data". The same server plays both the API and the document
    // store, and it must be registered as the API before the tender is fetched.
    server.on("GET", "/api/2.5/tenders/t-internal", Reply::json(Json{{"data", api_tender}}.dump()));
    serve(server, {"prozorro_api"});

    const Json tender = prozorro::fetch_tender_detail("t-internal");
    const auto rows = by_title(docs::download_and_extract(tender));
    ASSERT_EQ(rows.size(), 11u);
    // For the two failed documents the fragment is empty. An empty string is found in any text, so
    // those rows check the status alone.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"Технічна специфікація.pdf", "ok", "office paper A4"},
        {"Проєкт договору.docx", "ok", "Проєкт договору поставки паперу"},
        {"Додаток 1 кошторис.xlsx", "ok",
         "[Аркуш Специфікація]\nНайменування товару згідно з технічною "
         "специфікацією | 250"},
        {"Архів документів.zip", "ok", "=== inner.zip ===\n=== inner.txt ===\nВнутрішній архів"},
        {"Тендерна документація.doc", "ok", "предмет закупівлі - папір офісний А4"},
        {"Додаток 2.rtf", "ok", "Додаток 1: перелік товарів"},
        {"Протокол.txt", "ok", "Протокол розгляду тендерної пропозиції учасника"},
        {"Оголошення.html", "ok", "Роз'яснення замовника щодо умов оплати & поставки"},
        {"Додаток 3.pdf", "error: HTTP 404", ""},
        {"Додаток 4.txt", "error: файл > 25 МБ", ""},
        {"Технічні вимоги.doc", "ok", "Second page of the specification"},
    };
    for (const auto& [title, status, fragment] : expected) {
        // Stops with the missing title in the message; at() would otherwise end the test with an
        // exception that does not name it.
        ASSERT_TRUE(rows.count(title)) << title;
        const auto& r = rows.at(title);
        EXPECT_EQ(r.status, status) << title << ": " << r.text;
        EXPECT_NE(r.text.find(fragment), std::string::npos) << title << ": " << r.text;
    }
    EXPECT_EQ(rows.at("Архів документів.zip").text.find("Найглибший"), std::string::npos);
    EXPECT_EQ(rows.at("Оголошення.html").text.find("скрипт"), std::string::npos);
    EXPECT_EQ(server.count("GET", "/d/sign"), 0);

    // The analysis input of the stored texts holds every readable document.
    const std::string input = docs::build_ai_input(docs::stored_docs("t-internal"));
    EXPECT_EQ(input.rfind("===== ДОКУМЕНТ: Тендерна документація.doc =====", 0), 0u);
    EXPECT_NE(input.find("===== ДОКУМЕНТ: Оголошення.html ====="), std::string::npos);
}
