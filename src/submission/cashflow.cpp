/*
 * Fills, stores and walks a model of the money a tender ties up. guess_params starts from the
 * struct's defaults, overwrites what the tender, the texts and the analysis give, and notes its
 * sources in `found`. compute turns the parameters into dated events, sorts them and walks the
 * running balance for the peak and the financing cost, then goes over the balances again for the
 * days the money is out; summary_text words that result. load_params and save_params pass the
 * parameters through from_json and to_json, which share the NUMBERS table.
 */
#include "submission/cashflow.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>
#include <QString>

#include "core/prozorro.h"
#include "core/storage.h"
#include "submission/term_forms.h"

namespace cashflow {

// from_json looks up a default here for each key of NUMBERS, so a key added there needs an entry
// here too: operator[] on a const Json must not meet a missing key. The same keys decide what
// from_json leaves out of `extra`. guess_params starts from the member initialisers of
// CashflowParams instead, so the two sets of values have to agree.
const Json DEFAULTS = {
    {"price", 0.0},
    {"cost", 0.0},
    {"bid_security", 0.0},
    {"bid_security_mode", "guarantee"},
    {"perf_security_pct", 0.0},
    {"perf_security_mode", "cash"},
    {"guarantee_fee_pct", 2.5},
    {"days_to_contract", 30},
    {"prepay_pct", 0.0},
    {"supplier_prepay_pct", 100.0},
    {"execution_days", 30},
    {"payment_delay_days", 30},
    {"treasury_days", 7},
    {"perf_release_days", 30},
    {"rate_pct", 20.0},
};

namespace {

// Ties a stored key to its member, so that to_json and from_json loop over one table and cannot
// disagree on a name. The modes are strings and vat_payer is a flag, so both functions handle
// those by hand.
struct NumberField
{
    const char* key;
    double CashflowParams::*member;
};
const NumberField NUMBERS[] = {
    {"price", &CashflowParams::price},
    {"cost", &CashflowParams::cost},
    {"bid_security", &CashflowParams::bid_security},
    {"perf_security_pct", &CashflowParams::perf_security_pct},
    {"guarantee_fee_pct", &CashflowParams::guarantee_fee_pct},
    {"days_to_contract", &CashflowParams::days_to_contract},
    {"prepay_pct", &CashflowParams::prepay_pct},
    {"supplier_prepay_pct", &CashflowParams::supplier_prepay_pct},
    {"execution_days", &CashflowParams::execution_days},
    {"payment_delay_days", &CashflowParams::payment_delay_days},
    {"treasury_days", &CashflowParams::treasury_days},
    {"perf_release_days", &CashflowParams::perf_release_days},
    {"rate_pct", &CashflowParams::rate_pct},
};

// A long long, so that std::min in guess_params gets two arguments of one type.
constexpr long long MAX_EXECUTION_DAYS = 365;
constexpr double VAT = 1.2;

double round2(double v)
{
    return std::nearbyint(v * 100) / 100;
}

// The price without VAT: a company that pays no VAT charges none.
double without_vat(double price, bool vat_payer)
{
    return vat_payer ? price / VAT : price;
}

// A whole number as an integer, so that stored day counts read as written.
Json number_json(double v)
{
    // Below 1e15 a double holds whole numbers exactly and the cast fits. 30.0 is stored as 30,
    // while 2.5, infinity and NaN stay doubles.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return static_cast<long long>(v);
    return v;
}

// Drops the fraction towards zero, 30.9 to 30. Infinity and NaN become 0, because casting them to
// an integer is undefined.
long long whole(double v)
{
    return std::isfinite(v) ? static_cast<long long>(std::trunc(v)) : 0;
}

QRegularExpression ci(const char* pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption |
                                                              QRegularExpression::UseUnicodePropertiesOption);
}

// Reads a number as documents write it: "12 500,50" loses its blanks, no-break ones included, its
// comma becomes a dot, and 12500.5 comes back. Text that does not parse gives 0.
double number_of(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption));
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return util::parse_number(text.toStdString()).value_or(0);
}

// The lazy gaps between words and number stop at a full stop or semicolon and have a length limit,
// which holds the match to one clause. guess_params reads the captures by position, so a new
// capturing group must come after those in use.
struct Patterns
{
    QRegularExpression perf = ci(R"(забезпечення\s+виконання\s+договору[^.;]{0,120}?)"
                                 R"(([0-9]{1,2}(?:[.,][0-9]+)?)\s*(?:%|відсотк))");
    QRegularExpression bid = ci(R"(забезпечення\s+тендерної\s+пропозиції[^.;]{0,120}?)"
                                R"(([0-9][0-9\s]{2,12}(?:[.,][0-9]{2})?)\s*(?:грн|гривен))");
    // Group 1 is the number and group 2 the kind of day, empty when the text names none. A
    // capturing group inside TERM_NOT_LATER or TERM_NUMBER_IN_WORDS would shift them.
    QRegularExpression payment = ci(R"(оплат\p{L}*[^.;]{0,80}?(?:протягом|)" TERM_NOT_LATER
                                    R"(|впродовж)\s+([0-9]{1,3})\s*)" TERM_NUMBER_IN_WORDS
                                    R"(((?:календарн|банківськ|робоч)\p{L}*)?\s*)" TERM_DAYS);
    QRegularExpression as_funds_arrive = ci(R"((?:у|в|по)\s+міру\s+надходження)");
    QRegularExpression advance =
        ci(R"((?:попередн\p{L}*\s+оплат\p{L}*|аванс\p{L}*)[^.;]{0,60}?([0-9]{1,2})\s*(?:%|відсотк))");
    QRegularExpression no_advance =
        ci(R"((?:попередн\p{L}*\s+оплат\p{L}*|аванс\p{L}*)\s+не\s+(?:передбач|здійсн))");
};

// The patterns are compiled at the first call and reused, as compiling them for each tender would
// be wasted work.
const Patterns& patterns()
{
    static const Patterns p;
    return p;
}

constexpr std::size_t NOTE_CHARS = 80;

// The matched payment clause as one line (its blanks and line breaks one blank each), trimmed and
// cut to its first 80 characters.
std::string term_note(const QString& matched)
{
    return util::trim(util::left(matched.simplified().toStdString(), NOTE_CHARS));
}

// Rounds the amount before it enters the list, so the walk in compute sums the same kopecks the
// events show. The balance stays 0 until that walk fills it.
void add_event(std::vector<CashflowEvent>& events, long long day, double amount, std::string what,
               bool frozen = true)
{
    events.push_back({day, round2(amount), std::move(what), frozen, 0});
}

} // namespace

void to_json(Json& j, const CashflowParams& p)
{
    j = Json::object();
    for (const auto& [key, member] : NUMBERS) {
        j[key] = number_json(p.*member);
        if (std::string(key) == "bid_security")
            j["bid_security_mode"] = p.bid_security_mode;
        if (std::string(key) == "perf_security_pct")
            j["perf_security_mode"] = p.perf_security_mode;
    }
    j["found"] = p.found;
    // Written only when false; from_json reads a missing flag as true.
    if (!p.vat_payer)
        j["vat_payer"] = false;
    // Known keys are already in `j`, so an `extra` entry of the same name cannot replace a current
    // value.
    for (const auto& [k, v] : p.extra.items())
        if (!j.contains(k))
            j[k] = v;
}

void from_json(const Json& j, CashflowParams& p)
{
    // Starts from a fresh object, so nothing of the target's former `found` or `extra` survives.
    p = CashflowParams{};
    for (const auto& [key, member] : NUMBERS)
        p.*member = util::num_field(j, key, DEFAULTS[key].get<double>());
    p.bid_security_mode = util::text_or(j, "bid_security_mode", p.bid_security_mode);
    p.perf_security_mode = util::text_or(j, "perf_security_mode", p.perf_security_mode);
    for (const Json& f : util::list(j, "found"))
        if (f.is_string())
            p.found.push_back(f.get<std::string>());
    p.vat_payer = util::flag(j, "vat_payer", true);
    // items() on an array would hand out indexes as keys, hence the test for an object. The modes
    // are not in NUMBERS but are in DEFAULTS, which keeps them out of `extra`.
    if (j.is_object())
        for (const auto& [k, v] : j.items())
            if (!DEFAULTS.contains(k) && k != "found" && k != "vat_payer")
                p.extra[k] = v;
}

// Each step replaces a default only when its source yields something. A tender without usable data
// comes back with price 0 and the default terms.
CashflowParams guess_params(const Json& tender, const std::vector<docs::DocumentRecord>& documents,
                            const Json& analysis, double cost, double price, bool vat_payer)
{
    CashflowParams p;
    p.vat_payer = vat_payer;
    if (!vat_payer)
        p.found.emplace_back("не платник ПДВ — ціна без ПДВ");

    // 1–2. Price and cost.
    p.price = price != 0 ? price : prozorro::value_amount(tender).value_or(0);
    if (cost != 0) {
        p.cost = cost;
        p.found.emplace_back("собівартість — з кошторису");
    } else if (p.price != 0) {
        // From a price of 120 000 a VAT payer gets 120 000 / 1.2 × 0.85 = 85 000; a company
        // without VAT gets 102 000.
        p.cost = round2(without_vat(p.price, vat_payer) * 0.85);
        p.found.emplace_back("собівартість — оцінка 85% ціни без ПДВ (немає кошторису)");
    }

    // 3. The bid security of the lots in Prozorro.
    double lots = 0;
    for (const Json& lot : util::list(tender, "lots"))
        lots += util::num_field(util::field(lot, "guarantee"), "amount");
    if (lots != 0) {
        p.bid_security = lots;
        p.found.push_back("забезпечення пропозиції " + util::fmt_grouped(lots, 0) +
                          " грн — з даних Prozorro");
    }

    // 4. The text: the documents, then the analysis's terms.
    std::vector<std::string> texts;
    for (const docs::DocumentRecord& d : documents)
        texts.push_back(d.text);
    const std::string terms = util::text_field(analysis, "bid_security") + " " +
                              util::text_field(analysis, "payment_terms") + " " +
                              util::text_field(analysis, "delivery_terms");
    // match() takes the first hit, and the documents stand before the analysis's terms, so the
    // wording of a document wins.
    const QString text = QString::fromStdString(util::join(texts, " ") + " " + terms);
    const Patterns& re = patterns();

    // 5. Performance security.
    if (const auto m = re.perf.match(text); m.hasMatch()) {
        p.perf_security_pct = number_of(m.captured(1));
        p.found.push_back("забезпечення виконання " + util::num_shortest(p.perf_security_pct) +
                          "% — з документів");
    }

    // 6. Bid security from the documents when Prozorro has none.
    if (lots == 0)
        if (const auto m = re.bid.match(text); m.hasMatch()) {
            p.bid_security = number_of(m.captured(1));
            p.found.emplace_back("забезпечення пропозиції — з документів");
        }

    // 7. Payment term; banking and working days count 1.4 calendar days each.
    if (const auto m = re.payment.match(text); m.hasMatch()) {
        const QString kind = m.captured(2).toLower();
        // 10 banking days become 14 calendar days; a term with no kind of day counts as calendar
        // days.
        const double factor = !kind.isEmpty() && !kind.startsWith(QString::fromUtf8("календар")) ? 1.4 : 1.0;
        p.payment_delay_days = std::nearbyint(number_of(m.captured(1)) * factor);
        p.found.push_back("оплата: " + term_note(m.captured(0)));
    } else if (re.as_funds_arrive.match(text.toLower()).hasMatch()) {
        // Reached only when no payment term in days was found, so a stated number wins over this
        // wording.
        p.payment_delay_days = 90;
        p.found.emplace_back("оплата «в міру надходження коштів» — закладено 90 дн.");
    }

    // 8. The buyer's advance, unless the text says anywhere that there is none.
    if (const auto m = re.advance.match(text); m.hasMatch() && !re.no_advance.match(text).hasMatch()) {
        p.prepay_pct = number_of(m.captured(1));
        p.found.push_back("аванс " + m.captured(1).toStdString() + "%");
    }

    // 9. Execution: from the contract to the earliest delivery end.
    const auto submission_end =
        util::iso_ts(util::text_field(util::field(tender, "tenderPeriod"), "endDate"));
    std::optional<double> delivery;
    for (const Json& item : util::list(tender, "items")) {
        const auto end = util::iso_ts(util::text_field(util::field(item, "deliveryDate"), "endDate"));
        // The earliest end among the items counts, since it leaves the least time.
        if (end && (!delivery || *end < *delivery))
            delivery = end;
    }
    if (submission_end && delivery) {
        // Delivery 75.6 days after the submission end gives 75 − 30 = 45 days, with
        // days_to_contract still at its default here. Zero or less leaves the default execution
        // time in place.
        const long long days = static_cast<long long>(std::floor((*delivery - *submission_end) / 86400.0)) -
                               whole(p.days_to_contract);
        if (days > 0) {
            p.execution_days = static_cast<double>(std::min(days, MAX_EXECUTION_DAYS));
            p.found.push_back("виконання ≈" + std::to_string(whole(p.execution_days)) +
                              " дн. — до кінцевої дати поставки");
        }
    }
    return p;
}

// A worked case: price 120 000, cost 85 000, performance security 5% in cash, the rest default.
// Day 30 takes out 6 000 and 85 000, day 97 brings 120 000, day 127 returns 6 000. The peak is 91
// 000 for 67 days, financing costs 91 000 × 67 × 20% / 365 = 3 340.82, and the margin falls from
// 15 000 to 11 659.18.
CashflowResult compute(const CashflowParams& p)
{
    CashflowResult r;
    // Days from the submission: S the contract, D the end of execution, P the buyer's payment.
    // With the defaults they are 30, 60 and 97.
    const long long S = whole(p.days_to_contract);
    const long long D = S + whole(p.execution_days);
    const long long P = D + whole(p.payment_delay_days) + whole(p.treasury_days);
    const double perf = p.price * p.perf_security_pct / 100;
    const double fee_rate = p.guarantee_fee_pct / 100;
    double fees = 0;
    std::vector<CashflowEvent> events;

    if (p.bid_security != 0) {
        if (p.bid_security_mode == "cash") {
            add_event(events, 0, -p.bid_security, "Забезпечення пропозиції (гроші)");
            add_event(events, S, p.bid_security, "Повернення забезпечення пропозиції");
        } else {
            // The guarantee is charged for at least 30 days, even when the contract comes sooner.
            // 10 000 at 2.5% for 30 days costs 20.55.
            const double fee =
                p.bid_security * fee_rate * static_cast<double>(std::max<long long>(S, 30)) / 365;
            fees += fee;
            add_event(events, 0, -fee, "Комісія банку за гарантію пропозиції", false);
        }
    }
    if (perf != 0) {
        const long long R = P + whole(p.perf_release_days);
        if (p.perf_security_mode == "cash") {
            add_event(events, S, -perf,
                      "Забезпечення виконання договору " + util::num_shortest(p.perf_security_pct) +
                          "% (гроші)");
            add_event(events, R, perf, "Повернення забезпечення виконання");
        } else {
            // The guarantee runs from the contract to the release day R, the same span for which
            // cash would be held.
            const double fee = perf * fee_rate * static_cast<double>(R - S) / 365;
            fees += fee;
            add_event(events, S, -fee, "Комісія банку за гарантію виконання", false);
        }
    }
    const double prepay = p.price * p.prepay_pct / 100;
    if (prepay != 0)
        add_event(events, S, prepay, "Аванс замовника " + util::num_shortest(p.prepay_pct) + "%");
    const double sp = p.cost * p.supplier_prepay_pct / 100;
    add_event(events, S, -sp,
              "Оплата постачальникам / субпідрядникам (" + util::num_shortest(p.supplier_prepay_pct) + "%)");
    if (p.cost - sp != 0)
        add_event(events, D, -(p.cost - sp), "Доплата постачальникам після виконання");
    add_event(events, P, p.price - prepay,
              "Оплата від замовника (відстрочка " + std::to_string(whole(p.payment_delay_days)) +
                  " + казначейство " + std::to_string(whole(p.treasury_days)) + " дн.)");

    // Money coming in on a day is walked before money going out on it.
    std::stable_sort(events.begin(), events.end(), [](const CashflowEvent& a, const CashflowEvent& b) {
        // An advance of 36 000 and a supplier payment of 85 000 on one day thus give a peak of 49
        // 000, not 85 000.
        return a.day != b.day ? a.day < b.day : a.amount > b.amount;
    });

    double balance = 0;
    double area = 0; // hryvnia-days of negative balance between events
    double peak = 0;
    long long prev = 0;
    for (CashflowEvent& e : events) {
        // Adds the stretch before this event at the old balance, so it has to run before the
        // balance changes.
        area += std::max(0.0, -balance) * static_cast<double>(e.day - prev);
        prev = e.day;
        balance += e.amount;
        e.balance = round2(balance);
        // The strict comparison keeps the first day on which the peak is reached.
        if (-balance > peak) {
            peak = -balance;
            r.peak_day = e.day;
        }
    }

    // The money is out from the first frozen payment to the first event that brings the balance
    // back after its last stretch below zero (counted by walk position, so that a return walked
    // earlier on that same day does not end it).
    bool any_out = false;
    // Fees are skipped here although they lower the balance: they are spent, not frozen.
    for (const CashflowEvent& e : events)
        if (e.frozen && e.amount < 0 && (!any_out || e.day < r.start_day)) {
            r.start_day = e.day;
            any_out = true;
        }
    std::size_t from = 0;
    bool ever_out = false;
    // `from` ends up just past the last event with a balance below −0.01; a shortfall of one
    // kopeck counts as none.
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].balance < -0.01) {
            from = i + 1;
            ever_out = true;
        }
    // P stays when the walk ends below zero, as with a cost above the price: `from` is then past
    // the last event and the loop finds nothing.
    r.end_day = P;
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].balance >= -0.01) {
            r.end_day = events[i].day;
            break;
        }
    // A balance that never goes below zero (no cost, or an advance that covers it) keeps no
    // money out for any day.
    if (!ever_out)
        r.end_day = r.start_day;
    r.frozen_days = std::max<long long>(0, r.end_day - r.start_day);

    // Hryvnia-days times the yearly rate, as simple interest over 365 days.
    const double financing = area * p.rate_pct / 100 / 365;
    const double net_price = p.price != 0 ? without_vat(p.price, p.vat_payer) : 0;
    const double margin = net_price - p.cost;
    // Fees are taken off here as a cost; in the balance they only added to the sum being financed.
    const double margin_after = margin - financing - fees;
    r.events = std::move(events);
    r.peak = round2(peak);
    r.financing_cost = round2(financing);
    r.fees = round2(fees);
    r.margin = round2(margin);
    r.margin_after = round2(margin_after);
    // With a price of 0 both percentages stay empty, which also avoids dividing by zero.
    if (p.price != 0) {
        r.margin_pct = round2(margin / net_price * 100);
        r.margin_after_pct = round2(margin_after / net_price * 100);
    }
    r.paid_day = P;
    r.perf_amount = round2(perf);
    return r;
}

std::string summary_text(const CashflowResult& r)
{
    std::string s = "Пік заморожених коштів: " + util::fmt_grouped(r.peak, 0) + " грн (день " +
                    std::to_string(r.peak_day) + "), гроші «в обороті» ≈" + std::to_string(r.frozen_days) +
                    " дн., оплата від замовника на " + std::to_string(r.paid_day) +
                    "-й день. Вартість грошей ≈" + util::fmt_grouped(r.financing_cost, 0) + " грн";
    if (r.fees != 0)
        s += " + комісії гарантій " + util::fmt_grouped(r.fees, 0) + " грн";
    s += ".";
    // compute sets both percentages or neither, so a price of 0 drops the whole margin sentence.
    if (r.margin_pct && r.margin_after_pct)
        s += " Маржа " + util::fmt_fixed(*r.margin_pct, 1) + "% → після фінансування " +
             util::fmt_fixed(*r.margin_after_pct, 1) + "%.";
    return s;
}

std::optional<CashflowParams> load_params(const std::string& key)
{
    if (key.empty())
        return std::nullopt;
    const auto stored = storage::cache_get("cashflow", "tender_key", key);
    if (!stored || !stored->is_object())
        return std::nullopt;
    // from_json fills keys the stored object lacks, so a record with fewer keys still loads.
    return stored->get<CashflowParams>();
}

void save_params(const std::string& key, const CashflowParams& params)
{
    // Without a key there is no row to write to, so the call does nothing.
    if (key.empty())
        return;
    storage::cache_put("cashflow", "tender_key", key, Json(params));
}

} // namespace cashflow
