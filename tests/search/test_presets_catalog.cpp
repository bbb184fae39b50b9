/*
 * Holds the built-in direction templates to fixed names, order and totals, to rules on their codes
 * and tender counts, and to limits on overlap between categories. The tests only read the shared
 * TEMPLATES and CATEGORIES, so they can run in any order. Checks that need the names or the
 * existence of codes load the classifier from the shared data and are left out when that file is
 * absent. The expected lists and totals are written out here, so a change to a template often
 * needs a matching change in this code.
 */
#include "search/presets_catalog.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "search/search.h"
#include "support/paths.h"
#include "search/sources.h"

using presets_catalog::CATEGORIES;
using presets_catalog::DirectionTemplate;
using presets_catalog::TEMPLATES;
using List = std::vector<std::string>;

namespace {

// Finds a template by its name alone and returns a reference into TEMPLATES. An unknown name
// throws, because a misspelt name in a test's table must fail: a check that a code is absent would
// otherwise have nothing to look at.
const DirectionTemplate& named(const std::string& name)
{
    const auto it = std::find_if(TEMPLATES.begin(), TEMPLATES.end(),
                                 [&](const DirectionTemplate& t) { return t.name == name; });
    if (it == TEMPLATES.end())
        throw std::runtime_error("no template " + name);
    return *it;
}

// Compares whole strings, so a code matches only with its check digit.
bool has(const List& list, const std::string& s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

// The digits of a code that its subcodes share: "45216200-6" → "452162", "45000000-7" → "45".
std::string branch(const std::string& code)
{
    // Takes the eight digits before the dash. At least two digits stay, because the first two name
    // the division: "30000000-9" must give "30", as "3" would also match divisions 31 to 39.
    std::string digits = code.substr(0, 8);
    while (digits.size() > 2 && digits.back() == '0')
        digits.pop_back();
    return digits;
}

// A code below `code` in the classifier.
bool is_below(const std::string& sub, const std::string& code)
{
    // rfind with position 0 tests for a prefix: "45216200-6" is below "45000000-7" because it
    // starts with "45". A code does not count as below itself.
    return sub != code && sub.rfind(branch(code), 0) == 0;
}

// The template that searches the whole of construction (division 45 with all its subcodes) on
// purpose, with broad single words; the rules below on breadth leave it out.
const std::string BROAD_CONSTRUCTION = "Будівельно-монтажні роботи";

// Gives nothing when the shared file is absent, and each caller decides what to leave out. The
// file is an object with codes as keys and their names as values; malformed JSON throws and so
// fails the test.
std::optional<Json> load_classifier()
{
    if (!support::has_shared_data("dk021_uk.json"))
        return std::nullopt;
    std::ifstream in(support::shared_data("dk021_uk.json"));
    return Json::parse(in);
}

// Checks the shape alone: eight digits, a dash and one digit, as in "45000000-7". Whether the
// check digit is right or the code exists is not looked at here; EveryCodeIsInTheClassifier covers
// existence.
bool full_form(const std::string& code)
{
    // The length is tested first, so reading position 8 stays within the string.
    if (code.size() != 10 || code[8] != '-')
        return false;
    // The cast is needed because isdigit is undefined for negative values, which the bytes of
    // non-ASCII text can have where char is signed.
    for (std::size_t i = 0; i < code.size(); ++i)
        if (i != 8 && !std::isdigit(static_cast<unsigned char>(code[i])))
            return false;
    return true;
}

} // namespace

TEST(PresetsCatalog, CategoriesAndTemplateNames)
{
    // The full catalogue in its required order. Adding, renaming or moving a template means
    // editing this list too.
    const std::vector<std::pair<std::string, List>> expected = {
        {"Будівництво і ремонт",
         {"Будівельно-монтажні роботи", "Капітальний ремонт будівель", "Поточний ремонт приміщень",
          "Оздоблювальні роботи (малярні, склярні, штукатурні)", "Покрівельні роботи",
          "Фасади, утеплення, термомодернізація", "Вікна і двері", "Демонтаж і земляні роботи",
          "Модульні та збірні споруди", "Будівельні матеріали та інструмент"}},
        {"Дороги, благоустрій, озеленення",
         {"Автомобільні дороги і мости", "Благоустрій, тротуари, прибирання снігу", "Зовнішнє освітлення",
          "Озеленення та догляд за деревами"}},
        {"Енергетика та інженерні мережі",
         {"Електромонтажні роботи", "Електротовари і кабель", "Генератори і резервне живлення",
          "Сонячні електростанції", "Електроенергія і газ (постачання)",
          "Опалення, вентиляція, кондиціонування", "Водопостачання і водовідведення", "Ліфти"}},
        {"Безпека, слабкі струми, пожежна",
         {"Слабкострумні системи / мережі", "Пожежна безпека", "Охоронні послуги"}},
        {"ІТ, зв'язок, оргтехніка",
         {"Постачання обладнання", "Програмне забезпечення та ІТ-послуги", "Телеком та інтернет",
          "Картриджі, принтери, ремонт техніки", "Мультимедіа та інтерактивні панелі"}},
        {"Медицина",
         {"Лікарські засоби", "Медичні вироби і витратні матеріали", "Медичне обладнання, ремонт і ТО",
          "Лабораторія і реагенти"}},
        {"Харчування", {"Продукти харчування і вода", "Послуги харчування"}},
        {"Транспорт і пальне",
         {"Пальне", "Автомобілі і спецтехніка", "Запчастини, шини, ТО авто", "Тверде паливо",
          "Перевезення пасажирів і вантажів"}},
        {"Меблі, офіс, господарство",
         {"Меблі", "Канцтовари і папір", "Господарські та миючі засоби", "Одяг, текстиль, взуття",
          "Побутова техніка"}},
        {"Послуги",
         {"Прибирання, дезінфекція, дератизація", "Вивезення і утилізація відходів",
          "Проєктування і вишукування", "Технічний нагляд, експертиза, обстеження",
          "Юридичні, аудит, консалтинг", "Страхування", "Друк і поліграфія",
          "Ремонт і обслуговування обладнання"}},
        {"Освіта, спорт, культура",
         {"Навчання і підвищення кваліфікації", "Обладнання і підручники для шкіл",
          "Спорт і дитячі майданчики"}},
        {"Аграрний сектор", {"Насіння, добрива, корми, ветеринарія", "Сільгосптехніка і комунальна техніка"}},
        {"Оборона і цивільний захист",
         {"Укриття, фортифікація, захисні споруди", "БпЛА, РЕБ, військове спорядження",
          "Цивільний захист, пункти незламності"}},
    };
    List categories, names, got_names;
    for (const auto& [category, templates] : expected) {
        categories.push_back(category);
        // The category is joined to the name so that a template filed under the wrong category
        // fails even when the sequence of names is unchanged.
        for (const std::string& n : templates)
            names.push_back(category + " / " + n);
    }
    for (const DirectionTemplate& t : TEMPLATES)
        got_names.push_back(t.category + " / " + t.name);
    EXPECT_EQ(CATEGORIES, categories);
    // Same order also proves the templates are grouped by category in category order.
    EXPECT_EQ(got_names, names);
}

// Fixed totals catch an edit that the per-template limits let through, such as a phrase lost from
// a template that still has three or more.
TEST(PresetsCatalog, Totals)
{
    std::size_t phrases = 0, codes = 0, with_exclude = 0, without_work = 0, with_standard = 0,
                with_licences = 0, with_kved = 0, empty_licences = 0, with_sources = 0;
    for (const DirectionTemplate& t : TEMPLATES) {
        phrases += t.phrases.size();
        codes += t.cpvs.size();
        // A true condition adds 1, so these lines count templates, while phrases and codes above
        // add up list sizes.
        with_exclude += !t.exclude.empty();
        without_work += t.work_types.empty();
        with_standard += !t.cpv_standard.empty();
        with_licences += t.licenses.has_value();
        with_kved += t.kved.has_value();
        // A list that is set but empty differs from one that is not set. Such a template counts
        // here and in with_licences, so the 4 templates with licences include the 1 with an empty
        // list.
        empty_licences += t.licenses && t.licenses->empty();
        with_sources += t.sources.has_value();
        // Licences and activity codes come together.
        EXPECT_EQ(t.licenses.has_value(), t.kved.has_value()) << t.name;
    }
    EXPECT_EQ(TEMPLATES.size(), 62u);
    EXPECT_EQ(phrases, 324u);
    EXPECT_EQ(codes, 353u);
    EXPECT_EQ(with_exclude, 9u);
    EXPECT_EQ(without_work, 27u);
    EXPECT_EQ(with_standard, 23u);
    EXPECT_EQ(with_licences, 4u);
    EXPECT_EQ(with_kved, 4u);
    EXPECT_EQ(empty_licences, 1u);
    EXPECT_EQ(with_sources, 3u);
}

// Runs the same rules over every template, with the template's name added to each failure message.
// The ASSERT checks end the whole test, so later templates are not examined after one of them
// fails.
TEST(PresetsCatalog, EveryTemplateKeepsTheInvariants)
{
    // The known source ids are collected once; each id that a template names must be among them.
    std::set<std::string> source_ids;
    for (const auto& s : sources::SOURCE_INFO)
        source_ids.insert(std::string(s.id));
    std::set<std::string> names;
    for (const DirectionTemplate& t : TEMPLATES) {
        SCOPED_TRACE(t.name);
        // insert reports false for a repeated name. Names must be unique across categories too,
        // since named() returns the first match without asking for a category.
        EXPECT_TRUE(names.insert(t.name).second);
        EXPECT_GE(t.phrases.size(), 3u);
        EXPECT_LE(t.phrases.size(), 10u);
        EXPECT_GE(t.cpvs.size(), 2u);
        EXPECT_LE(t.cpvs.size(), 11u);
        EXPECT_LE(t.work_types.size(), 9u);
        // A set drops repeats, so equal sizes mean that no phrase is listed twice; the next line
        // does the same for codes.
        EXPECT_EQ(std::set<std::string>(t.phrases.begin(), t.phrases.end()).size(), t.phrases.size());
        EXPECT_EQ(std::set<std::string>(t.cpvs.begin(), t.cpvs.end()).size(), t.cpvs.size());

        // The loop below reads cpv_stats at the positions of cpvs, so unequal sizes must stop the
        // test before an index runs past the end.
        ASSERT_EQ(t.cpv_stats.size(), t.cpvs.size());
        int largest = 0, sum = 0;
        for (std::size_t i = 0; i < t.cpvs.size(); ++i) {
            const auto& s = t.cpv_stats[i];
            EXPECT_TRUE(full_form(t.cpvs[i])) << t.cpvs[i];
            // The counts stand in the same order as the codes, one entry for each.
            EXPECT_EQ(s.code, t.cpvs[i]);
            EXPECT_GE(s.exact, 0);
            // The count with subcodes includes the tenders found by the code itself, so it cannot
            // be the smaller one.
            EXPECT_LE(s.exact, s.with_sub) << s.code;
            largest = std::max(largest, s.with_sub);
            sum += s.with_sub;
        }
        // A tender found by several codes counts once in active. The total is therefore at least
        // the largest single count and at most the sum of all: codes with 10 and 4 tenders allow
        // 10 to 14.
        EXPECT_GE(t.active, largest);
        EXPECT_LE(t.active, sum);

        // Codes listed as standard are those for which no tender was counted, with or without
        // subcodes. They must still be among the template's codes.
        for (const std::string& code : t.cpv_standard) {
            const auto it = std::find_if(t.cpv_stats.begin(), t.cpv_stats.end(),
                                         [&](const auto& s) { return s.code == code; });
            // Stops before the iterator is dereferenced when the code has no counts.
            ASSERT_NE(it, t.cpv_stats.end()) << code;
            EXPECT_EQ(it->exact, 0) << code;
            EXPECT_EQ(it->with_sub, 0) << code;
        }
        // A template without a source list passes, because the missing list is read as an empty
        // one.
        for (const std::string& id : t.sources.value_or(List{}))
            EXPECT_TRUE(source_ids.count(id)) << id;
    }
}

// Pins the JSON form: the order of the keys, the layout of the counts and the handling of fields
// that are not set.
TEST(PresetsCatalog, JsonFormKeepsFieldOrder)
{
    // The first template has licences, activity codes and sources set, so all twelve keys appear.
    const auto& t = TEMPLATES->front();
    const Json j = t;
    List keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_THAT(keys,
                ::testing::ElementsAre("category", "name", "phrases", "cpvs", "exclude", "work_types",
                                       "active", "licenses", "kved", "sources", "cpv_stats", "cpv_standard"));
    // The counts become an object keyed by code, each value an array of the exact count and then
    // the count with subcodes.
    EXPECT_EQ(j["cpv_stats"]["45000000-7"], Json::array({78, 1740}));
    EXPECT_EQ(j["cpv_stats"].size(), t.cpvs.size());
    // A field that is not set is left out of the object, not written as null.
    EXPECT_FALSE(Json(TEMPLATES->back()).contains("licenses"));
}

TEST(PresetsCatalog, EveryCodeIsInTheClassifier)
{
    const auto classifier = load_classifier();
    if (!classifier)
        GTEST_SKIP() << "classifier file absent";
    // Stops on a cut-off file, which would otherwise show up as a long list of missing codes.
    ASSERT_GT(classifier->size(), 9000u);
    for (const DirectionTemplate& t : TEMPLATES)
        for (const std::string& code : t.cpvs)
            EXPECT_TRUE(classifier->contains(code)) << t.name << ": " << code;
}

// The counts were measured on one date: a code carried by several templates has the same counts in
// each, and no code finds more tenders with its subcodes than the code it belongs to.
TEST(PresetsCatalog, CountsAgreeAcrossTemplatesAndDownTheClassifierTree)
{
    // Holds the counts from the first template that carries each code; later templates are
    // compared with these.
    std::map<std::string, std::pair<int, int>> counts;
    for (const DirectionTemplate& t : TEMPLATES)
        for (const auto& s : t.cpv_stats) {
            // emplace leaves an existing entry alone and returns it, so `it` points at the first
            // counts seen when `fresh` is false.
            const auto [it, fresh] = counts.emplace(s.code, std::pair{s.exact, s.with_sub});
            if (!fresh) {
                EXPECT_EQ(it->second, std::pair(s.exact, s.with_sub)) << t.name << ": " << s.code;
            }
        }
    // Every code is compared with every other, whichever templates they come from. The broad
    // construction template has 1740 for "45000000-7", so no code starting with "45" may show more
    // than 1740.
    for (const auto& [code, c] : counts)
        for (const auto& [sub, sc] : counts)
            if (is_below(sub, code)) {
                // Only the counts with subcodes are compared: a narrow code may well have more
                // exact matches than the broad code above it.
                EXPECT_LE(sc.second, c.second) << sub << " below " << code;
            }
}

// A code that alone finds every active tender of a template decides what the template finds. It
// belongs to the template's own line: no template of another category carries it, and when it is a
// whole division it holds no code of another category's template.
TEST(PresetsCatalog, ACodeThatFindsAllOfATemplateStaysInItsLine)
{
    for (const DirectionTemplate& t : TEMPLATES) {
        if (t.name == BROAD_CONSTRUCTION)
            continue;
        for (const auto& s : t.cpv_stats) {
            // A count equal to active means that this code alone already finds everything the
            // template's codes find together. Several codes of one template can meet this, and
            // each is checked.
            if (s.with_sub != t.active)
                continue;
            // Digits three to eight are all zero for a whole division, as in "45000000-7".
            const bool division = s.code.substr(2, 6) == "000000";
            for (const DirectionTemplate& other : TEMPLATES) {
                // Templates of the same category may share such a code.
                if (other.category == t.category)
                    continue;
                for (const std::string& code : other.cpvs) {
                    EXPECT_NE(code, s.code) << t.name << " shares its whole count with " << other.name;
                    // For a code narrower than a division only the code itself is barred from
                    // other categories; codes below it may appear there.
                    if (division) {
                        EXPECT_FALSE(is_below(code, s.code))
                            << t.name << ": " << s.code << " holds " << code << " of " << other.name;
                    }
                }
            }
        }
    }
}

// A one-word phrase finds every title with that word; it must not reach the phrases or the name of
// a template in another category ("охорона" finds "навчання з охорони праці"). The vehicles
// template searches single nouns in the form a tender's subject takes ("автомобіля") and the broad
// construction template single words on purpose; both are left out.
TEST(PresetsCatalog, OneWordPhrasesStayInTheirCategory)
{
    for (const DirectionTemplate& t : TEMPLATES) {
        if (t.name == BROAD_CONSTRUCTION || t.name == "Автомобілі і спецтехніка")
            continue;
        for (const std::string& phrase : t.phrases) {
            // A phrase with a space needs more than one word to match and is outside this rule.
            if (phrase.find(' ') != std::string::npos)
                continue;
            for (const DirectionTemplate& other : TEMPLATES) {
                if (other.category == t.category)
                    continue;
                // The other template's name is tested along with its phrases, since both stand for
                // titles its tenders may have.
                List texts = other.phrases;
                texts.push_back(other.name);
                // The match is made by search::phrase_in_title, not by a plain substring search,
                // so the result follows the search's own idea of a word.
                for (const std::string& text : texts)
                    EXPECT_FALSE(search::phrase_in_title(phrase, text))
                        << t.name << ": \"" << phrase << "\" finds \"" << text << "\" of " << other.name;
            }
        }
    }
}

// What a template's phrase promises, a code of the same template finds: the code's name in the
// classifier holds the word shown.
TEST(PresetsCatalog, PhrasesAreBackedByFittingCodes)
{
    const struct
    {
        // `word` is given in lower case and in the form the classifier uses, which may differ from
        // the phrase: "металопрокат" is backed by a code whose name holds "прути".
        std::string tpl, phrase, code, word;
    } cases[] = {
        {"Оздоблювальні роботи (малярні, склярні, штукатурні)", "малярні роботи", "45442100-8", "малярні"},
        {"Оздоблювальні роботи (малярні, склярні, штукатурні)", "склярні роботи", "45441000-0", "скління"},
        {"Оздоблювальні роботи (малярні, склярні, штукатурні)", "штукатурні роботи", "45410000-4",
         "штукатурні"},
        {"Будівельні матеріали та інструмент", "металопрокат", "44330000-2", "прути"},
        {"Будівельні матеріали та інструмент", "пиломатеріали", "03419000-0", "лісоматеріали"},
        {"Опалення, вентиляція, кондиціонування", "котельня", "44621000-9", "котли"},
        {"Опалення, вентиляція, кондиціонування", "тепловий пункт", "45232142-9",
         "теплорозподільних пунктів"},
        {"Опалення, вентиляція, кондиціонування", "теплові насоси", "42511110-5", "теплові насоси"},
        {"Перевезення пасажирів і вантажів", "вантажні перевезення", "60180000-3", "вантажних"},
        {"Перевезення пасажирів і вантажів", "оренда автобуса", "60172000-4", "прокат автобусів"},
        {"Технічний нагляд, експертиза, обстеження", "енергетичний аудит", "71314300-5",
         "енергоефективності"},
        {"Юридичні, аудит, консалтинг", "оцінка майна", "79419000-4", "оцінювання"},
        {"Ремонт і обслуговування обладнання", "ремонт обладнання", "50530000-9", "ремонту"},
        {"Насіння, добрива, корми, ветеринарія", "ветеринарні послуги", "85200000-1", "ветеринарні"},
        {"Насіння, добрива, корми, ветеринарія", "корми для тварин", "15700000-5", "корми"},
        {"Укриття, фортифікація, захисні споруди", "протирадіаційне укриття", "45216129-4", "сховищ"},
        {"Укриття, фортифікація, захисні споруди", "облаштування укриття", "45216230-5", "укриттів"},
        {"Цивільний захист, пункти незламності", "сповіщення населення", "35240000-8", "сирени"},
    };
    const auto classifier = load_classifier();
    // The phrase and the code are looked up in the template even without the classifier; only the
    // check of the code's name depends on the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl + " / " + c.phrase);
        const DirectionTemplate& t = named(c.tpl);
        EXPECT_TRUE(has(t.phrases, c.phrase));
        EXPECT_TRUE(has(t.cpvs, c.code)) << c.code;
        if (classifier) {
            // Must stop here for an unknown code: the classifier is const, and reading a missing
            // key of a const JSON object is undefined.
            ASSERT_TRUE(classifier->contains(c.code)) << c.code;
            // The name is lowered first because the comparison is case-sensitive and a classifier
            // name may start with a capital.
            EXPECT_THAT(util::lower((*classifier)[c.code].get<std::string>()), ::testing::HasSubstr(c.word))
                << c.code;
        }
    }
}

// Codes whose subcodes lie outside a template's line and that would bring in other lines' tenders.
TEST(PresetsCatalog, CodesOfOtherLinesStayOut)
{
    const std::pair<std::string, List> cases[] = {
        // the whole repair division (vehicles, lifts, buildings) and building structures
        {"Ремонт і обслуговування обладнання", {"50000000-5", "50700000-2"}},
        // all capital repair and restoration
        {"Укриття, фортифікація, захисні споруди", {"45453000-7"}},
        // mail and parcels
        {"Перевезення пасажирів і вантажів", {"60160000-7", "60161000-4"}},
        // all wood, firewood included
        {"Будівельні матеріали та інструмент", {"03410000-7"}},
    };
    // Only the listed code itself is barred, not the codes below it: the repair template must lack
    // "50000000-5", yet the test above requires "50530000-9" in it.
    for (const auto& [tpl, codes] : cases)
        for (const std::string& code : codes)
            EXPECT_FALSE(has(named(tpl).cpvs, code)) << tpl << ": " << code;
}
