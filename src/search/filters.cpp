/*
 * Narrows an already fetched tender list by local rules and, separately, asks the portal how many
 * tenders a single phrase or code finds. client_filter is a copying wrapper around
 * client_filter_positions, which takes each tender through a fixed chain of rules and stops at the
 * first that drops it, so kept tenders plus drop counts add up to the input. The date functions
 * supply that chain with day counts relative to now. probe_terms shares no state with the filter:
 * it builds one query per term, runs them on a small pool and records a failed read on that term's
 * result.
 */
#include "search/filters.h"

#include <algorithm>

#include <QRegularExpression>

#include "core/pool.h"
#include "core/prozorro.h"
#include "search/cpv.h"

namespace filters {

namespace {

constexpr int PROBE_THREADS = 4;

// A tender whose `_directions` is missing or not an array shares no label, so an active direction
// filter drops it.
bool shares_label(const Json& tender, const std::set<std::string>& labels)
{
    const Json& dirs = util::field(tender, "_directions");
    if (!dirs.is_array())
        return false;
    for (const auto& d : dirs)
        if (d.is_string() && labels.count(d.get<std::string>()))
            return true;
    return false;
}

} // namespace

std::optional<double> days_left(const Json& tender)
{
    const std::string end = util::str(util::field(util::field(tender, "tenderPeriod"), "endDate"));
    if (end.empty())
        return std::nullopt;
    const auto ago = util::days_ago(end);
    if (!ago)
        return std::nullopt;
    // The sign is flipped because days_ago counts into the past: an end two days ahead is -2 there
    // and 2 here.
    return -*ago;
}

std::optional<std::string> published_date(const Json& tender)
{
    // Only the start is anchored, so the rest of the id is free: "UA-2024-03-05-000123-a" gives
    // "2024-03-05". The pattern checks digits, not whether the month and day exist.
    static const QRegularExpression id_re(QStringLiteral("^UA-([0-9]{4})-([0-9]{2})-([0-9]{2})-"));
    const auto m = id_re.match(util::qs(util::str(util::field(tender, "tenderID"))));
    if (m.hasMatch())
        return util::ss(m.captured(1) + QLatin1Char('-') + m.captured(2) + QLatin1Char('-') + m.captured(3));
    const QString date = util::qs(util::str(util::field(tender, "date")));
    // The length test must come first, as it makes at(4) a valid position. "2024-03-05T10:00"
    // keeps its first ten characters.
    if (date.size() >= 10 && date.at(4) == QLatin1Char('-'))
        return util::ss(date.left(10));
    return std::nullopt;
}

std::optional<double> days_since_published(const Json& tender)
{
    const auto date = published_date(tender);
    if (!date)
        return std::nullopt;
    return util::days_ago(*date);
}

void to_json(Json& j, const DropCounts& d)
{
    j = Json{{"amount", d.amount}, {"deadline", d.deadline}, {"date", d.date},
             {"hidden", d.hidden}, {"view", d.view},         {"direction", d.direction}};
}

void to_json(Json& j, const ProbeResult& r)
{
    j = Json{{"kind", r.kind},
             {"value", r.value},
             {"total", r.total},
             {"error", r.error ? Json(*r.error) : Json()}};
}

std::pair<std::vector<Json>, DropCounts> client_filter(const std::vector<Json>& tenders,
                                                       const FilterOptions& o)
{
    auto [positions, drops] = client_filter_positions(tenders, o);
    std::vector<Json> kept;
    kept.reserve(positions.size());
    for (const std::size_t i : positions)
        kept.push_back(tenders[i]);
    // A name inside a braced return is not moved implicitly; without std::move the kept tenders
    // would be copied again.
    return {std::move(kept), drops};
}

std::pair<std::vector<std::size_t>, DropCounts> client_filter_positions(const std::vector<Json>& tenders,
                                                                        const FilterOptions& o)
{
    std::vector<std::size_t> kept;
    DropCounts drops;
    for (std::size_t i = 0; i < tenders.size(); ++i) {
        const Json& t = tenders[i];
        const bool is_hidden = o.hidden.count(prozorro::public_id(t)) != 0;
        // This view skips the remaining rules, so amount and date limits do not apply to hidden
        // tenders and only the view count can grow.
        if (o.view == "hidden") {
            if (is_hidden)
                kept.push_back(i);
            else
                ++drops.view;
            continue;
        }
        if (is_hidden) {
            ++drops.hidden;
            continue;
        }
        // An absent set switches the rule off, while a present but empty set drops every tender
        // that gets here.
        if (o.directions && !shares_label(t, *o.directions)) {
            ++drops.direction;
            continue;
        }
        // A missing amount counts as 0: a minimum of 1000 drops such a tender, a maximum alone
        // keeps it.
        const double amount = prozorro::value_amount(t).value_or(0.0);
        if ((o.min_amount > 0 && amount < o.min_amount) || (o.max_amount > 0 && amount > o.max_amount)) {
            ++drops.amount;
            continue;
        }
        const auto left = days_left(t);
        // The deadline view replaces min_days_left with its own window: 2.5 days left passes, 3.2
        // and -0.1 do not. It also drops a tender without a readable end date, which the other
        // views keep.
        if (o.view == "deadline") {
            if (!left || *left < 0 || *left > DEADLINE_VIEW_DAYS) {
                ++drops.view;
                continue;
            }
        } else if (o.min_days_left && left && *left < *o.min_days_left) {
            ++drops.deadline;
            continue;
        }
        if (o.published_within && *o.published_within > 0) {
            const auto since = days_since_published(t);
            // A tender with no known publication day passes, since there is nothing to compare.
            if (since && *since > *o.published_within) {
                ++drops.date;
                continue;
            }
        }
        // Tested last, so a tender that is neither new nor within the amount limits counts under
        // amount.
        if (o.view == "new" && !o.new_ids.count(prozorro::public_id(t))) {
            ++drops.view;
            continue;
        }
        kept.push_back(i);
    }
    return {std::move(kept), drops};
}

std::vector<ProbeResult> probe_terms(const std::vector<std::string>& phrases,
                                     const std::vector<std::string>& cpvs, const ProbeOptions& options,
                                     const util::Job& job)
{
    struct Term
    {
        std::string kind;
        std::string value;
    };
    std::vector<Term> terms;
    for (const auto& p : phrases)
        terms.push_back({"phrase", p});
    for (const auto& c : cpvs)
        terms.push_back({"cpv", c});

    Json base = Json::object();
    base["status"] = options.statuses.value_or(search::ACTIVE_STATUSES);
    search::PageFn read = options.page_fn;
    if (!read)
        read = [job](const Json& f, int page) {
            return prozorro::prozorro_search_page("tenders", f, page, job);
        };

    const int n = static_cast<int>(terms.size());
    std::vector<ProbeResult> results = pool::map(
        terms.size(), PROBE_THREADS,
        [&](std::size_t i) {
            const Term& term = terms[i];
            // Stands outside the try block, so a cancellation raised here leaves the task and does
            // not become a term error.
            job.check();
            // Each task edits its own copy, because `base` is shared by reference between the
            // worker threads.
            Json f = base;
            if (term.kind == "phrase")
                f["text"] = term.value;
            else
                f["cpv"] = options.sub ? cpv::expand({term.value}) : std::vector<std::string>{term.value};
            ProbeResult r{term.kind, term.value, 0, std::nullopt};
            try {
                const Json answer = read(f, 1);
                const Json& total = util::field(answer, "total");
                r.total = total.is_null() ? 0 : static_cast<int>(util::to_number(total).value_or(0.0));
            } catch (const util::SearchCancelled&) {
                // This handler must precede the catch-all, which would otherwise turn a
                // cancellation into an error text and let the probe go on.
                throw;
            } catch (...) {
                r.error = util::error_text(std::current_exception());
            }
            return r;
        },
        {.cancelled = job.cancelled, .order = pool::Order::input},
        [&](std::size_t i, const ProbeResult& r) {
            // Integer percent of terms done: with three terms it goes 33, 66, 100.
            job.report(100 * (static_cast<int>(i) + 1) / std::max(1, n),
                       r.value + ": " + std::to_string(r.total));
        });
    return results;
}

} // namespace filters
