/*
 * Checks how directions are brought into their current shape, filled from templates, scored
 * against tenders, and saved and loaded. normalize_direction is the centre: older records from
 * JSON fixtures, partial objects and the directions built for the scoring tests all pass through
 * it. Scoring then works on the lists it leaves, and match_direction picks the best score from a
 * given list or, without one, from the stored directions. The store tests run on the data folder
 * fixture and compare directions as JSON, so the written fields are checked together.
 */
#include "search/directions.h"

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "search/store.h"
#include "support/data_dir.h"
#include "support/paths.h"

using directions::Direction;
using directions::normalize_direction;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using List = std::vector<std::string>;

namespace {

// The function returns a value, which rules out the fatal ASSERT macros, so a missing file is
// reported by name and parsing is still attempted.
Json fixture(const std::string& name)
{
    std::ifstream in(support::test_data("directions/" + name));
    EXPECT_TRUE(in.good()) << name;
    return Json::parse(in);
}

// Returns a reference into PRESETS, so callers can hold it without a copy. An unknown name throws,
// which makes the calling test fail instead of comparing against an empty template.
const presets_catalog::DirectionTemplate& template_named(const std::string& name)
{
    for (const auto& t : directions::PRESETS)
        if (t.name == name)
            return t;
    throw std::runtime_error("no template " + name);
}

// Written out here and not taken from the program, so a change of the canonical order is noticed
// by the first test. Other tests use it as the meaning of "all sources".
const List ALL_SOURCES = {"partners", "prozorro", "licenses", "places",  "odb_kved", "olx",
                          "robota",   "workua",   "browser",  "capture", "ai_web"};

} // namespace

TEST(Directions, SourceOrderFollowsTheSourceRegistry)
{
    EXPECT_EQ(directions::SOURCE_ORDER, ALL_SOURCES);
    // Fatal on purpose: the lines below index elements 0 and 10, which exist only if there are
    // eleven sources.
    ASSERT_EQ(directions::SOURCES.size(), ALL_SOURCES.size());
    EXPECT_EQ(directions::SOURCES[0].label, "Мої партнери");
    EXPECT_EQ(directions::SOURCES[0].description, "База партнерів — перевіряється першою");
    EXPECT_EQ(directions::SOURCES[10].id, "ai_web");
}

TEST(DirectionMigration, OldBuiltInQueryBecomesItsTemplate)
{
    const Direction d = normalize_direction(fixture("v4_preset_query.json"));
    const auto& tpl = template_named("Будівельно-монтажні роботи");
    // The direction keeps its own name, although its phrases, codes and exclusion words are those
    // of a template with another name.
    EXPECT_EQ(d.name, "Будівництво");
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(d.phrases, tpl.phrases);
    EXPECT_EQ(d.phrases.size(), 8u);
    EXPECT_EQ(d.cpvs, tpl.cpvs);
    EXPECT_EQ(d.cpvs.size(), 8u);
    EXPECT_EQ(d.exclude, tpl.exclude);
    EXPECT_TRUE(d.cpv_sub);
    // The query is rebuilt from the resulting lists, so it always agrees with them.
    EXPECT_EQ(d.query, directions::join_query(tpl.phrases, tpl.cpvs));
    EXPECT_EQ(d.sources, ALL_SOURCES);
    EXPECT_EQ(d.sources_v, 51);
    // The template's work types, licences and activity codes are not taken over.
    EXPECT_TRUE(d.work_types.empty());
    EXPECT_TRUE(d.licenses.empty());
    EXPECT_TRUE(d.kved.empty());
}

TEST(DirectionMigration, OldBuiltInQueryKeepsOwnExclusionWords)
{
    const Direction d = normalize_direction(fixture("v4_preset_query_own_exclude.json"));
    EXPECT_EQ(d.phrases, template_named("Будівельно-монтажні роботи").phrases);
    // Exclusion words of the record win over the template's list, while the phrases still come
    // from the template.
    EXPECT_THAT(d.exclude, ElementsAre("мостів"));
    EXPECT_FALSE(d.enabled);
}

TEST(DirectionMigration, OneLineQueryIsSplitAndNamesTheDirection)
{
    const Direction d = normalize_direction(fixture("v4_one_line_query.json"));
    EXPECT_THAT(d.phrases, ElementsAre("ремонт даху"));
    EXPECT_THAT(d.cpvs, ElementsAre("45261000-4"));
    // The first phrase found in the query serves as the name.
    EXPECT_EQ(d.name, "ремонт даху");
    EXPECT_EQ(d.query, "ремонт даху 45261000-4");
    EXPECT_EQ(d.sources, ALL_SOURCES);
}

TEST(DirectionMigration, MixedQueryKeepsBareNumbersAsWords)
{
    const Direction d = normalize_direction(fixture("v5_mixed_query.json"));
    EXPECT_EQ(d.name, "Камери");
    // A number counts as a code only with its check digit: 45312000-7 moves to the codes, while
    // 45310000 stays among the words, in its place between the others.
    EXPECT_THAT(d.phrases, ElementsAre("встановлення камер", "ПК", "45310000", "ремонт"));
    EXPECT_THAT(d.cpvs, ElementsAre("45312000-7"));
    // The rebuilt query puts the phrases first, joined by commas, and the codes after them, joined
    // by spaces, so it need not repeat the stored order.
    EXPECT_EQ(d.query, "встановлення камер, ПК, 45310000, ремонт 45312000-7");
}

TEST(DirectionMigration, ListsStoredAsTextBecomeLists)
{
    const Direction d = normalize_direction(fixture("lists_as_text.json"));
    EXPECT_EQ(d.name, "Покрівля");
    EXPECT_THAT(d.phrases, ElementsAre("ремонт даху", "покрівля", "гідроізоляція"));
    // The code without its check digit is dropped, the repeated one kept once; the stored
    // query is ignored because the lists are not empty.
    EXPECT_THAT(d.cpvs, ElementsAre("45261000-4", "45261910-6"));
    EXPECT_EQ(d.query, "ремонт даху, покрівля, гідроізоляція 45261000-4 45261910-6");
    // Unlike the codes, exclusion words keep their repeats.
    EXPECT_THAT(d.exclude, ElementsAre("доріг", "доріг"));
    EXPECT_THAT(d.work_types, ElementsAre("Покрівельні роботи", "Демонтаж"));
    EXPECT_THAT(d.licenses, ElementsAre("Дозвіл Держпраці (роботи на висоті)"));
    EXPECT_THAT(d.kved, ElementsAre("43.91", "43.99"));
}

TEST(DirectionMigration, SourceListsBeforeVersion51GainTheNewSources)
{
    // The added sources take their canonical places and are not appended: "places" lands between
    // "partners" and "olx".
    EXPECT_THAT(normalize_direction(fixture("sources_before_51.json")).sources,
                ElementsAre("partners", "places", "olx", "browser", "capture"));
    const Direction current = normalize_direction(fixture("sources_51.json"));
    EXPECT_THAT(current.sources, ElementsAre("partners", "olx"));
    // The version marks the list as already upgraded. Without it, sources missing from a current
    // list by choice would come back at the next load.
    EXPECT_EQ(current.sources_v, 51);
    // A stored empty list is still a list: it gains only the three new sources.
    EXPECT_THAT(normalize_direction(Json{{"phrases", {"x y z"}}, {"sources", Json::array()}}).sources,
                ElementsAre("places", "browser", "capture"));
}

TEST(DirectionMigration, UntickedListsDropTickedEntriesAndUnknownKeys)
{
    const Direction d = normalize_direction(fixture("off_lists.json"));
    // An entry cannot be ticked and unticked at once: one that is also in the main list is taken
    // out of the list of unticked ones.
    EXPECT_THAT(d.phrases_off, ElementsAre("інвертор"));
    EXPECT_THAT(d.cpvs_off, ElementsAre("31121000-0"));
    EXPECT_TRUE(d.exclude_off.empty());
    EXPECT_THAT(d.work_types_off, ElementsAre("Пусконалагодження"));

    // Conversion to JSON writes the known fields alone, so foreign keys of the record are gone
    // here.
    const Json j = d;
    List keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    // The order of the keys is checked as well. The empty exclude_off has no key at all, whereas
    // the three lists with entries are written.
    EXPECT_THAT(keys, ElementsAre("name", "enabled", "phrases", "cpvs", "exclude", "cpv_sub", "query",
                                  "work_types", "licenses", "kved", "sources", "sources_v", "phrases_off",
                                  "cpvs_off", "work_types_off"));
}

TEST(DirectionMigration, NameFallsBackToFirstPhraseOrCode)
{
    // The cut falls after 30 characters, here inside the word "будівлі". Cyrillic letters take two
    // bytes in UTF-8, so counting bytes would cut far earlier and could split a letter.
    const std::string long_phrase = "капітальний ремонт приміщень будівлі школи №5";
    EXPECT_EQ(normalize_direction(Json{{"phrases", {long_phrase}}}).name, "капітальний ремонт приміщень б");
    EXPECT_EQ(util::char_len(normalize_direction(Json{{"phrases", {long_phrase}}}).name), 30u);
    // A name of blanks counts as missing, and with no phrase the first code stands in.
    EXPECT_EQ(normalize_direction(Json{{"name", "  "}, {"cpvs", {"45261000-4"}}}).name, "45261000-4");
    // Exclusion words never lend their text to the name, so it stays empty.
    EXPECT_EQ(normalize_direction(Json{{"exclude", {"доріг"}}}).name, "");
    // A given name is kept whole, however long.
    EXPECT_EQ(normalize_direction(Json{{"name", long_phrase}, {"phrases", {"a b"}}}).name, long_phrase);
}

TEST(DirectionMigration, FlagsFollowTheValueTruth)
{
    struct Case
    {
        Json value;
        bool expected;
    };
    // Zero, null, the empty string and the empty list are false; other values here are true, such
    // as the non-empty text "так".
    const std::vector<Case> cases = {{false, false},         {0, false},   {nullptr, false}, {"", false},
                                     {Json::array(), false}, {true, true}, {1, true},        {"так", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_direction(Json{{"enabled", c.value}}).enabled, c.expected) << c.value.dump();
        EXPECT_EQ(normalize_direction(Json{{"cpv_sub", c.value}}).cpv_sub, c.expected) << c.value.dump();
    }
    // An absent flag differs from a null one: absent gives true, while null gave false above.
    const Direction bare = normalize_direction(Json{{"phrases", {"ремонт"}}});
    EXPECT_TRUE(bare.enabled);
    EXPECT_TRUE(bare.cpv_sub);
    EXPECT_EQ(bare.sources, ALL_SOURCES);
    EXPECT_EQ(bare.sources_v, 51);
}

TEST(DirectionMigration, NormalisingTheCurrentShapeChangesNothing)
{
    for (const char* name :
         {"v4_preset_query.json", "lists_as_text.json", "off_lists.json", "sources_51.json"}) {
        // Normalising must be idempotent, because a record in the current shape can pass through
        // it again. Any field that is changed a second time shows up in this comparison.
        const Json once = normalize_direction(fixture(name));
        EXPECT_EQ(Json(normalize_direction(once)), once) << name;
    }
}

TEST(DirectionMigration, JoinQuery)
{
    // Phrases may contain spaces, so they are separated by commas; the codes follow after a single
    // space.
    EXPECT_EQ(directions::join_query({"a b", "c"}, {"45000000-7", "45261000-4"}),
              "a b, c 45000000-7 45261000-4");
    // With one side empty, no separator is left over at the start or the end.
    EXPECT_EQ(directions::join_query({"a"}, {}), "a");
    EXPECT_EQ(directions::join_query({}, {"45000000-7"}), "45000000-7");
    EXPECT_EQ(directions::join_query({}, {}), "");
}

TEST(DirectionPreset, TakesTemplateWithItsListsAndCanonicalSources)
{
    const Direction d = directions::preset("Будівельно-монтажні роботи");
    const auto& tpl = template_named("Будівельно-монтажні роботи");
    EXPECT_EQ(d.name, tpl.name);
    EXPECT_EQ(d.work_types, tpl.work_types);
    // Licences and activity codes are optional in a template, hence the dereference. A preset
    // takes them over, unlike the migration of an old query, which leaves them empty.
    EXPECT_EQ(d.licenses, *tpl.licenses);
    EXPECT_EQ(d.kved, *tpl.kved);
    EXPECT_EQ(d.sources, ALL_SOURCES);

    // This template names its own sources, seven of the eleven, and they come out in canonical
    // order.
    EXPECT_THAT(directions::preset("Постачання обладнання").sources,
                ElementsAre("partners", "prozorro", "places", "odb_kved", "browser", "capture", "ai_web"));
    // A template without its own sources gets all of them.
    const Direction cars = directions::preset("Автомобілі і спецтехніка");
    EXPECT_EQ(cars.sources, ALL_SOURCES);
    EXPECT_THAT(cars.exclude, ElementsAre("запасн", "шин", "ремонт", "оренд"));
}

TEST(DirectionPreset, UnknownNameIsAKeyErrorNamingIt)
{
    try {
        directions::preset("Немає такого");
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and fails the test as well.
        FAIL() << "no error";
    } catch (const directions::KeyError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Немає такого"));
    }
}

namespace {

// Builds a tender with the first code as its main classification and each further code in an item
// of its own. Keys without content are left out, so the scoring also meets tenders that lack them.
Json tender(const std::string& title, const List& codes, const Json& extra = Json::object())
{
    Json t = {{"title", title}};
    if (!codes.empty())
        t["classification"] = {{"id", codes.front()}};
    Json items = Json::array();
    for (std::size_t i = 1; i < codes.size(); ++i)
        items.push_back({{"classification", {{"id", codes[i]}}}});
    if (!items.empty())
        t["items"] = items;
    // Merged last, so a key in extra replaces one built above: passing "items" discards the items
    // made from the codes.
    t.update(extra);
    return t;
}

// Built through normalize_direction, so codes must be written with their check digit, or they
// would be dropped and the case would score nothing.
Direction dir(const std::string& name, const List& phrases, const List& codes, const List& work_types = {})
{
    return normalize_direction(
        Json{{"name", name}, {"phrases", phrases}, {"cpvs", codes}, {"work_types", work_types}});
}

} // namespace

// Adds up three kinds of evidence. A phrase word found in the text gives 1.0 and a matching work
// type 0.5. With "ремонту покрівель" and "покрівлі", the first six letters of each of the three
// words occur in the title, which makes 3.0. "генератор" appears twice in an item but counts once,
// and the two words found in the lot bring that case to 3.0 as well.
TEST(DirectionMatch, Scores)
{
    struct Case
    {
        const char* what;
        Json tender;
        Direction direction;
        double score;
    };
    // For a tender code the longest matching prefix among the direction's codes counts, and not
    // their sum: 45261000-4 meets "4526" and "45" and scores 3.2, not 4.8. The values fit 0.8 a
    // digit, 4 x 0.8 = 3.2 and 2 x 0.8 = 1.6. Several tender codes do add up, so two codes in
    // division 45 give 1.6 + 1.6 = 3.2. 31000000-6 shares a single digit with 30000000-9 and adds
    // nothing.
    const std::vector<Case> cases = {
        {"longest code prefix 4526", tender("", {"45261000-4"}), dir("a", {}, {"45260000-7", "45000000-7"}),
         3.2},
        {"division prefix 45", tender("", {"45261000-4"}), dir("b", {}, {"45000000-7"}), 1.6},
        {"one-digit prefix", tender("", {"30213000-5", "31000000-6", "45000000-7"}),
         dir("c", {}, {"30000000-9"}), 1.6},
        {"each tender code counts", tender("", {"45261000-4", "45262000-1"}), dir("d", {}, {"45000000-7"}),
         3.2},
        {"phrase words by six-letter stems", tender("Ремонт покрівлі будівлі", {}),
         dir("e", {"ремонту покрівель", "покрівлі"}, {}), 3.0},
        {"words under three characters never count", tender("ПК та ноутбуки", {}), dir("f", {"ПК", "та"}, {}),
         0.0},
        {"three-letter words cannot meet a stem", tender("СКС мережа", {}), dir("g", {"СКС"}, {}), 0.0},
        {"text of items and lots",
         tender("Закупівля", {},
                {{"items",
                  {{{"description", "Генератор дизельний"},
                    {"classification", {{"description", "Генератори"}}}}}},
                 {"lots", {{{"title", "Лот"}, {"description", "резервне живлення"}}}}}),
         dir("h", {"генератор", "резервне живлення"}, {}), 3.0},
        {"short word at the end of the text", tender("Закупівля: меблі", {}), dir("k", {"меблі"}, {}), 1.0},
        {"apostrophe stays inside a word", tender("Комп'ютерна техніка", {}), dir("i", {"комп'ютерне"}, {}),
         1.0},
        {"work types sharing a stem", tender("Монтаж відеоспостереження", {}),
         dir("j", {}, {}, {"Монтаж камер", "Демонтаж", "Прокладання кабелю"}), 0.5},
    };
    // Sums of values such as 1.6 are not exact in binary, so the comparison allows a few units in
    // the last place.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(directions::match_score(c.tender, c.direction), c.score) << c.what;
}

TEST(DirectionMatch, TypographicApostrophesCountAsTheApostrophe)
{
    const Direction supply = directions::preset("Постачання обладнання");
    const double straight = directions::match_score(tender("Закупівля комп'ютерної техніки", {}), supply);
    // Pins the reference to a value above zero; otherwise the comparison below would also pass if
    // neither spelling matched anything.
    EXPECT_DOUBLE_EQ(straight, 3.0);
    const Json straight_text = tender("Комп'ютерне обладнання для комп'ютерів", {});
    for (const std::string apostrophe : {"\u2019", "\u02BC", "\u2018"}) {
        const std::string title = "Закупівля комп" + apostrophe + "ютерної техніки";
        EXPECT_DOUBLE_EQ(directions::match_score(tender(title, {}), supply), straight) << title;
        // The direction's own words and work types with a typographic apostrophe meet a straight
        // one in the text: two phrase words and one work type.
        const Direction own = dir("a", {"комп" + apostrophe + "ютерне обладнання"}, {},
                                  {"Ремонт комп" + apostrophe + "ютерів"});
        // The two phrase words give 2.0 and the work type 0.5.
        EXPECT_DOUBLE_EQ(directions::match_score(straight_text, own), 2.5) << apostrophe;
    }
}

TEST(DirectionMatch, BestWinsEarlierOnTiesAndZeroIsNone)
{
    // Against this tender the narrow direction scores 3.2 through "4526" and the broad ones 1.6
    // through "45". The food direction shares neither a word nor a code prefix and stays at zero.
    const Json roof = tender("Поточний ремонт покрівлі", {"45261000-4"});
    const Direction narrow = dir("вузький", {}, {"45260000-7"});
    const Direction broad = dir("широкий", {}, {"45000000-7"});
    const Direction broad_too = dir("широкий 2", {}, {"45000000-7"});
    const Direction food = dir("харчі", {"молоко"}, {"15500000-3"});

    struct Case
    {
        const char* what;
        std::vector<Direction> list;
        std::optional<std::string> winner;
    };
    const std::vector<Case> cases = {
        {"higher score wins", {broad, narrow}, "вузький"},
        {"earlier wins a tie", {broad, broad_too}, "широкий"},
        {"earlier wins a tie, reversed", {broad_too, broad}, "широкий 2"},
        {"nothing above zero", {food}, std::nullopt},
        {"empty list", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = directions::match_direction(roof, c.list);
        // Stops before a winner is dereferenced that only one side has. When both are empty the
        // case has passed, and the check below skips the name.
        ASSERT_EQ(got.has_value(), c.winner.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->name, *c.winner) << c.what;
        }
    }
}

// Adds nothing to the base fixture; it groups the tests that save and load directions.
class DirectionStore : public support::DataDirTest
{
};

TEST_F(DirectionStore, SaveAndLoadKeepEveryField)
{
    // A direction as the editor leaves it: every field set, some entries unticked.
    Json edited = directions::preset("Слабкострумні системи / мережі");
    edited["name"] = "Мої слабкі струми";
    edited["enabled"] = false;
    edited["cpv_sub"] = false;
    // Given in reverse of the canonical order, which normalisation has to restore before the
    // direction is saved.
    edited["sources"] = {"capture", "partners"};
    // Entries are removed by position, so this relies on the order of the template's lists. An
    // entry left ticked would vanish from the unticked list during normalisation.
    edited["phrases"].erase(6); // "металодетектор"
    edited["phrases_off"] = {"металодетектор"};
    edited["cpvs"].erase(10); // "32235000-9"
    edited["cpvs_off"] = {"32235000-9"};
    edited["exclude"] = {"ремонт", "ремонт"};
    edited["exclude_off"] = {"оренд"};
    edited["work_types"].erase(0); // "Проєктування"
    edited["work_types_off"] = {"Проєктування"};
    const Direction full = normalize_direction(edited);
    // Confirms that the positions above hit the intended entries: had another phrase been removed,
    // "металодетектор" would still be ticked and phrases_off would be empty. The next two checks
    // do the same for codes and work types.
    ASSERT_THAT(full.phrases_off, ElementsAre("металодетектор"));
    ASSERT_THAT(full.cpvs_off, ElementsAre("32235000-9"));
    ASSERT_THAT(full.work_types_off, ElementsAre("Проєктування"));
    ASSERT_THAT(full.sources, ElementsAre("partners", "capture"));
    // The opposite extreme: a query alone, from which the name, the lists and the defaults are all
    // derived.
    const Direction minimal = normalize_direction(Json{{"query", "ремонт даху; 45261000-4"}});

    directions::save({full, minimal});
    const std::vector<Direction> loaded = directions::load();
    ASSERT_EQ(loaded.size(), 2u);
    // Comparing the JSON forms covers the written fields at once, including the repeated exclusion
    // word and the flags set to false.
    EXPECT_EQ(Json(loaded[0]), Json(full));
    EXPECT_EQ(Json(loaded[1]), Json(minimal));

    // Saving again replaces the list, in the given order.
    directions::save({minimal});
    ASSERT_EQ(directions::load().size(), 1u);
    // The name was derived from the query before saving and comes back from the store.
    EXPECT_EQ(directions::load()[0].name, "ремонт даху");
}

TEST_F(DirectionStore, StoredOlderRecordsAreUpgradedOnLoad)
{
    // Writes through the store directly, not through directions::save, so the records are handed
    // over in their older shape and the upgrade has to happen on load.
    search::store::save_directions({fixture("v4_preset_query.json"), fixture("sources_before_51.json")});
    const std::vector<Direction> loaded = directions::load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].cpvs, template_named("Будівельно-монтажні роботи").cpvs);
    EXPECT_THAT(loaded[1].sources, ElementsAre("partners", "places", "olx", "browser", "capture"));

    // Without a list, matching reads the stored directions.
    const auto got = directions::match_direction(tender("Меблі офісні", {}));
    ASSERT_TRUE(got.has_value());
    // The first record is named "Будівництво", so the match comes from the second one, which shows
    // that the stored list is really searched beyond its start.
    EXPECT_EQ(got->name, "Меблі");
}

// The search reads directions only in this shape, so every older form of a term list must be
// turned into plain lists here.
TEST(DirectionNormalize, OldQueryAndTextListsBecomeSearchTerms)
{
    // The code list is present but empty, so the query still supplies the terms, split at the
    // semicolon. The exclusion text is split at the line break.
    const Direction d = normalize_direction(Json{{"name", ""},
                                                 {"query", "ремонт даху; 45261000-4"},
                                                 {"cpvs", Json::array()},
                                                 {"exclude", "шини\nфарба"},
                                                 {"phrases_off", {"вікна"}}});
    EXPECT_THAT(d.phrases, ElementsAre("ремонт даху"));
    EXPECT_THAT(d.cpvs, ElementsAre("45261000-4"));
    EXPECT_THAT(d.exclude, ElementsAre("шини", "фарба"));
    // "вікна" is not among the ticked phrases, so it stays in the unticked list.
    EXPECT_THAT(d.phrases_off, ElementsAre("вікна"));
    // An empty name is treated like a missing one and filled from the first phrase.
    EXPECT_EQ(d.name, "ремонт даху");
    // Codes without the check digit are not kept as search terms.
    EXPECT_THAT(normalize_direction(Json{{"cpvs", {"45261000", "45261000-4"}}}).cpvs,
                ElementsAre("45261000-4"));
}
