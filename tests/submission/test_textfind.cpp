#include "submission/textfind.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/paths.h"

namespace {

docs::DocumentRecord doc(const std::string& title, const std::string& text)
{
    docs::DocumentRecord d;
    d.title = title;
    d.text = text;
    return d;
}

using support::file_bytes;

std::size_t chars(const std::string& s)
{
    return util::char_len(s);
}

// The plain search and the index over the same documents must answer alike; the common answer.
std::optional<textfind::Quote> both(const std::string& phrase,
                                    const std::vector<docs::DocumentRecord>& documents,
                                    double min_share = textfind::MIN_SHARE,
                                    std::size_t limit = textfind::QUOTE_LIMIT)
{
    const auto plain = textfind::find_quote(phrase, documents, min_share, limit);
    const auto indexed = textfind::Index(documents).find(phrase, min_share, limit);
    EXPECT_EQ(plain.has_value(), indexed.has_value()) << phrase;
    if (plain && indexed) {
        EXPECT_EQ(plain->quote, indexed->quote) << phrase;
        EXPECT_EQ(plain->doc, indexed->doc) << phrase;
        EXPECT_EQ(plain->score, indexed->score) << phrase;
    }
    return plain;
}

// A phrase's quote and score over the documents, or none.
struct QuoteCase
{
    const char* line;
    std::optional<std::string> quote;
    double score = 0;
};

void expect_quotes(const std::vector<docs::DocumentRecord>& docs, const std::vector<QuoteCase>& cases)
{
    for (const QuoteCase& c : cases) {
        const auto q = both(c.line, docs);
        ASSERT_EQ(q.has_value(), c.quote.has_value()) << c.line << ": " << (q ? q->quote : "");
        if (q) {
            EXPECT_EQ(q->quote, *c.quote) << c.line;
            EXPECT_DOUBLE_EQ(q->score, c.score) << c.line;
        }
    }
}

} // namespace

TEST(TextFind, SplitsSentencesByTheRules)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"after . ! ? ; followed by a blank",
         "Перше речення тут. Друге речення тут! Третє речення тут? Пункт четвертий; п'ятий пункт тут",
         {"Перше речення тут.", "Друге речення тут!", "Третє речення тут?", "Пункт четвертий;",
          "п'ятий пункт тут"}},
        {"punctuation without a blank after it does not cut",
         "Версія 1.2.3 програми;без пробілу далі",
         {"Версія 1.2.3 програми;без пробілу далі"}},
        {"a run of line breaks cuts anywhere",
         "Рядок перший без крапки\r\n\n\nРядок другий без крапки",
         {"Рядок перший без крапки", "Рядок другий без крапки"}},
        {"blanks collapsed and trimmed",
         "  Слова   з\tпробілами\u00a0тут.   Далі  ще  слова ",
         {"Слова з пробілами тут.", "Далі ще слова"}},
        {"a piece under 12 characters is dropped, one of 15 kept",
         "Додаток 1\nДодаток 1 до ТД\nКоротко.",
         {"Додаток 1 до ТД"}},
        {"exactly 12 characters is kept", "абвгдеєжзиії\n\nабвгдеєжзий", {"абвгдеєжзиії"}},
        // Text taken from a PDF wraps its lines inside clauses: such a break is a blank.
        {"a line wrapped inside a clause goes on",
         "Оплата здійснюється протягом 90\nкалендарних днів з дати поставки. Далі інше речення",
         {"Оплата здійснюється протягом 90 календарних днів з дати поставки.", "Далі інше речення"}},
        {"a wrap of \\r\\n, with blanks around it, and one before a bracket or a quote",
         "Постачальник   \r\n  (виконавець) зобов'язаний\n«своєчасно» поставити товар",
         {"Постачальник (виконавець) зобов'язаний «своєчасно» поставити товар"}},
        {"a page break inside a clause goes on",
         "договору про\n\f\nмедичне обслуговування",
         {"договору про медичне обслуговування"}},
        {"a line ending in a comma goes on before a capital",
         "Покупець, Постачальник,\nЗамовник разом Сторони",
         {"Покупець, Постачальник, Замовник разом Сторони"}},
        {"a number or a sign after a line that ends in a word or a number goes on",
         "Оплата здійснюється протягом\n90 календарних днів, штраф 20\n% вартості, пеня\n0,1 %",
         {"Оплата здійснюється протягом 90 календарних днів, штраф 20 % вартості, пеня 0,1 %"}},
        {"a numbered item (its \"2.\" cut off as a sentence's end), a table row or a number after a number "
         "still cut",
         "Умови поставки товару\n2. Строк поставки товару\nПорядок розрахунків\n3) Оплата за товар\n"
         "Ціна договору\n2.1 Ціна включає ПДВ\nДодаток до договору 1\n2024 рік поставки\n"
         "Перелік товарів\n1 | Ноутбук | 5 штук\nТехнічна специфікація\n<<Додаткові характеристики>>",
         {"Умови поставки товару", "Строк поставки товару", "Порядок розрахунків", "3) Оплата за товар",
          "Ціна договору", "2.1 Ціна включає ПДВ", "Додаток до договору 1", "2024 рік поставки",
          "Перелік товарів", "1 | Ноутбук | 5 штук", "Технічна специфікація",
          "<<Додаткові характеристики>>"}},
        {"a blank line, a colon, a capital or a table row after the break still cut",
         "Розділ перший без крапки\n \nпродовження після порожнього рядка\nУчасник надає:\n"
         "довідку про досвід\nПредмет договору\n1 | Ноутбук | 5 штук",
         {"Розділ перший без крапки", "продовження після порожнього рядка",
          "Учасник надає:", "довідку про досвід", "Предмет договору", "1 | Ноутбук | 5 штук"}},
        {"absent text", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textfind::sentences(c.text), c.expected) << c.what;
}

TEST(TextFind, LongPieceIsSlicedKeepingTheRemainder)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += (i % 7 == 6) ? "ю" : "ж"; // Cyrillic: characters, not bytes
    const auto parts = textfind::sentences(text);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(chars(parts[0]), 420u);
    EXPECT_EQ(chars(parts[1]), 420u);
    EXPECT_EQ(chars(parts[2]), 160u);
    EXPECT_EQ(parts[0] + parts[1] + parts[2], text);
    // A remainder of one character is kept too.
    EXPECT_EQ(textfind::sentences(std::string(421, 'x')).back(), "x");
}

TEST(TextFind, ShareDecidesAndAHalfIsEnough)
{
    const std::vector<docs::DocumentRecord> docs = {
        doc("ТД.docx", "Учасник надає гарантійний лист виробника. Ліцензія на роботи потрібна завжди.")};
    // Six stems, three in a sentence: accepted with 0.5.
    auto q = both("гарантійний лист виробника строком дванадцять місяців", docs);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->quote, "Учасник надає гарантійний лист виробника.");
    EXPECT_EQ(q->doc, "ТД.docx");
    EXPECT_DOUBLE_EQ(q->score, 0.5);
    // Six stems, two found: 0.33 is below the half.
    EXPECT_FALSE(both("гарантійний лист строком дванадцять місяців печатка", docs));
    // All stems found: 1.0.
    q = both("ліцензія роботи", docs);
    ASSERT_TRUE(q);
    EXPECT_DOUBLE_EQ(q->score, 1.0);
    // Five stems, four found, rounded to two decimals.
    q = both("учасник надає гарантійний лист печатка", docs);
    ASSERT_TRUE(q);
    EXPECT_DOUBLE_EQ(q->score, 0.8);
}

// A short line (two to four stems) meets half its stems through common words of unrelated
// clauses; its quote must hold its words themselves, and none is better than a wrong one.
TEST(TextFind, AShortLineIsQuotedOnlyWhereItsWordsStand)
{
    const std::vector<docs::DocumentRecord> docs = {
        doc("Проєкт договору.docx",
            "Настання обставин непереборної сили повинно бути підтверджено довідкою (сертифікатом) "
            "Торгово-промислової палати чи документами інших компетентних органів, що уповноважені "
            "посвідчувати обставини непереборної сили відповідно до чинного законодавства України. "
            "Моментом здійснення оплати за кожну окрему партію Продукції вважається дата перерахування. "
            "Учасник вживає заходи із захисту дітей від насильства. "
            "Відповідно до закону заходи вживаються щодо захисту прав. "
            "Учасник надає гарантійний лист виробника. "
            "Учасник надає лист від виробника про гарантію. "
            "Сертифікат якості подає постачальник."),
        doc("Лист.pdf", "Учасник надає копію статуту підприємства. Копія рішення власника майна.")};
    expect_quotes(
        docs, {
                  // Both stems, but "відповідно" only shares the stem of "відповідності".
                  {"Сертифікат відповідності", std::nullopt},
                  // Two of four ("кожну партію" of a payment clause).
                  {"Паспорт якості: на кожну партію", std::nullopt},
                  // Two of three, the third ("довкілля") standing nowhere.
                  {"Заходи із захисту довкілля", std::nullopt},
                  // One of two: "копія" of another document.
                  {"Копія довіреності", std::nullopt},
                  // Both stems next to each other, the shorter of two such sentences.
                  {"Гарантійний лист", "Учасник надає гарантійний лист виробника.", 1.0},
                  // Two of three, the one missing the commonest in the documentation ("учасник").
                  {"Учасник: сертифікат якості", "Сертифікат якості подає постачальник.", 0.67},
                  {"Статут підприємства учасника", "Учасник надає копію статуту підприємства.", 1.0},
                  {"Сертифікат якості печатка",
                   std::nullopt}, // the missing one is not the commonest
                                  // Three of four: a word in another form ("копію") may be missing.
                  {"Копія статуту підприємства учасника", "Учасник надає копію статуту підприємства.", 0.75},
              });
}

// Within one sentence the distance of a short line's words does not make it less their source, and
// a word in another form ("копію" for "копія") is still the line's word; a word that only shares
// the stem of one ("відповідно" of "відповідності") is not.
TEST(TextFind, AShortLinesWordsMayStandAnywhereInTheirSentence)
{
    const std::vector<docs::DocumentRecord> docs = {doc(
        "ТД.docx",
        "Учасник повинен надати довідку в довільній формі, яка підтверджує наявність у нього необхідного "
        "обладнання. Довідку учасник подає разом з усіма іншими документами, що підтверджують його "
        "кваліфікацію, а також наявний досвід. Гарантійний строк на товар становить не менше двох років. "
        "Учасник надає копію статуту у складі пропозиції. Настання обставин непереборної сили повинно бути "
        "підтверджено довідкою (сертифікатом) Торгово-промислової палати відповідно до законодавства.")};
    expect_quotes(
        docs,
        {
            {"Довідка про наявність обладнання",
             "Учасник повинен надати довідку в довільній формі, яка підтверджує наявність у нього "
             "необхідного "
             "обладнання.",
             1.0},
            {"Довідка про досвід",
             "Довідку учасник подає разом з усіма іншими документами, що підтверджують його кваліфікацію, а "
             "також наявний досвід.",
             1.0},
            {"Гарантійний строк товару 24 місяці",
             "Гарантійний строк на товар становить не менше двох років.", 0.75},
            // "копію" is "копія" in another form; the stems count one of two.
            {"Копія статуту", "Учасник надає копію статуту у складі пропозиції.", 0.5},
            {"Сертифікат відповідності", std::nullopt},
        });
}

TEST(TextFind, PhraseWithoutStemsOrDocumentsWithoutTextFindsNothing)
{
    const std::vector<docs::DocumentRecord> docs = {
        doc("ТД", "Вимоги згідно ст. 17 п 4 закону про закупівлі.")};
    EXPECT_FALSE(both("ст. 17 п 4", docs));
    EXPECT_FALSE(both("2024 1178", docs)); // numbers are no stems
    EXPECT_FALSE(both("закону закупівлі", {}));
    EXPECT_FALSE(both("закону закупівлі", {doc("скан.pdf", ""), doc("порожній", "   \n  ")}));
    // A document without a title gives an empty name.
    const auto q = both("закону закупівлі", {doc("", "Вимоги згідно закону про закупівлі.")});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->doc, "");
}

TEST(TextFind, EqualSharesPreferTheShorterThenTheFirst)
{
    struct Case
    {
        const char* what;
        std::vector<docs::DocumentRecord> docs;
        std::string quote;
        std::string title;
    };
    const Case cases[] = {
        {"the shorter in a later document",
         {doc("А", "Довідка про досвід виконання договорів за останні роки."),
          doc("Б", "Довідка про досвід.")},
         "Довідка про досвід.",
         "Б"},
        {"equal length: the earlier document",
         {doc("А", "Довідка про досвід А."), doc("Б", "Довідка про досвід Б.")},
         "Довідка про досвід А.",
         "А"},
        {"equal length: earlier in the same document",
         {doc("А", "Довідка про досвід перший. Довідка про досвід другий.")},
         "Довідка про досвід перший.",
         "А"},
        {"a higher share beats a shorter sentence",
         {doc("А", "Довідка додається."), doc("Б", "Довідка про досвід виконання додається.")},
         "Довідка про досвід виконання додається.",
         "Б"},
    };
    for (const Case& c : cases) {
        const auto q = both("довідка досвід", c.docs);
        ASSERT_TRUE(q) << c.what;
        EXPECT_EQ(q->quote, c.quote) << c.what;
        EXPECT_EQ(q->doc, c.title) << c.what;
    }
}

TEST(TextFind, QuoteAbove240IsCutTo239WithEllipsis)
{
    const auto sentence_of = [](std::size_t n) {
        std::string s = "Довідкою"; // blanks at the even places from the ninth on
        while (chars(s) < n)
            s += " в";
        return util::left(s, n);
    };
    const std::string exact = sentence_of(240);
    auto q = both("довідкою", {doc("А", exact)});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->quote, exact);

    // Character 239 is a blank here: it is dropped before the ellipsis.
    const std::string long_one = sentence_of(300);
    ASSERT_EQ(util::left(long_one, 239).back(), ' ');
    q = both("довідкою", {doc("А", long_one)});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->quote, util::left(long_one, 238) + "…");

    std::string solid = "Довідкою";
    while (chars(solid) < 241)
        solid += "ж";
    q = both("довідкою", {doc("А", solid)});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->quote, util::left(solid, 239) + "…");
    EXPECT_EQ(chars(q->quote), 240u);
}

TEST(TextFind, NormKeyIgnoresCaseQuotesPunctuationAndSpacing)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Довідка  про «досвід»—виконання!", "довідка про досвід виконання"},
        {"довідка про досвід виконання", "довідка про досвід виконання"},
        {"  ГАРАНТІЙНИЙ лист (оригінал) ", "гарантійний лист оригінал"},
        {"Зобов’язання учасника", "зобов язання учасника"},
        {"", ""},
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ(textfind::norm_key(text), key) << text;
    EXPECT_EQ(chars(textfind::norm_key(std::string(300, 'a'))), 120u);
}

// The index answers as the plain search over real documentation: a contract template and an
// official letter, for phrases taken from their own sentences and for requirement titles.
TEST(TextFind, IndexAnswersAsThePlainSearchOnRealDocuments)
{
    const std::string docx_rel = "docs/04_rbot_paper0000001_dohovir.docx";
    const std::string pdf_rel = "docs/02_nszu_zminy-do-dohovoriv_text.pdf";
    if (!support::has_shared_data(docx_rel) || !support::has_shared_data(pdf_rel))
        GTEST_SKIP() << "the shared documents are absent";
    const auto contract = docs::extract_text(file_bytes(support::shared_data(docx_rel)), "docx");
    const auto letter = docs::extract_text(file_bytes(support::shared_data(pdf_rel)), "pdf");
    ASSERT_GT(contract.text.size(), 10000u);
    ASSERT_GT(letter.text.size(), 1000u);
    const std::vector<docs::DocumentRecord> documents = {doc("Лист НСЗУ.pdf", letter.text), doc("", ""),
                                                         doc("Проєкт договору.docx", contract.text),
                                                         doc("Копія договору.docx", contract.text)};

    std::vector<std::string> phrases = {"Довідка про досвід виконання аналогічного договору",
                                        "Гарантійний лист",
                                        "Проєкт договору поставки",
                                        "Строк поставки товару",
                                        "Відповідальність сторін за порушення",
                                        "Згода на обробку персональних даних",
                                        "Ціна договору та порядок оплати",
                                        "ст. 17",
                                        "штрафні санкції пеня"};
    // Three words of every fifth sentence, and its words two and five apart.
    const auto own = textfind::sentences(contract.text + "\n" + letter.text);
    for (std::size_t i = 0; i < own.size(); i += 5) {
        const auto words = util::split(own[i], ' ');
        if (words.size() >= 3)
            phrases.push_back(words[0] + " " + words[1] + " " + words[2]);
        if (words.size() >= 6)
            phrases.push_back(words[1] + " " + words[5]);
    }
    ASSERT_GT(phrases.size(), 40u);

    const textfind::Index index(documents);
    std::size_t found = 0;
    for (const std::string& p : phrases) {
        for (const double share : {0.5, 0.8, 1.0}) {
            const auto plain = textfind::find_quote(p, documents, share);
            const auto indexed = index.find(p, share);
            ASSERT_EQ(plain.has_value(), indexed.has_value()) << p << " " << share;
            if (!plain)
                continue;
            ++found;
            EXPECT_EQ(plain->quote, indexed->quote) << p;
            EXPECT_EQ(plain->doc, indexed->doc) << p;
            EXPECT_EQ(plain->score, indexed->score) << p;
            // The twin copy of the contract never wins over the first one.
            EXPECT_NE(plain->doc, "Копія договору.docx") << p;
        }
    }
    EXPECT_GT(found, phrases.size() / 2);
}

// Real documentation: the letter's text, taken from its PDF, wraps lines and pages inside its
// clauses and comes out in whole sentences; short lines of a checklist find no quote in clauses
// that only share their common words with them.
TEST(TextFind, RealDocumentsGiveWholeSentencesAndNoStrangersQuote)
{
    const std::string docx_rel = "docs/04_rbot_paper0000001_dohovir.docx";
    const std::string pdf_rel = "docs/02_nszu_zminy-do-dohovoriv_text.pdf";
    if (!support::has_shared_data(docx_rel) || !support::has_shared_data(pdf_rel))
        GTEST_SKIP() << "the shared documents are absent";
    const auto letter = docs::extract_text(file_bytes(support::shared_data(pdf_rel)), "pdf");
    const auto contract = docs::extract_text(file_bytes(support::shared_data(docx_rel)), "docx");
    const auto pieces = textfind::sentences(letter.text);
    const auto has = [&](const std::string& s) {
        return std::find(pieces.begin(), pieces.end(), s) != pieces.end();
    };
    EXPECT_TRUE(
        has("Національна служба здоров’я України (далі – НСЗУ) засвідчує свою повагу та звертається "
            "стосовно деяких питань із внесення змін до договорів про медичне обслуговування населення "
            "за програмою медичних гарантій (далі – договір) щодо вторинної (спеціалізованої) та "
            "третинної (високоспеціалізованої) медичної допомоги у зв’язку з реорганізацією."));
    // Pieces cut where a line goes on in lower case: one in twenty at most (more than half before).
    std::size_t cut = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        cut += std::string(".;!?:").find(pieces[i].back()) == std::string::npos &&
               QString::fromStdString(pieces[i + 1]).front().isLower();
    EXPECT_LT(cut * 20, pieces.size()) << cut << " of " << pieces.size();

    const std::vector<docs::DocumentRecord> documents = {doc("Проєкт договору.docx", contract.text),
                                                         doc("Лист НСЗУ.pdf", letter.text)};
    // A force-majeure clause ("сертифікатом ... відповідно"), a payment clause ("за кожну окрему
    // партію"), the medical guarantees of the letter, a taxation status.
    for (const char* line :
         {"Сертифікат відповідності", "Паспорт якості: на кожну партію", "Гарантійний лист", "Копія статуту"})
        EXPECT_FALSE(both(line, documents)) << line << ": " << both(line, documents)->quote;
    // Where the words stand together the line finds its clause.
    const auto q = both("Копія рішення власника", documents);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->doc, "Лист НСЗУ.pdf");
    EXPECT_EQ(q->quote.rfind("- копія рішення власника", 0), 0u) << q->quote;
}

TEST(TextFind, IndexAgreesWhereNothingOrOnlyZeroSharesRemain)
{
    const std::vector<docs::DocumentRecord> documents = {
        doc("А", "Довга фраза без збігів тут. Коротка фраза є.")};
    // A share limit of 0 takes the first shortest sentence when no stem is found at all.
    const auto q = both("ліцензія", documents, 0.0);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->quote, "Коротка фраза є.");
    EXPECT_DOUBLE_EQ(q->score, 0.0);
    EXPECT_FALSE(both("ліцензія", documents));
}
