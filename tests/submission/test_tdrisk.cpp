/*
 * Runs the rule scan over Ukrainian tender sentences and pins which findings come out, with what
 * titles, severities, quotes and ids. Small tables of sentences go through scan_text for single
 * rules, while scan_tender is used where documents, the submission period, duplicates and order
 * matter. Later tests follow a finding onward: pitfalls of the AI analysis turned into findings,
 * draft letters to the buyer, and a stored record that must keep dismissals over a rescan. The
 * known-brand search is compared with a plain name-by-name search kept here. Tests over shared
 * documents adapt or skip when those are absent.
 */
#include "submission/tdrisk.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "submission/cashflow.h"
#include "submission/textfind.h"
#include "support/data_dir.h"
#include "support/files.h"
#include "support/paths.h"

namespace {

using support::file_bytes;

// The kinds and titles the rules give for one text, in the order found.
std::vector<std::pair<std::string, std::string>> hits(const std::string& text)
{
    // Keeps the order of scan_text and drops nothing, so a comparison with this list also fails on
    // a surplus finding or a swapped pair.
    std::vector<std::pair<std::string, std::string>> out;
    for (const tdrisk::RiskFinding& f : tdrisk::scan_text("ТД.docx", text))
        out.emplace_back(f.kind, f.title);
    return out;
}

// One row of a rule table: a sentence, the whole list of findings it must give, and optionally how
// severe the first one is.
struct RuleCase
{
    const char* sentence;
    // An empty list is a real expectation: the sentence must give no finding at all.
    std::vector<std::pair<std::string, std::string>> expected; // kind, title
    // The default lets a row leave the severity out; an empty value then switches that check off
    // instead of demanding an empty severity.
    std::string severity = {};                                 // of the first finding, when any
};

// Runs the rows one after another with EXPECT checks, so a failing row is reported with its
// sentence and the rest still run. Kinds and titles are compared as whole lists, which makes an
// unexpected second finding fail too.
void check(const std::vector<RuleCase>& cases)
{
    for (const RuleCase& c : cases) {
        const auto found = tdrisk::scan_text("ТД.docx", c.sentence);
        std::vector<std::pair<std::string, std::string>> got;
        for (const tdrisk::RiskFinding& f : found)
            got.emplace_back(f.kind, f.title);
        EXPECT_EQ(got, c.expected) << c.sentence;
        // The comparison above does not stop on failure, so the list may still be empty here, and
        // front() on an empty vector is undefined.
        if (!c.severity.empty() && !found.empty()) {
            EXPECT_EQ(found.front().severity, c.severity) << c.sentence;
        }
    }
}

// The brand hit as the names are tried one by one: the first name of the list that stands in
// the lower-cased text with no letter a-z, а-я, і, ї, є on either side.
std::string brand_one_by_one(const std::string& lowered)
{
    // In UTF-32 one element is one letter. In UTF-8 a Cyrillic letter takes two bytes, so looking
    // one element to the left or right of a hit would see half a letter.
    const std::u32string t = QString::fromStdString(lowered).toStdU32String();
    const auto letter = [](char32_t c) {
        // The letters і, ї and є lie outside the run а-я in Unicode and must be named one by one.
        // The letter ґ is not named, so it counts as a boundary: "ґasus" gives asus.
        return (c >= U'a' && c <= U'z') || (c >= U'а' && c <= U'я') || c == U'і' || c == U'ї' || c == U'є';
    };
    // The outer loop goes over the names and not over the text, which is what makes the order of
    // KNOWN_BRANDS decide between two brands in one sentence.
    for (const std::string& name : tdrisk::KNOWN_BRANDS) {
        const std::u32string n = QString::fromStdString(name).toStdU32String();
        // A refused place does not end the search for that name. In "іlg lg" the hit at 1 has the
        // letter і on its left, so the search goes on from 2 and accepts the hit at 4.
        for (std::size_t at = t.find(n); at != std::u32string::npos; at = t.find(n, at + 1)) {
            const bool left = at == 0 || !letter(t[at - 1]);
            // A name that ends the text has no right neighbour; the length test comes first so
            // that t is not read past its end.
            const bool right = at + n.size() >= t.size() || !letter(t[at + n.size()]);
            if (left && right)
                return name;
        }
    }
    // The empty string means no brand; the comparison test below counts non-empty results as hits.
    return {};
}

// Builds a tender with just the fields these tests rely on. Tests that don't care about the period
// pass empty dates, and an empty type stands for a tender whose procedure is not given.
Json tender_of(const std::string& type, const std::string& start, const std::string& end)
{
    return {{"tenderID", "UA-2026-01-15-000123-a"},
            {"title", "Камери відеоспостереження"},
            {"procurementMethodType", type},
            {"procuringEntity", {{"name", "КП «Міськсвітло»"}}},
            {"tenderPeriod", {{"startDate", start}, {"endDate", end}}}};
}

// Sets the title, which findings repeat as their document name, and the text to scan; the other
// fields keep their defaults.
docs::DocumentRecord tender_doc(const std::string& title, const std::string& text)
{
    docs::DocumentRecord d;
    d.title = title;
    d.text = text;
    return d;
}

} // namespace

TEST(TdRisk, BrandRuleNeedsAHitARequirementWordAndNoEquivalentOrProhibition)
{
    // The first two rows differ in "або еквівалент": with it the brand is accepted, without it the
    // finding is high. The second also holds the code DS-2CD2043G2-I, yet the title names
    // hikvision, so a known brand goes before a model code. Known brands are shown in lower case,
    // codes as they were written.
    check({
        {"Камера Hikvision DS-2CD2043G2-I або еквівалент, товар повинен бути новим.", {}},
        {"Товар повинен бути: камера Hikvision DS-2CD2043G2-I.",
         {{"brand", "Торгова марка / модель «hikvision» без «або еквівалент»"}},
         "high"},
        {"Товар повинен бути марки Dell або аналог.", {}},
        {"Обладнання повинно бути рівноцінним Cisco або рівноцінне.", {}},
        {"Не допускається обладнання виробництва Huawei у складі товару.", {}},
        {"Постачання товару походженням з країни-агресора Xiaomi заборонено.", {}},
        {"Постачання товарів країна-агресор Lenovo.", {}},
        {"Ноутбук Lenovo ThinkPad для офісу.", {}}, // no requirement word
        // Names stand as whole words only: a letter on either side hides them, digits and signs do not.
        {"Товар повинен бути сумісний з hpx та ahp.", {}},
        {"Товар: принтер HP-LaserJet.", {{"brand", "Торгова марка / модель «hp» без «або еквівалент»"}}},
        {"Товар: ноутбук 15asus для офісу.",
         {{"brand", "Торгова марка / модель «asus» без «або еквівалент»"}}},
        {"Товар має бути сумісний з ПЗ Microsoftом.", {}},
        // The first name of the list wins, not the first in the sentence.
        {"Товар: комутатор Cisco або Dell.",
         {{"brand", "Торгова марка / модель «dell» без «або еквівалент»"}}},
        // A model code counts only beside a brand phrase, and is given as written.
        {"Товар повинен бути як XR-5000A.", {}},
        {"Модель: XR-5000A, товар новий.", {}},
        {"Товар повинен бути моделі «XR-5000A».",
         {{"brand", "Торгова марка / модель «XR-5000A» без «або еквівалент»"}}},
        {"Товар повинен бути: модель XR-5000A.",
         {{"brand", "Торгова марка / модель «XR-5000A» без «або еквівалент»"}}},
        {"Товар: виробник – ТОВ Альфа, код ABC‐1DEF.",
         {{"brand", "Торгова марка / модель «ABC‐1DEF» без «або еквівалент»"}}},
        {"Товар торгової марки Альфа з кодом X1ABC.",
         {{"brand", "Торгова марка / модель «X1ABC» без «або еквівалент»"}}},
        {"Товар торгової марки Альфа з кодом x1abc.", {}}, // the code is case-sensitive
        {"Товар торгової марки Альфа з кодом X1AB.", {}},  // three more signs at least
    });
}

TEST(TdRisk, DeadlineRuleFiresOnTheFirstShortTermOfADeliverySentence)
{
    // Hours are weighed as days: 48 hours are 2 days and high, 120 are 5 and medium, 144 are 6 and
    // give nothing. In these rows terms up to 3 days are high and those of 4 or 5 medium. Words
    // about payment or an invoice silence the rule even beside a delivery word. The title quotes
    // the term with runs of spaces reduced to one.
    check({
        {"Поставка протягом 48 годин з моменту заявки.",
         {{"deadline", "Нереальний строк: протягом 48 годин"}},
         "high"},
        {"Поставка товару протягом 5 календарних днів.",
         {{"deadline", "Нереальний строк: протягом 5 календарних днів"}},
         "medium"},
        {"Поставка товару протягом 3 (трьох) робочих днів.",
         {{"deadline", "Нереальний строк: протягом 3 (трьох) робочих днів"}},
         "high"},
        {"Монтаж не пізніше  2 діб після поставки.", {{"deadline", "Нереальний строк: не пізніше 2 діб"}}},
        {"Виконання робіт за 4дні.", {{"deadline", "Нереальний строк: за 4дні"}}, "medium"},
        {"Поставка товару протягом 10 днів.", {}},
        {"Поставка протягом 144 годин.", {}}, // six days
        {"Поставка протягом 120 годин.", {{"deadline", "Нереальний строк: протягом 120 годин"}}, "medium"},
        // The first short term, after a long one.
        {"Поставка протягом 30 днів, заміна протягом 2 днів.",
         {{"deadline", "Нереальний строк: протягом 2 днів"}}},
        {"Оплата і поставка протягом 3 днів.", {}},
        {"Поставка протягом 3 днів після виставлення рахунку.", {}},
        {"Строк дії пропозиції протягом 3 днів.", {}}, // no delivery word
    });
}

TEST(TdRisk, SecurityRulesReadTheFirstPercentageAboveTheirLimit)
{
    // The two securities have different limits. For the bid security 0,5% passes, 1% and 3% are
    // medium and 3,5% is high; for the contract security 5% passes and 5,25% fires. A percentage
    // under the limit is stepped over, so "0,5% або 2%" reports 2%. The decimal comma becomes a
    // point in the title.
    check({
        {"Забезпечення тендерної пропозиції: 1% від очікуваної вартості.",
         {{"bid_security", "Забезпечення тендерної пропозиції 1%"}},
         "medium"},
        {"Забезпечення тендерної пропозиції: 3,5% від очікуваної вартості.",
         {{"bid_security", "Забезпечення тендерної пропозиції 3.5%"}},
         "high"},
        {"Забезпечення тендерної пропозиції: 3 відсотки.",
         {{"bid_security", "Забезпечення тендерної пропозиції 3%"}},
         "medium"},
        {"Забезпечення тендерної пропозиції: 0,5% від очікуваної вартості.", {}},
        {"Забезпечення тендерної пропозиції 0,5% або 2% для робіт.",
         {{"bid_security", "Забезпечення тендерної пропозиції 2%"}}},
        // No left boundary: 120% reads 20.
        {"Забезпечення тендерної пропозиції 120% вартості.",
         {{"bid_security", "Забезпечення тендерної пропозиції 20%"}}},
        {"Забезпечення тендерної пропозиції: 2 Відсотки.", {}}, // the percentage is case-sensitive
        {"Забезпечення виконання договору у розмірі 10%.",
         {{"perf_security", "Забезпечення виконання договору 10%"}},
         "high"},
        {"Забезпечення виконання договору у розмірі 5%.", {}},
        {"Забезпечення виконання договору 5,25 % від ціни.",
         {{"perf_security", "Забезпечення виконання договору 5.25%"}}},
    });
}

TEST(TdRisk, ExperienceAuthorizationPaymentAndPenaltyRules)
{
    // Rows sit close to the limits: one similar contract passes and two fire, payment in 30 days
    // passes and 45 fires, a penalty of 19,9% passes and 20% fires. Different wordings of payment
    // upon funding share one fixed title, which is high even without a number of days. Penalty
    // titles keep the decimal comma, "25,5%", unlike the security titles.
    check({
        {"Наявність не менше 2 (двох) аналогічних договорів.",
         {{"experience", "Вимога щонайменше 2 аналогічних договорів"}},
         "medium"},
        {"Досвід: не менше 3 договорів, аналогічних за предметом.",
         {{"experience", "Вимога щонайменше 3 аналогічних договорів"}}},
        {"Наявність не менше 1 аналогічного договору.", {}},
        {"Наявність не менше 2 договорів поставки.", {}}, // no "аналогічн"
        {"Учасник надає лист авторизації від виробника.",
         {{"authorization", "Лист авторизації / дилерський лист виробника"}}},
        {"Надати авторизаційний лист.", {{"authorization", "Лист авторизації / дилерський лист виробника"}}},
        {"Надати дилерський сертифікат.",
         {{"authorization", "Лист авторизації / дилерський лист виробника"}}},
        {"Надати лист від  виробника.", {{"authorization", "Лист авторизації / дилерський лист виробника"}}},
        {"Надати гарантійний лист учасника.", {}},
        {"Оплата здійснюється протягом 90 календарних днів.",
         {{"payment_delay", "Відстрочка оплати 90 дн."}},
         "medium"},
        {"Оплата здійснюється протягом 30 днів.", {}},
        {"Оплата здійснюється не пізніше 45 банківських днів.",
         {{"payment_delay", "Відстрочка оплати 45 дн."}}},
        {"Оплата в міру надходження коштів.",
         {{"payment_delay", "Оплата «в міру надходження коштів»"}},
         "high"},
        {"Оплата протягом 20 днів, по мірі надходження коштів.",
         {{"payment_delay", "Оплата «в міру надходження коштів»"}}},
        {"Розрахунок за наявності бюджетного фінансування.",
         {{"payment_delay", "Оплата «в міру надходження коштів»"}}},
        {"Розрахунок після надходження коштів.", {{"payment_delay", "Оплата «в міру надходження коштів»"}}},
        {"Штраф у розмірі 20%.", {{"penalty", "Високий штраф 20%"}}, "medium"},
        {"Пеня 0,1% за кожен день.", {}},
        {"Пеня у розмірі 25,5 відсотків.", {{"penalty", "Високий штраф 25,5%"}}},
        {"Штраф 19,9%.", {}},
    });
    // One sentence may give several findings, in the order of the rules.
    EXPECT_EQ(
        hits("Забезпечення виконання договору 10%, штраф 30% від вартості договору."),
        (std::vector<std::pair<std::string, std::string>>{
            {"perf_security", "Забезпечення виконання договору 10%"}, {"penalty", "Високий штраф 30%"}}));
}

// Terms as tender documents usually write them: the number in words of several words in
// parentheses, "не пізніше ніж", the forms "день" and "дні"; and "пеня" only as the word itself.
TEST(TdRisk, TermsInTheirUsualFormsAndPenaltiesByTheWordPenya)
{
    // The deadline title quotes the term whole, with "ніж" and the words in parentheses, while
    // payment titles carry just the number. The rows on pension contributions and foam plastic
    // hold 22% and 25%, both above the penalty limit, so they stay silent only because "Пенсійний"
    // and "пенопластом" are not taken for "пеня".
    check({
        {"Поставка товару не пізніше ніж 3 (три) календарних дні.",
         {{"deadline", "Нереальний строк: не пізніше ніж 3 (три) календарних дні"}},
         "high"},
        {"Монтаж обладнання протягом 1 (один) робочий день.",
         {{"deadline", "Нереальний строк: протягом 1 (один) робочий день"}},
         "high"},
        {"Поставка протягом 5 (п’яти календарних) днів.",
         {{"deadline", "Нереальний строк: протягом 5 (п’яти календарних) днів"}},
         "medium"},
        {"Оплата здійснюється протягом 45 (сорока п’яти) календарних днів з дати поставки.",
         {{"payment_delay", "Відстрочка оплати 45 дн."}}},
        {"Оплата здійснюється не пізніше, ніж 60 (шістдесят) банківських днів.",
         {{"payment_delay", "Відстрочка оплати 60 дн."}}},
        {"Наявність не менше 3 (трьох повністю виконаних) аналогічних договорів.",
         {{"experience", "Вимога щонайменше 3 аналогічних договорів"}}},
        {"Пенсійний внесок 22% від заробітної плати працівників.", {}},
        {"Утеплення пенопластом товщиною 50 мм на 25% площі.", {}},
        {"Постачальник сплачує пеню у розмірі 20% вартості.", {{"penalty", "Високий штраф 20%"}}},
        {"Стягнення з пенею 30 відсотків.", {{"penalty", "Високий штраф 30%"}}},
    });
}

// Text taken from a PDF wraps lines inside clauses; the rules read the clause whole and quote it
// as one sentence, while blank lines and ends of sentences still part clauses.
TEST(TdRisk, AClauseWrappedOverLinesIsReadWhole)
{
    // The breaks are of several kinds: before a lower-case word, before an opening parenthesis,
    // after a full stop, and a blank line. The first two are joined with a space. The blank line
    // cuts the penalty clause, so its quote ends at "вартості" although the next line goes on in
    // lower case.
    const auto found = tdrisk::scan_text(
        "ТД.pdf",
        "Оплата здійснюється протягом 90\nкалендарних днів з дати поставки товару.\n"
        "Постачальник сплачує штраф у\nрозмірі 25% вартості\n\nнепоставленого товару за кожен день.\n"
        "Поставка товару здійснюється\n(з урахуванням вимог)\nпротягом 2 днів.");
    // Quotes are collected here instead of titles, since a title such as the one for 90 days would
    // look the same however much of the clause had been joined.
    std::vector<std::pair<std::string, std::string>> got;
    for (const tdrisk::RiskFinding& f : found)
        got.emplace_back(f.kind, f.quote);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"payment_delay",
                        "Оплата здійснюється протягом 90 календарних днів з дати поставки товару."},
                       {"penalty", "Постачальник сплачує штраф у розмірі 25% вартості"},
                       {"deadline", "Поставка товару здійснюється (з урахуванням вимог) протягом 2 днів."}}));
}

// A line broken before a number or a sign ("протягом⏎90", "20⏎%") goes on its clause too, so the
// scanner reads the term the cash-flow guess reads; a line that opens a numbered item ("3) ")
// still starts a sentence.
TEST(TdRisk, AClauseWrappedBeforeANumberOrASignIsReadWhole)
{
    // The last two lines check the opposite case: "3)" starts with a digit as "90" does, but must
    // open a new sentence. Were it joined, the last quote would begin with "Умови поставки".
    const std::string text =
        "Оплата за поставлений Товар здійснюється протягом\n90 календарних днів з дати поставки.\n"
        "Постачальник зобов'язаний поставити Товар протягом\n2 (двох) календарних днів з дня заявки.\n"
        "Розмір забезпечення виконання договору становить 20\n% ціни договору.\n"
        "Постачальник сплачує штраф у розмірі 20\n% вартості непоставленого товару.\n"
        "Умови поставки\n3) поставка здійснюється протягом 2 днів.";
    // Title and quote are both compared: the title shows that the number was read across the
    // break, the quote shows where the sentence begins and ends.
    std::vector<std::pair<std::string, std::string>> got;
    for (const tdrisk::RiskFinding& f : tdrisk::scan_text("ТД.pdf", text))
        got.emplace_back(f.title, f.quote);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Відстрочка оплати 90 дн.",
                   "Оплата за поставлений Товар здійснюється протягом 90 календарних днів з дати поставки."},
                  {"Нереальний строк: протягом 2 (двох) календарних днів",
                   "Постачальник зобов'язаний поставити Товар протягом 2 (двох) календарних днів з дня "
                   "заявки."},
                  {"Забезпечення виконання договору 20%",
                   "Розмір забезпечення виконання договору становить 20 % ціни договору."},
                  {"Високий штраф 20%",
                   "Постачальник сплачує штраф у розмірі 20 % вартості непоставленого товару."},
                  {"Нереальний строк: протягом 2 днів", "3) поставка здійснюється протягом 2 днів."}}));
    docs::DocumentRecord d;
    d.text = text;
    // The same raw text, line breaks included, goes to the cash-flow guess with an empty tender,
    // so the 90 days can come from the document alone and must agree with the scan.
    EXPECT_DOUBLE_EQ(cashflow::guess_params(Json::object(), {d}).payment_delay_days, 90);
}

// A term counted back from an event ("за 24 години до кінцевого терміну") is a deadline for
// something else, not the time a delivery takes; a word that only ends in a form of "пеня"
// ("ступеню") is no penalty.
TEST(TdRisk, ATermBeforeAnEventAndAWordEndingLikePenyaAreNoRisk)
{
    // A term followed by "до" is skipped and the search goes on: in the row with 3 days before
    // delivery the 2 days of the delivery itself are reported. With "після" the term still counts.
    // The rows about protection ratings hold 90% to 98%, far above the penalty limit, so their
    // silence shows that forms of "ступінь" are not read as a penalty.
    check({
        {"Будь-які запити про надання додаткової інформації щодо тендерної документації повинні "
         "надсилатися не пізніше ніж за 24 години до кінцевого терміну подання заявок.",
         {}},
        {"Звернення щодо надання роз'яснень подаються не пізніше ніж за 3 дні до закінчення строку подання.",
         {}},
        {"Повідомлення надається за 3 дні до поставки, поставка протягом 2 днів.",
         {{"deadline", "Нереальний строк: протягом 2 днів"}}},
        {"Поставка здійснюється за 2 дні після заявки.",
         {{"deadline", "Нереальний строк: за 2 дні"}},
         "high"},
        {"Обладнання відповідає ступеню захисту IP54, допустима вологість до 95%.", {}},
        {"Корпус ступені захисту IP65 при вологості 98%.", {}},
        {"Виріб ступеня захисту IP54, вологість 90%.", {}},
        {"Пеня нараховується у розмірі 20% вартості.", {{"penalty", "Високий штраф 20%"}}},
    });
}

TEST(TdRisk, FindingQuotesTheSentenceAndHashesItWhole)
{
    // The space after the full stop matters: head and longer are glued together below and must
    // still split into two sentences.
    const std::string head = "Товар повинен бути марки Bosch. ";
    // The opening words take 31 characters, so with 300 more and the full stop the sentence has
    // 332 and must be cut to fit a quote.
    const std::string longer = "Товар повинен бути марки Bosch " + std::string(300, 'x') + ".";
    const auto first = tdrisk::scan_text("Тех. вимоги.pdf", head + longer);
    // Stops the test when the number is wrong, because the lines below index both findings.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].quote, "Товар повинен бути марки Bosch.");
    EXPECT_EQ(first[0].doc, "Тех. вимоги.pdf");
    EXPECT_EQ(first[0].source, "правило");
    EXPECT_EQ(first[0].action, "question");
    // The limit counts characters, not bytes: the Cyrillic words in the quote take two bytes a
    // letter, so size() would give more than 300.
    EXPECT_EQ(util::char_len(first[1].quote), 300u);
    // The id comes from the whole sentence: two sentences alike in their first 300 characters differ.
    const std::string other = "Товар повинен бути марки Bosch " + std::string(300, 'x') + "y.";
    // This sentence departs from the earlier one at character 332, "y" in place of the full stop,
    // which lies beyond the 300 that are quoted. Equal quotes with different ids therefore show
    // that the id is made before the cut.
    const auto second = tdrisk::scan_text("Тех. вимоги.pdf", other);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].quote, first[1].quote);
    EXPECT_NE(second[0].id, first[1].id);
    // A search from the right limited to position 0 can succeed only at the very start, so this is
    // a test for the prefix.
    EXPECT_EQ(first[0].id.rfind("brand:", 0), 0u);
    // The kind is followed by a part of fixed length, ten characters, whatever the length of the
    // sentence.
    EXPECT_EQ(first[0].id.size(), std::string("brand:").size() + 10);
    // The same sentence in another document keeps its id.
    EXPECT_EQ(tdrisk::scan_text("Інший.docx", head)[0].id, first[0].id);
}

TEST(TdRisk, SubmissionPeriodOnlyForOpenTendersAboveThreshold)
{
    // A procedure type with the two ends of the submission period, and the title expected for
    // them.
    struct Case
    {
        const char* type;
        const char* start;
        const char* end;
        std::string title; // empty: no finding
    };
    // The first row runs from 10 January 00:00 to 15 January 12:00, which is 5.5 days. The row
    // ending at 23:40 lasts about 6.986 days: the title rounds it to 7.0, yet it fires, so the
    // limit is applied to the exact length. An unreadable or empty date gives no finding, as the
    // length cannot be known.
    const Case cases[] = {
        {"aboveThreshold", "2026-01-10T00:00:00+02:00", "2026-01-15T12:00:00+02:00",
         "Строк подання 5.5 дн. (менше 7)"},
        {"aboveThresholdEU", "2026-01-10T00:00:00Z", "2026-01-16T00:00:00Z",
         "Строк подання 6.0 дн. (менше 7)"},
        {"belowThreshold", "2026-01-10T00:00:00+02:00", "2026-01-15T12:00:00+02:00", ""},
        {"", "2026-01-10T00:00:00+02:00", "2026-01-15T12:00:00+02:00", ""},
        // 7 days less 10 minutes is within the tolerance of 0.01 day (14.4 minutes); 20 minutes is not.
        {"aboveThreshold", "2026-01-10T00:00:00Z", "2026-01-16T23:50:00Z", ""},
        {"aboveThreshold", "2026-01-10T00:00:00Z", "2026-01-16T23:40:00Z", "Строк подання 7.0 дн. (менше 7)"},
        {"aboveThreshold", "2026-01-10T00:00:00Z", "2026-01-17T00:00:00Z", ""},
        {"aboveThreshold", "невідомо", "2026-01-15T12:00:00Z", ""},
        {"aboveThreshold", "2026-01-10T00:00:00Z", "", ""},
    };
    for (const Case& c : cases) {
        // No documents are passed, so the text rules have nothing to read and a finding can come
        // from the tender data alone.
        const auto found = tdrisk::scan_tender(tender_of(c.type, c.start, c.end), {});
        if (c.title.empty()) {
            EXPECT_TRUE(found.empty()) << c.type << " " << c.end;
            // Nothing is left to check for such a row, and indexing an empty list below would be
            // undefined.
            continue;
        }
        // The rows below read element 0, so a wrong number ends the whole test here, not just this
        // row.
        ASSERT_EQ(found.size(), 1u) << c.end;
        EXPECT_EQ(found[0].title, c.title);
        EXPECT_EQ(found[0].kind, "period");
        EXPECT_EQ(found[0].doc, "дані Prozorro");
        EXPECT_EQ(found[0].action, "complaint");
        // Sixteen characters keep the date with hours and minutes, as in 2026-01-10T00:00, and
        // leave out the seconds and the time zone.
        EXPECT_EQ(found[0].quote, "tenderPeriod: " + std::string(c.start).substr(0, 16) + " — " +
                                      std::string(c.end).substr(0, 16));
    }
}

TEST(TdRisk, DuplicatesAreDroppedByKindAndFindingsSortedBySeverityThenKind)
{
    // Shared by both documents, so that the same brand sentence, and with it the same finding id,
    // occurs in each.
    const std::string brand = "Товар повинен бути марки Bosch.";
    // The first document names Bosch in two different sentences and repeats one delivery sentence;
    // the second repeats both kinds once more. The third holds blank space alone, like a scan
    // without recognised text, and must add nothing.
    const std::vector<docs::DocumentRecord> documents = {
        tender_doc("А.docx",
                   "Штраф у розмірі 25%. " + brand +
                       " Поставка товару протягом 5 днів. Оплата в міру "
                       "надходження коштів. Товар: дриль Bosch для робіт. Поставка товару протягом 5 днів."),
        tender_doc("Б.docx", brand + " Поставка товару протягом 5 днів."),
        tender_doc("Скан.pdf", "   \n "),
    };
    // Severity, kind and document go into one string, so a single comparison covers both the order
    // and which copy of a duplicate is kept. The period of two days adds a finding of the tender
    // itself; within high, the kinds stand alphabetically: brand, payment_delay, period.
    std::vector<std::string> got;
    for (const tdrisk::RiskFinding& f : tdrisk::scan_tender(
             tender_of("aboveThreshold", "2026-01-10T00:00:00Z", "2026-01-12T00:00:00Z"), documents))
        got.push_back(f.severity + " " + f.kind + " " + f.doc);
    // A brand keys by title and document (two sentences of А give one, Б one more); a term by its
    // quote (the same sentence in two documents gives one).
    EXPECT_EQ(got, (std::vector<std::string>{
                       "high brand А.docx",
                       "high brand Б.docx",
                       "high payment_delay А.docx",
                       "high period дані Prozorro",
                       "medium deadline А.docx",
                       "medium penalty А.docx",
                   }));
}

TEST(TdRisk, SortIsStableWithinSeverityAndKindAndUnknownSeveritiesGoLast)
{
    std::vector<tdrisk::RiskFinding> findings;
    // The third value numbers the rows in input order. Rows 3 and 5 share severity and kind, so
    // their order can come only from a stable sort.
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"low", "penalty", "1"}, {"odd", "brand", "2"}, {"medium", "ai", "3"},
        {"high", "period", "4"}, {"medium", "ai", "5"}, {"high", "brand", "6"},
    };
    for (const auto& [sev, kind, title] : rows) {
        tdrisk::RiskFinding f;
        f.severity = sev;
        f.kind = kind;
        f.title = title;
        // Giving each row its own title and quote keeps the removal of duplicates from dropping
        // any of them.
        f.quote = title;
        findings.push_back(f);
    }
    std::string order;
    for (const tdrisk::RiskFinding& f : tdrisk::dedupe_and_sort(findings))
        order += f.title;
    // High comes first with brand 6 before period 4, then medium 3 and 5 as they came in, then low
    // 1. The unknown severity of row 2 goes last even though its kind, brand, would sort first.
    EXPECT_EQ(order, "643512");
}

TEST(TdRisk, AiPitfallsBecomeFindingsInTheirOrder)
{
    // The second pitfall has an empty severity and a detail of 500 characters, to test the default
    // severity and that the 300-character limit of rule quotes does not apply here.
    const Json analysis = {
        {"pitfalls",
         {{{"title", "Короткий строк"}, {"severity", "high"}, {"detail", "Поставка за 2 дні"}},
          {{"title", "Невизначена оплата"}, {"severity", ""}, {"detail", [] {
                                                                   // Built in a loop because the Cyrillic letter takes
                                                                   // two bytes in UTF-8, so the string constructor that
                                                                   // repeats a single char cannot be used.
                                                                   std::string d;
                                                                   for (int i = 0; i < 500; ++i)
                                                                       d += "д";
                                                                   return d;
                                                               }()}}}}};
    const auto found = tdrisk::from_ai_pitfalls(analysis);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, "ai");
    EXPECT_EQ(found[0].severity, "high");
    EXPECT_EQ(found[0].doc, "AI-аналіз документації");
    EXPECT_EQ(found[0].source, "AI");
    EXPECT_EQ(found[0].action, "question");
    EXPECT_EQ(found[0].id.rfind("ai:", 0), 0u);
    // An empty severity is raised to medium, so the finding still has a defined place when sorted.
    EXPECT_EQ(found[1].severity, "medium");
    EXPECT_EQ(util::char_len(found[1].quote), 500u); // the detail is not cut
    EXPECT_NE(found[0].id, found[1].id);
    // A null analysis, as when none has been made, gives an empty list and no error.
    EXPECT_TRUE(tdrisk::from_ai_pitfalls(nullptr).empty());
}

TEST(TdRisk, ClarificationPeriod)
{
    // A fixed moment in place of the clock makes the answers below independent of the day the test
    // is run.
    const double now = *util::iso_ts("2026-01-12T10:00:00Z");
    // Wraps the given value as the enquiry period of an otherwise empty tender and asks about the
    // fixed moment.
    const auto open = [&](const Json& period) {
        return tdrisk::enquiry_open(Json{{"enquiryPeriod", period}}, now);
    };
    EXPECT_EQ(open({{"endDate", "2026-01-13T00:00:00Z"}}), true);
    // One second past the end is already closed.
    EXPECT_EQ(open({{"endDate", "2026-01-12T09:59:59Z"}}), false);
    // There are three answers: open, closed and unknown. A date that cannot be read must give
    // unknown, since false would claim that the period is over.
    EXPECT_EQ(open({{"endDate", "вчора"}}), std::nullopt);
    EXPECT_EQ(open(Json::object()), std::nullopt);
    EXPECT_EQ(tdrisk::enquiry_open(Json::object()), std::nullopt);
    // No moment is passed here, so the test uses an end date in 2020, which is past on any day it
    // is run.
    EXPECT_EQ(tdrisk::enquiry_open(Json{{"enquiryPeriod", {{"endDate", "2020-01-01T00:00:00Z"}}}}), false);
}

TEST(TdRisk, DraftsByKindWithTheBuyerQuoteBasisAndSignature)
{
    // The dates stay empty because the letter draws on the buyer, number and title of the tender,
    // not on its period.
    const Json tender = tender_of("aboveThreshold", "", "");
    // The finding comes from a real scan, so the letter is tested with the quote and basis that
    // the rule itself writes. at(0) throws if the scan finds nothing.
    tdrisk::RiskFinding f = tdrisk::scan_text("ТД.docx", "Товар повинен бути марки Bosch.").at(0);
    profiles::CompanyProfile company;
    company.name = "ТОВ «Корвет»";
    company.edrpou = "12345678";

    tdrisk::Draft d = tdrisk::draft_request(f, tender, company);
    EXPECT_EQ(d.subject, "Запит на роз'яснення тендерної документації (UA-2026-01-15-000123-a)");
    // The whole body is compared, blank lines included. The basis is taken from the finding, so a
    // change in the wording of the rule does not break this check.
    EXPECT_EQ(d.body, "Замовнику: КП «Міськсвітло»\n"
                      "Закупівля: UA-2026-01-15-000123-a — Камери відеоспостереження\n"
                      "\n"
                      "У документі «ТД.docx» встановлено:\n"
                      "«Товар повинен бути марки Bosch.»\n"
                      "\n" +
                          f.basis +
                          "\n\n"
                          "Просимо роз'яснити, чи допускається еквівалент, і доповнити вимогу словами «або "
                          "еквівалент» із зазначенням параметрів еквівалентності.\n"
                          "\n"
                          "З повагою,\n"
                          "ТОВ «Корвет» (ЄДРПОУ 12345678)");
    EXPECT_NE(d.channel.find("«Питання»"), std::string::npos);

    // Asked for a demand, or a finding whose action is a demand.
    d = tdrisk::draft_request(f, tender, company, std::string("complaint"));
    EXPECT_EQ(d.subject, "Вимога щодо усунення порушення в тендерній документації (UA-2026-01-15-000123-a)");
    EXPECT_NE(d.body.find("Просимо внести зміни до тендерної документації"), std::string::npos);
    EXPECT_NE(d.channel.find("АМКУ"), std::string::npos);
    // No action is passed for this finding, so the kind of letter must follow from the action that
    // the bid security rule set.
    tdrisk::RiskFinding security = tdrisk::scan_text("ТД", "Забезпечення тендерної пропозиції 2%.").at(0);
    EXPECT_EQ(tdrisk::draft_request(security, tender, company).subject.rfind("Вимога щодо", 0), 0u);

    // The request sentence by kind.
    const std::pair<const char*, const char*> sentences[] = {
        {"deadline", "Просимо роз'яснити обґрунтування строку"},
        {"experience", "Просимо змінити вимогу на наявність щонайменше одного"},
        {"authorization", "Просимо виключити вимогу щодо листа авторизації"},
        {"payment_delay", "Просимо визначити конкретний строк оплати"},
        {"penalty", "Просимо надати роз'яснення щодо зазначеної вимоги"},
    };
    // Each row changes the kind of a copied brand finding, so the document and quote stay the same
    // and only the request should differ. The action "cash" is neither a question nor a demand,
    // and a letter must still come out. The penalty row shows the general request, which drafts
    // about checklist lines use too.
    for (const auto& [kind, start] : sentences) {
        tdrisk::RiskFinding k = f;
        k.kind = kind;
        k.action = "cash";
        EXPECT_NE(tdrisk::draft_request(k, tender, company).body.find(start), std::string::npos) << kind;
    }

    // No document, no buyer, no company name, no code.
    tdrisk::RiskFinding bare = f;
    // With the basis cleared as well, the letter must close the gap: the quote is followed by one
    // blank line and then the request.
    bare.doc.clear();
    bare.basis.clear();
    const tdrisk::Draft b =
        tdrisk::draft_request(bare, Json{{"title", "  Папір  "}}, profiles::CompanyProfile{});
    // A missing tender number leaves the parentheses empty; no substitute is put in.
    EXPECT_EQ(b.subject, "Запит на роз'яснення тендерної документації ()");
    // The body is compared up to the request sentence. The buyer becomes a line of underscores,
    // the title loses its outer spaces and the unnamed document gets a general name.
    EXPECT_EQ(b.body.substr(0, b.body.find("\n\nПросимо")),
              "Замовнику: ______\nЗакупівля:  — Папір\n\nУ документі «тендерна документація» встановлено:\n"
              "«Товар повинен бути марки Bosch.»");
    // Takes the last line of the letter, the signature: without a name it is a blank to fill in,
    // and no empty company code follows it.
    EXPECT_EQ(b.body.substr(b.body.rfind('\n') + 1), "______");
}

TEST(TdRisk, DraftAboutAChecklistLineQuotesItOrItsTitle)
{
    const Json tender = tender_of("aboveThreshold", "", "");
    profiles::CompanyProfile company;
    company.name = "ТОВ «Корвет»";
    // The requirement text has spaces at both ends, which must be gone inside the quotation marks.
    // There is no basis here, so the request follows the quote directly.
    const auto d = tdrisk::draft_from_requirement("Довідка про досвід", "  Учасник надає довідку.  ",
                                                  "ТД.pdf", tender, company);
    EXPECT_NE(d.body.find("У документі «ТД.pdf» встановлено:\n«Учасник надає довідку.»\n\nПросимо надати "
                          "роз'яснення"),
              std::string::npos);
    // The company has a name but no code, so the signature must be the bare name without
    // parentheses.
    EXPECT_EQ(d.body.substr(d.body.rfind('\n') + 1), "ТОВ «Корвет»");
    // With neither text nor document the title is quoted instead, and the source is given by its
    // general name.
    const auto t = tdrisk::draft_from_requirement("Довідка про досвід", "", "", tender, company);
    EXPECT_NE(t.body.find("«тендерна документація» встановлено:\n«Довідка про досвід»"), std::string::npos);
    EXPECT_EQ(t.subject.rfind("Запит на роз'яснення", 0), 0u);
}

// The brand rule's one expression finds what trying the names one by one finds: on the words of
// real documents with brand names put in at every kind of boundary, and on fixtures.
TEST(TdRisk, OneBrandExpressionFindsWhatTheNamesOneByOneFind)
{
    // Short texts for the edges: a name alone, with a letter, digit or sign on one side, and with
    // letters outside the checked alphabets, such as ґ and ë. "lg і samsung" and its reverse must
    // give the same name, since the order of the list decides and not that of the text.
    std::vector<std::string> texts = {"hp",
                                      "hpx",
                                      "xhp",
                                      "1hp2",
                                      "hp-",
                                      "-hp",
                                      "tp-link",
                                      "tp-linkx",
                                      "atp-link",
                                      "d-link",
                                      "d-linkі",
                                      "lg і samsung",
                                      "samsung і lg",
                                      "іlg lg",
                                      "axis axisє",
                                      "dell'",
                                      "«bosch»",
                                      "makita/dewalt",
                                      "dahua hikvision",
                                      "hewlett hp",
                                      "",
                                      "ajax—tiras",
                                      "canonepson epson",
                                      "ґasus",
                                      "asusґ",
                                      "ëacer"};
    const std::vector<std::string> rels = {"docs/04_rbot_paper0000001_dohovir.docx",
                                           "docs/02_nszu_zminy-do-dohovoriv_text.pdf"};
    // The documents are used only when both are there. Otherwise the test goes on with the short
    // texts and is not skipped, as they are a check of their own.
    bool real = true;
    for (const std::string& rel : rels)
        real = real && support::has_shared_data(rel);
    if (real) {
        std::string all;
        for (const std::string& rel : rels) {
            const std::string ext = rel.substr(rel.rfind('.') + 1);
            all += docs::extract_text(file_bytes(support::shared_data(rel)), ext).text + "\n";
        }
        const auto own = textfind::sentences(all);
        // A sample this small would mean that the extraction or the splitting had gone wrong, and
        // the comparison would prove little.
        ASSERT_GT(own.size(), 100u);
        // What is put on both sides of an inserted name. The letters і and a should hide it and
        // the signs, the digit and the space should not; the empty one glues it to whatever stands
        // next to it in the sentence.
        const char* joints[] = {" ", "", "-", "і", "5", "«", "a", "."};
        for (std::size_t i = 0; i < own.size(); ++i) {
            // Names and joints are picked by the sentence number, so they vary widely while a
            // failure can be repeated exactly.
            const std::string& name = tdrisk::KNOWN_BRANDS[i % tdrisk::KNOWN_BRANDS.size()];
            const std::string& other = tdrisk::KNOWN_BRANDS[(i * 7 + 3) % tdrisk::KNOWN_BRANDS.size()];
            const std::string joint = joints[i % std::size(joints)];
            const std::string s = own[i];
            // Looks for a space from the middle byte on. Cutting at a space cannot split a UTF-8
            // letter, which a cut at the middle byte itself could do.
            const std::size_t mid = s.find(' ', s.size() / 2);
            texts.push_back(s);
            // With the joint "-" and names A and B, "товар новий" becomes "товар-A- новий B".
            // Without a space to cut at, the name goes after the whole sentence. The second name
            // stands apart at the end, so there is often a good hit after a hidden one, and two
            // brands for the list order to decide between.
            texts.push_back(s.substr(0, mid == std::string::npos ? s.size() : mid) + joint + name + joint +
                            (mid == std::string::npos ? "" : s.substr(mid)) + " " + other);
        }
    }
    // Two searches that found nothing would agree on every text, so the hits are counted to show
    // that the agreement means something.
    std::size_t with_hit = 0;
    for (const std::string& t : texts) {
        // Both searches expect lower-cased text, and giving them the same string rules out
        // differences in how case is folded.
        const std::string low = util::lower(t);
        const std::string expected = brand_one_by_one(low);
        EXPECT_EQ(tdrisk::known_brand(low), expected) << t;
        with_hit += !expected.empty();
    }
    // The floor depends on the texts used: the sentences of the documents must bring far more hits
    // than the short list can.
    EXPECT_GT(with_hit, real ? 200u : 10u);
}

// A scan over a real contract template: the findings are those its own clauses hold, each
// quoting a sentence of the document.
TEST(TdRisk, ScansARealContractTemplate)
{
    const std::string rel = "docs/04_rbot_paper0000001_dohovir.docx";
    if (!support::has_shared_data(rel))
        GTEST_SKIP() << "the shared documents are absent";
    const auto contract = docs::extract_text(file_bytes(support::shared_data(rel)), "docx");
    ASSERT_GT(contract.text.size(), 10000u);
    // The tender is empty, with no procedure type or period, so what is found must come from the
    // clauses of the contract.
    const auto found =
        tdrisk::scan_tender(Json::object(), {tender_doc("Проєкт договору.docx", contract.text)});
    // Splits the text in the same way for the check, so a quote can be matched against a whole
    // sentence and not just searched for somewhere in the text.
    const auto sentences = textfind::sentences(contract.text);
    std::set<std::string> ids;
    for (const tdrisk::RiskFinding& f : found) {
        EXPECT_EQ(f.doc, "Проєкт договору.docx");
        // insert reports false for an id already seen. Dismissals are kept by id, so two findings
        // sharing one would be dismissed together.
        EXPECT_TRUE(ids.insert(f.id).second) << f.id;
        bool quoted = false;
        // Cuts the sentence to 300 characters as the scan does; without that a long sentence would
        // not equal its own quote.
        for (const std::string& s : sentences)
            quoted = quoted || util::left(s, 300) == f.quote;
        EXPECT_TRUE(quoted) << f.quote;
    }
    // Scanning again gives the same findings with the same ids.
    const auto again =
        tdrisk::scan_tender(Json::object(), {tender_doc("Проєкт договору.docx", contract.text)});
    // Must hold before the loop, which indexes both lists by the size of the first.
    ASSERT_EQ(again.size(), found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(again[i].id, found[i].id);
}

// A fixture apart from the plain tests, for the one that writes documents, an analysis and a risk
// record to storage.
class TdRiskStore : public support::DataDirTest
{
};

TEST_F(TdRiskStore, DismissedIdsSurviveARescanAndUnknownKeysStay)
{
    // A procedure below the threshold and no submission period, so the period rule adds nothing to
    // the numbers counted below.
    const Json tender = {{"id", "0123456789abcdef0123456789abcdef"},
                         {"tenderID", "UA-2026-01-15-000123-a"},
                         {"procurementMethodType", "belowThreshold"}};
    const std::string key = "0123456789abcdef0123456789abcdef";
    // The document id stays the same between calls, so a later call replaces the text and acts as
    // a new edition of the same document.
    const auto put_doc = [&](const std::string& text) {
        storage::execute(
            "INSERT OR REPLACE INTO docs (tender_key, doc_id, title, text, status) VALUES (?,?,?,?,?)",
            {key, "d1", "ТД.docx", text, "ok"});
    };
    put_doc("Товар повинен бути марки Bosch. Штраф у розмірі 25%.");
    // The stored analysis is not touched again, so its one pitfall is part of the later rescans as
    // well.
    storage::cache_put("doc_analysis", "tender_key", key,
                       {{"pitfalls", {{{"title", "Аванс не передбачено"}, {"detail", "Без авансу"}}}}});

    // Two rule findings and one pitfall make three.
    tdrisk::RiskRecord r = tdrisk::rescan(tender);
    ASSERT_EQ(r.findings.size(), 3u);
    EXPECT_EQ(r.findings[0].kind, "brand");
    EXPECT_EQ(r.findings[1].kind, "penalty");
    EXPECT_EQ(r.findings[2].kind, "ai"); // the pitfalls come after the sorted rule findings
    const std::string brand_id = r.findings[0].id;
    tdrisk::toggle_dismissed(r, brand_id);
    // A key the record has no field for, to see that loading, rescanning and saving carry it
    // along.
    r.extra["note"] = "з попередньої версії";
    // Must come before the next rescan: that call is given the tender alone, so it can learn of
    // the dismissal only from the stored record.
    tdrisk::save_record(key, r);

    // The penalty clause goes; the brand sentence stays and stays dismissed.
    put_doc("Товар повинен бути марки Bosch. Штраф у розмірі 5%.");
    // A penalty of 5% is under the limit and drops out, which leaves the brand and the pitfall.
    r = tdrisk::rescan(tender);
    ASSERT_EQ(r.findings.size(), 2u);
    EXPECT_EQ(r.findings[0].id, brand_id);
    EXPECT_TRUE(r.is_dismissed(brand_id));
    // The test has not saved since the rescan, so two findings in the stored record show that
    // rescan writes its own result.
    const tdrisk::RiskRecord stored = tdrisk::load_record(key);
    EXPECT_EQ(stored.dismissed, std::vector<std::string>{brand_id});
    EXPECT_EQ(stored.findings.size(), 2u);
    EXPECT_EQ(stored.extra.value("note", ""), "з попередньої версії");

    // A changed sentence is a new finding, not dismissed; toggling again brings one back.
    put_doc("Товар повинен бути саме марки Bosch.");
    // The added word "саме" changes the sentence, and the id is made from the sentence, so the old
    // dismissal does not carry over to the new finding.
    r = tdrisk::rescan(tender);
    ASSERT_FALSE(r.findings.empty());
    EXPECT_NE(r.findings[0].id, brand_id);
    EXPECT_FALSE(r.is_dismissed(r.findings[0].id));
    // The dismissed id is still listed although its finding is gone, so this call takes it out.
    // Had the rescan dropped it, the same call would have put it back in and the list would not be
    // empty.
    tdrisk::toggle_dismissed(r, brand_id);
    EXPECT_TRUE(r.dismissed.empty());

    // An empty or unknown key gives an empty record, so callers can load before anything has been
    // saved.
    EXPECT_TRUE(tdrisk::load_record("").findings.empty());
    EXPECT_TRUE(tdrisk::load_record("немає").dismissed.empty());
}
