/*
 * Turns a partner's stored requests and quotes into two scores, a ranked candidate list and a
 * dated history. `reliability` mixes the manual rating with response, acceptance and punctuality
 * shares, then subtracts a staffing penalty; `sub_rating` takes the measurements of `sub_metrics`
 * and averages just the parts that have data. `partners_for` filters partners by kind of work and
 * combines both scores into one ranking number. Nothing is cached between calls, so results follow
 * the records as they stand and the functions can be called in any order.
 */
#include "works/reliability.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <QDateTime>
#include <QString>

#include "feasibility/analysis.h"
#include "partners/staffing.h"

namespace reliability {

namespace {

// Halves go away from zero: 61.25 becomes 61.3 and -61.25 becomes -61.3.
double round1(double v)
{
    return std::round(v * 10) / 10;
}

// Late work still counts as accepted here; lateness lowers the on-time share instead.
bool accepted_status(const std::string& s)
{
    return s == "accepted" || s == "done" || s == "late";
}

// The local date of a Unix time, ISO form.
std::string local_date(double ts)
{
    // Rounding to whole milliseconds comes first, then the system time zone decides the day, so a
    // moment near midnight can fall on another date than in UTC.
    return QDateTime::fromMSecsSinceEpoch(std::llround(ts * 1000))
        .toString(QStringLiteral("yyyy-MM-dd"))
        .toStdString();
}

std::string quote_status_label(const std::string& status)
{
    for (const auto& [key, label] : partners::QUOTE_STATUSES)
        if (key == status)
            return label;
    // A status missing from the table is shown as its raw key, so it stays visible to the user.
    return status;
}

using Pair = std::pair<std::string, std::string>; // (tender key, work id)

} // namespace

Json to_json(const Reliability& r)
{
    return {{"score", r.score},
            {"base", r.base},
            {"rfq_sent", r.rfq_sent},
            {"quotes", r.quotes},
            {"accepted", r.accepted},
            {"done", r.done},
            {"late", r.late},
            {"staffing_penalty", r.staffing_penalty},
            {"staffing_risk", r.staffing_risk},
            {"staffing_explain", r.staffing_explain},
            {"critical_label", r.critical_label},
            {"formula", r.formula}};
}

Json to_json(const SubMetrics& m)
{
    return {{"speed_days", util::number_or_null(m.speed_days)},
            {"n_speed", m.n_speed},
            {"price_dev_pct", util::number_or_null(m.price_dev_pct)},
            {"n_price", m.n_price},
            {"done", m.done},
            {"late", m.late},
            {"unanswered", m.unanswered}};
}

Json to_json(const SubRating& r)
{
    // The metrics are laid flat beside `rating` and `explain`, so a new metric must not take
    // either of those names.
    Json j = to_json(r.metrics);
    j["rating"] = util::number_or_null(r.rating);
    j["explain"] = r.explain;
    return j;
}

Json to_json(const HistoryEvent& e)
{
    return {
        {"date", e.date}, {"kind", e.kind}, {"tender", e.tender}, {"detail", e.detail}, {"status", e.status}};
}

// The manual rating carries half of the base and recorded behaviour the other half. A share with
// no data gets a neutral default instead of zero: with no manual rating, requests or quotes the
// base is 0.5*60 + 20*0.6 + 10*0.5 + 20*0.7 = 61.
Reliability reliability(std::int64_t pid, const std::optional<partners::Partner>& partner)
{
    // A caller that already holds the partner saves a lookup. It must be the partner of `pid`,
    // because the requests, quotes and staffing are still fetched by `pid`.
    const std::optional<partners::Partner> p = partner ? partner : partners::get_partner(pid);
    Reliability r;
    for (const partners::Rfq& rfq : partners::list_rfqs("", pid))
        r.rfq_sent += rfq.status == "sent";
    for (const partners::Quote& q : partners::list_quotes("", pid)) {
        ++r.quotes;
        r.accepted += accepted_status(q.status);
        r.done += q.status == "done";
        r.late += q.status == "late";
    }
    const double manual = p && p->rating ? *p->rating / 5 * 100 : 60;
    // Offers recorded without any request count too, up to a full share.
    const double response = r.rfq_sent ? std::min(1.0, double(r.quotes) / r.rfq_sent) : 0.6;
    const double acceptance = r.quotes ? double(r.accepted) / r.quotes : 0.5;
    // Only finished work says anything about punctuality; quotes merely accepted are left out.
    // With 3 done and 1 late the share is 0.75.
    const int finished = r.done + r.late;
    const double on_time = finished ? double(r.done) / finished : 0.7;
    const double base = std::min(100.0, 0.5 * manual + 20 * response + 10 * acceptance + 20 * on_time);

    const staffing::StaffingAssessment staff = staffing::staffing_assessment(pid);
    r.base = round1(base);
    // The penalty comes off the unrounded base, so `score` can differ in the last digit from
    // `base` minus the penalty. The floor keeps a large penalty from making it negative.
    r.score = round1(std::max(0.0, base - staff.penalty));
    r.staffing_penalty = staff.penalty;
    r.staffing_risk = staff.risk;
    r.staffing_explain = staff.explain;
    r.critical_label = staff.critical_label;
    r.formula = "50%×ручна " + util::fmt_fixed(manual, 0) + " + 20×відповіді " +
                util::fmt_fixed(response, 2) + " + 10×прийняті " + util::fmt_fixed(acceptance, 2) +
                " + 20×вчасно " + util::fmt_fixed(on_time, 2) + " = " + util::fmt_fixed(r.base, 1) +
                "; кадровий ризик −" + util::num_shortest(staff.penalty);
    return r;
}

// Prices are compared without VAT: a quote of 120 that includes the 20% tax counts as 100, the
// same as an untaxed quote of 100.
double _net(const partners::Quote& quote)
{
    return quote.vat ? quote.price / 1.2 : quote.price;
}

// Each quote can add one answer time and one price deviation. `n_speed` and `n_price` say how many
// were found, and a measure without samples stays empty, which `sub_rating` reads as no data
// rather than zero.
SubMetrics sub_metrics(std::int64_t pid)
{
    const std::vector<partners::Quote> quotes = partners::list_quotes("", pid);
    std::vector<partners::Rfq> sent;
    for (partners::Rfq& r : partners::list_rfqs("", pid))
        if (r.sent)
            sent.push_back(std::move(r));

    SubMetrics m;
    std::vector<double> answers, deviations;
    std::map<std::string, std::vector<partners::Quote>> by_tender; // every partner's quotes
    for (const partners::Quote& q : quotes) {
        // The answer time runs from the latest request for the same work sent before the offer.
        std::optional<double> latest;
        // With requests on days 1 and 5 and an offer on day 7 the answer took 2 days. A request
        // sent after the offer is skipped, and an offer with no earlier request gives no answer
        // time.
        for (const partners::Rfq& r : sent)
            if (r.tender_key == q.tender_key && r.work_id == q.work_id && *r.sent <= q.created)
                latest = std::max(latest.value_or(*r.sent), *r.sent);
        if (latest)
            answers.push_back(std::max(0.0, (q.created - *latest) / 86400));

        // The tender's quotes are loaded once and reused, since a partner may have offered on
        // several works of one tender.
        auto it = by_tender.find(q.tender_key);
        if (it == by_tender.end())
            it = by_tender.emplace(q.tender_key, partners::list_quotes(q.tender_key)).first;
        std::vector<double> nets;
        std::set<std::optional<std::int64_t>> sellers; // offers without a partner count as one seller
        // Zero prices are left out so they cannot pull the median down. The partner's own priced
        // offer stays in the sample.
        for (const partners::Quote& peer : it->second)
            if (peer.work_id == q.work_id && peer.price != 0) {
                nets.push_back(_net(peer));
                sellers.insert(peer.partner_id);
            }
        // At least two sellers are needed; otherwise repeated offers from one partner would be
        // measured against each other. With net prices 100, 110 and 130 the median is 110, so the
        // offer of 130 deviates by about +18.2%.
        if (sellers.size() >= 2) {
            const double median = analysis::median(nets);
            // Guards the division below.
            if (median > 0)
                deviations.push_back((_net(q) - median) / median * 100);
        }
        m.done += q.status == "done";
        m.late += q.status == "late";
    }

    // Sets make repeated requests or quotes for the same work of a tender count once.
    std::set<Pair> requested, answered;
    for (const partners::Rfq& r : sent)
        requested.emplace(r.tender_key, r.work_id);
    for (const partners::Quote& q : quotes)
        answered.emplace(q.tender_key, q.work_id);
    // Sizes of the two sets, not pairs matched one by one.
    m.unanswered = std::max(0, int(requested.size()) - int(answered.size()));

    m.n_speed = int(answers.size());
    if (!answers.empty())
        m.speed_days = round1(analysis::median(answers));
    m.n_price = int(deviations.size());
    if (!deviations.empty()) {
        // Deviations are averaged with their signs, so +10% on one work and -10% on another cancel
        // to 0.
        double sum = 0;
        for (double d : deviations)
            sum += d;
        m.price_dev_pct = round1(sum / double(deviations.size()));
    }
    return m;
}

// A weighted average of the parts that have data, each scored from 0 to 100. Dividing by the
// weights in use keeps a missing part from pulling the rating down: speed 80 and price 100 alone
// give (80*0.35 + 100*0.3) / 0.65 = 89.2.
SubRating sub_rating(std::int64_t pid, const std::optional<partners::Partner>&)
{
    SubRating r;
    r.metrics = sub_metrics(pid);
    const SubMetrics& m = r.metrics;
    double weighted = 0, weights = 0;
    std::vector<std::string> texts;
    const auto part = [&](double score, double weight, std::string text) {
        weighted += score * weight;
        weights += weight;
        texts.push_back(std::move(text));
    };
    if (m.speed_days) {
        const double d = *m.speed_days;
        // Upper bounds are inclusive: exactly 3 days scores 80, 3.1 days scores 50.
        part(d <= 1   ? 100
             : d <= 3 ? 80
             : d <= 7 ? 50
                      : 20,
             0.35, "відповідає за " + util::num_shortest(d) + " дн. (" + std::to_string(m.n_speed) + " КП)");
    }
    // This part can only enter with a low score: one unanswered gives 45, four or more give 0.
    // With none unanswered it is left out, so it earns no credit.
    if (m.unanswered > 0)
        part(std::max(0, 60 - 15 * m.unanswered), 0.1, "без відповіді: " + std::to_string(m.unanswered));
    if (m.price_dev_pct) {
        const double d = *m.price_dev_pct;
        const std::string text = util::fmt_fixed(d, 1);
        // Cheaper than the median scores higher; a deviation of exactly 0 still gets 80, and +10
        // gets 60.
        part(d <= -5   ? 100
             : d <= 0  ? 80
             : d <= 10 ? 60
                       : 30,
             0.3,
             "ціна " + (text.front() == '-' ? text : "+" + text) + "% до медіани КП (" +
                 std::to_string(m.n_price) + ")");
    }
    if (const int finished = m.done + m.late; finished > 0) {
        const double share = double(m.done) / finished;
        // Few finished works earn less trust: one done on time scores 80, two score 90, and the
        // full share applies from three.
        part(share * 100 * std::min(1.0, 0.7 + 0.1 * finished), 0.35,
             "виконано " + std::to_string(m.done) + ", із запізненням " + std::to_string(m.late));
    }
    // Without parts the weights sum to zero, so returning here avoids the division and leaves
    // `rating` empty.
    if (texts.empty()) {
        r.explain = "ще немає запитів / КП / виконаних робіт";
        return r;
    }
    r.rating = round1(weighted / weights);
    r.explain = util::join(texts, "; ");
    return r;
}

// Selects suitable partners, scores each one and returns the best `limit`. Scoring reads requests,
// quotes and staffing for every partner that suits, so the suitability test comes first.
std::vector<Json> partners_for(const works::WorkItem& work, const std::string& region_key, std::size_t limit)
{
    const std::string text = work.work_type + " " + work.name + " " + work.keywords;
    const std::set<std::string> type_stems = works::_tokens(work.work_type);
    struct Ranked
    {
        double score;
        Json candidate;
    };
    std::vector<Ranked> ranked;
    for (const partners::Partner& p : partners::list_partners()) {
        bool suits = std::any_of(p.work_types.begin(), p.work_types.end(),
                                 [&](const std::string& wt) { return works::fuzzy_has(wt, {text}, false); });
        // Second chance: one word stem shared between the work's type and the partner's work types
        // or notes is enough.
        if (!suits) {
            const std::set<std::string> own = works::_tokens(util::join(p.work_types, " ") + " " + p.notes);
            suits = std::any_of(type_stems.begin(), type_stems.end(),
                                [&](const std::string& s) { return own.count(s) > 0; });
        }
        if (!suits)
            continue;
        const Reliability rel = reliability(p.id, p);
        const SubRating sub = sub_rating(p.id, p);
        // The partner's region is lowercased but `region_key` is not, so it must arrive in lower
        // case. The empty key is ruled out first because it would be found in any region.
        const bool same_region =
            !region_key.empty() && util::lower(p.region).find(region_key) != std::string::npos;
        std::string note = "надійність " + util::fmt_fixed(rel.score, 0);
        double score = rel.score + (same_region ? 10 : 0);
        if (sub.rating) {
            note += ", рейтинг " + util::fmt_fixed(*sub.rating, 0) + " (" + sub.explain + ")";
            // A rating of 60 is neutral, and the range 0 to 100 shifts the score by -6 to +4.
            // Reliability 70 in the same region with rating 90 ranks at 70 + 10 + 3 = 83.
            score += (*sub.rating - 60) / 10;
        }
        Json c = {{"partner_id", p.id},
                  {"code", p.code},
                  {"name", p.name},
                  {"region", p.region},
                  {"contact",
                   {{"email", p.email},
                    {"telephone", p.phone},
                    {"url", p.website},
                    {"telegram", p.telegram},
                    {"name", p.contact_name}}},
                  {"source", "Партнер"},
                  {"sources", Json::array({"Партнер"})},
                  {"url", p.website},
                  {"note", note},
                  {"score", score},
                  {"reliability", rel.score},
                  {"sub_rating", util::number_or_null(sub.rating)}};
        ranked.push_back({score, std::move(c)});
    }
    // Sorting precedes the cut to `limit`, so the best are kept; equal scores stay in the order
    // the partners were listed.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
    std::vector<Json> out;
    for (std::size_t i = 0; i < ranked.size() && i < limit; ++i)
        out.push_back(std::move(ranked[i].candidate));
    return out;
}

// Merges requests and quotes into one list, newest first. A request is dated by its creation, even
// when it was sent later, and a quote by its `received` text.
std::vector<HistoryEvent> partner_history(std::int64_t pid)
{
    std::vector<HistoryEvent> events;
    for (const partners::Rfq& r : partners::list_rfqs("", pid))
        events.push_back({local_date(r.created), "Запит КП", r.tender_id, util::left(r.subject, 120),
                          r.status == "sent" ? "надіслано" : "чернетка"});
    for (const partners::Quote& q : partners::list_quotes("", pid)) {
        std::string detail = util::fmt_thousands(q.price, ' ') + " грн";
        if (q.vat)
            detail += " з ПДВ";
        if (q.term_days)
            detail += ", " + std::to_string(*q.term_days) + " дн.";
        events.push_back({q.received, "КП", q.tender_id, detail, quote_status_label(q.status)});
    }
    // Dates are compared as text, which orders them correctly only in ISO form, so `received` must
    // match the form `local_date` gives. On equal dates requests stay ahead of quotes, as they
    // were added first.
    std::stable_sort(events.begin(), events.end(),
                     [](const HistoryEvent& a, const HistoryEvent& b) { return a.date > b.date; });
    return events;
}

} // namespace reliability
