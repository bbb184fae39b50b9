/*
 * Follows the company profile from the stored setting "company" to the text brief made from it.
 * Tests store data through save_company or write the raw setting directly, then read it back with
 * get_company, company_filled or company_brief, so shapes that save_company did not produce are
 * covered too. Splitting text into list entries is also checked on its own, without the data
 * directory fixture.
 */
#include <gtest/gtest.h>

#include "core/storage.h"
#include "search/profiles.h"
#include "support/data_dir.h"

namespace {

class Profiles : public support::DataDirTest
{
};

TEST_F(Profiles, NothingStoredGivesDefaultsNotFilledAndFixedBrief)
{
    const profiles::CompanyProfile p = profiles::get_company();
    EXPECT_EQ(Json(p), profiles::COMPANY_DEFAULTS);
    // The merge test below relies on this number: 17 fields plus one unknown key make the 18 it
    // expects in storage.
    EXPECT_EQ(profiles::COMPANY_DEFAULTS.size(), 17u);
    EXPECT_FALSE(profiles::company_filled());
    EXPECT_EQ(profiles::company_brief(),
              "Профіль компанії не заповнено — вважай, що власних можливостей немає.");
}

TEST_F(Profiles, NameAndOneLicenceIsFilledWithCompanyAndLicenceLines)
{
    profiles::save_company({{"name", "ТОВ Альфа"}, {"region", "Київська"}, {"licenses", "Ліцензія ДАБІ"}});
    EXPECT_TRUE(profiles::company_filled());
    EXPECT_EQ(profiles::company_brief(),
              "Компанія: ТОВ Альфа, регіон Київська\nНаші ліцензії: Ліцензія ДАБІ");

    // This overload judges the profile passed in, not the stored one, which still counts as filled
    // here. A name alone is not enough.
    profiles::CompanyProfile only_name;
    only_name.name = "ТОВ Бета";
    EXPECT_FALSE(profiles::company_filled(only_name));
}

TEST_F(Profiles, ListStoredAsTextIsReadAsEntries)
{
    // Written straight to the setting, so get_company meets unsplit text. In the staff value the
    // run ";\r\n;" acts as one separator and leaves no empty entry.
    storage::set_setting("company",
                         {{"capabilities", "Монтаж відеоспостереження;Прокладання кабельних трас\n\n"},
                          {"staff", " Електрик 3 ;\r\n; Монтажник 2"}});
    const auto p = profiles::get_company();
    EXPECT_EQ(p.capabilities,
              (std::vector<std::string>{"Монтаж відеоспостереження", "Прокладання кабельних трас"}));
    EXPECT_EQ(p.staff, (std::vector<std::string>{"Електрик 3", "Монтажник 2"}));
}

TEST_F(Profiles, BriefListsFirstThirtyEntriesInFieldOrder)
{
    Json caps = Json::array();
    for (int i = 1; i <= 35; ++i)
        caps.push_back("Робота " + std::to_string(i));
    profiles::save_company(
        {{"name", "ТОВ Гамма"}, {"capabilities", caps}, {"equipment", Json::array({"Екскаватор"})}});
    const std::string brief = profiles::company_brief();
    EXPECT_NE(brief.find("Виконуємо самі: Робота 1; "), std::string::npos);
    // Entry 30 runs straight into the next field's line, so the cut leaves no marker behind.
    EXPECT_NE(brief.find("; Робота 30\nТехніка/обладнання: Екскаватор"), std::string::npos);
    EXPECT_EQ(brief.find("Робота 31"), std::string::npos);
    EXPECT_EQ(brief.find("регіон"), std::string::npos);
    EXPECT_EQ(brief.find("Персонал"), std::string::npos);
}

TEST_F(Profiles, SaveMergesGivenKeysAndKeepsUnknownStoredKeys)
{
    storage::set_setting("company",
                         {{"name", "ТОВ Дельта"}, {"vat_payer", false}, {"legacy_note", {{"a", 1}}}});
    const auto saved = profiles::save_company({{"phone", "+380441234567"}});
    EXPECT_EQ(saved.phone, "+380441234567");
    EXPECT_EQ(saved.name, "ТОВ Дельта");
    EXPECT_FALSE(saved.vat_payer);

    const Json stored = storage::get_setting("company");
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored.size(), 18u); // every field written, the unknown one kept
    EXPECT_EQ(stored["director_position"], "Директор");
    EXPECT_EQ(stored["self_margin_pct"], 15.0);
    EXPECT_EQ(stored["legacy_note"], (Json{{"a", 1}}));
    EXPECT_EQ(Json(profiles::get_company())["legacy_note"], (Json{{"a", 1}}));
}

TEST_F(Profiles, StoredValueThatIsNotAMapCountsAsNothing)
{
    // A plain string instead of a map: reading falls back to the defaults, and the next save
    // replaces it with a proper map.
    storage::set_setting("company", "зіпсовано");
    EXPECT_EQ(Json(profiles::get_company()), profiles::COMPANY_DEFAULTS);
    profiles::save_company({{"name", "ТОВ Епсилон"}});
    EXPECT_EQ(storage::get_setting("company")["name"], "ТОВ Епсилон");
}

TEST(ProfilesSplit, SplitsAtRunsOfLineBreaksAndSemicolons)
{
    // Separators at either end add no entries, and blanks inside an entry do not split it.
    const struct
    {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {" ;\n; ", {}},
        {"a;;b\r\n\r\nc ; ", {"a", "b", "c"}},
        {"  одна позиція  ", {"одна позиція"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profiles::split_list(c.text), c.want) << c.text;
}

} // namespace
