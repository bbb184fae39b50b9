// The update manifest and check: versions, platform keys, safe addresses and file names, the
// manifest's asset, change log and download page, and check_update against a fake update server.
#include "service/updater.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/maintenance.h"
#include "core/storage.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

using support::Reply;
using updater::UpdateInfo;

namespace {

// Stands for a check that found nothing newer. The last test passes it to hold_update to show that
// such a result clears a version held before.
updater::UpdateInfo latest_result()
{
    updater::UpdateInfo i;
    i.status = "latest";
    return i;
}

// The right length and alphabet for a SHA-256 in hex, so an item fails on its checksum just where
// a test passes another one.
const std::string SHA = std::string(64, 'a');
// Asset addresses are built from this address's folder, /downloads/, and the default download page
// from its host alone.
const std::string MANIFEST_AT = "https://upd.example/downloads/manifest.json";

// The size is a Json rather than an integer so that tests can also pass null or a string and see
// how the parser takes a value that is not a number.
Json item(const std::string& key, const std::string& file, const std::string& sha = SHA, Json size = 1024)
{
    return {{"key", key}, {"file", file}, {"sha256", sha}, {"size", size}};
}

// Fixes the installed version at 6.1.2 and the platform at linux. A test therefore gets status
// "new" from a version above 6.1.2, and an asset from items keyed "linux".
UpdateInfo parse(const Json& manifest, const std::string& url = MANIFEST_AT)
{
    return updater::parse_manifest(manifest, url, "6.1.2", "linux");
}

// Peak resident memory of the process so far, in KiB.
long peak_kib()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Linux reports ru_maxrss in KiB. It is a high-water mark that never falls, so the difference
    // of two readings shows growth above the earlier peak, not the memory in use now.
    return u.ru_maxrss;
}

} // namespace

TEST(Updater, VersionsCompareByTheirFirstFourNumbers)
{
    using Runs = std::vector<std::string>;
    // The runs stay strings of digits, which is what lets newer compare numbers too long for an
    // integer type.
    EXPECT_EQ(updater::ver("6.1.2").runs, (Runs{"6", "1", "2"}));
    // Null, like text without a digit, becomes the single run "0" instead of an error.
    EXPECT_EQ(updater::ver(Json()).runs, (Runs{"0"}));
    EXPECT_EQ(updater::ver("beta").runs, (Runs{"0"}));
    // A manifest may write its version as a JSON number; 6.2 reads the same as "6.2".
    EXPECT_EQ(updater::ver(6.2).runs, (Runs{"6", "2"}));
    // The leading letter is passed over and the fifth number is dropped.
    EXPECT_EQ(updater::ver("v1.2.3.4.5").runs, (Runs{"1", "2", "3", "4"}));
    // Leading zeros go, but a run made of zeros keeps one: "000" becomes "0", not an empty run.
    EXPECT_EQ(updater::ver("007.000.10").runs, (Runs{"7", "0", "10"}));
    const struct
    {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"6.2", "6.1.9", true},
        {"6.1.0", "6.1", true},
        {"6.1.2.0", "6.1.2", true},
        {"6.1.2.3.4", "6.1.2.3", false},
        {"6.2-beta", "6.2", false},
        {"6.2", "6.2-beta", false},
        {"6.1.2", "6.1.10", false},
        {"10.0", "9.9.9", true},
        // Runs longer than any machine number compare as the numbers they write.
        {"99999999999999999999", "99999999999999999998", true},
        {"99999999999999999998", "99999999999999999999", false},
        {"6.100000000000000000000", "6.99999999999999999999", true},
        {"1.18446744073709551616", "1.18446744073709551615", true},
        // Leading zeros do not count.
        {"6.01", "6.1", false},
        {"6.1", "6.01", false},
        {"6.010", "6.9", true},
        {"0006.2", "6.1.9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Updater, PlatformKeyFromSystemAndMachine)
{
    // Letter case does not matter in either argument, and both 64-bit spellings of the machine
    // give the same Windows key. The machine does change the key on macOS.
    EXPECT_EQ(updater::platform_key("Windows", "AMD64"), "windows");
    EXPECT_EQ(updater::platform_key("winnt", "x86_64"), "windows");
    EXPECT_EQ(updater::platform_key("Darwin", "arm64"), "macos-arm64");
    EXPECT_EQ(updater::platform_key("darwin", "AARCH64"), "macos-arm64");
    EXPECT_EQ(updater::platform_key("Darwin", "x86_64"), "macos-x86_64");
    EXPECT_EQ(updater::platform_key("Linux", "x86_64"), "linux");
    // A system that is neither Windows nor macOS falls back to the linux key.
    EXPECT_EQ(updater::platform_key("FreeBSD", "amd64"), "linux");
    // The check_update tests below depend on this: they pass no platform, and their items are
    // keyed "linux".
    EXPECT_EQ(updater::platform_key(), "linux");
}

TEST(Updater, SafeAddressesAreHttpsOrLoopbackHttp)
{
    const struct
    {
        const char* url;
        bool safe;
    } cases[] = {
        {"https://upd.example/m.json", true},
        {"HTTPS://UPD.EXAMPLE/m.json", true},
        {"http://localhost:8080/m.json", true},
        {"http://127.0.0.1/m.json", true},
        {"http://[::1]:9/m.json", true},
        {"http://upd.example/m.json", false},
        {"http://127.0.0.2/m.json", false},
        {"ftp://upd.example/m.json", false},
        {"", false},
        {"upd.example/m.json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::safe_url(c.url), c.safe) << c.url;
}

TEST(Updater, FileNamesThatCouldLeaveTheFolderOrNameADeviceAreRefused)
{
    // Device names are refused in any letter case and also with an extension, as in nul.txt. A
    // colon after a drive letter, either slash and control characters are refused wherever the
    // name goes on to look ordinary.
    for (const char* bad :
         {"", ".", "..", "C:x.exe", "c:", "CON", "nul.txt", "Lpt1", "a\tb", "a\x01.exe", "a/b", "a\\b"})
        EXPECT_FALSE(updater::safe_file_name(bad)) << bad;
    // Near misses that must pass: console.exe merely begins with a device name, and ..x begins
    // with two dots but is not the parent folder. Spaces and letters outside ASCII are allowed.
    for (const char* good :
         {"x", "Korvelin-6.2.tar.gz", "setup 6.2.exe", "console.exe", "..x", "Корвелін.dmg"})
        EXPECT_TRUE(updater::safe_file_name(good)) << good;
}

TEST(Updater, TheFirstItemOfThePlatformDecidesTheAsset)
{
    // An item without a file is passed over, but the first linux item that names one settles the
    // result. If its checksum or name is bad there is no asset, even when a good item follows:
    // "xyz" on a.tar.gz means b.tar.gz is not tried. The file keeps its space, while the address
    // carries it as %20.
    const struct
    {
        const char* rule;
        Json items;
        bool has_asset;
        std::string file;
        std::string url;
    } cases[] = {
        {"no item for this platform", Json::array({item("windows", "setup.exe")}), false, "", ""},
        {"folders in the file name: only the last part, beside the manifest",
         Json::array({item("linux", "builds/x/setup 6.2.exe")}), true, "setup 6.2.exe",
         "https://upd.example/downloads/setup%206.2.exe"},
        {"a name climbing up stays in the manifest's folder", Json::array({item("linux", "../x")}), true, "x",
         "https://upd.example/downloads/x"},
        {"a drive-relative name", Json::array({item("linux", "C:x.exe")}), false, "", ""},
        {"a name that is only ..", Json::array({item("linux", "a/..")}), false, "", ""},
        {"63 digits", Json::array({item("linux", "k.tar.gz", std::string(63, 'a'))}), false, "", ""},
        {"the first malformed item still decides",
         Json::array({item("linux", "a.tar.gz", "xyz"), item("linux", "b.tar.gz")}), false, "", ""},
        {"an item without a file is skipped", Json::array({item("linux", ""), item("linux", "b.tar.gz")}),
         true, "b.tar.gz", "https://upd.example/downloads/b.tar.gz"},
    };
    for (const auto& c : cases) {
        const UpdateInfo info = parse({{"version", "6.2"}, {"items", c.items}});
        // Fatal on a mismatch, because the lines below dereference the asset.
        ASSERT_EQ(info.asset.has_value(), c.has_asset) << c.rule;
        if (c.has_asset) {
            EXPECT_EQ(info.asset->file, c.file) << c.rule;
            EXPECT_EQ(info.asset->url, c.url) << c.rule;
        }
    }
    // An upper-case checksum is kept in lower case; a missing size is 0.
    const UpdateInfo upper =
        parse({{"version", 6.2},
               {"items", Json::array({item("linux", "k.tar.gz", std::string(64, 'F'), Json())})}});
    ASSERT_TRUE(upper.asset);
    EXPECT_EQ(upper.asset->sha256, std::string(64, 'f'));
    EXPECT_EQ(upper.asset->size, 0);
    // The version was given as the number 6.2 and is kept as text.
    EXPECT_EQ(upper.latest, "6.2");
    EXPECT_EQ(upper.status, "new");
}

TEST(Updater, ChangeLogKeepsTheTenNewestNewerEntriesWithBoundedItems)
{
    // Twelve newer entries are added from oldest to newest, the reverse of the expected order, so
    // the result has to be sorted and not just cut.
    Json log = Json::array();
    for (int i = 1; i <= 12; ++i)
        log.push_back({{"version", "6.2." + std::to_string(i)},
                       {"date", "2026-12-" + std::to_string(i)},
                       {"items", {"v"}}});
    // These three must drop out: the installed version itself, an older one, and an entry that is
    // not an object, which is skipped without failing the rest.
    log.push_back({{"version", "6.1.2"}, {"items", {"old"}}});
    log.push_back({{"version", "6.0"}, {"items", {"old"}}});
    log.push_back("not an object");
    // A blank item is dropped before the items are counted. Of the 51 put in here 50 have text and
    // the first 40 stay; had the blank used up a place, 39 would be left.
    Json items = Json::array({"   "});
    for (int i = 0; i < 50; ++i)
        items.push_back(i == 0 ? std::string(1000, 'x') : "item " + std::to_string(i));
    log[11]["items"] = items; // 6.2.12
    log[11]["date"] = std::string(30, '9');

    const auto entries = updater::changelog_since({{"changelog", log}}, "6.1.2");
    // Ten of the twelve newer entries remain, 6.2.12 down to 6.2.3, so 6.2.2 and 6.2.1 are the
    // ones cut.
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries.front().version, "6.2.12");
    EXPECT_EQ(entries.back().version, "6.2.3");
    ASSERT_EQ(entries.front().items.size(), 40u);
    EXPECT_EQ(entries.front().items.front(), std::string(400, 'x'));
    EXPECT_EQ(entries.front().date, std::string(20, '9'));

    // An empty date leaves out the brackets, an entry without items is its heading alone, and the
    // text does not end in a line break.
    EXPECT_EQ(updater::changelog_text({{"6.2", "2026-12-01", {"A", "B"}}, {"6.1.9", "", {}}}),
              "Версія 6.2 (2026-12-01)\n  • A\n  • B\nВерсія 6.1.9");
    EXPECT_EQ(updater::changelog_text({}), "");
}

// The manifest's limits count characters, not UTF-16 units: an emoji is one character, and a cut
// never parts one.
TEST(Updater, ManifestLimitsCountEveryEmojiAsOneCharacter)
{
    // Each text is made longer than its limit, so that all three are really cut: 1000 against 400,
    // 30 against 20 and 600 against 500.
    std::string emoji_item, emoji_date, emoji_notes;
    for (int i = 0; i < 1000; ++i)
        emoji_item += "🚀";
    for (int i = 0; i < 30; ++i)
        emoji_date += "📅";
    for (int i = 0; i < 600; ++i)
        emoji_notes += "📝";
    // The entry's version must be above the installed 6.1.2, or the change log would come back
    // empty.
    const UpdateInfo info = parse(
        {{"version", "6.2"},
         {"notes", emoji_notes},
         {"changelog", Json::array({{{"version", "6.2"}, {"date", emoji_date}, {"items", {emoji_item}}}})}});
    ASSERT_EQ(info.changelog.size(), 1u);
    const struct
    {
        const char* what;
        std::string kept;
        std::string whole;
        std::size_t limit;
    } cases[] = {
        {"change-log item", info.changelog[0].items.at(0), emoji_item, 400},
        {"date", info.changelog[0].date, emoji_date, 20},
        {"notes", info.notes, emoji_notes, 500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::code_points(c.kept), c.limit) << c.what;
        // The date, for example, must keep 20 emoji, which is its first 80 bytes. Each emoji is
        // two UTF-16 units, so a limit counted in units would keep just 10.
        EXPECT_EQ(c.kept, c.whole.substr(0, c.limit * 4)) << c.what; // each of these emoji is 4 bytes
    }
}

TEST(Updater, DownloadPageIsKeptOnlyWhenSafe)
{
    // Without a download_url the page is made from the manifest's scheme, host and port; its path
    // is dropped.
    EXPECT_EQ(parse({{"version", "6.2"}}).download_url, "https://upd.example/#download");
    // An unsafe address gives an empty one. It is not replaced by the default page, which is for
    // manifests that name none.
    EXPECT_EQ(parse({{"version", "6.2"}, {"download_url", "http://upd.example/get"}}).download_url, "");
    EXPECT_EQ(parse({{"version", "6.2"}, {"download_url", "https://upd.example/get"}}).download_url,
              "https://upd.example/get");
    EXPECT_EQ(parse({{"version", "6.2"}}, "http://127.0.0.1:8080/downloads/manifest.json").download_url,
              "http://127.0.0.1:8080/#download");
    // Notes are kept, and cut to 500 characters, even when the version is not new.
    EXPECT_EQ(parse({{"version", "6.1.2"}, {"notes", std::string(600, 'n')}}).notes, std::string(500, 'n'));
    EXPECT_EQ(parse({{"version", "6.1.2"}}).status, "latest");
    // An older version in the manifest counts as "latest", so a downgrade is not offered.
    EXPECT_EQ(parse({{"version", "6.1"}}).status, "latest");
    EXPECT_EQ(parse({{"version", "6.1.2.0"}}).status, "new");
    // parse_manifest throws, whereas check_update reports its failures as a result with status
    // "error".
    EXPECT_THROW(parse({{"version", ""}}), updater::UpdateError);
}

TEST(Updater, AddressInForce)
{
    // Read from the updater rather than written out, so the test holds whatever the built-in
    // address is.
    const std::string def = updater::default_update_url();
    EXPECT_EQ(updater::effective_update_url(Json::object()), def);
    // Spaces around a stored address are trimmed.
    EXPECT_EQ(updater::effective_update_url(Json{{"update_url", "  https://mine.example/m.json "}}),
              "https://mine.example/m.json");
    // An empty address turns updates off just when update_opt_out is set. Without it, a blank
    // address counts as none stored and the built-in one applies.
    EXPECT_EQ(updater::effective_update_url(Json{{"update_url", ""}, {"update_opt_out", true}}), "");
    EXPECT_EQ(updater::effective_update_url(Json{{"update_url", " "}, {"update_opt_out", false}}), def);
}

// Once set up, the built-in address leads to the fixture's own server, so check_update() without
// an argument reads /downloads/manifest.json there. GoogleTest builds a new fixture for each test,
// so request counts do not carry over.
class UpdateCheck : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        // GoogleTest calls just the overriding SetUp, so the base class's has to be called by
        // hand, and before serve.
        FakeServicesTest::SetUp();
        serve(server, {"update"});
    }
    // Reads the stored setting anew on each call; 0.0 means that no check has been recorded.
    double stamp() const { return maintenance::maint_cfg().value("last_update_check", 0.0); }
    support::FakeServer server;
};

TEST_F(UpdateCheck, OptedOutChecksNothingAndWritesNoStamp)
{
    // Both values are needed: an empty address without the opt-out would fall back to the built-in
    // one and send a request.
    storage::update_section("maintenance", {{"update_url", ""}, {"update_opt_out", true}});
    const UpdateInfo info = updater::check_update();
    EXPECT_EQ(info.status, "off");
    EXPECT_EQ(info.message, "Перевірку оновлень вимкнено.");
    EXPECT_EQ(server.total(), 0);
    EXPECT_EQ(stamp(), 0.0);
    EXPECT_FALSE(updater::check_on_start());
}

TEST_F(UpdateCheck, TheBuiltInAddressIsReadWhenNoneIsStored)
{
    server.on(
        "GET", "/downloads/manifest.json",
        Reply::json(Json{{"version", "6.2"}, {"items", Json::array({item("linux", "k.tar.gz")})}}.dump()));
    // True with an address in force; the test above gets false after opting out.
    EXPECT_TRUE(updater::check_on_start());
    const UpdateInfo info = updater::check_update();
    EXPECT_EQ(info.status, "new");
    EXPECT_EQ(info.message, "Доступна нова версія 6.2 (у вас 6.1.2).");
    ASSERT_TRUE(info.asset);
    EXPECT_EQ(info.asset->url, server.url() + "/downloads/k.tar.gz");
    EXPECT_GT(stamp(), 0.0);

    // Answering the same path again replaces the earlier reply, so the next check sees the
    // installed version.
    server.on("GET", "/downloads/manifest.json", Reply::json(R"({"version": "6.1.2"})"));
    EXPECT_EQ(updater::check_update().message, "У вас актуальна версія 6.1.2.");
}

TEST_F(UpdateCheck, EveryFailureIsAResultWithItsMessageAndTheStamp)
{
    const struct
    {
        const char* rule;
        // Empty means the built-in address. The first two rows give their own and are refused for
        // the address itself, so their replies play no part.
        std::string url;
        Reply reply;
        std::string message; // the whole message, or its beginning when it ends with ": "
    } cases[] = {
        {"ftp", "ftp://upd.example/m.json", Reply::json("{}"), "Адреса оновлень має починатися з https://"},
        {"plain http to an outside host", "http://upd.example/m.json", Reply::json("{}"),
         "Адреса оновлень має починатися з https://"},
        {"an HTML page", "", Reply::text("<html>down</html>", 200, "text/html"),
         "Маніфест оновлень пошкоджений (не JSON)."},
        {"no version", "", Reply::json(R"({"items": []})"), "У маніфесті немає поля version."},
        {"an error status", "", Reply::text("gone", 404), "Не вдалося перевірити оновлення: "},
        {"a size that is not a number", "",
         Reply::json(
             Json{{"version", "7"}, {"items", Json::array({item("linux", "k.tar.gz", SHA, "many")})}}.dump()),
         "Не вдалося перевірити оновлення: "},
        {"a manifest that is a list", "", Reply::json("[1, 2]"), "Маніфест оновлень має невідомий формат."},
        {"items that are a number", "", Reply::json(R"({"version": "7", "items": 5})"),
         "Маніфест оновлень має невідомий формат."},
    };
    for (const auto& c : cases) {
        // Set back to zero for each row; otherwise the stamp left by the row before would satisfy
        // the last check of the loop.
        storage::update_section("maintenance", {{"last_update_check", 0.0}});
        server.on("GET", "/downloads/manifest.json", c.reply);
        const UpdateInfo info = c.url.empty() ? updater::check_update() : updater::check_update(c.url);
        EXPECT_EQ(info.status, "error") << c.rule;
        // Messages ending in ": " go on with the detail of the failure, so just their beginning is
        // compared.
        if (c.message.ends_with(": "))
            EXPECT_EQ(info.message.rfind(c.message, 0), 0u) << c.rule << ": " << info.message;
        else
            EXPECT_EQ(info.message, c.message) << c.rule;
        EXPECT_GT(stamp(), 0.0) << c.rule;
    }
}

// The manifest names the SHA-256 that proves the download: a redirect of it may lead only to
// another address of the update server's rule (https, or plain http to a loopback name), and the
// refused hop never reaches its host.
TEST_F(UpdateCheck, AManifestRedirectedOffTheUpdateServersRuleIsNotRead)
{
    support::FakeServer outside(false, "127.0.0.2");
    // A valid manifest with a newer version: if the refused redirect were followed, the status
    // would be "new" instead of "error".
    const std::string manifest =
        Json{{"version", "9.9"}, {"items", Json::array({item("linux", "k.tar.gz")})}}.dump();
    outside.on("GET", "/downloads/manifest.json", Reply::json(manifest));
    server.on("GET", "/other/manifest.json", Reply::json(manifest));
    // The allowed hop goes back to the same server under the name localhost, on its own port and
    // another path.
    const std::string port = std::to_string(server.port());
    const struct
    {
        const char* rule;
        std::string location;
        std::string status;
    } cases[] = {
        {"plain http to an outside host", outside.url() + "/downloads/manifest.json", "error"},
        {"plain http to a loopback name", "http://localhost:" + port + "/other/manifest.json", "new"},
    };
    for (const auto& c : cases) {
        Reply moved = Reply::text("", 302);
        moved.headers = {{"Location", c.location}};
        server.on("GET", "/downloads/manifest.json", moved);
        const UpdateInfo info = updater::check_update();
        EXPECT_EQ(info.status, c.status) << c.rule << ": " << info.message;
        if (c.status == "error") {
            EXPECT_EQ(info.message,
                      "Не вдалося перевірити оновлення: сервер переспрямовує на недозволену адресу")
                << c.rule;
        }
    }
    // Counted after both rows, so neither check made contact with the outside host. The error
    // message alone would not prove that.
    EXPECT_EQ(outside.total(), 0);
}

// A manifest answer stops at its cap: one that never ends as well as a long one that is valid JSON.
TEST_F(UpdateCheck, AManifestAnswerOverItsCapIsRefusedWithoutBeingReadWhole)
{
    const std::string refusal = "Маніфест оновлень завеликий (понад 1 МБ) — перевірку зупинено.";
    Reply endless;
    endless.chunks = {std::string(65536, ' ')};
    // White space is valid before a JSON value, so no syntax error can end the reading early; the
    // size has to.
    endless.repeat_bytes = std::size_t{64} << 20; // 64 MiB of white space, sent until the client leaves
    server.on("GET", "/downloads/manifest.json", endless);
    // Must be taken before the check, since the peak cannot be reset.
    const long before = peak_kib();
    const UpdateInfo info = updater::check_update();
    EXPECT_EQ(info.status, "error");
    EXPECT_EQ(info.message, refusal);
    // The bound is 16 MiB, a quarter of what the server is ready to send, so holding the whole
    // answer would go well past it.
    EXPECT_LT(peak_kib() - before, 16 * 1024) << "the answer was held in memory";

    // About 3 MiB of well-formed JSON, so the refusal comes from the size and not from the
    // content.
    server.on("GET", "/downloads/manifest.json",
              Reply::json(Json{{"version", "9.9"}, {"notes", std::string(3 << 20, 'n')}}.dump()));
    EXPECT_EQ(updater::check_update().message, refusal);
    // 900000 characters of notes plus a few bytes of JSON stay below 1 MB. The cap applies to the
    // whole answer, and the shorter limit on notes does not make it fail.
    server.on("GET", "/downloads/manifest.json",
              Reply::json(Json{{"version", "9.9"}, {"notes", std::string(900000, 'n')}}.dump()));
    EXPECT_EQ(updater::check_update().status, "new"); // under the cap
}

TEST_F(UpdateCheck, HeldResultIsTheLastNewVersion)
{
    UpdateInfo found;
    found.status = "new";
    found.latest = "6.2";
    updater::hold_update(found);
    // Fatal when nothing is held, because the next line dereferences the result.
    ASSERT_TRUE(updater::held_update());
    EXPECT_EQ(updater::held_update()->latest, "6.2");
    // A later result that is not new removes the held 6.2 instead of leaving it on offer.
    updater::hold_update(latest_result());
    EXPECT_FALSE(updater::held_update());
}
