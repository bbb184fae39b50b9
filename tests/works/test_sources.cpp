// The executor sources' settings section, region codes and browser search links.
#include "works/sources.h"

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/storage.h"
#include "support/data_dir.h"

namespace {

class Sources : public support::DataDirTest
{
};

TEST_F(Sources, FirstReadMakesAndKeepsTheCaptureToken)
{
    // This first read creates the token. The second read below must return the same one, which
    // shows that it was stored and not made anew for each call.
    const std::string token = sources::cfg()["capture_token"];
    ASSERT_EQ(token.size(), 16u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(sources::cfg()["capture_token"], token);
    EXPECT_EQ(sources::cfg()["capture_port"], 8765);
    EXPECT_TRUE(sources::cfg()["capture_autostart"].get<bool>());
    // The token is a secret of the section: it never lands in the settings table as text.
    EXPECT_EQ(storage::get_setting("sources").dump().find(token), std::string::npos);
    // Asking for a token directly gives a new value on each call; it is cfg() that keeps one.
    EXPECT_NE(sources::new_token(), sources::new_token());
}

TEST_F(Sources, SaveMergesAndSourcesAreOnUnlessMappedOff)
{
    sources::save({{"enabled", {{"olx", false}, {"places", true}}}});
    // The second save names another key, and the switches from the first must survive it. "robota"
    // was not mentioned in either, and a source missing from the map counts as on.
    sources::save({{"olx_user", "ivan"}});
    EXPECT_FALSE(sources::enabled("olx"));
    EXPECT_TRUE(sources::enabled("places"));
    EXPECT_TRUE(sources::enabled("robota"));
    EXPECT_EQ(sources::cfg()["olx_user"], "ivan");
}

TEST_F(Sources, ReceiverStartsWithTheProgramUnlessTurnedOff)
{
    // Nothing has been saved yet, so this is the default. Setting it back to true at the end shows
    // that the stored value is followed in both directions.
    EXPECT_TRUE(sources::capture_autostart());
    sources::save({{"capture_autostart", false}});
    EXPECT_FALSE(sources::capture_autostart());
    sources::save({{"capture_autostart", true}});
    EXPECT_TRUE(sources::capture_autostart());
}

TEST_F(Sources, RegionCodesIncludeTheNeighbour)
{
    // The city and the region around it are returned together, with the one asked for first. Other
    // regions give a single code, and an empty or unknown name gives an empty list instead of an
    // error.
    EXPECT_EQ(sources::katottg_for("київ"),
              (std::vector<std::string>{"UA80000000000093317", "UA32000000000030281"}));
    EXPECT_EQ(sources::katottg_for("київська"),
              (std::vector<std::string>{"UA32000000000030281", "UA80000000000093317"}));
    EXPECT_EQ(sources::katottg_for("львівська"), std::vector<std::string>{"UA46000000000026241"});
    EXPECT_TRUE(sources::katottg_for("").empty());
    EXPECT_TRUE(sources::katottg_for("марс").empty());
}

TEST_F(Sources, BrowserLinksSquashBlanksThenEncode)
{
    const auto links = sources::browser_links("  укладання  плитки ", "", "");
    // Must stop on a wrong count, because the links are then read by index.
    ASSERT_EQ(links.size(), 7u);
    EXPECT_EQ(links[0].site, "OLX послуги");
    // This site takes the words joined by a hyphen, while the map link below keeps the blank as
    // %20.
    EXPECT_NE(links[0].url.find("/uk/uslugi/q-" + sources::encode("укладання-плитки") + "/"),
              std::string::npos);
    EXPECT_NE(links[1].url.find("/maps/search/" + sources::encode("укладання") + "%20"), std::string::npos);
    // An empty city leaves the query as it is.
    const std::string tail = sources::encode("укладання плитки");
    EXPECT_EQ(links[1].url.substr(links[1].url.size() - tail.size()), tail);
    // The links do not follow the order of SOURCE_INFO: link 4 has the label of entry 7, and link
    // 5 that of entry 6. Reordering either list breaks these two checks.
    EXPECT_EQ(links[4].site, std::string(sources::SOURCE_INFO[7].label));
    EXPECT_EQ(links[5].site, std::string(sources::SOURCE_INFO[6].label));
    EXPECT_NE(links[6].url.find("%20%D0%BF%D1%96%D0%B4"), std::string::npos);

    const auto with_city = sources::browser_links("a+b", "Львів", "зварник");
    // A plus sign has to become %2B, as it could otherwise be read as a blank. The third argument
    // replaces the work's text in the job search link.
    EXPECT_NE(with_city[1].url.find("a%2Bb%20" + sources::encode("Львів")), std::string::npos);
    EXPECT_NE(with_city[4].url.find("/jobs-" + sources::encode("зварник") + "/"), std::string::npos);
    EXPECT_EQ(sources::encode("a b~/._-Z9"), "a%20b~/._-Z9");
}

TEST_F(Sources, EverySiteOfTheLinksIsASetting)
{
    // Listed in the order of the links, so services[i] is the setting behind links[i].
    // "web_search" stands twice because two links use it.
    const char* const services[] = {"olx",    "web_search",  "budport",   "prom",
                                    "workua", "robota_site", "web_search"};
    std::vector<std::string> before;
    // All addresses are read before the first is replaced. In one joint loop, the second
    // "web_search" would save the test address, and the restore at the end would leave it in
    // place.
    for (const char* s : services)
        before.push_back(config::base_url(s));
    for (const char* s : services)
        config::set_base_url(s, std::string("http://127.0.0.1:9/") + s);
    const auto links = sources::browser_links("плитка");
    for (std::size_t i = 0; i < links.size(); ++i)
        EXPECT_EQ(links[i].url.rfind(std::string("http://127.0.0.1:9/") + services[i] + "/", 0), 0u)
            << links[i].url;
    // The checks above do not abort the test on failure, so the old addresses are put back even
    // then.
    for (std::size_t i = 0; i < before.size(); ++i)
        config::set_base_url(services[i], before[i]);
    EXPECT_EQ(sources::label_of("places"), "Google Places");
    // An unknown source is shown under its own key instead of an empty label.
    EXPECT_EQ(sources::label_of("невідоме"), "невідоме");
}

} // namespace
