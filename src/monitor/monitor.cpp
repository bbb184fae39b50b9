/*
 * Searches for tenders by the enabled directions, filters them, notifies about the best and then
 * handles button presses, reminders and results. run_monitor_once() takes the lock and starts a
 * summary; run_pass() leads it through the steps, which share one Pass. Tenders go from
 * found_step() through candidates_step() to notify_step(), with the cheap checks before the
 * downloads and the AI. Claims in the funnel store keep a tender from being told twice: they are
 * looked up while filtering, made before a send and given back when the message reached nobody.
 * The finished summary is stored for the settings page. send_due_reminders() is a second entry
 * that runs only the buttons, the team sync and the reminders.
 */
#include "monitor/monitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "ai/ai.h"
#include "ai/usage.h"
#include "core/config.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "core/tender_cache_entry.h"
#include "funnel/funnel.h"
#include "funnel/notify.h"
#include "funnel/reminders.h"
#include "funnel/store.h"
#include "funnel/team.h"
#include "funnel/tgactions.h"
#include "pricing/auto_estimate.h"
#include "pricing/estimate.h"
#include "pricing/purchases.h"
#include "search/directions.h"
#include "search/filters.h"
#include "search/search.h"
#include "core/journal.h"
#include "monitor/log.h"

namespace monitor {

const settings_table::Section MONITOR_SETTINGS{
    "monitor",
    {keys::ENABLED, keys::INTERVAL_MIN, keys::MIN_AMOUNT, keys::MAX_AMOUNT, keys::MIN_DAYS_LEFT,
     keys::CPV_PREFIXES, keys::MIN_MARGIN_PCT, keys::STATUSES, keys::MAX_RESULTS, keys::AI_PREFILTER,
     keys::AUTO_PIPELINE, keys::REMINDERS, keys::DETECT_RESULTS, keys::OUR_EDRPOU, keys::MAX_NOTIFY,
     keys::MAX_DETAILS}};

// Built from the section above at program start, so it must stay below it: objects of one source
// file are initialised in the order they are written.
const Json MONITOR_DEFAULTS = MONITOR_SETTINGS.defaults();

// ai_relevant() tests "relevant" and "score" together and puts "note" into the notification, so
// the names here and there must agree.
const Json RELEVANCE_SCHEMA = ai::strict_object(
    {{"relevant", {{"type", "boolean"}}}, {"score", {{"type", "integer"}}}, {"note", {{"type", "string"}}}});

namespace {

constexpr double PURCHASE_MATCH_MIN = 0.6;
// Takes 20% VAT out of a price: 120 with VAT is 100 without.
constexpr double VAT_FACTOR = 1.2;
// Adds 8% to the unit price of goods whose origin group is not "UA": 100 becomes 108.
constexpr double IMPORT_FACTOR = 1.08;
// The lowest AI score that still passes: 40 is kept, 39 is rejected.
constexpr int AI_MIN_SCORE = 40;
// Bounds only the summary kept in the store; the caller of a pass gets the whole list.
constexpr std::size_t LAST_PROMISING = 30;
constexpr int DETAIL_WORKERS = 8;

const char* const AI_SYSTEM = "You triage public tenders for a Ukrainian supplier. Be strict.";

// The tender's CPV codes: `cpvs`, else the classification's code.
std::vector<std::string> codes_of(const Json& t)
{
    std::vector<std::string> out;
    for (const auto& c : util::list(t, "cpvs"))
        if (const std::string s = util::text_of(c); !s.empty())
            out.push_back(s);
    if (out.empty())
        if (const std::string c = util::text_field(util::field(t, "classification"), "id"); !c.empty())
            out.push_back(c);
    return out;
}

// Needs at least one value, which quick_margin() makes sure of. Takes a copy to sort: 10, 20, 40
// gives 20, and 10, 20, 30, 40 gives 25.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Prices each item by a matching purchase and compares the sum with the tender's amount, both
// without VAT. The result is a percentage of the revenue. One item without a match ends the
// estimate with nothing, since a partial cost would make the margin look too high.
std::optional<double> margin_from_purchases(const Json& tender, const std::vector<Json>& purchases)
{
    const auto amount = prozorro::value_amount(tender);
    if (!amount || *amount <= 0 || purchases.empty() || util::list(tender, "items").empty())
        return std::nullopt;
    double cost = 0;
    for (const Json& item : estimate::items_from_tender(tender)) {
        const auto facts = purchases::find_facts(item, purchases, PURCHASE_MATCH_MIN, 1);
        if (facts.empty())
            return std::nullopt;
        const Json& p = facts.front().second;
        // A purchase without a currency counts as hryvnias, and one without a country as bought in
        // Ukraine.
        std::string currency = util::text_field(p, "currency");
        if (currency.empty())
            currency = "UAH";
        double unit = estimate::to_uah(util::to_number(util::field(p, "unit_price")).value_or(0), currency);
        // VAT comes out of the cost because the revenue below is without it too. A price of 120
        // with VAT becomes 100, 108 if imported, and 540 for a quantity of 5.
        if (util::truthy(util::field(p, "price_includes_vat")))
            unit /= VAT_FACTOR;
        std::string country = util::text_field(p, "country_code");
        if (country.empty())
            country = "UA";
        if (estimate::origin_group(country) != "UA")
            unit *= IMPORT_FACTOR;
        // A missing, zero or negative quantity counts as one piece, so the item still adds to the
        // cost.
        const auto qty = util::to_number(util::field(item, "quantity"));
        cost += unit * (qty && *qty > 0 ? *qty : 1);
    }
    // With no usable price the cost is 0, which would otherwise come out as a margin of 100%.
    if (cost <= 0)
        return std::nullopt;
    const Json& vat = util::field(util::field(tender, "value"), "valueAddedTaxIncluded");
    // Only an explicit false means the amount is without VAT; a missing flag counts as with it. An
    // amount of 1200 then gives a revenue of 1000, and a cost of 800 a margin of 20%. The revenue
    // is above zero because the amount was checked at the top.
    const double revenue = vat.is_boolean() && !vat.get<bool>() ? *amount : *amount / VAT_FACTOR;
    return (revenue - cost) / revenue * 100;
}

std::string days_text(double days)
{
    return util::fmt_fixed(days, 1);
}

// Settings of one pass: the stored section with the caller's overrides over it.
Json pass_settings(const Json& overrides)
{
    Json cfg = monitor_cfg();
    // Overrides apply to this pass alone and are not stored; anything but an object changes
    // nothing.
    if (overrides.is_object())
        for (const auto& [k, v] : overrides.items())
            cfg[k] = v;
    return cfg;
}

// Zero and negative settings mean "not set": with a fallback of 80, 0 gives 80 and 5 stays 5.
long long whole_or(const Json& cfg, const settings_table::Whole& key, long long fallback)
{
    const long long n = settings_table::get(cfg, key);
    return n > 0 ? n : fallback;
}

// An empty list falls back to the setting's own default, so the search is always given the
// statuses to look for.
std::vector<std::string> statuses_of(const Json& cfg)
{
    std::vector<std::string> out = split_codes(util::field(cfg, keys::STATUSES.name));
    if (out.empty())
        for (const auto& s : keys::STATUSES.fallback)
            out.push_back(s.get<std::string>());
    return out;
}

std::string direction_name(const directions::Direction& d)
{
    return d.name.empty() ? d.query : d.name;
}

// Where the messages of one run go: section `notify`, read once, and why its bot token could not
// be read when the credential store was out of reach.
struct Channel
{
    Json cfg;
    std::optional<std::string> token_unreadable;
};

// The token is looked at only with Telegram on and a chat set, so a user without Telegram gets no
// warning about the credential store.
Channel channel()
{
    Channel c{notify::notify_cfg(), std::nullopt};
    if (settings_table::get(c.cfg, notify::keys::TELEGRAM_ENABLED) && !notify::chat_id_of(c.cfg).empty())
        c.token_unreadable = notify::token_unreadable(c.cfg);
    return c;
}

// What one message did: Telegram not tried (nothing), sent (true) or failed (its text); tray shown.
struct SendOutcome
{
    std::optional<std::string> telegram_error;
    bool telegram_tried = false;
    bool token_unreadable = false; // failed because the credential store was out of reach
    bool tray = false;
    bool telegram_failed() const { return telegram_tried && telegram_error.has_value(); }
};

// One notification: Telegram when it is on and set up (with the action buttons for `key` when
// they are on), then the tray. A token the credential store could not give is a failed send:
// the message reached nobody, so the caller gives its claim back.
SendOutcome send_one(const Channel& ch, const std::string& title, const std::string& text,
                     const std::string& tg_text, const std::string& key)
{
    SendOutcome out;
    const Json& ncfg = ch.cfg;
    // No send is tried here: without the token it could not succeed, and the stored reason serves
    // as its error.
    if (ch.token_unreadable) {
        out.telegram_tried = true;
        out.token_unreadable = true;
        out.telegram_error = *ch.token_unreadable;
    } else if (settings_table::get(ncfg, notify::keys::TELEGRAM_ENABLED) && !notify::token_of(ncfg).empty() &&
               !notify::chat_id_of(ncfg).empty()) {
        // Without a key, or with the buttons switched off, the markup stays null and the message
        // goes without buttons.
        Json markup = nullptr;
        if (!key.empty() && settings_table::get(ncfg, notify::keys::TELEGRAM_ACTIONS))
            markup = tgactions::keyboard(key);
        out.telegram_tried = true;
        // An exception becomes a failed send rather than leaving the function, so the tray below
        // still gets its turn.
        try {
            const notify::SendResult r = notify::telegram_send(tg_text.empty() ? text : tg_text, markup);
            if (!r.ok)
                out.telegram_error = r.message.empty() ? std::string("Telegram: помилка") : r.message;
        } catch (const std::exception& e) {
            out.telegram_error = e.what();
        }
    }
    // Tried whatever became of the Telegram message, because either one is enough for the message
    // to have reached somebody.
    out.tray = notify::tray_notify(title, text);
    return out;
}

// A message reached nobody although Telegram was asked: the caller gives its claim back.
bool lost(const SendOutcome& o)
{
    // With Telegram off nothing counts as lost, even when the tray showed nothing, so the claim
    // stays and the message is not repeated on every run.
    return o.telegram_failed() && !o.tray;
}

std::string with_url(const std::string& text, const std::string& url)
{
    std::string out = notify::escape(text);
    if (!url.empty())
        out += "\n" + url;
    return out;
}

// Button presses, then the due snoozes (sent when `send`, else left due). Each snooze is taken
// from the store just before its own send and put back when it reached nobody. The button actions.
std::vector<tgactions::ButtonAction> tg_actions_step(bool send, const Channel& ch)
{
    std::vector<tgactions::ButtonAction> actions;
    // A failed read of the presses is only journaled, so the snoozes below are still sent.
    try {
        actions = tgactions::poll_actions();
    } catch (...) {
        journal::write_current(lc_monitor(), "Не вдалося прочитати натискання кнопок Telegram");
        actions.clear();
    }
    // The presses are read and acted on even in a run that sends nothing; only the snoozes wait.
    if (!send)
        return actions;
    try {
        // The callback answers whether the reminder reached somebody; false makes it due again.
        // The key is passed on so that a repeated reminder can have its buttons too.
        tgactions::deliver_due_snoozes([&](const tgactions::SnoozeReminder& r) {
            return !lost(send_one(ch, "Нагадування", r.text, with_url(r.text, r.url), r.key));
        });
    } catch (...) {
        // a store that failed: what was not taken stays due
        journal::write_current(lc_monitor(), "Не вдалося надіслати відкладені нагадування");
    }
    return actions;
}

// The due deadline reminders: when sending, each is claimed just before its own send and given
// back when it reached nobody although Telegram was asked, so it is due again next time; the ones
// sent. Without sending, the ones due, none claimed.
std::vector<funnel::DeadlineReminder> reminders_step(bool send, const Channel& ch)
{
    if (!send)
        return funnel::pending_reminders();
    return funnel::deliver_due_reminders([&](const funnel::DeadlineReminder& r) {
        return !lost(send_one(ch, "Нагадування про дедлайн", r.text, with_url(r.text, r.url), ""));
    });
}

// Team mode over a shared folder: a sync when team mode is on and both folder and name are set.
void team_sync()
{
    const Json cfg = team::team_cfg();
    // A folder or name made only of blanks counts as not set.
    if (!settings_table::get(cfg, team::keys::ENABLED) ||
        util::trim(settings_table::get(cfg, team::keys::FOLDER)).empty() ||
        util::trim(settings_table::get(cfg, team::keys::USER)).empty())
        return;
    team::sync();
}

// Has no counts, only the reason, which summary_text() prints alone. It is returned to the caller
// but not stored, so it does not replace the summary of the last real pass.
Json skipped_summary(const std::string& ts)
{
    return Json{{"skipped", SKIPPED_TEXT}, {"ts", ts}};
}

// What the steps of one pass share: its options and settings, the channel, the summary being
// filled and the counts that go into it.
struct Pass
{
    // The references belong to the caller and must outlive the pass object. The summary must
    // already hold a "warnings" array when warn() is first called.
    const PassOptions& options;
    const Json& cfg;
    Json& s;
    const util::Job& job;
    const Channel ch;
    const std::string ts;
    // A tender whose message was lost counts as passed but not as notified, so the two may differ.
    int already = 0, rejected = 0, passed = 0, notified = 0;

    void warn(const std::string& w) { s["warnings"].push_back(w); }
};

// A fresh tender that passed the full prefilter, in the order it was found.
struct Candidate
{
    Json tender;
    PrefilterResult pre;
    std::size_t order = 0;
};

// The search by the directions, then the light filter over its rows: claims first, then only what
// a search row can tell. The fresh rows that passed, at most the detail limit.
std::vector<Json> found_step(Pass& p, const std::vector<directions::Direction>& dirs)
{
    // The search's own progress is squeezed into the first 70 percent, so its 50 is reported as
    // 35; the full records take 70 to 80 and the notifications go on from there. The cancel flags
    // are handed over so the search can be stopped too.
    const search::DirectionSearchResult found = search::search_by_directions(
        dirs, settings_table::get(p.cfg, keys::MIN_AMOUNT), statuses_of(p.cfg),
        static_cast<int>(whole_or(p.cfg, keys::MAX_RESULTS, 300)),
        util::Job{[&job = p.job](int pct, const std::string& msg) { job.report(pct * 7 / 10, msg); },
                  p.job.cancelled, p.job.winding_down});
    for (const auto& w : found.warnings)
        p.warn(w);
    p.s["found"] = found.tenders.size();

    // Works on a copy so the pass keeps its real settings. The CPV limit is lifted because a row
    // without codes would fail it; candidates_step() applies it to the full record.
    Json light_cfg = p.cfg;
    light_cfg[keys::CPV_PREFIXES.name] = Json::array();
    light_cfg[keys::MIN_MARGIN_PCT.name] = 0;
    std::vector<Json> fresh_passed;
    int fresh = 0;
    for (const Json& t : found.tenders) {
        const std::string tid = util::text_field(t, "tenderID");
        const std::string id = util::text_field(t, "id");
        // A claim may be under either identifier, so both are looked up; an empty one is skipped.
        if ((!tid.empty() && funnel::store::is_notified(tid)) ||
            (!id.empty() && funnel::store::is_notified(id))) {
            ++p.already;
            continue;
        }
        ++fresh;
        // A row that is already a full record skips the light filter, as it goes through the full
        // one next without a download.
        if (util::flag(t, "_detailed") || prefilter(t, light_cfg).ok)
            fresh_passed.push_back(t);
        else
            ++p.rejected;
    }
    // Counts the rows without a claim, including those the light filter has just rejected.
    p.s["new"] = fresh;

    const auto max_details = static_cast<std::size_t>(whole_or(p.cfg, keys::MAX_DETAILS, 80));
    // Rows over the limit are neither claimed nor counted as rejected, so a later pass can take
    // them up: with a limit of 80 and 100 rows, the last 20 are left.
    if (fresh_passed.size() > max_details)
        fresh_passed.resize(max_details);
    return fresh_passed;
}

// The full records of the rows that lack them, then the full prefilter; the candidates best
// first: with a margin before without, higher margin, larger amount, then the order found.
std::vector<Candidate> candidates_step(Pass& p, const std::vector<Json>& fresh_passed)
{
    // Read once for the whole step instead of for each tender.
    const std::vector<Json> purchases = purchases::list_purchases();
    std::vector<Json> lacking;
    for (const Json& t : fresh_passed)
        if (!util::flag(t, "_detailed"))
            lacking.push_back(t);
    const std::map<std::string, Json> full =
        prozorro::fetch_full_many(lacking, DETAIL_WORKERS, p.job, 70, 80, "Повні дані");

    std::vector<Candidate> candidates;
    for (const Json& t : fresh_passed) {
        Json ft = t;
        if (!util::flag(t, "_detailed")) {
            const auto it = full.find(prozorro::public_id(t));
            // A failed download costs a warning but makes no claim, so the tender is tried again
            // in the next pass.
            if (it == full.end()) {
                p.warn(prozorro::public_id(t) + ": не вдалося завантажити повні дані");
                continue;
            }
            ft = it->second;
            // The downloaded record replaces the search row, so what the search added must be
            // carried over; notify_step() takes the directions from it.
            ft["_directions"] = util::field(t, "_directions");
            ft["_score"] = util::field(t, "_score");
        }
        // Looks again, this time under the key that notify_step() claims by, which may differ from
        // what the search row offered.
        if (funnel::store::is_notified(prozorro::tender_key(ft))) {
            ++p.already;
            continue;
        }
        p.job.check();
        PrefilterResult pre = prefilter(ft, p.cfg, purchases);
        if (!pre.ok) {
            ++p.rejected;
            continue;
        }
        candidates.push_back({std::move(ft), std::move(pre), candidates.size()});
    }
    // The order decides who is told, because notify_step() stops at its limit. Margins of 25, none
    // and 30 come out as 30, 25, none. A missing amount counts as 0.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.pre.margin.has_value() != b.pre.margin.has_value())
            return a.pre.margin.has_value();
        if (a.pre.margin && *a.pre.margin != *b.pre.margin)
            return *a.pre.margin > *b.pre.margin;
        const double aa = prozorro::value_amount(a.tender).value_or(0),
                     ba = prozorro::value_amount(b.tender).value_or(0);
        if (aa != ba)
            return aa > ba;
        return a.order < b.order;
    });
    return candidates;
}

// The AI's relevance check of one candidate (its full record fetched when the items are
// missing): false when the AI rejected it (claimed as rejected when marking); else the AI's
// note goes into `info`. A failing AI is told once and switched off for the rest of the pass.
bool ai_relevant(Pass& p, Json& t, const std::string& key, const std::vector<std::string>& names,
                 notify::NotificationInfo& info, bool& use_ai, double& ai_cost)
{
    try {
        // The question to the AI lists the items, so a record without them is fetched again before
        // asking. It replaces the caller's tender, with the search's directions and score copied
        // over.
        if (util::list(t, "items").empty()) {
            Json again = prozorro::fetch_full_by_any_id(t, p.job);
            again["_directions"] = util::field(t, "_directions");
            again["_score"] = util::field(t, "_score");
            t = std::move(again);
        }
        const Json answer = ai_relevance(t, names);
        // Added before the verdict, so the answers that reject a tender are paid for in the total
        // too.
        ai_cost += util::to_number(util::field(answer, "cost_usd")).value_or(0);
        const long long score =
            static_cast<long long>(util::to_number(util::field(answer, "score")).value_or(0));
        const std::string note = util::text_field(answer, "note");
        // Both must hold: "relevant" is exactly true and the score reaches the minimum. A missing
        // score counts as 0 and rejects.
        if (util::field(answer, "relevant") != true || score < AI_MIN_SCORE) {
            ++p.rejected;
            // The claim keeps later passes from paying for the same question again.
            if (p.options.mark)
                funnel::store::claim_notified(key, Json{{"rejected", "ai"}, {"note", note}});
            return false;
        }
        info.ai_note = std::to_string(score) + "/100: " + note;
    } catch (const util::SearchCancelled&) {
        // Cancelling has to end the pass, so it must not be taken for an AI failure by the handler
        // below.
        throw;
    } catch (const std::exception& e) {
        p.warn(std::string("AI-префільтр: ") + e.what());
        // The caller's flag is cleared, so the remaining tenders are not asked about. This one
        // still goes on, without an AI note.
        use_ai = false;
    }
    return true;
}

// The candidates in order until the notification limit: the AI check, the claim, the funnel
// when the pipeline is automatic, the summary's entry and the message. A message that reached
// nobody gives its claim back.
void notify_step(Pass& p, std::vector<Candidate>& candidates, const std::vector<directions::Direction>& dirs)
{
    bool use_ai = settings_table::get(p.cfg, keys::AI_PREFILTER) && usage::get_ai_key().has_value();
    std::vector<std::string> names;
    for (const auto& d : dirs)
        names.push_back(direction_name(d));
    const long long limit = whole_or(p.cfg, keys::MAX_NOTIFY, 15);
    // The margin used to word the verdict line; it filters nothing here, because the candidates
    // have already passed prefilter().
    double min_margin = settings_table::get(p.cfg, keys::MIN_MARGIN_PCT);
    if (min_margin == 0)
        min_margin = estimate::MARGIN_MARK_PCT;
    const bool auto_pipeline = settings_table::get(p.cfg, keys::AUTO_PIPELINE);
    double ai_cost = 0;

    const std::size_t count = candidates.size();
    // Only tenders counted as notified use up the limit; rejected ones and lost messages do not.
    // Candidates left over are not claimed and can come back in the next pass.
    for (std::size_t i = 0; i < count && p.notified < limit; ++i) {
        p.job.check();
        Json& t = candidates[i].tender;
        const PrefilterResult& pre = candidates[i].pre;
        const std::string tid = prozorro::public_id(t);
        // Taken before the AI check, which may replace the record, so claim, funnel buttons and
        // release all use one key.
        const std::string key = prozorro::tender_key(t);
        // Stays between 80 and 94: for the sixth of ten candidates, i is 5 and the integer
        // division gives 87.
        p.job.report(80 + static_cast<int>(15 * i / count), "Перевірка " + tid + "...");

        notify::NotificationInfo info;
        info.margin = pre.margin;
        info.basis = pre.basis;
        info.days_left = pre.days_left;
        for (const auto& d : util::list(t, "_directions"))
            info.directions.push_back(util::text_of(d));

        if (use_ai && !ai_relevant(p, t, key, names, info, use_ai, ai_cost))
            continue;

        // The chance to win is known only for a tender with an entry in the cache; otherwise it
        // stays unset.
        if (const auto entry = storage::cache_tenders().get(key))
            info.win_chance = util::to_number(util::field(*entry, "win_chance"));
        info.verdict = tgactions::verdict_line(info, min_margin);

        if (p.options.mark) {
            Json claim = {{"margin", pre.margin ? Json(*pre.margin) : Json()},
                          {"title", util::left(util::text_field(t, "title"), 200)}};
            // The claim comes before the funnel and the message. When it fails, somebody else
            // claimed the tender in the meantime, and nothing more is done with it here.
            if (!funnel::store::claim_notified(key, claim)) {
                ++p.already;
                continue;
            }
        }
        ++p.passed;

        if (auto_pipeline) {
            // Trouble with the funnel becomes a warning, and the message is still sent.
            try {
                const auto& d = util::list(t, "_directions");
                const std::string note =
                    "Моніторинг " + p.ts + ": " + (!info.ai_note.empty() ? info.ai_note : pre.basis);
                funnel::pipeline_add(t, d.empty() ? std::string() : util::text_of(d[0]), "новий", note);
            } catch (const std::exception& e) {
                p.warn(std::string("Воронка: ") + e.what());
            }
        }

        const auto amount = prozorro::value_amount(t);
        // Entered before the send, so the summary lists the tender even when its message gets
        // lost. Unknown numbers are stored as null.
        p.s["promising"].push_back(Json{{"key", key},
                                        {"tenderID", tid},
                                        {"title", util::text_field(t, "title")},
                                        {"amount", amount ? Json(*amount) : Json()},
                                        {"margin", pre.margin ? Json(*pre.margin) : Json()},
                                        {"basis", pre.basis},
                                        {"days_left", pre.days_left ? Json(*pre.days_left) : Json()},
                                        {"directions", info.directions},
                                        {"ai_note", info.ai_note}});

        // Without sending, the tender goes straight on to be counted, so the limit holds in such a
        // run too.
        if (p.options.send) {
            const std::string text = util::left(util::text_field(t, "title"), 120) + " — " +
                                     util::fmt_thousands(amount.value_or(0), ' ') + " грн";
            const SendOutcome o =
                send_one(p.ch, "Новий тендер: " + tid, text, notify::tender_message(t, info),
                         auto_pipeline ? key : std::string());
            if (o.telegram_failed()) {
                // An unreadable token was already reported once by run_pass(), so it is not
                // repeated for each tender.
                if (!o.token_unreadable)
                    p.warn(*o.telegram_error);
                // A message that failed because Telegram is not set up does not count as lost: the
                // claim stays and the tender is counted. Any other failure with no tray message
                // gives the claim back, so the next pass tries again.
                if (o.telegram_error->find("не налаштовано") == std::string::npos && !o.tray) {
                    if (p.options.mark)
                        funnel::store::unclaim_notified(key);
                    continue;
                }
            }
        }
        ++p.notified;
    }
    p.s["ai_cost_usd"] = ai_cost;
}

// The results of the company's own tenders, each sent when sending.
void results_step(Pass& p)
{
    const std::vector<std::string> codes = split_codes(util::field(p.cfg, keys::OUR_EDRPOU.name));
    // Without the company's own codes no result can be told as won or lost, so nothing is looked
    // up.
    if (!settings_table::get(p.cfg, keys::DETECT_RESULTS) || codes.empty())
        return;
    try {
        for (const auto& change : funnel::detect_results(codes)) {
            // Recorded whether or not messages are sent, so a silent run still reports the
            // changes.
            p.s["results"].push_back(change);
            if (p.options.send) {
                const std::string text = change.tender_id + ": " + change.status;
                send_one(p.ch, "Результат тендера", text, notify::escape(text), "");
            }
        }
    } catch (const util::SearchCancelled&) {
        throw;
    } catch (const std::exception& e) {
        p.warn(std::string("Результати: ") + e.what());
    }
}

// The pass's steps after the lock is taken; `s` is the summary being filled.
void run_pass(const PassOptions& options, const Json& cfg, Json& s, const util::Job& job)
{
    // Needs the text under "ts" in the summary. The channel is read here once, so all messages of
    // the pass go by the same settings.
    Pass p{options, cfg, s, job, channel(), s["ts"].get<std::string>()};

    std::vector<directions::Direction> dirs;
    for (auto& d : directions::load())
        if (d.enabled)
            dirs.push_back(std::move(d));
    s["directions"] = dirs.size();

    // Told once: every message of the pass fails for the same reason.
    if (options.send && p.ch.token_unreadable)
        p.warn(*p.ch.token_unreadable);

    // Without directions only the search and its notifications fall away; the reminders and the
    // results below still run.
    if (dirs.empty()) {
        p.warn("Немає увімкнених напрямів (Налаштування → Напрями).");
    } else {
        std::vector<Candidate> candidates = candidates_step(p, found_step(p, dirs));
        notify_step(p, candidates, dirs);
    }

    s["already"] = p.already;
    s["rejected"] = p.rejected;
    s["passed"] = p.passed;
    s["notified"] = p.notified;

    // The switch covers the button presses as well, and "tg_actions" is in the summary only when
    // it is on.
    if (settings_table::get(cfg, keys::REMINDERS)) {
        Json actions = Json::array();
        for (const auto& a : tg_actions_step(options.send, p.ch))
            actions.push_back(a);
        s["tg_actions"] = actions;
        s["reminders"] = reminders_step(options.send, p.ch).size();
    }

    results_step(p);
}

} // namespace

Json monitor_cfg()
{
    return MONITOR_SETTINGS.read();
}

int interval_minutes(const Json& cfg)
{
    // The most minutes that still fit an int once turned into milliseconds: 2147483647 / 60000
    // gives 35791.
    constexpr long long most = std::numeric_limits<int>::max() / 60000;
    const long long n = settings_table::get(cfg, keys::INTERVAL_MIN);
    // A stored 0 means 60; 2 is raised to 5 and 100000 is cut to 35791.
    return static_cast<int>(std::clamp(n == 0 ? 60 : n, 5LL, most));
}

// Takes a text, a number or an array of them, nested ones too, through recursion: "3023; 3213" and
// "33" in an array give 3023, 3213, 33. Order and duplicates are kept, blanks dropped.
std::vector<std::string> split_codes(const Json& value)
{
    std::vector<std::string> parts;
    if (value.is_array()) {
        for (const auto& v : value)
            for (const auto& p : split_codes(v))
                parts.push_back(p);
        return parts;
    }
    const std::string text = util::replace_all(util::text_or_number(value), ";", ",");
    for (const auto& p : util::split(text, ','))
        if (const std::string t = util::trim(p); !t.empty())
            parts.push_back(t);
    return parts;
}

// Tries the most exact source first: real purchases, then the company's own earlier estimates for
// similar codes. With neither, the margin is empty and the text says so, which prefilter() lets
// pass.
std::pair<std::optional<double>, std::string> quick_margin(const Json& tender,
                                                           const std::vector<Json>& purchases)
{
    if (const auto m = margin_from_purchases(tender, purchases))
        return {m, "за фактичними закупівлями"};

    std::vector<std::string> groups;
    // Four characters make the group, so "30230000-0" gives "3023". Empty ones must be left out,
    // because an empty prefix would match every stored estimate.
    for (const auto& c : codes_of(tender))
        if (const std::string g = util::left(c, 4); !g.empty())
            groups.push_back(g);
    if (!groups.empty()) {
        std::vector<double> margins;
        for (const Json& e : storage::cache_tenders().values()) {
            const auto estimate = tender_cache_entry::estimate_fields(e);
            const std::string cpv = util::text_field(e, "cpv");
            if (!estimate)
                continue;
            // Tests whether the stored code begins with one of the groups. An estimate is taken
            // once, however many groups it fits.
            if (std::any_of(groups.begin(), groups.end(),
                            [&](const std::string& g) { return cpv.rfind(g, 0) == 0; }))
                margins.push_back(estimate->margin_pct);
        }
        if (!margins.empty())
            return {median(margins),
                    "медіана " + std::to_string(margins.size()) + " власних смет CPV " + groups.front()};
    }
    return {std::nullopt, "маржа невідома (немає історії)"};
}

void to_json(Json& j, const PrefilterResult& r)
{
    // An unknown margin or number of days is written as null, so the keys are there in every
    // result.
    j = Json{{"ok", r.ok},
             {"reasons", r.reasons},
             {"margin", r.margin ? Json(*r.margin) : Json()},
             {"basis", r.basis},
             {"days_left", r.days_left ? Json(*r.days_left) : Json()}};
}

// Gathers all cheap reasons against a tender and works out the margin only when there are none. A
// tender rejected earlier therefore has neither margin nor basis.
PrefilterResult prefilter(const Json& tender, const Json& cfg, const std::vector<Json>& purchases)
{
    PrefilterResult r;
    // A missing amount counts as 0, so any positive minimum rejects the tender.
    const double amount = prozorro::value_amount(tender).value_or(0);
    const double min_amount = settings_table::get(cfg, keys::MIN_AMOUNT);
    const double max_amount = settings_table::get(cfg, keys::MAX_AMOUNT);
    // A limit of 0 is switched off, and the limits themselves are allowed: with a minimum of
    // 100000, that very amount passes and 99999 does not.
    if (min_amount != 0 && amount < min_amount)
        r.reasons.push_back("сума " + util::fmt_fixed(amount, 0) + " < " + util::fmt_fixed(min_amount, 0));
    if (max_amount > 0 && amount > max_amount)
        r.reasons.push_back("сума " + util::fmt_fixed(amount, 0) + " > " + util::fmt_fixed(max_amount, 0));

    r.days_left = filters::days_left(tender);
    // A tender whose days left are unknown is not rejected for them.
    if (r.days_left && *r.days_left < settings_table::get(cfg, keys::MIN_DAYS_LEFT))
        r.reasons.push_back("до кінця подання " + days_text(*r.days_left) + " дн.");

    const std::vector<std::string> prefixes = split_codes(util::field(cfg, keys::CPV_PREFIXES.name));
    // One code that begins with one prefix is enough: "3023" accepts "30230000-0". A tender
    // without codes fails as soon as a prefix is set.
    if (!prefixes.empty()) {
        const std::vector<std::string> codes = codes_of(tender);
        const bool any = std::any_of(codes.begin(), codes.end(), [&](const std::string& c) {
            return std::any_of(prefixes.begin(), prefixes.end(),
                               [&](const std::string& p) { return c.rfind(p, 0) == 0; });
        });
        if (!any)
            r.reasons.push_back("CPV поза фільтром");
    }

    if (r.reasons.empty()) {
        auto [margin, basis] = quick_margin(tender, purchases);
        r.margin = margin;
        r.basis = std::move(basis);
        const double min_margin = settings_table::get(cfg, keys::MIN_MARGIN_PCT);
        // Only a known margin can reject: with a limit of 15, 12 fails, while an unknown one
        // passes.
        if (margin && *margin < min_margin)
            r.reasons.push_back("маржа ≈" + util::fmt_fixed(*margin, 0) + "% < " +
                                util::fmt_fixed(min_margin, 0) + "%");
    }
    r.ok = r.reasons.empty();
    return r;
}

Json ai_relevance(const Json& tender, const std::vector<std::string>& direction_names)
{
    std::vector<std::string> items;
    for (const auto& it : util::list(tender, "items")) {
        // The first ten items, each cut to 80 characters, keep the question short for tenders with
        // long lists.
        if (items.size() == 10)
            break;
        items.push_back(util::left(util::text_field(it, "description"), 80));
    }
    const auto amount = prozorro::value_amount(tender);
    const std::string user = "Our business directions: " + util::join(direction_names, ", ") + "\n" +
                             "Tender: " + util::left(util::text_field(tender, "title"), 300) + "\n" +
                             "Items: " + util::join(items, "; ") + "\n" +
                             "Amount UAH: " + (amount ? util::num_shortest(*amount) : std::string()) + "\n" +
                             "Is it relevant for a supplier of these directions (not services we don't do)? "
                             "score 0-100, note in Ukrainian (<=20 words).";
    ai::StructuredOptions o;
    o.name = "relevance";
    o.web_search = false;
    o.kind = "monitor";
    o.tender_key = prozorro::tender_key(tender);
    o.cheap = true;
    const ai::AiResult r = ai::grok_structured(AI_SYSTEM, user, RELEVANCE_SCHEMA, o);
    // An answer that is not an object becomes an empty one, so the cost can still be attached. It
    // then lacks "relevant", which ai_relevant() treats as a rejection.
    Json out = r.data.is_object() ? r.data : Json::object();
    out["cost_usd"] = r.cost_usd;
    return out;
}

// An empty path stands for the common file in the data folder, so passes started without a path
// share one lock.
PassLock::PassLock(std::string path)
    : m_lock(path.empty() ? (std::filesystem::path(config::DATA_DIR) / LOCK_FILE).string() : std::move(path),
             LOCK_STALE_S)
{
}

bool PassLock::acquire()
{
    const bool ok = m_lock.acquire();
    // The error is kept apart from the result: the lock may be granted although its file could not
    // be used, and the caller then puts this text among the warnings.
    m_error = m_lock.error().empty() ? std::string()
                                     : "Файл блокування " + m_lock.path() + " не вдалося використати (" +
                                           m_lock.error() + "); моніторинг виконано без блокування.";
    return ok;
}

Json run_monitor_once(const PassOptions& options, const util::Job& job)
{
    // A steady clock, so a change of the system time during the pass does not distort its
    // duration.
    const auto t0 = std::chrono::steady_clock::now();
    const std::string ts = util::local_time_text("yyyy-MM-dd HH:mm");
    const Json cfg = pass_settings(options.cfg);

    // Lives until the function returns, so the summary is stored while the lock is still held.
    PassLock lock;
    if (options.use_lock && !lock.acquire())
        return skipped_summary(ts);

    // Every count starts at zero and every list empty, so a pass without directions returns the
    // same fields as a full one.
    Json s = {{"ts", ts},
              {"directions", 0},
              {"found", 0},
              {"new", 0},
              {"passed", 0},
              {"notified", 0},
              {"rejected", 0},
              {"already", 0},
              {"warnings", Json::array()},
              {"promising", Json::array()},
              {"reminders", 0},
              {"results", Json::array()},
              {"ai_cost_usd", 0.0}};
    if (!lock.error().empty())
        s["warnings"].push_back(lock.error());
    job.check();
    // An exception, a cancel included, leaves here before anything is stored, so the previous
    // summary stays in place.
    run_pass(options, cfg, s, job);

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
    s["elapsed_s"] = std::round(elapsed * 10) / 10;
    job.report(100, "Готово");
    // The copy is cut for the store, while the caller gets all the promising tenders.
    Json last = s;
    if (last["promising"].size() > LAST_PROMISING)
        last["promising"].erase(last["promising"].begin() + LAST_PROMISING, last["promising"].end());
    storage::set_setting(LAST_KEY, last);
    return s;
}

std::string summary_text(const Json& s)
{
    if (s.contains("skipped") && s["skipped"].is_string())
        return s["skipped"].get<std::string>();
    // A count that is missing or is no number reads as 0, so an incomplete summary still gives a
    // whole line.
    auto count = [&](const char* k) {
        const auto v = s.contains(k) ? util::to_number(s[k]) : std::nullopt;
        return std::to_string(static_cast<long long>(v.value_or(0)));
    };
    std::string out = (s.contains("ts") && s["ts"].is_string() ? s["ts"].get<std::string>() : std::string()) +
                      ": напрямів " + count("directions") + ", знайдено " + count("found") + ", нових " +
                      count("new") + ", відсіяно префільтром " + count("rejected") + ", перспективних " +
                      count("passed") + ", сповіщень " + count("notified") + ", нагадувань " +
                      count("reminders");
    const double cost = s.contains("ai_cost_usd") ? util::to_number(s["ai_cost_usd"]).value_or(0) : 0;
    // The cost is left out when nothing was spent.
    if (cost != 0)
        out += ", AI $" + util::fmt_fixed(cost, 3);
    if (s.contains("elapsed_s"))
        if (const auto e = util::to_number(s["elapsed_s"]))
            out += ", " + util::fmt_fixed(*e, 1) + " с";
    return out;
}

// Works without the pass lock and stores no summary. The presses are handled first, then the team
// sync, and the reminders are picked last, after both have had their effect on the store.
Json send_due_reminders(const util::Job& job)
{
    job.check();
    const Channel ch = channel();
    const std::vector<tgactions::ButtonAction> actions = tg_actions_step(true, ch);
    // The sync must not stop the reminders, so whatever it throws is journaled here and goes no
    // further.
    try {
        team_sync();
    } catch (...) {
        // a failed sync waits for the next run
        journal::write_current(lc_monitor(), "Синхронізація команди не вдалася");
    }
    Json out = Json::array();
    for (const auto& r : reminders_step(true, ch))
        out.push_back(r);
    for (const auto& a : actions) {
        Json j = a;
        // The answer is also put under "text", so the caller can read an action's wording by that
        // key.
        j["text"] = a.answer;
        out.push_back(j);
    }
    return out;
}

} // namespace monitor
