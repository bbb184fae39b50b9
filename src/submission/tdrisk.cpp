/*
 * Looks for risky terms in a tender's documents by rules and drafts the letter that answers one.
 * Each document is split into sentences and scan_sentence runs its rules over them; scan_tender
 * adds the check of the submission period, drops repeats and sorts. rescan_stored appends the
 * pitfalls from the stored analysis and puts the findings into the tender's record, where
 * dismissed ids outlive a new scan because ids are hashes of the text. draft_request turns a
 * finding into a subject, a body and a note on where to submit it, and sends nothing.
 */
#include "submission/tdrisk.h"

#include <algorithm>
#include <set>

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>

#include "core/prozorro.h"
#include "core/storage.h"
#include "submission/term_forms.h"
#include "submission/textfind.h"

namespace tdrisk {

// Names have to be in lower case, because brand_in searches lower-cased text with a case-sensitive
// pattern. The order counts as well: when a sentence holds several names the earlier entry is
// reported, so "Samsung або Dell" gives "dell".
const std::vector<std::string> KNOWN_BRANDS = {
    "hikvision", "dahua",     "hp",      "hewlett",   "dell",      "lenovo",   "asus",    "acer",
    "samsung",   "lg",        "apple",   "cisco",     "mikrotik",  "ubiquiti", "tp-link", "d-link",
    "huawei",    "xiaomi",    "bosch",   "siemens",   "schneider", "legrand",  "abb",     "makita",
    "dewalt",    "canon",     "epson",   "brother",   "xerox",     "kyocera",  "philips", "panasonic",
    "sony",      "microsoft", "intel",   "amd",       "nvidia",    "logitech", "ajax",    "tiras",
    "honeywell", "grundfos",  "danfoss", "viessmann", "vaillant",  "knauf",    "ceresit", "rehau",
    "vitra",     "uniview",   "axis"};

// A vector of pairs keeps the order from high to low, which a map would replace with the
// alphabetical one.
const std::vector<std::pair<std::string, std::string>> SEV_LABEL = {
    {"high", "🔴 високий"}, {"medium", "🟠 середній"}, {"low", "🟢 низький"}};

namespace {

// The keys from_json reads into members; others go to `extra`. A new member needs its key here, or
// its value would be held twice after loading.
const char* const FIELDS[] = {"id",  "kind",  "severity", "title", "quote",
                              "doc", "basis", "action",   "why",   "source"};

// The quote is cut for the finding only; the id is hashed from the whole sentence. KEY_QUOTE_CHARS
// is the shorter part of the quote that dedupe_key compares.
constexpr std::size_t QUOTE_CHARS = 300;
constexpr std::size_t KEY_QUOTE_CHARS = 120;
constexpr double MIN_PERIOD_DAYS = 7;
const std::string BLANK = "______";

// Case-insensitive, Unicode classes (\s takes every white space, \p{L} every letter).
QRegularExpression ci(const char* pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption |
                                                              QRegularExpression::UseUnicodePropertiesOption);
}

// Case-sensitive, for patterns such as the model code, where capitals are what tells a code from a
// word.
QRegularExpression cs(const char* pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::UseUnicodePropertiesOption);
}

// The compiled patterns of scan_sentence and brand_in. Captures are read by position, so the TERM
// macros placed before a group in use must not bring capturing groups of their own.
struct Rules
{
    // The letters a brand name may not touch.
    QRegularExpression brands;
    // One to five capitals, an optional hyphen, a digit and at least three more characters.
    // "DS-2CD1043" fits, while "A4" is too short.
    QRegularExpression model_code =
        cs(R"((?<![\p{L}\p{N}_])[A-Z]{1,5}[-‐]?[0-9][A-Z0-9/\-‐]{3,}(?![\p{L}\p{N}_]))");
    // Words that announce a make or model. Only with one of them in the sentence is a bare model
    // code reported, as codes also stand in texts that name no product.
    QRegularExpression brand_phrase =
        ci(R"(торгов\p{L}*\s+мар\p{L}+|виробник\p{L}*\s*[:\-–]|марки\s+["«a-z]|модел\p{L}*\s+["«]?[a-z])");
    QRegularExpression equivalent_or = ci(R"(або\s+(?:аналог|рівноцін))");
    // Sentences that forbid something or speak of origin and sanctions may name a maker without
    // demanding it, so rule 1 leaves them alone.
    QRegularExpression prohibition = ci(
        R"(не\s+(?:допуска|застосов|використов|містить|повин|може)|заборон|обмеженн|санкці|походженн|країн[аи]-агресор)");
    // Group 1 is the number and group 2 the unit; rule 2 needs the unit to tell hours from days.
    QRegularExpression term =
        ci(R"((?:протягом|)" TERM_NOT_LATER R"(|впродовж|за)\s+([0-9]{1,3})\s*)" TERM_NUMBER_IN_WORDS
           R"((?:(?:календарн|робоч)\p{L}*)?\s*()" TERM_DAYS R"(|діб(?!\p{L})|годин\p{L}*))");
    // What follows a term "за N днів" that counts back from an event ("не пізніше ніж за 24 години
    // до кінцевого терміну"): a deadline for something else, not the time a delivery takes.
    QRegularExpression before_event = ci(R"(^\s+до(?!\p{L}))");
    QRegularExpression percent = cs(R"(([0-9]{1,2}(?:[.,][0-9]{1,2})?)\s*(?:%|відсотк))");
    QRegularExpression experience =
        ci(R"(не\s+менше\s+([0-9]{1,2})\s*)" TERM_NUMBER_IN_WORDS R"((?:аналогічн\p{L}*\s+)?договор)");
    QRegularExpression authorization =
        ci(R"(лист\p{L}*\s+(?:авторизац|від\s+виробника|виробника))"
           R"(|авторизаційн\p{L}*\s+лист|дилерськ\p{L}*\s+(?:сертиф|лист|догов))");
    // Two or three digits are enough here: rule 7 reports only terms above 30 days, which one
    // digit cannot reach.
    QRegularExpression payment = ci(R"(оплат\p{L}*[^.;]{0,80}?(?:протягом|)" TERM_NOT_LATER
                                    R"(|впродовж)\s+([0-9]{2,3})\s*)" TERM_NUMBER_IN_WORDS
                                    R"((?:(?:календарн|банківськ|робоч)\p{L}*)?\s*)" TERM_DAYS);
    QRegularExpression as_funds_arrive =
        ci(R"((?:у|в)\s+міру\s+надходження|по\s+мірі\s+надходження)"
           R"(|за\s+наявност\p{L}*\s+(?:бюджетного\s+)?фінансуван|після\s+надходження\s+коштів)");
    // "пеня" in its forms only, as a word of its own: "пенсійний", "пенопласт", "ступеню" are no
    // penalty.
    QRegularExpression penalty = ci(
        R"((?:штраф|(?<!\p{L})пен(?:я|і|ю|ею|ям|ями|ях)(?!\p{L}))[^.;]{0,60}?([0-9]{1,3}(?:[.,][0-9]+)?)\s*(?:%|відсотк))");

    Rules()
    {
        // Longer names first, so that at one place the longest name is tried before a name it
        // begins with; which name is the hit is decided by the list order afterwards.
        std::vector<std::string> names = KNOWN_BRANDS;
        // An alternation takes the first alternative that fits, hence the length order. The sort
        // is stable, so names of equal length keep their list order.
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        QStringList alternatives;
        for (const std::string& n : names)
            alternatives << QRegularExpression::escape(QString::fromStdString(n));
        // The boundaries list lower-case letters only, one more reason to search lower-cased text.
        // Digits may touch a name: "hp250" is a hit for "hp".
        brands =
            QRegularExpression(QStringLiteral("(?<![a-zа-яіїє])(?:") + alternatives.join(QLatin1Char('|')) +
                                   QStringLiteral(")(?![a-zа-яіїє])"),
                               QRegularExpression::UseUnicodePropertiesOption);
        // Remembers each name's place in KNOWN_BRANDS, which the sort by length has lost; emplace
        // keeps the first place if a name were listed twice.
        for (std::size_t i = 0; i < KNOWN_BRANDS.size(); ++i)
            rank.emplace(QString::fromStdString(KNOWN_BRANDS[i]), i);
    }
    std::map<QString, std::size_t> rank;
};

// Built at the first call rather than at program start, because the constructor reads
// KNOWN_BRANDS, which has to exist by then.
const Rules& rules()
{
    static const Rules r;
    return r;
}

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

bool has(const QString& low, const char* word)
{
    return low.contains(q(word));
}

bool has_any(const QString& low, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return has(low, w); });
}

// "0,5" becomes 0.5. Text that does not parse, an empty capture included, gives 0, which lies
// below the lower limits the rules test.
double number_of(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return util::parse_number(t.toStdString()).value_or(0);
}

// The first ten hex digits of the MD5, used as a short name for a text and not for protection.
// Dismissed ids are stored with it, so another hash or length would detach them from their
// findings.
std::string md5_10(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
        .toHex()
        .left(10)
        .toStdString();
}

// The brand hit over a lower-cased sentence: every place where a name stands as a whole word,
// overlapping places included, and of those the name first in the list.
QString brand_in(const QString& low)
{
    const Rules& r = rules();
    std::optional<std::size_t> best;
    QString hit;
    qsizetype from = 0;
    while (from < low.size()) {
        const QRegularExpressionMatch m = r.brands.match(low, from);
        if (!m.hasMatch())
            break;
        // at() cannot throw here: the pattern is case-sensitive and made of the very names that
        // are the keys.
        const std::size_t at = r.rank.at(m.captured(0));
        if (!best || at < *best) {
            best = at;
            hit = m.captured(0);
            // Nothing ranks before the first name in the list, so the search can stop.
            if (at == 0)
                break;
        }
        // Goes on one character after the start of the hit, not after its end, which is how
        // overlapping names are found. The lookbehind still sees the text before the offset, so a
        // restart inside a word does not pass for a word's beginning.
        from = m.capturedStart(0) + 1;
    }
    return hit;
}

// Builds a finding of the rule scan. The id joins the kind with the hash of the full sentence and
// leaves the document out, so the same sentence in two documents has one id and one dismissal
// covers both.
RiskFinding finding(const char* kind, const char* severity, std::string title, const std::string& sentence,
                    const std::string& doc, const char* basis, const char* action, const char* why)
{
    RiskFinding f;
    f.id = std::string(kind) + ":" + md5_10(sentence);
    f.kind = kind;
    f.severity = severity;
    f.title = std::move(title);
    f.quote = util::left(sentence, QUOTE_CHARS);
    f.doc = doc;
    f.basis = basis;
    f.action = action;
    f.why = why;
    f.source = RULE_SOURCE;
    return f;
}

// Runs the eight rules independently of each other; each adds at most one finding, so a sentence
// can yield several of different kinds. Plain word stems are tested on the lower-cased copy first,
// and the patterns run on the original, whose capitals the model code needs.
void scan_sentence(const std::string& sentence, const std::string& doc, std::vector<RiskFinding>& out)
{
    const Rules& r = rules();
    const QString s = QString::fromStdString(sentence);
    const QString low = s.toLower();

    // 1. A brand or model without an equivalent.
    if (has_any(low, {"повин", "має", "вимог", "товар", "модел", "виробни", "марк", "постав", "обладнан"}) &&
        !has(low, "еквівалент") && !r.equivalent_or.match(s).hasMatch() &&
        !r.prohibition.match(s).hasMatch()) {
        // A known brand comes first. Otherwise a model code is taken, provided the sentence also
        // announces a make or model; if no code matches, captured(0) is empty and nothing is
        // reported.
        QString hit = brand_in(low);
        if (hit.isEmpty() && r.brand_phrase.match(s).hasMatch())
            hit = r.model_code.match(s).captured(0);
        if (!hit.isEmpty())
            out.push_back(finding(
                "brand", "high", "Торгова марка / модель «" + hit.toStdString() + "» без «або еквівалент»",
                sentence, doc,
                "ч. 4 ст. 23 Закону «Про публічні закупівлі»: посилання на конкретну марку, виробника чи "
                "модель "
                "має супроводжуватися словами «або еквівалент».",
                "question",
                "Еквівалент може бути відхилено; конкуренція обмежена на користь одного постачальника."));
    }

    // 2. An unrealistic delivery or execution term.
    if (has_any(low, {"постав", "виконан", "надан", "монтаж"}) && !has(low, "оплат") && !has(low, "рахунк")) {
        // Goes through the terms until one is 5 days or shorter, so a long term earlier in the
        // sentence does not hide a short one. Sentences about payment or invoices were left out
        // above, as their terms are not delivery times.
        auto it = r.term.globalMatch(s);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.captured(0).startsWith(q("за"), Qt::CaseInsensitive) &&
                r.before_event.match(s.mid(m.capturedEnd(0))).hasMatch())
                continue;
            double days = number_of(m.captured(1));
            // Hours are turned into days: "48 годин" is 2 days and therefore high, while 4 or 5
            // days are medium.
            if (m.captured(2).toLower().startsWith(q("годин")))
                days /= 24;
            if (days > 5)
                continue;
            out.push_back(finding(
                "deadline", days <= 3 ? "high" : "medium",
                "Нереальний строк: " + m.captured(0).trimmed().toStdString(), sentence, doc,
                "Строк має бути реальним для будь-якого учасника; занадто короткий строк поставки/виконання "
                "вказує "
                "на заздалегідь визначеного постачальника (принципи ст. 5 Закону — недискримінація, "
                "добросовісна "
                "конкуренція).",
                "question", "Імпорт або виготовлення за такий строк неможливі — ризик штрафів чи відмови."));
            break;
        }
    }

    // The first percentage of the sentence above a limit (no left boundary: "120%" reads 20).
    const auto percent_above = [&](double limit) -> std::optional<double> {
        // Smaller percentages are passed over. In a sentence with 3% bid security and 5%
        // performance security, rule 3 reports 3% as medium and rule 4 finds nothing, since 5 is
        // not above 5.
        auto it = r.percent.globalMatch(s);
        while (it.hasNext()) {
            const double v = number_of(it.next().captured(1));
            if (v > limit)
                return v;
        }
        return std::nullopt;
    };

    // 3. Excessive bid security.
    if (has(low, "забезпечення") && has(low, "тендерн") && has(low, "пропозиц"))
        if (const auto v = percent_above(0.5))
            out.push_back(
                finding("bid_security", *v > 3 ? "high" : "medium",
                        "Забезпечення тендерної пропозиції " + util::num_shortest(*v) + "%", sentence, doc,
                        "ч. 2 ст. 25 Закону: забезпечення пропозиції не може перевищувати 0,5% очікуваної "
                        "вартості для товарів і послуг та 3% для робіт.",
                        "complaint", "Заморожує кошти; може бути вимогою, що перевищує закон."));

    // 4. Excessive performance security.
    if (has(low, "забезпечення") && has(low, "виконання") && has(low, "договор"))
        if (const auto v = percent_above(5))
            out.push_back(
                finding("perf_security", "high",
                        "Забезпечення виконання договору " + util::num_shortest(*v) + "%", sentence, doc,
                        "ч. 2 ст. 27 Закону: забезпечення виконання договору — не більше 5% вартості "
                        "договору (для робіт за аномально низької ціни — до 10%).",
                        "complaint", "Великий обсяг заморожених коштів на весь строк договору."));

    // 5. Several similar contracts.
    if (has(low, "аналогічн")) {
        // Only the first "не менше N" counts, and N has to be at least 2; a demand for one
        // contract is not reported.
        const QRegularExpressionMatch m = r.experience.match(s);
        if (m.hasMatch() && number_of(m.captured(1)) >= 2)
            out.push_back(finding(
                "experience", "medium",
                "Вимога щонайменше " + m.captured(1).toStdString() + " аналогічних договорів", sentence, doc,
                "ст. 16 Закону, п. 47–48 Особливостей: досвід підтверджується наявністю "
                "аналогічного договору; вимога кількох договорів обмежує конкуренцію.",
                "question", "Звужує коло учасників."));
    }

    // 6. A maker's authorisation letter.
    if (has_any(low, {"лист", "дилерськ"}) && r.authorization.match(s).hasMatch())
        out.push_back(finding("authorization", "medium", "Лист авторизації / дилерський лист виробника",
                              sentence, doc,
                              "Вимога листа від виробника ставить учасника в залежність від третьої особи "
                              "(виробника); АМКУ неодноразово визнавав таку вимогу дискримінаційною.",
                              "question", "Виробник може відмовити в листі — пропозицію буде відхилено."));

    // 7. Delayed payment, else payment as funds arrive.
    {
        // A sentence without "оплат" gets an empty match, whose hasMatch() is false, and so goes
        // on to the second test.
        const QRegularExpressionMatch m = has(low, "оплат") ? r.payment.match(s) : QRegularExpressionMatch();
        // Exactly 30 days is still accepted. A term of 45 days is reported as medium and ends the
        // rule, even if the sentence also speaks of funds arriving.
        if (m.hasMatch() && number_of(m.captured(1)) > 30)
            out.push_back(
                finding("payment_delay", "medium",
                        "Відстрочка оплати " + m.captured(1).toStdString() + " дн.", sentence, doc,
                        "Комерційний ризик: кошти заморожено на строк відстрочки (див. «Касовий розрив»).",
                        "cash", "Потрібні обігові кошти або кредит."));
        else if (has(low, "надходжен") || has(low, "фінансуван"))
            if (r.as_funds_arrive.match(s).hasMatch())
                out.push_back(finding("payment_delay", "high", "Оплата «в міру надходження коштів»", sentence,
                                      doc,
                                      "Строк оплати не визначено — фактична відстрочка може бути місяцями "
                                      "(казначейство).",
                                      "question", "Невизначена відстрочка оплати."));
    }

    // 8. A high penalty.
    if (has_any(low, {"штраф", "пен"})) {
        // The stem "пен" lets many words through; the pattern then decides whether a penalty with
        // a percentage is meant. From 20% on it is reported, so the usual 0.1% a day is not.
        const QRegularExpressionMatch m = r.penalty.match(s);
        if (m.hasMatch() && number_of(m.captured(1)) >= 20)
            out.push_back(
                finding("penalty", "medium", "Високий штраф " + m.captured(1).toStdString() + "%", sentence,
                        doc, "Штрафні санкції понад звичайні 0,1% пені / 7–10% штрафу — фінансовий ризик.",
                        "cash", "Закладіть у ризик-резерв кошторису."));
    }
}

// Judges the tender's own data instead of its texts, so it can report something even when there
// are no documents. A missing or unreadable date gives no finding.
std::optional<RiskFinding> period_finding(const Json& tender)
{
    const std::string type = util::text_field(tender, "procurementMethodType");
    // rfind with position 0 tests the beginning only, so each type that starts with
    // "aboveThreshold" passes.
    if (type.rfind("aboveThreshold", 0) != 0)
        return std::nullopt;
    const Json& period = util::field(tender, "tenderPeriod");
    const std::string start = util::text_field(period, "startDate");
    const std::string end = util::text_field(period, "endDate");
    const auto t0 = util::iso_ts(start);
    const auto t1 = util::iso_ts(end);
    if (!t0 || !t1)
        return std::nullopt;
    const double days = (*t1 - *t0) / 86400.0;
    // The hundredth of a day, about 14 minutes, lets a period through that falls just short: 6
    // days 23 hours 50 minutes is 6.993 and passes.
    if (days >= MIN_PERIOD_DAYS - 0.01)
        return std::nullopt;
    // The id is hashed from this quote, so a changed period gives a new finding that an old
    // dismissal does not cover.
    const std::string quote = "tenderPeriod: " + util::left(start, 16) + " — " + util::left(end, 16);
    RiskFinding f =
        finding("period", "high",
                "Строк подання " + util::fmt_fixed(days, 1) + " дн. (менше " +
                    util::num_shortest(MIN_PERIOD_DAYS) + ")",
                quote, PROZORRO_DOC,
                "п. 10 Особливостей (ПКМУ № 1178): строк подання пропозицій у відкритих торгах — не менше "
                "7 днів.",
                "complaint", "Мало часу на підготовку пропозиції.");
    return f;
}

// Two findings with the same key are one. For the kinds in `by_title` the title already carries
// the brand, number or demand, so ten sentences of one document naming the same brand give one
// finding. For the others the start of the quote decides and the document is left out, so a
// sentence repeated in two documents is reported once.
std::string dedupe_key(const RiskFinding& f)
{
    static const std::set<std::string> by_title = {"brand", "penalty", "experience", "authorization"};
    // The control character between the parts keeps the end of one from running into the next and
    // making two different findings look equal.
    if (by_title.count(f.kind))
        return f.kind + '\x1f' + f.title + '\x1f' + f.doc;
    return f.kind + '\x1f' + util::left(f.quote, KEY_QUOTE_CHARS);
}

std::string company_sign(const profiles::CompanyProfile& c)
{
    const std::string name = util::trim(c.name);
    const std::string code = util::trim(c.edrpou);
    return (name.empty() ? BLANK : name) + (code.empty() ? "" : " (ЄДРПОУ " + code + ")");
}

// The demand that closes a question, chosen by the finding's kind. Kinds without a sentence of
// their own, such as "penalty", "ai" or "custom", get the general request at the end.
const char* request_sentence(const std::string& kind)
{
    if (kind == "brand")
        return "Просимо роз'яснити, чи допускається еквівалент, і доповнити вимогу словами «або еквівалент» "
               "із "
               "зазначенням параметрів еквівалентності.";
    if (kind == "deadline")
        return "Просимо роз'яснити обґрунтування строку та збільшити його до реального для поставки товару, "
               "який не "
               "перебуває на складі учасника.";
    if (kind == "experience")
        return "Просимо змінити вимогу на наявність щонайменше одного аналогічного договору.";
    if (kind == "authorization")
        return "Просимо виключити вимогу щодо листа авторизації виробника або дозволити альтернативне "
               "підтвердження "
               "походження товару.";
    if (kind == "payment_delay")
        return "Просимо визначити конкретний строк оплати в календарних днях.";
    return "Просимо надати роз'яснення щодо зазначеної вимоги та, за потреби, внести зміни до тендерної "
           "документації.";
}

} // namespace

void to_json(Json& j, const RiskFinding& f)
{
    j = Json{{"id", f.id},       {"kind", f.kind},    {"severity", f.severity}, {"title", f.title},
             {"quote", f.quote}, {"doc", f.doc},      {"basis", f.basis},       {"action", f.action},
             {"why", f.why},     {"source", f.source}};
    // The members were written first, so a key in `extra` cannot overwrite one of them.
    for (const auto& [k, v] : f.extra.items())
        if (!j.contains(k))
            j[k] = v;
}

void from_json(const Json& j, RiskFinding& f)
{
    f = RiskFinding{};
    f.id = util::text_field(j, "id");
    f.kind = util::text_field(j, "kind");
    f.severity = util::text_field(j, "severity");
    f.title = util::text_field(j, "title");
    f.quote = util::text_field(j, "quote");
    f.doc = util::text_field(j, "doc");
    f.basis = util::text_field(j, "basis");
    f.action = util::text_field(j, "action");
    f.why = util::text_field(j, "why");
    f.source = util::text_field(j, "source");
    // items() on an array would hand out indexes as keys, hence the test for an object.
    if (j.is_object())
        for (const auto& [k, v] : j.items())
            if (std::find(std::begin(FIELDS), std::end(FIELDS), k) == std::end(FIELDS))
                f.extra[k] = v;
}

int severity_order(const std::string& severity)
{
    if (severity == "high")
        return 0;
    if (severity == "medium")
        return 1;
    if (severity == "low")
        return 2;
    // An unknown severity, which a stored or analysed finding may bring, sorts after the known
    // ones.
    return 3;
}

std::string severity_label(const std::string& severity)
{
    for (const auto& [key, label] : SEV_LABEL)
        if (key == severity)
            return label;
    return severity;
}

// The text has to be lower-cased by the caller; capitals would not match. The result is empty when
// no listed name is in it.
std::string known_brand(const std::string& lowered)
{
    return brand_in(QString::fromStdString(lowered)).toStdString();
}

// The findings come in reading order with repeats left in; dedupe_and_sort is a separate step, so
// that a caller can join several texts first.
std::vector<RiskFinding> scan_text(const std::string& title, const std::string& text)
{
    std::vector<RiskFinding> out;
    for (const std::string& s : textfind::sentences(text))
        scan_sentence(s, title, out);
    return out;
}

namespace {

constexpr std::size_t SENTENCES_PER_REPORT = 500;

} // namespace

// Repeats go before the sort, so the first one in reading order is the one that stays. The stable
// sort then puts high severity first, kinds alphabetically within it, and keeps the reading order
// among equals.
std::vector<RiskFinding> dedupe_and_sort(std::vector<RiskFinding> findings)
{
    std::set<std::string> seen;
    std::vector<RiskFinding> out;
    for (RiskFinding& f : findings)
        if (seen.insert(dedupe_key(f)).second)
            out.push_back(std::move(f));
    std::stable_sort(out.begin(), out.end(), [](const RiskFinding& a, const RiskFinding& b) {
        const int sa = severity_order(a.severity);
        const int sb = severity_order(b.severity);
        return sa != sb ? sa < sb : a.kind < b.kind;
    });
    return out;
}

// Scans the documents one after another and adds the period finding at the end, where the sort
// puts it in its place.
std::vector<RiskFinding> scan_tender(const Json& tender, const std::vector<docs::DocumentRecord>& documents,
                                     const util::Job& job)
{
    // Progress by the share of the text read, reported every few hundred sentences.
    double total = 0;
    for (const docs::DocumentRecord& d : documents)
        total += static_cast<double>(d.text.size());
    double done = 0;
    std::vector<RiskFinding> all;
    for (const docs::DocumentRecord& d : documents) {
        // Blank documents are skipped, which also guards the division below: a document that gets
        // past this line has text, so `total` is above 0.
        if (util::trim(d.text).empty())
            continue;
        const std::vector<std::string> sentences = textfind::sentences(d.text);
        const double size = static_cast<double>(d.text.size());
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            if (i % SENTENCES_PER_REPORT == 0) {
                job.check();
                const double part =
                    sentences.empty() ? 0 : static_cast<double>(i) / static_cast<double>(sentences.size());
                // With documents of 1 000 and 3 000 bytes, halfway through the second one this
                // gives 100 × (1 000 + 1 500) / 4 000 = 62.
                job.report(static_cast<int>(100 * (done + size * part) / total),
                           "Сканую «" + util::left(d.title, 60) + "»…");
            }
            scan_sentence(sentences[i], d.title, all);
        }
        done += size;
    }
    if (auto p = period_finding(tender))
        all.push_back(std::move(*p));
    return dedupe_and_sort(std::move(all));
}

// Turns the analysis's pitfalls into findings of the same shape, to be shown and dismissed like
// the others. `basis` and `why` stay empty, so a draft from one has no legal paragraph.
std::vector<RiskFinding> from_ai_pitfalls(const Json& analysis)
{
    std::vector<RiskFinding> out;
    for (const Json& p : util::list(analysis, "pitfalls")) {
        RiskFinding f;
        f.title = util::text_field(p, "title");
        // Only the title is hashed, so a dismissal holds when a new analysis words the detail
        // differently under the same title.
        f.id = "ai:" + md5_10(f.title);
        f.kind = "ai";
        f.severity = util::text_or(p, "severity", "medium");
        f.quote = util::text_field(p, "detail");
        f.doc = AI_DOC;
        f.action = "question";
        f.source = AI_SOURCE;
        out.push_back(std::move(f));
    }
    return out;
}

// Three answers: nothing when the end date is missing or unreadable, so the caller can tell
// "unknown" from "closed". At the very second of the end the period counts as closed. `now` is in
// seconds, like iso_ts.
std::optional<bool> enquiry_open(const Json& tender, std::optional<double> now)
{
    const auto end = util::iso_ts(util::text_field(util::field(tender, "enquiryPeriod"), "endDate"));
    if (!end)
        return std::nullopt;
    return now.value_or(util::now_ts()) < *end;
}

Draft draft_request(const RiskFinding& finding, const Json& tender,
                    const std::optional<profiles::CompanyProfile>& company,
                    const std::optional<std::string>& kind)
{
    // An explicit `kind` wins over the finding's action. Without one only "complaint" leads to a
    // complaint; "cash" and the rest become a question.
    const std::string k = kind ? *kind : (finding.action == "complaint" ? "complaint" : "question");
    const std::string tid = util::text_field(tender, "tenderID");
    Draft d;
    std::string request;
    if (k == "complaint") {
        d.subject = "Вимога щодо усунення порушення в тендерній документації (" + tid + ")";
        request =
            "Просимо внести зміни до тендерної документації та привести зазначену вимогу у відповідність до "
            "законодавства, з відповідним продовженням строку подання тендерних пропозицій.";
        d.channel =
            "Звернення подається через ваш електронний майданчик (розділ «Вимоги/скарги»); скарга до АМКУ — "
            "платна і готується юристом. Програма нічого не надсилає.";
    } else {
        d.subject = "Запит на роз'яснення тендерної документації (" + tid + ")";
        request = request_sentence(finding.kind);
        d.channel =
            "Питання подається через ваш електронний майданчик у межах періоду уточнень (розділ «Питання»). "
            "Програма нічого не надсилає.";
    }
    const std::string buyer = util::trim(util::text_field(util::field(tender, "procuringEntity"), "name"));
    // Empty strings become blank lines once joined. A missing buyer name is replaced with an
    // underscore line to be filled in by hand.
    std::vector<std::string> lines = {
        "Замовнику: " + (buyer.empty() ? BLANK : buyer),
        "Закупівля: " + tid + " — " + util::left(util::trim(util::text_field(tender, "title")), 200),
        "",
        "У документі «" + (finding.doc.empty() ? std::string("тендерна документація") : finding.doc) +
            "» встановлено:",
        "«" + util::trim(finding.quote) + "»",
        "",
    };
    if (!finding.basis.empty()) {
        lines.push_back(finding.basis);
        lines.emplace_back();
    }
    lines.push_back(request);
    lines.emplace_back();
    lines.emplace_back("З повагою,");
    // The stored company profile is asked for only when the caller passes none.
    lines.push_back(company_sign(company ? *company : profiles::get_company()));
    d.body = util::join(lines, "\n");
    return d;
}

// Wraps a requirement the user picked in a temporary finding so that draft_request can word it. An
// empty quote falls back to the title, and the kind "custom" leads to the general request
// sentence.
Draft draft_from_requirement(const std::string& title, const std::string& quote, const std::string& doc,
                             const Json& tender, const std::optional<profiles::CompanyProfile>& company)
{
    RiskFinding f;
    f.kind = "custom";
    f.title = title;
    f.quote = quote.empty() ? title : quote;
    f.doc = doc;
    f.action = "question";
    return draft_request(f, tender, company, std::string("question"));
}

bool RiskRecord::is_dismissed(const std::string& id) const
{
    return std::find(dismissed.begin(), dismissed.end(), id) != dismissed.end();
}

void to_json(Json& j, const RiskRecord& r)
{
    // `findings` is set to an array up front, so a record without findings is stored as [] and not
    // left out.
    j = Json{{"findings", Json::array()}, {"dismissed", r.dismissed}};
    for (const RiskFinding& f : r.findings)
        j["findings"].push_back(f);
    for (const auto& [k, v] : r.extra.items())
        if (!j.contains(k))
            j[k] = v;
}

void from_json(const Json& j, RiskRecord& r)
{
    r = RiskRecord{};
    // Entries of the wrong type are skipped one by one, so a damaged entry does not cost the rest
    // of the record.
    for (const Json& f : util::list(j, "findings"))
        if (f.is_object())
            r.findings.push_back(f.get<RiskFinding>());
    for (const Json& id : util::list(j, "dismissed"))
        if (id.is_string())
            r.dismissed.push_back(id.get<std::string>());
    if (j.is_object())
        for (const auto& [k, v] : j.items())
            if (k != "findings" && k != "dismissed")
                r.extra[k] = v;
}

// An empty key, a tender without a record and a stored value that is not an object all give an
// empty record, so callers need no separate case.
RiskRecord load_record(const std::string& key)
{
    if (key.empty())
        return {};
    const auto stored = storage::cache_get("td_risks", "tender_key", key);
    if (!stored || !stored->is_object())
        return {};
    return stored->get<RiskRecord>();
}

void save_record(const std::string& key, const RiskRecord& record)
{
    if (key.empty())
        return;
    storage::cache_put("td_risks", "tender_key", key, Json(record));
}

// Changes only the record in memory; the caller has to pass it to save_record. An id that is
// absent is added, one that is present is taken out.
void toggle_dismissed(RiskRecord& record, const std::string& id)
{
    const auto it = std::find(record.dismissed.begin(), record.dismissed.end(), id);
    if (it != record.dismissed.end())
        record.dismissed.erase(it);
    else
        record.dismissed.push_back(id);
}

// Loads the record before replacing its findings, because a fresh one would lose the dismissed ids
// and the extra keys. Ids whose findings are gone stay in the list and apply again if the same
// text returns.
RiskRecord store_findings(const std::string& key, std::vector<RiskFinding> findings)
{
    RiskRecord record = load_record(key);
    record.findings = std::move(findings);
    save_record(key, record);
    return record;
}

// Without a tender key there are no documents or analysis to read and nothing is saved, but the
// record still comes back with whatever the tender's own data gave.
Scan rescan_stored(const Json& tender, const util::Job& job)
{
    const std::string key = prozorro::tender_key(tender);
    job.report(0, "Читаю документи…");
    const std::vector<docs::DocumentRecord> documents =
        key.empty() ? std::vector<docs::DocumentRecord>{} : docs::stored_docs(key);
    Scan out;
    // Lets the caller tell "nothing risky found" from "no text to scan", which an empty list alone
    // would not show.
    out.had_text = std::any_of(documents.begin(), documents.end(),
                               [](const docs::DocumentRecord& d) { return !util::trim(d.text).empty(); });
    std::vector<RiskFinding> findings = scan_tender(tender, documents, job.sub(5, 95));
    const auto analysis = key.empty() ? std::nullopt : docs::get_doc_analysis(key);
    // These are added after scan_tender has sorted its own findings, so they stand behind them
    // whatever their severity.
    for (RiskFinding& f : from_ai_pitfalls(analysis ? *analysis : Json()))
        findings.push_back(std::move(f));
    // Stands before the write: if the check throws, the stored record stays as it was.
    job.check();
    out.record = store_findings(key, std::move(findings));
    return out;
}

RiskRecord rescan(const Json& tender)
{
    return rescan_stored(tender).record;
}

} // namespace tdrisk
