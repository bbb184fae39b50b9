#include "search/presets_catalog.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/paths.h"
#include "works/sources.h"

using presets_catalog::CATEGORIES;
using presets_catalog::DirectionTemplate;
using presets_catalog::TEMPLATES;
using List = std::vector<std::string>;

namespace {

bool full_form(const std::string& code)
{
    if (code.size() != 10 || code[8] != '-')
        return false;
    for (std::size_t i = 0; i < code.size(); ++i)
        if (i != 8 && !std::isdigit(static_cast<unsigned char>(code[i])))
            return false;
    return true;
}

} // namespace

TEST(PresetsCatalog, CategoriesAndTemplateNames)
{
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
        for (const std::string& n : templates)
            names.push_back(category + " / " + n);
    }
    for (const DirectionTemplate& t : TEMPLATES)
        got_names.push_back(t.category + " / " + t.name);
    EXPECT_EQ(CATEGORIES, categories);
    // Same order also proves the templates are grouped by category in category order.
    EXPECT_EQ(got_names, names);
}

TEST(PresetsCatalog, Totals)
{
    std::size_t phrases = 0, codes = 0, with_exclude = 0, without_work = 0, with_standard = 0,
                with_licences = 0, with_kved = 0, empty_licences = 0, with_sources = 0;
    for (const DirectionTemplate& t : TEMPLATES) {
        phrases += t.phrases.size();
        codes += t.cpvs.size();
        with_exclude += !t.exclude.empty();
        without_work += t.work_types.empty();
        with_standard += !t.cpv_standard.empty();
        with_licences += t.licenses.has_value();
        with_kved += t.kved.has_value();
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

TEST(PresetsCatalog, EveryTemplateKeepsTheInvariants)
{
    std::set<std::string> source_ids;
    for (const auto& s : sources::SOURCE_INFO)
        source_ids.insert(std::string(s.id));
    std::set<std::string> names;
    for (const DirectionTemplate& t : TEMPLATES) {
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(names.insert(t.name).second);
        EXPECT_GE(t.phrases.size(), 3u);
        EXPECT_LE(t.phrases.size(), 10u);
        EXPECT_GE(t.cpvs.size(), 2u);
        EXPECT_LE(t.cpvs.size(), 11u);
        EXPECT_LE(t.work_types.size(), 9u);
        EXPECT_EQ(std::set<std::string>(t.phrases.begin(), t.phrases.end()).size(), t.phrases.size());
        EXPECT_EQ(std::set<std::string>(t.cpvs.begin(), t.cpvs.end()).size(), t.cpvs.size());

        ASSERT_EQ(t.cpv_stats.size(), t.cpvs.size());
        int largest = 0, sum = 0;
        for (std::size_t i = 0; i < t.cpvs.size(); ++i) {
            const auto& s = t.cpv_stats[i];
            EXPECT_TRUE(full_form(t.cpvs[i])) << t.cpvs[i];
            EXPECT_EQ(s.code, t.cpvs[i]);
            EXPECT_GE(s.exact, 0);
            EXPECT_LE(s.exact, s.with_sub) << s.code;
            largest = std::max(largest, s.with_sub);
            sum += s.with_sub;
        }
        EXPECT_GE(t.active, largest);
        EXPECT_LE(t.active, sum);

        for (const std::string& code : t.cpv_standard) {
            const auto it = std::find_if(t.cpv_stats.begin(), t.cpv_stats.end(),
                                         [&](const auto& s) { return s.code == code; });
            ASSERT_NE(it, t.cpv_stats.end()) << code;
            EXPECT_EQ(it->exact, 0) << code;
            EXPECT_EQ(it->with_sub, 0) << code;
        }
        for (const std::string& id : t.sources.value_or(List{}))
            EXPECT_TRUE(source_ids.count(id)) << id;
    }
}

TEST(PresetsCatalog, JsonFormKeepsFieldOrder)
{
    const auto& t = TEMPLATES.front();
    const Json j = t;
    List keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_THAT(keys,
                ::testing::ElementsAre("category", "name", "phrases", "cpvs", "exclude", "work_types",
                                       "active", "licenses", "kved", "sources", "cpv_stats", "cpv_standard"));
    EXPECT_EQ(j["cpv_stats"]["45000000-7"], Json::array({78, 1740}));
    EXPECT_EQ(j["cpv_stats"].size(), t.cpvs.size());
    EXPECT_FALSE(Json(TEMPLATES.back()).contains("licenses"));
}

TEST(PresetsCatalog, EveryCodeIsInTheClassifier)
{
    if (!support::has_shared_data("dk021_uk.json"))
        GTEST_SKIP() << "classifier file absent";
    std::ifstream in(support::shared_data("dk021_uk.json"));
    const Json classifier = Json::parse(in);
    ASSERT_GT(classifier.size(), 9000u);
    for (const DirectionTemplate& t : TEMPLATES)
        for (const std::string& code : t.cpvs)
            EXPECT_TRUE(classifier.contains(code)) << t.name << ": " << code;
}
