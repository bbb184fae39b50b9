// Firm contacts found in captured pages and pasted text, and the bookmarklet.
#include "works/capture.h"

#include <gtest/gtest.h>

namespace {

using capture::norm_phone;
using capture::parse_block;
using capture::parse_capture;

TEST(Capture, PhonesNormaliseToOneForm)
{
    const std::pair<const char*, const char*> cases[] = {
        {"+38 (067) 123-45-67", "+380671234567"},
        {"80671234567", "+380671234567"},
        {"067 123 45 67", "+380671234567"},
        {"380671234567", "+380671234567"},
        {"067123456", ""},
        {"1671234567", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(norm_phone(in), out) << in;
}

TEST(Capture, BlocksGiveFirmContacts)
{
    struct Case
    {
        const char* text;
        const char* href;
        bool firm;
        const char *name, *phone, *email, *website, *code, *city;
    };
    const Case cases[] = {
        {"ТОВ «Будмайстер Плюс»\nм. Львів, вул. Городоцька 12\nтел. +38 (067) "
         "123-45-67\ninfo@budmaster.com.ua\n"
         "budmaster.com.ua",
         "", true, "ТОВ «Будмайстер Плюс", "+380671234567", "info@budmaster.com.ua", "budmaster.com.ua", "",
         "Львів"},
        {"Покрівельні роботи, м. Харків\nФОП Іваненко Петро\nЄДРПОУ № 12345678", "", true,
         "ФОП Іваненко Петро", "", "", "", "12345678", "Харків"},
        {"Бригада майстрів\nОпис послуг без контактів", "", false, "", "", "", "", "", ""},
        {"Електромонтаж під ключ\nhttps://www.facebook.com/elektro", "tel:0501112233", true,
         "Електромонтаж під ключ", "+380501112233", "", "", "", ""},
        {"Сантехнік Олег", "mailto:oleg@ukr.net?subject=x", true, "Сантехнік Олег", "", "oleg@ukr.net", "",
         "", ""},
        {"ПрАТ Київбуд, код за ЄДРПОУ: 87654321", "https://kyivbud.ua/about", true, "ПрАТ Київбуд", "", "",
         "https://kyivbud.ua/about", "87654321", "Київ"},
    };
    for (const auto& c : cases) {
        const auto got = parse_block(c.text, c.href);
        ASSERT_EQ(got.has_value(), c.firm) << c.text;
        if (!got)
            continue;
        EXPECT_EQ((*got)["name"], c.name) << c.text;
        EXPECT_EQ((*got)["phone"], c.phone) << c.text;
        EXPECT_EQ((*got)["email"], c.email) << c.text;
        EXPECT_EQ((*got)["website"], c.website) << c.text;
        EXPECT_EQ((*got)["code"], c.code) << c.text;
        EXPECT_EQ((*got)["city"], c.city) << c.text;
    }
}

TEST(Capture, CardsComeFirstAndFillTheirRepeats)
{
    const Json payload{
        {"url", "https://www.olx.ua/uk/uslugi/"},
        {"selection", "ТОВ Плиточник\n+380671234567\nplitka@gmail.com\n\nФОП Коваль, 0931112233"},
        {"text", "ТОВ Інша фірма 0991234567"},
        {"cards", Json::array({Json{{"text", "Плиточник Сергій\n067 123 45 67"}, {"href", ""}}, 42,
                               Json{{"text", "ТОВ Плиточник 0671234567"}}})}};
    const Json got = parse_capture(payload);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["name"], "Плиточник Сергій");
    EXPECT_EQ(got[0]["email"], "plitka@gmail.com");
    EXPECT_EQ(got[0]["host"], "olx.ua");
    EXPECT_EQ(got[0]["page"], "https://www.olx.ua/uk/uslugi/");
    EXPECT_EQ(got[1]["phone"], "+380931112233");

    const Json cands = capture::to_candidates(got, "olx.ua");
    EXPECT_EQ(cands[0]["source"], "Браузер: olx.ua");
    EXPECT_EQ(cands[0]["score"], 9);
    // The e-mail's domain is no web site of the firm: the link falls back to the page.
    EXPECT_EQ(cands[0]["url"], "https://www.olx.ua/uk/uslugi/");
    EXPECT_EQ(capture::to_candidates(got)[0]["source"], "Браузер");
}

TEST(Capture, LongPartsGiveWindowsAroundContacts)
{
    std::string part;
    for (int i = 1; i <= 30; ++i)
        part += i == 10   ? "ФОП Перший майстер 0671111111\n"
                : i == 12 ? "ФОП Другий майстер 0672222222\n"
                          : "рядок опису " + std::to_string(i) + "\n";
    const Json got = parse_capture(Json{{"text", part}});
    // Lines 6-13 and 8-15: the second window repeats the first one's phone and merges into it.
    ASSERT_EQ(got.size(), 1u);
    const std::string snippet = got[0]["snippet"];
    EXPECT_NE(snippet.find("рядок опису 6 "), std::string::npos);
    EXPECT_NE(snippet.find("рядок опису 13"), std::string::npos);
    EXPECT_EQ(snippet.find("рядок опису 5 "), std::string::npos);
    EXPECT_EQ(snippet.find("рядок опису 14"), std::string::npos);
}

TEST(Capture, BadInputIsBoundedAndNeverFails)
{
    std::string huge;
    for (int i = 0; i < 400000; ++i)
        huge += "ФОП Майстер " + std::to_string(i) + " 067" + std::to_string(1000000 + i) + "\n\n";
    const Json got = parse_capture(Json{{"url", 5}, {"text", huge}, {"cards", "не список"}});
    EXPECT_EQ(got.size(), capture::CONTACTS_CAP);
    EXPECT_TRUE(
        parse_capture(Json{{"text", std::string("\xff\xfe\x00\x01 ТОВ Ромашка \xc3", 20)}}).is_array());
    EXPECT_TRUE(parse_capture(Json::array()).empty());
}

TEST(Capture, AnOversizedPayloadSaysWhatWasLeftOut)
{
    const std::string ten_mb(10 * 1048576, 'a');
    const Json cards = Json::array({Json{{"text", std::string(capture::CARD_CAP + 1, 'b')}}});
    Json many = Json::array();
    for (std::size_t i = 0; i <= capture::CARDS_CAP; ++i)
        many.push_back(Json{{"text", "ТОВ Ромашка"}});
    const std::pair<Json, std::string> cases[] = {
        {Json{{"text", ten_mb}}, "Сторінка завелика: розібрано лише перші 200 000 символів тексту."},
        {Json{{"selection", ten_mb}, {"text", ten_mb}},
         "Сторінка завелика: розібрано лише перші 100 000 символів виділення."},
        {Json{{"text", "коротко"}, {"cards", cards}},
         "Сторінка завелика: розібрано лише перші 1 500 символів кожної картки."},
        {Json{{"cards", many}}, "Сторінка завелика: розібрано лише перші 300 карток."},
        {Json{{"text", std::string(capture::TEXT_CAP, 'a')}}, ""},
        {Json::array(), ""},
    };
    for (const auto& [payload, note] : cases)
        EXPECT_EQ(capture::cut_note(payload), note);
}

TEST(Capture, BookmarkletIsOneLineWithTheTokenQuoted)
{
    const std::string b = capture::bookmarklet(8765, "0123456789abcdef");
    EXPECT_EQ(b.rfind("javascript:(function(){", 0), 0u);
    EXPECT_EQ(b.find('\n'), std::string::npos);
    EXPECT_NE(b.find("var T=\"0123456789abcdef\""), std::string::npos);
    EXPECT_NE(b.find("http://127.0.0.1:8765/capture"), std::string::npos);
    EXPECT_NE(capture::bookmarklet(1, "\"+alert(1)+\"").find("\\\"+alert(1)+\\\""), std::string::npos);
    EXPECT_EQ(capture::_host("https://www.prom.ua/ua/search"), "prom.ua");
    EXPECT_EQ(capture::_host("prom.ua/x"), "prom.ua/x");
}

} // namespace
