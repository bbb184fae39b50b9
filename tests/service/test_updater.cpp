// The update manifest and check: versions, platform keys, safe addresses and file names, the
// manifest's asset, change log and download page, and check_update against a fake update server.
#include "service/updater.h"

#include <gtest/gtest.h>

#include "core/maintenance.h"
#include "core/storage.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

using support::Reply;
using updater::UpdateInfo;

namespace {

updater::UpdateInfo latest_result()
{
    updater::UpdateInfo i;
    i.status = "latest";
    return i;
}

const std::string SHA = std::string(64, 'a');
const std::string MANIFEST_AT = "https://upd.example/downloads/manifest.json";

Json item(const std::string& key, const std::string& file, const std::string& sha = SHA, Json size = 1024)
{
    return {{"key", key}, {"file", file}, {"sha256", sha}, {"size", size}};
}

UpdateInfo parse(const Json& manifest, const std::string& url = MANIFEST_AT)
{
    return updater::parse_manifest(manifest, url, "6.1.2", "linux");
}

} // namespace

TEST(Updater, VersionsCompareByTheirFirstFourNumbers)
{
    EXPECT_EQ(updater::ver("6.1.2"), (std::vector<long long>{6, 1, 2}));
    EXPECT_EQ(updater::ver(Json()), (std::vector<long long>{0}));
    EXPECT_EQ(updater::ver("beta"), (std::vector<long long>{0}));
    EXPECT_EQ(updater::ver(6.2), (std::vector<long long>{6, 2}));
    EXPECT_EQ(updater::ver("v1.2.3.4.5"), (std::vector<long long>{1, 2, 3, 4}));
    const struct
    {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"6.2", "6.1.9", true},          {"6.1.0", "6.1", true},     {"6.1.2.0", "6.1.2", true},
        {"6.1.2.3.4", "6.1.2.3", false}, {"6.2-beta", "6.2", false}, {"6.2", "6.2-beta", false},
        {"6.1.2", "6.1.10", false},      {"10.0", "9.9.9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Updater, PlatformKeyFromSystemAndMachine)
{
    EXPECT_EQ(updater::platform_key("Windows", "AMD64"), "windows");
    EXPECT_EQ(updater::platform_key("winnt", "x86_64"), "windows");
    EXPECT_EQ(updater::platform_key("Darwin", "arm64"), "macos-arm64");
    EXPECT_EQ(updater::platform_key("darwin", "AARCH64"), "macos-arm64");
    EXPECT_EQ(updater::platform_key("Darwin", "x86_64"), "macos-x86_64");
    EXPECT_EQ(updater::platform_key("Linux", "x86_64"), "linux");
    EXPECT_EQ(updater::platform_key("FreeBSD", "amd64"), "linux");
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
    for (const char* bad :
         {"", ".", "..", "C:x.exe", "c:", "CON", "nul.txt", "Lpt1", "a\tb", "a\x01.exe", "a/b", "a\\b"})
        EXPECT_FALSE(updater::safe_file_name(bad)) << bad;
    for (const char* good :
         {"x", "Korvelin-6.2.tar.gz", "setup 6.2.exe", "console.exe", "..x", "Корвелін.dmg"})
        EXPECT_TRUE(updater::safe_file_name(good)) << good;
}

TEST(Updater, TheFirstItemOfThePlatformDecidesTheAsset)
{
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
    EXPECT_EQ(upper.latest, "6.2");
    EXPECT_EQ(upper.status, "new");
}

TEST(Updater, ChangeLogKeepsTheTenNewestNewerEntriesWithBoundedItems)
{
    Json log = Json::array();
    for (int i = 1; i <= 12; ++i)
        log.push_back({{"version", "6.2." + std::to_string(i)},
                       {"date", "2026-12-" + std::to_string(i)},
                       {"items", {"v"}}});
    log.push_back({{"version", "6.1.2"}, {"items", {"old"}}});
    log.push_back({{"version", "6.0"}, {"items", {"old"}}});
    log.push_back("not an object");
    Json items = Json::array({"   "});
    for (int i = 0; i < 50; ++i)
        items.push_back(i == 0 ? std::string(1000, 'x') : "item " + std::to_string(i));
    log[11]["items"] = items; // 6.2.12
    log[11]["date"] = std::string(30, '9');

    const auto entries = updater::changelog_since({{"changelog", log}}, "6.1.2");
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries.front().version, "6.2.12");
    EXPECT_EQ(entries.back().version, "6.2.3");
    EXPECT_EQ(entries.front().items.size(), 40u);
    EXPECT_EQ(entries.front().items.front(), std::string(400, 'x'));
    EXPECT_EQ(entries.front().date, std::string(20, '9'));

    EXPECT_EQ(updater::changelog_text({{"6.2", "2026-12-01", {"A", "B"}}, {"6.1.9", "", {}}}),
              "Версія 6.2 (2026-12-01)\n  • A\n  • B\nВерсія 6.1.9");
    EXPECT_EQ(updater::changelog_text({}), "");
}

TEST(Updater, DownloadPageIsKeptOnlyWhenSafe)
{
    EXPECT_EQ(parse({{"version", "6.2"}}).download_url, "https://upd.example/#download");
    EXPECT_EQ(parse({{"version", "6.2"}, {"download_url", "http://upd.example/get"}}).download_url, "");
    EXPECT_EQ(parse({{"version", "6.2"}, {"download_url", "https://upd.example/get"}}).download_url,
              "https://upd.example/get");
    EXPECT_EQ(parse({{"version", "6.2"}}, "http://127.0.0.1:8080/downloads/manifest.json").download_url,
              "http://127.0.0.1:8080/#download");
    EXPECT_EQ(parse({{"version", "6.1.2"}, {"notes", std::string(600, 'n')}}).notes, std::string(500, 'n'));
    EXPECT_EQ(parse({{"version", "6.1.2"}}).status, "latest");
    EXPECT_EQ(parse({{"version", "6.1"}}).status, "latest");
    EXPECT_EQ(parse({{"version", "6.1.2.0"}}).status, "new");
    EXPECT_THROW(parse({{"version", ""}}), updater::UpdateError);
}

TEST(Updater, AddressInForce)
{
    const std::string def = updater::default_update_url();
    EXPECT_EQ(updater::effective_update_url(Json::object()), def);
    EXPECT_EQ(updater::effective_update_url(Json{{"update_url", "  https://mine.example/m.json "}}),
              "https://mine.example/m.json");
    EXPECT_EQ(updater::effective_update_url(Json{{"update_url", ""}, {"update_opt_out", true}}), "");
    EXPECT_EQ(updater::effective_update_url(Json{{"update_url", " "}, {"update_opt_out", false}}), def);
}

class UpdateCheck : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(server, {"update"});
    }
    double stamp() const { return maintenance::maint_cfg().value("last_update_check", 0.0); }
    support::FakeServer server;
};

TEST_F(UpdateCheck, OptedOutChecksNothingAndWritesNoStamp)
{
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
    EXPECT_TRUE(updater::check_on_start());
    const UpdateInfo info = updater::check_update();
    EXPECT_EQ(info.status, "new");
    EXPECT_EQ(info.message, "Доступна нова версія 6.2 (у вас 6.1.2).");
    ASSERT_TRUE(info.asset);
    EXPECT_EQ(info.asset->url, server.url() + "/downloads/k.tar.gz");
    EXPECT_GT(stamp(), 0.0);

    server.on("GET", "/downloads/manifest.json", Reply::json(R"({"version": "6.1.2"})"));
    EXPECT_EQ(updater::check_update().message, "У вас актуальна версія 6.1.2.");
}

TEST_F(UpdateCheck, EveryFailureIsAResultWithItsMessageAndTheStamp)
{
    const struct
    {
        const char* rule;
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
        storage::update_section("maintenance", {{"last_update_check", 0.0}});
        server.on("GET", "/downloads/manifest.json", c.reply);
        const UpdateInfo info = c.url.empty() ? updater::check_update() : updater::check_update(c.url);
        EXPECT_EQ(info.status, "error") << c.rule;
        if (c.message.ends_with(": "))
            EXPECT_EQ(info.message.rfind(c.message, 0), 0u) << c.rule << ": " << info.message;
        else
            EXPECT_EQ(info.message, c.message) << c.rule;
        EXPECT_GT(stamp(), 0.0) << c.rule;
    }
}

TEST_F(UpdateCheck, HeldResultIsTheLastNewVersion)
{
    UpdateInfo found;
    found.status = "new";
    found.latest = "6.2";
    updater::hold_update(found);
    ASSERT_TRUE(updater::held_update());
    EXPECT_EQ(updater::held_update()->latest, "6.2");
    updater::hold_update(latest_result());
    EXPECT_FALSE(updater::held_update());
}
