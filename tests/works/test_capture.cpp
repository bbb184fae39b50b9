// Firm contacts found in captured pages and pasted text, and the bookmarklet.
#include "works/capture.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace {

using capture::norm_phone;
using capture::parse_block;
using capture::parse_capture;

// Every accepted spelling comes down to +380 and nine digits. Anything that can't be completed to
// that gives an empty string instead of a guess: 067123456 is one digit short, and 1671234567 has
// ten digits but no leading 0.
TEST(Capture, PhonesNormaliseToOneForm)
{
    // In 80671234567 the 8 stands before the 0 of the ten-digit form, so the result gains +3 in
    // front and no digit is lost.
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
    // text and href are the two arguments of parse_block, and firm says whether it should return
    // anything. The other fields are compared only when firm is true, with an empty string for
    // whatever the block does not give.
    struct Case
    {
        const char* text;
        const char* href;
        bool firm;
        const char *name, *phone, *email, *website, *code, *city;
    };
    // The link counts as much as the text. tel:0501112233 supplies a phone the text lacks, mailto:
    // supplies the address with its ?subject=x cut off, and an ordinary link becomes the website
    // with its path kept. A social network page in the text is not taken as the firm's website.
    // The third row has neither a contact nor a legal form, so it yields nothing.
    const Case cases[] = {
        {"ТОВ «Будмайстер Плюс»\nм. Львів, вул. Городоцька 12\nтел. +38 (067) "
         "123-45-67\ninfo@budmaster.com.ua\n"
         "budmaster.com.ua",
         "", true, "ТОВ «Будмайстер Плюс»", "+380671234567", "info@budmaster.com.ua", "budmaster.com.ua", "",
         "Львів"},
        {"Покрівельні роботи, м. Харків\nФОП Іваненко Петро\nЄДРПОУ № 12345678", "", true,
         "ФОП Іваненко Петро", "", "", "", "12345678", "Харків"},
        {"Бригада майстрів\nОпис послуг без контактів", "", false, "", "", "", "", "", ""},
        {"Електромонтаж під ключ\nhttps://www.facebook.com/elektro", "tel:0501112233", true,
         "Електромонтаж під ключ", "+380501112233", "", "", "", ""},
        {"Сантехнік Олег", "mailto:oleg@ukr.net?subject=x", true, "Сантехнік Олег", "", "oleg@ukr.net", "",
         "", ""},
        {"ПрАТ Київбуд, код за ЄДРПОУ: 87654321", "https://kyivbud.ua/about", true, "ПрАТ Київбуд", "", "",
         "https://kyivbud.ua/about", "87654321", ""},
    };
    for (const auto& c : cases) {
        const auto got = parse_block(c.text, c.href);
        // ASSERT leaves the whole test on a mismatch, so past this line got holds a value exactly
        // when the case expects a firm.
        ASSERT_EQ(got.has_value(), c.firm) << c.text;
        if (!got)
            continue;
        // A field that was not found must be present as an empty string. A null or a missing key
        // would not compare equal to "".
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
    // The first card and the first block of the selection share the phone +380671234567, so they
    // merge into one contact: the card's name stays and the selection adds the e-mail. The third
    // card repeats that phone and adds no entry, and 42 is no object and is passed over. The firm
    // in text must not appear, because a selection takes the place of the page text.
    const Json payload{
        {"url", "https://www.olx.ua/uk/uslugi/"},
        {"selection", "ТОВ Плиточник\n+380671234567\nplitka@gmail.com\n\nФОП Коваль, 0931112233"},
        {"text", "ТОВ Інша фірма 0991234567"},
        {"cards", Json::array({Json{{"text", "Плиточник Сергій\n067 123 45 67"}, {"href", ""}}, 42,
                               Json{{"text", "ТОВ Плиточник 0671234567"}}})}};
    const Json got = parse_capture(payload);
    // Two remain: the merged card and the second block of the selection. The size is asserted
    // first because the lines below index into the array.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["name"], "Плиточник Сергій");
    EXPECT_EQ(got[0]["email"], "plitka@gmail.com");
    EXPECT_EQ(got[0]["host"], "olx.ua");
    EXPECT_EQ(got[0]["page"], "https://www.olx.ua/uk/uslugi/");
    EXPECT_EQ(got[1]["phone"], "+380931112233");

    // The second argument only completes the source label; the call without it at the end of this
    // test gives the bare word.
    const Json cands = capture::to_candidates(got, "olx.ua");
    EXPECT_EQ(cands[0]["source"], "Браузер: olx.ua");
    EXPECT_EQ(cands[0]["score"], 9);
    // The e-mail's domain is no web site of the firm: the link falls back to the page.
    EXPECT_EQ(cands[0]["url"], "https://www.olx.ua/uk/uslugi/");
    EXPECT_EQ(capture::to_candidates(got)[0]["source"], "Браузер");
}

TEST(Capture, PhonesInCommonFormsAreFound)
{
    // Area codes differ in length, but the code and the number together make ten digits: (0352)
    // 52-11-22 has four and six, (04562) 5-11-22 has five and five. The date row also starts with
    // 0 and has more than ten digits, so counting digits alone would take a phone from it.
    const std::pair<const char*, const char*> cases[] = {
        {"+380 67 123 4510", "+380671234510"},
        {"+380 (67) 123-45-13", "+380671234513"},
        {"+380-67-123-45-17", "+380671234517"},
        {"+380 (97) 123 45 67", "+380971234567"},
        {"тел. 80441234506", "+380441234506"},
        {"067.123.45.12", "+380671234512"},
        {"(0352) 52-11-22", "+380352521122"},
        {"тел./факс: (04562) 5-11-22, пн-пт", "+380456251122"},
        {"+38 (067) 123-45-67", "+380671234567"},
        {"8 (044) 234-56-78", "+380442345678"},
        {"моб.: 050 111 22 33", "+380501112233"},
        {"гаряча лінія 0 800 300 500", "+380800300500"},
        {"0-800-300-500 (безкоштовно)", "+380800300500"},
        // Neither a date, a company code, nine digits nor a number running on into more digits.
        {"оновлено 05.06.2023 12.00", ""},
        {"ЄДРПОУ 01234567", ""},
        {"067 123 45 6", ""},
        {"067 123 45 678", ""},
    };
    for (const auto& [line, phone] : cases) {
        // The e-mail line keeps the block a firm contact even where no phone should be found.
        // Without it the rows expecting an empty phone would give no result to look at.
        const auto got = parse_block(std::string("Будмайстер\n") + line + "\ninfo@budmaster.ua");
        ASSERT_TRUE(got.has_value()) << line;
        EXPECT_EQ((*got)["phone"], phone) << line;
        // A card whose only contact is the phone is kept for it.
        if (*phone != '\0') {
            // The same line is tried again without the e-mail, so the phone alone has to carry the
            // block.
            EXPECT_TRUE(parse_block(std::string("Будмайстер\n") + line).has_value()) << line;
        }
    }
}

TEST(Capture, NamesAreTheFirmsOwnWithTheirQuotes)
{
    struct Case
    {
        const char* text;
        const char* href;
        const char* name;
    };
    // The name ends where a contact, a city mark or a label such as тел. begins, even on the same
    // line. With nested quotes it runs to the outer closing pair, and straight quotes are kept as
    // written. A later line with a legal form wins over an earlier heading without one.
    const Case cases[] = {
        {"ТОВ «Будмайстер-Плюс»\nтел. 067 123 45 67", "", "ТОВ «Будмайстер-Плюс»"},
        {"ТОВ «Будмайстер-Плюс» +380 (67) 123-45-13", "", "ТОВ «Будмайстер-Плюс»"},
        {"ПП «Дахсервіс» тел. 067.123.45.12", "", "ПП «Дахсервіс»"},
        {"ТОВ «Фірма «Будмайстер»» м. Київ, 0671234567", "", "ТОВ «Фірма «Будмайстер»»"},
        {"ПрАТ \"Київбуд\" info@kyivbud.ua", "", "ПрАТ \"Київбуд\""},
        {"ФОП Іваненко Петро 067 123 45 67", "", "ФОП Іваненко Петро"},
        {"ТОВ Будмайстер тел. 0671234567", "", "ТОВ Будмайстер"},
        {"ТОВ Будмайстер budmaster.com.ua", "", "ТОВ Будмайстер"},
        // A heading in capitals is no legal form.
        {"ТОВАРИ ДЛЯ ДОМУ\nФОП Коваль Ігор\n067 123 45 67", "", "ФОП Коваль Ігор"},
        // Page controls and a bare address name no firm.
        {"Показати телефон\nБудмайстер Плюс\nм. Київ", "tel:+380671234513", "Будмайстер Плюс"},
        {"Написати\nСантехнік Олег", "mailto:oleg@ukr.net", "Сантехнік Олег"},
        {"budmaster.com.ua\nБудмайстер\n067 123 45 67", "", "Будмайстер"},
    };
    for (const auto& c : cases) {
        const auto got = parse_block(c.text, c.href);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ((*got)["name"], c.name) << c.text;
    }
    // Once the control's label is set aside no name is left, and a phone from the link is not
    // enough for a contact.
    EXPECT_FALSE(parse_block("Показати телефон", "tel:+380671234513").has_value());
}

TEST(Capture, CitiesAreFoundInTheirCasesAndAsWholeWords)
{
    // Inflected forms come back in the base form, as у Львові gives Львів. A region's adjective
    // counts beside обл. or області but not as a street name, so вул. Сумська leaves Харків as the
    // city. The last three rows only resemble a city: Сума is another word, рівне is a plain
    // adjective, and Київ is merely the start of a longer name.
    const std::pair<const char*, const char*> cases[] = {
        {"Ремонт покрівлі у Львові", "Львів"},
        {"Працюємо у Києві та області", "Київ"},
        {"Доставка до Білої Церкви", "Біла Церква"},
        {"м. Суми, вул. Соборна 1", "Суми"},
        {"ЛЬВІВ, ВУЛ. ЗЕЛЕНА 5", "Львів"},
        {"м. Харків, вул. Сумська, 10", "Харків"},
        {"Сумська обл., м. Конотоп", "Сумська"},
        {"Працюємо у Житомирській області", "Житомирська"},
        {"Житомир, вул. Київська 3", "Житомир"},
        {"Сума договору від 10 000 грн", ""},
        {"рівне покриття без швів", ""},
        {"ТОВ «Київміськбуд»", ""},
    };
    for (const auto& [line, city] : cases) {
        // The name and phone lines make the block a contact by themselves, so a missing city shows
        // as an empty field and not as a missing result.
        const auto got = parse_block(std::string("Будмайстер\n067 123 45 67\n") + line);
        ASSERT_TRUE(got.has_value()) << line;
        EXPECT_EQ((*got)["city"], city) << line;
    }
}

TEST(Capture, SitesKeepTheirWholeHost)
{
    // A site is returned as written, with its scheme and path if it has them, but without the full
    // stop that ends the sentence. Of two sites on a line the first is taken. The domain of an
    // e-mail address does not count as a site.
    const std::pair<const char*, const char*> cases[] = {
        {"firm.org.ua", "firm.org.ua"},
        {"сайт: budmaster.kiev.ua", "budmaster.kiev.ua"},
        {"www.budmaster.com.ua/contacts.", "www.budmaster.com.ua/contacts"},
        {"galbud.te.ua, budmaster.ua", "galbud.te.ua"},
        {"https://budmaster.lviv.ua/", "https://budmaster.lviv.ua/"},
        {"info@firm.org.ua", ""},
        // No part of another country's host.
        {"firm.org.ru", ""},
    };
    for (const auto& [line, site] : cases) {
        const auto got = parse_block(std::string("Будмайстер\n067 123 45 67\n") + line);
        ASSERT_TRUE(got.has_value()) << line;
        EXPECT_EQ((*got)["website"], site) << line;
    }
}

// Pads with zeros on the left up to width, so numbered(7) is "07". A longer number comes back
// whole: numbered(120) is "120".
std::string numbered(int i, int width = 2)
{
    std::string n = std::to_string(i);
    // The size is cast to int before the subtraction. In unsigned arithmetic 2 - 3 would wrap to a
    // huge count instead of the -1 that max turns into 0.
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(n.size()))), '0') + n;
}

TEST(Capture, ListingsKeepEachFirmWithItsOwnContacts)
{
    struct Case
    {
        const char* what;
        std::string text;
        // In page order, since the results are compared by index.
        std::vector<std::pair<std::string, std::string>> firms; // name, phone or e-mail
    };
    std::vector<Case> cases;
    {
        // No blank line parts the firms, so the 80 lines have to be divided by their content. For
        // i = 7 the phone is written +380 67 123 4507 and expected as +380671234507.
        Case c{"20 firms of 4 lines, no legal forms", "", {}};
        for (int i = 1; i <= 20; ++i) {
            c.text += "Будмайстер " + std::to_string(i) + "\nм. Київ, вул. Зелена " + std::to_string(i) +
                      "\n+380 67 123 45" + numbered(i) + "\nbudmaster" + std::to_string(i) + ".com.ua\n";
            c.firms.emplace_back("Будмайстер " + std::to_string(i), "+3806712345" + numbered(i));
        }
        cases.push_back(c);
    }
    {
        // There are no phones here, so the check below falls back to the e-mail.
        Case c{"15 firms with legal forms and e-mails", "", {}};
        for (int i = 1; i <= 15; ++i) {
            c.text +=
                "ТОВ «Фірма " + std::to_string(i) + "»\nм. Львів\nfirma" + std::to_string(i) + "@ukr.net\n";
            c.firms.emplace_back("ТОВ «Фірма " + std::to_string(i) + "»",
                                 "firma" + std::to_string(i) + "@ukr.net");
        }
        cases.push_back(c);
    }
    {
        // Only one line lies between the two firms and the rest is plain description, so neither
        // may take the other's phone or a description line as its name.
        Case c{"30 lines with phones on lines 10 and 12", "", {}};
        for (int i = 1; i <= 30; ++i)
            c.text += i == 10   ? "ФОП Перший майстер 0671111111\n"
                      : i == 12 ? "ФОП Другий майстер 0672222222\n"
                                : "рядок опису " + std::to_string(i) + "\n";
        c.firms = {{"ФОП Перший майстер", "+380671111111"}, {"ФОП Другий майстер", "+380672222222"}};
        cases.push_back(c);
    }
    {
        // The phone stands thirteen lines below the name, and the block must not be split before
        // reaching it.
        Case c{"a firm of 14 lines", "ТОВ «Довгий опис»\n", {{"ТОВ «Довгий опис»", "+380671234567"}}};
        for (int i = 1; i <= 12; ++i)
            c.text += "Пункт переліку послуг " + std::to_string(i) + "\n";
        c.text += "тел. 067 123 45 67\n";
        cases.push_back(c);
    }
    {
        // A name with a legal form is kept with no contact at all, so both phone and e-mail are
        // expected empty.
        Case c{"a firm of 13 lines with no phone", "ТОВ «Без телефону»\n", {{"ТОВ «Без телефону»", ""}}};
        for (int i = 1; i <= 12; ++i)
            c.text += "Пункт переліку послуг " + std::to_string(i) + "\n";
        cases.push_back(c);
    }
    cases.push_back({"two firms in a short part",
                     "ТОВ «Альфа»\n067 111 11 11\nТОВ «Бета»\n050 222 22 22",
                     {{"ТОВ «Альфа»", "+380671111111"}, {"ТОВ «Бета»", "+380502222222"}}});
    // A second legal name alone does not start a new firm. With a single phone for both, the block
    // stays whole and takes the first name; in the case above each name has its own phone.
    cases.push_back({"one firm naming another in a short part",
                     "Постачальник: ТОВ «Альфа»\nВиробник: ПрАТ «Бета»\nтел. 067 111 11 11",
                     {{"ТОВ «Альфа»", "+380671111111"}}});
    for (const auto& c : cases) {
        const Json got = parse_capture(Json{{"text", c.text}});
        ASSERT_EQ(got.size(), c.firms.size()) << c.what << "\n" << got.dump(1);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]["name"], c.firms[i].first) << c.what;
            // The phone identifies the firm when there is one, otherwise the e-mail does.
            const std::string reach =
                got[i]["phone"].get<std::string>().empty() ? got[i]["email"] : got[i]["phone"];
            EXPECT_EQ(reach, c.firms[i].second) << c.what << ": " << c.firms[i].first;
        }
    }
}

// Reads the whole file in binary mode, so its bytes and line ends reach the parser unchanged. A
// file that can't be opened gives an empty string and no error, which is why the caller asserts
// that the text is not empty.
std::string fixture(const std::string& name)
{
    std::ifstream in(support::test_data("capture/" + name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Capture, PastedListingsGiveEachFirmWithItsOwnContacts)
{
    struct Firm
    {
        const char *name, *phone, *email, *website, *city;
    };
    // Each list is in the order of the file, and an empty string means that the field must not be
    // filled, for instance with a neighbour's contact.
    const std::pair<const char*, std::vector<Firm>> cases[] = {
        {"directory.txt",
         {
             {"ТОВ «Будмайстер-Плюс»", "+380671234513", "", "budmaster.kiev.ua", "Київ"},
             {"ФОП Коваленко Ігор Петрович", "+380671234510", "kovalenko.roof@gmail.com", "", "Бровари"},
             {"ПП «Дахсервіс»", "+380671234512", "", "dahservis.org.ua", "Львів"},
             {"ПрАТ \"Київміськбуд-Покрівля\"", "+380442345678", "info@kmb-pokrivlya.com.ua",
              "kmb-pokrivlya.com.ua", ""},
             {"ТОВ «Теплий Дім»", "+380671234517", "", "", "Харків"},
             {"ТзОВ «Галбуд»", "+380352521122", "", "galbud.te.ua", "Тернопіль"},
             {"ФОП Мельник Оксана", "+380456251122", "", "", "Біла Церква"},
             {"ТОВ «Буд-Експерт Груп»", "+380441234506", "", "expert-grup.com", "Київ"},
         }},
        {"jobs.txt",
         {
             {"ТОВ «Дахбуд Україна»", "+380971234567", "", "", "Київ"},
             {"ПрАТ «Укрстальмонтаж»", "", "hr@ukrstal.com.ua", "", "Дніпро"},
             {"ФОП Савчук Андрій", "+380675551234", "", "", "Одеса"},
         }},
        // Cards of a dozen lines, plain names and legal forms in turn, buttons after the contacts.
        {"long_cards.txt",
         {
             {"Майстер Плюс", "+380671234501", "master.plus@ukr.net", "", ""},
             {"ТОВ «Покрівля Груп»", "+380671234502", "info@pokrivlya-grup.com.ua", "", ""},
             {"Покрівельник", "+380671234503", "pokrivelnyk@gmail.com", "", ""},
             {"ФОП Бондар Олег", "+380671234504", "bondar.roof@ukr.net", "", ""},
         }},
        // Plain names: a card's first line names it; the page's heading above the first card
        // belongs to no firm.
        {"plain_names.txt",
         {
             {"Майстер Плюс", "+380671234501", "", "", "Київ"},
             {"Покрівельник", "+380671234502", "", "", "Бровари"},
             {"Дах Експерт", "+380800300500", "", "", "Ірпінь"},
             {"Бригада Коваля", "+380671234504", "", "", "Київ"},
         }},
    };
    for (const auto& [file, firms] : cases) {
        const std::string text = fixture(file);
        ASSERT_FALSE(text.empty()) << file;
        const Json got =
            parse_capture(Json{{"url", "https://www.example-catalog.com.ua/pokrivlya"}, {"text", text}});
        ASSERT_EQ(got.size(), firms.size()) << file << "\n" << got.dump(1);
        for (std::size_t i = 0; i < firms.size(); ++i) {
            const Firm& f = firms[i];
            EXPECT_EQ(got[i]["name"], f.name) << file;
            EXPECT_EQ(got[i]["phone"], f.phone) << f.name;
            EXPECT_EQ(got[i]["email"], f.email) << f.name;
            EXPECT_EQ(got[i]["website"], f.website) << f.name;
            EXPECT_EQ(got[i]["city"], f.city) << f.name;
        }
    }
}

TEST(Capture, APasteIsReadWholeUpToItsOwnBound)
{
    std::string filler;
    // size() counts bytes, and a Cyrillic letter takes two in UTF-8, so the filler is well past
    // the default limit of 200,000 characters and well below the one for pastes.
    while (filler.size() < 500000) // about 250,000 characters of Cyrillic text
        filler += "Опис послуг і умов співпраці без контактів\n";
    const Json payload{{"text", filler + "\nТОВ «Пізня фірма»\n067 123 45 67\n"}};
    // Under the default limit the text is cut before the firm is reached, and the filler itself
    // holds no contact.
    EXPECT_TRUE(parse_capture(payload).empty());
    const Json whole = parse_capture(payload, capture::PASTE_CAP);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0]["name"], "ТОВ «Пізня фірма»");
    EXPECT_EQ(capture::cut_note(payload, capture::PASTE_CAP), "");
    // One character over the limit is enough for the note.
    EXPECT_EQ(capture::cut_note(Json{{"text", std::string(capture::PASTE_CAP + 1, 'a')}}, capture::PASTE_CAP),
              "Сторінка завелика: розібрано лише перші 2 000 000 символів тексту.");
}

TEST(Capture, BadInputIsBoundedAndNeverFails)
{
    std::string huge;
    // Each entry has its own phone, from 0671000000 to 0671399999, so merging repeats can't shrink
    // the list and only the limits bound it.
    for (int i = 0; i < 400000; ++i)
        huge += "ФОП Майстер " + std::to_string(i) + " 067" + std::to_string(1000000 + i) + "\n\n";
    // url and cards have the wrong types on purpose: they must be passed over without stopping the
    // text from being read.
    const Json got = parse_capture(Json{{"url", 5}, {"text", huge}, {"cards", "не список"}});
    EXPECT_EQ(got.size(), capture::CONTACTS_CAP);
    // The explicit length keeps the zero byte inside the string, where a plain literal would end
    // at it. Only the type of the result is checked, as the point is that invalid UTF-8 does not
    // throw.
    EXPECT_TRUE(
        parse_capture(Json{{"text", std::string("\xff\xfe\x00\x01 ТОВ Ромашка \xc3", 20)}}).is_array());
    EXPECT_TRUE(parse_capture(Json::array()).empty());
}

TEST(Capture, AnOversizedPayloadSaysWhatWasLeftOut)
{
    const std::string ten_mb(10 * 1048576, 'a');
    const Json cards = Json::array({Json{{"text", std::string(capture::CARD_CAP + 1, 'b')}}});
    Json many = Json::array();
    // The <= makes one card more than the limit.
    for (std::size_t i = 0; i <= capture::CARDS_CAP; ++i)
        many.push_back(Json{{"text", "ТОВ Ромашка"}});
    // With a selection present only its own cut is reported, although the text is just as long,
    // since the text is not read then. A text of exactly TEXT_CAP characters is still whole and
    // gives no note, and neither does a payload that is no object.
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
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(b.rfind("javascript:(function(){", 0), 0u);
    // The code is kept as the address of a bookmark, which has to be a single line.
    EXPECT_EQ(b.find('\n'), std::string::npos);
    EXPECT_NE(b.find("var T=\"0123456789abcdef\""), std::string::npos);
    EXPECT_NE(b.find("http://127.0.0.1:8765/capture"), std::string::npos);
    // A quote in the token comes out with a backslash, so it stays inside the script's string and
    // does not end it.
    EXPECT_NE(capture::bookmarklet(1, "\"+alert(1)+\"").find("\\\"+alert(1)+\\\""), std::string::npos);
    EXPECT_EQ(capture::_host("https://www.prom.ua/ua/search"), "prom.ua");
    // Without a scheme the text is not taken for an address and comes back unchanged, path
    // included.
    EXPECT_EQ(capture::_host("prom.ua/x"), "prom.ua/x");
}

} // namespace
