/*
 * Reads the provider's prepaid balance and payment methods, sends top-ups and words the
 * low-balance warning. A call settles the key first, then the team, and builds a team path from
 * them. Reads go through get and read_answer, which turn transport failures and bad answers into
 * BillingError, while top_up sends its own request and handles failures itself. Two things outlive
 * a call: the `ai_billing` settings, holding the team found and the last balance, and the
 * mutex-guarded mark of an uncertain top-up. Once that mark is set, top_up refuses until
 * confirm_uncertain_topup clears it.
 */
#include "ai/xai_billing.h"

#include <cmath>
#include <mutex>

#include "core/config.h"
#include "core/net.h"
#include "core/secrets.h"
#include "core/storage.h"

namespace xai_billing {

namespace {

constexpr double CALL_TIMEOUT = 20;
// Running out of this time marks the top-up as uncertain and blocks the next ones, whereas a read
// that times out just fails.
constexpr double TOPUP_TIMEOUT = 40;

// The top-up that may have reached the provider without its answer reaching us. A balance read
// does not end it (the provider may credit the payment later); the user's confirmation does.
std::mutex g_uncertain_mutex;
std::optional<UncertainTopUp> g_uncertain;

std::string fixed(double v, int decimals)
{
    return util::fmt_fixed(v, decimals);
}

// Rounds to whole cents, halves away from zero: 12.346 gives 12.35.
double round2(double v)
{
    return std::round(v * 100.0) / 100.0;
}

using util::text_of;

std::string mgmt_host()
{
    return config::host_of(config::base_url("xai_mgmt"));
}

// The texts are fragments without a full stop, because no_connection and throw_uncertain set them
// inside a longer sentence.
std::string failure_kind(const net::TransportError& e)
{
    switch (e.kind()) {
    case net::TransportError::Kind::Connect:
        return "не вдалося з'єднатися";
    case net::TransportError::Kind::Timeout:
        return "сервер не відповів вчасно";
    case net::TransportError::Kind::Dropped:
        return "з'єднання обірвалося";
    case net::TransportError::Kind::Status:
        return "сервер повертає помилку";
    default:
        return "помилка мережі";
    }
}

// A key passed in wins even when it is blank: it does not fall back to the stored one, so the
// caller gets the missing-key error.
std::string key_in_force(const std::optional<std::string>& key)
{
    if (key)
        return util::trim(*key);
    return util::trim(settings_table::get(billing_cfg(), keys::MGMT_KEY));
}

// The error text of a failed answer: its `message`, else its `error`, else the start of the body.
std::string error_text(const std::string& body)
{
    // A body that is not JSON fails the object test below, and its raw start becomes the error
    // text.
    const Json j = net::parse_json(body, false);
    if (j.is_object()) {
        const std::string msg = text_of(j.value("message", Json()));
        if (!msg.empty())
            return msg;
        // value() returns a temporary here; binding it to a const reference keeps it alive to the
        // end of the block.
        const Json& err = j.value("error", Json());
        if (err.is_string() && !err.get<std::string>().empty())
            return err.get<std::string>();
        if (err.is_object()) {
            const std::string inner = text_of(err.value("message", Json()));
            // An error object without a message is shown whole, so {"error": {"code": 5}} still
            // yields {"code":5}.
            return inner.empty() ? err.dump() : inner;
        }
    }
    return util::left(body, 300);
}

std::string mgmt_url(const std::string& path)
{
    return config::base_url("xai_mgmt") + path;
}

net::Headers auth_header(const std::string& key)
{
    return {{"Authorization", "Bearer " + key}};
}

// The answer of a call that reached the provider: its JSON body, or a BillingError.
Json read_answer(const net::Response& resp)
{
    // Tested before the general status check, so that a rejected key gets advice about its rights
    // instead of the provider's own text.
    if (resp.status == 401 || resp.status == 403)
        throw BillingError("xAI відхилив ключ керування (HTTP " + std::to_string(resp.status) +
                           "): потрібен Management key з правами на білінг.");
    // An answer may quote the key it was sent: every known secret is masked.
    if (resp.status != 200)
        throw BillingError(secrets::mask("xAI Management API: HTTP " + std::to_string(resp.status) + ": " +
                                         error_text(resp.body)));
    // A 200 with an empty body counts as an empty object, so each caller applies its own defaults
    // for absent fields.
    if (util::trim(resp.body).empty())
        return Json::object();
    Json j = net::parse_json(resp.body, false);
    if (j.is_discarded())
        throw BillingError("xAI Management API: неочікувана відповідь");
    // Arrays and plain values pass through here: get refuses them itself, and top_up checks the
    // shape before reading fields.
    return j.is_null() ? Json::object() : j;
}

BillingError no_connection(const net::TransportError& e)
{
    // This kind carries an HTTP status, so the server did answer and the text must not speak of a
    // missing connection.
    if (e.kind() == net::TransportError::Kind::Status)
        return BillingError("xAI Management API: HTTP " + std::to_string(e.last_status()) + ": " +
                            failure_kind(e));
    return BillingError("Немає з'єднання з " + mgmt_host() + " (" + failure_kind(e) + ")");
}

// One GET of the management API through the calling thread's pooled transport.
Json get(const std::string& path, const std::string& key)
{
    if (key.empty())
        throw BillingError("Не задано ключ керування xAI (Management key).");
    try {
        // The API is asked with the JSON content type on a GET too.
        net::Headers headers = auth_header(key);
        headers.emplace_back("Content-Type", "application/json");
        Json j = read_answer(net::http().get(mgmt_url(path), {}, CALL_TIMEOUT, headers));
        // Callers use value() on the result straight away, and that throws on anything but an
        // object.
        if (!j.is_object())
            throw BillingError("xAI Management API: неочікувана відповідь");
        return j;
    } catch (const net::TransportError& e) {
        throw no_connection(e);
    }
}

std::string team_path(const std::string& team, const std::string& tail)
{
    // The team id comes from the provider's answer or the settings: keep it one path segment,
    // dots included, so it cannot point the key at another address.
    std::string segment;
    // URL encoding leaves dots as they are, so they are replaced by hand: "a.b" becomes "a%2Eb".
    for (const char ch : net::url_encode(team))
        segment += ch == '.' ? std::string("%2E") : std::string(1, ch);
    return "/v1/billing/teams/" + segment + tail;
}

std::string team_in_force(const std::string& key, const std::optional<std::string>& team)
{
    // The order is the caller's team, then the stored one, then a lookup by key. A blank team from
    // the caller skips the stored one and goes straight to the lookup.
    std::string t = util::trim(team ? *team : settings_table::get(billing_cfg(), keys::TEAM_ID));
    if (t.empty()) {
        t = resolve_team(key);
        // Stored so that later calls without a team save the extra request. resolve_team throws
        // rather than return an empty id, so a blank is not written here.
        save_billing({{"TEAM_ID", t}});
    }
    return t;
}

// After a top-up whose answer never came: re-read the balance so the user sees where it stands
// before deciding anything, and say plainly not to pay again blind.
[[noreturn]] void throw_uncertain(double amount, const std::string& why, const std::string& key,
                                  const std::string& team)
{
    {
        // The mark is set before the balance is read, so it stands even if that read fails. The
        // inner scope releases the lock first, so other threads asking for the mark do not wait
        // for the network.
        std::lock_guard lock(g_uncertain_mutex);
        g_uncertain = UncertainTopUp{amount, std::floor(util::now_ts())};
    }
    std::string msg = "Відповідь xAI на поповнення на $" + fixed(amount, 2) + " не отримано (" + why +
                      "): невідомо, чи пройшла оплата. Не оплачуйте повторно, доки не перевірите баланс.";
    // A failed re-read only changes the message. Letting its exception out would replace
    // TopUpUncertain and hide from the caller that the payment may have gone through.
    try {
        const BillingBalance b = balance(key, team);
        msg += " Баланс перечитано: $" + fixed(b.balance_usd, 2) +
               ". Якщо поповнення ще не видно, перевірте баланс знову за кілька хвилин.";
    } catch (const std::exception& e) {
        msg += " Перечитати баланс не вдалося (" + std::string(e.what()) +
               "). Перевірте баланс кнопкою «Перевірити баланс» перед новою спробою.";
    }
    throw TopUpUncertain(msg);
}

} // namespace

const settings_table::Section BILLING_SETTINGS{"ai_billing",
                                               {keys::MGMT_KEY, keys::TEAM_ID, keys::LOW_BALANCE_USD,
                                                keys::TOPUP_MAX_USD, keys::LAST_BALANCE_USD,
                                                keys::LAST_BALANCE_TS}};

// Must stay below BILLING_SETTINGS: objects in one source file are initialised in the order of
// their definitions, and this one reads the other.
const Json BILLING_DEFAULTS = BILLING_SETTINGS.defaults();

const std::vector<std::pair<std::string, std::string>> TOPUP_STATUS = {
    {"SUCCEEDED", "оплачено"},
    {"TO_CHARGE", "списання в обробці"},
    {"TO_GENERATE_INVOICE", "формується рахунок"},
    {"FAILED_TO_CHARGE", "картку не вдалося списати"},
    {"FAILED_TO_GEMNERATE_INVOICE", "помилка рахунку"},
};

// The match is exact, case included. The "?" that top_up reports for a missing status is not
// listed and comes back unchanged.
std::string topup_status_label(const std::string& status)
{
    for (const auto& [s, label] : TOPUP_STATUS)
        if (s == status)
            return label;
    return status;
}

Json billing_cfg()
{
    return BILLING_SETTINGS.read();
}

// Callers pass just the keys they change, such as TEAM_ID alone, so the update has to leave the
// rest of the section as it is.
void save_billing(const Json& values)
{
    storage::update_section("ai_billing", values);
}

std::string console_billing_url(const std::string& team_id)
{
    const std::string t = util::trim(team_id);
    return CONSOLE_URL + "/team/" + (t.empty() ? std::string("default") : t) + "/billing";
}

std::string console_host()
{
    return config::host_of(CONSOLE_URL);
}

// The sign is kept, so "-1250" gives -12.5; callers that expect credits as negative sums flip it
// themselves.
double cents(const Json& v)
{
    // Unwraps {"val": ...} by calling itself on the inner value. The contains test is needed
    // because [] on a const object requires the key to exist.
    if (v.is_object())
        return v.contains("val") ? cents(v["val"]) : 0.0;
    if (v.is_number_integer())
        return static_cast<double>(v.get<long long>()) / 100.0;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Cents must be whole: 1250.0 gives 12.5, but 12.5 counts as unreadable and gives 0.
        return std::isfinite(d) && d == std::floor(d) ? d / 100.0 : 0.0;
    }
    if (v.is_string()) {
        const std::string s = util::trim(v.get<std::string>());
        // The pattern comes first because stoll alone would read "12abc" as 12. Digits beyond the
        // range of long long pass the pattern, make stoll throw and end as 0.
        if (!util::re_search(s, R"(^[+-]?\d+$)"))
            return 0.0;
        try {
            return static_cast<double>(std::stoll(s)) / 100.0;
        } catch (const std::exception&) {
            return 0.0;
        }
    }
    return 0.0;
}

std::string resolve_team(const std::optional<std::string>& key_in)
{
    const Json v = get("/auth/management-keys/validation", key_in_force(key_in));
    const std::string scope = text_of(v.value("scope", Json()));
    const std::string scope_id = util::trim(text_of(v.value("scopeId", Json())));
    const std::string team_id = util::trim(text_of(v.value("teamId", Json())));
    std::string team;
    // For a team-scoped key the scope id is the team. Otherwise teamId is preferred and scopeId is
    // the last resort, used for example when teamId is empty.
    if (scope == "SCOPE_TEAM" && !scope_id.empty())
        team = scope_id;
    else
        team = !team_id.empty() ? team_id : scope_id;
    if (team.empty())
        throw BillingError("Ключ керування не прив'язаний до команди — вкажіть Team ID вручну.");
    return team;
}

BillingBalance balance(const std::optional<std::string>& key_in, const std::optional<std::string>& team_in)
{
    const std::string key = key_in_force(key_in);
    if (key.empty())
        throw BillingError("Не задано ключ керування xAI (Management key).");
    BillingBalance b;
    b.team_id = team_in_force(key, team_in);
    const Json bal = get(team_path(b.team_id, "/prepaid/balance"), key);
    // The provider counts credit as negative: a total of "-1250" means $12.50 available, hence the
    // minus.
    b.balance_usd = round2(-cents(bal.value("total", Json())));
    b.ts = util::now_ts();
    try {
        const Json inv = get(team_path(b.team_id, "/postpaid/invoice/preview"), key);
        Json core = inv.is_object() ? inv.value("coreInvoice", Json::object()) : Json::object();
        if (!core.is_object())
            core = Json::object();
        // An absent part counts as 0, so 300 and 150 cents give 4.50, and 300 alone gives 3.00.
        b.month_spent_usd = round2(cents(core.value("prepaidCreditsUsed", Json())) +
                                   cents(core.value("totalWithCorr", Json())));
    } catch (const BillingError&) {
        // The month's spend is optional: the balance stands without it.
    }
    // Runs whether or not the invoice preview succeeded. low_balance_warning later falls back on
    // this stored balance; the stored time is cut to whole seconds.
    save_billing({{"last_balance_usd", b.balance_usd}, {"last_balance_ts", static_cast<long long>(b.ts)}});
    return b;
}

std::vector<PaymentMethod> payment_methods(const std::optional<std::string>& key_in,
                                           const std::optional<std::string>& team_in)
{
    const std::string key = key_in_force(key_in);
    if (key.empty())
        throw BillingError("Не задано ключ керування xAI (Management key).");
    const Json ans = get(team_path(team_in_force(key, team_in), "/payment-method"), key);
    std::vector<PaymentMethod> out;
    const Json list = ans.value("paymentMethods", Json::array());
    // An answer without the list, or with something else in its place, means no payment methods
    // rather than an error.
    if (!list.is_array())
        return out;
    for (const auto& m : list) {
        if (!m.is_object())
            continue;
        const Json card = m.value("cardDetails", Json());
        const Json bank = m.value("usBankAccountDetails", Json());
        std::string label;
        if (card.is_object() && !card.empty()) {
            const std::string brand = text_of(card.value("brand", Json()));
            const std::string last4 = text_of(card.value("last4", Json()));
            label = util::upper(brand.empty() ? std::string("card") : brand) + " •••• " +
                    (last4.empty() ? std::string("????") : last4);
        } else if (bank.is_object() && !bank.empty()) {
            label = "Банк •••• " + text_of(bank.value("last4", Json()));
        } else {
            const std::string type = text_of(m.value("paymentType", Json()));
            label = type.empty() ? std::string("спосіб оплати") : type;
        }
        out.push_back({label});
    }
    return out;
}

double topup_limit()
{
    const auto v = util::to_number(billing_cfg().value("topup_max_usd", Json()));
    // A setting of 100 stays 100, 0 becomes 500, and 1000 is cut to 500 below. A setting under
    // TOPUP_MIN_USD leaves top_up no valid amount, so it refuses all of them.
    const double set = v && *v != 0 ? *v : TOPUP_HARD_MAX_USD;
    return std::min(set, TOPUP_HARD_MAX_USD);
}

std::optional<UncertainTopUp> uncertain_topup()
{
    // The lock covers the copy being returned, so the caller holds a snapshot that a later
    // confirmation does not change.
    std::lock_guard lock(g_uncertain_mutex);
    return g_uncertain;
}

void confirm_uncertain_topup()
{
    std::lock_guard lock(g_uncertain_mutex);
    g_uncertain.reset();
}

TopUpResult top_up(double amount_usd, const std::optional<std::string>& key_in,
                   const std::optional<std::string>& team_in)
{
    const double limit = topup_limit();
    // Rounded before the check, so the limits apply to the sum really sent: 4.996 becomes 5.00 and
    // passes.
    const double amount = round2(amount_usd);
    // Written as a negated range so that NaN is refused too: comparisons with it are false, and
    // "amount < min || amount > limit" would let it through.
    if (!(amount >= TOPUP_MIN_USD && amount <= limit))
        throw BillingError("Сума поповнення має бути від $" + fixed(TOPUP_MIN_USD, 0) + " до $" +
                           fixed(limit, 0) + ".");
    if (const auto earlier = uncertain_topup())
        throw TopUpUncertain("Попереднє поповнення на $" + fixed(earlier->usd, 2) +
                             " могло пройти, але відповідь xAI не надійшла. Перевірте баланс і "
                             "підтвердьте, що він уже враховує те поповнення, а тоді поповнюйте знову.");

    const std::string key = key_in_force(key_in);
    if (key.empty())
        throw BillingError("Не задано ключ керування xAI (Management key).");
    // May make a lookup request of its own. It comes before the payment is sent, so a failure here
    // is a plain BillingError and leaves no uncertain mark.
    const std::string team = team_in_force(key, team_in);
    // Rounds instead of truncating: 19.99 * 100 comes out just below 1999 in binary, and a plain
    // cast would charge 1998 cents.
    const long long cents_amount = std::llround(amount * 100.0);
    const Json body = {{"amount", {{"val", std::to_string(cents_amount)}}}};

    // Exactly one attempt: a repeated payment request could charge the card twice.
    net::Response resp;
    try {
        resp = net::http().send_once(net::json_request(mgmt_url(team_path(team, "/prepaid/top-up")), body,
                                                       TOPUP_TIMEOUT, auth_header(key)));
    } catch (const net::TransportError& e) {
        // Only a failed connection proves that the request was not sent. Other transport failures
        // may come after the provider received it, so they go to throw_uncertain, which does not
        // return.
        if (e.kind() == net::TransportError::Kind::Connect)
            throw no_connection(e); // nothing left this computer
        throw_uncertain(amount, failure_kind(e), key, team);
    }
    Json ans;
    try {
        ans = read_answer(resp);
    } catch (const BillingError&) {
        // With status 200, read_answer throws only when a non-empty body is not JSON. An empty
        // body passes and ends as a result with status "?".
        if (resp.status == 200) // accepted, but the answer cannot be read
            throw_uncertain(amount, "нечитабельна відповідь", key, team);
        throw;
    }

    TopUpResult r;
    // The payment has been accepted by now, so an answer of an odd shape falls back to an empty
    // object instead of making value() throw.
    const Json change = ans.is_object() ? ans.value("change", Json::object()) : Json::object();
    const Json c = change.is_object() ? change : Json::object();
    const std::string status = text_of(c.value("topupStatus", Json()));
    r.status = status.empty() ? std::string("?") : status;
    const double credited = -cents(c.value("amount", Json()));
    // A credit arrives negative, so "-1250" was flipped to 12.50 above. With no readable amount
    // the sum is 0, and the requested amount is reported instead.
    r.usd = credited != 0 ? credited : amount;
    r.invoice = text_of(c.value("invoiceNumber", Json()));
    return r;
}

std::string low_balance_warning(const std::optional<double>& bal)
{
    const Json cfg = billing_cfg();
    std::optional<double> b = bal;
    if (!b)
        b = util::to_number(cfg.value("last_balance_usd", Json()));
    const double threshold = util::to_number(cfg.value("low_balance_usd", Json())).value_or(0.0);
    // Without a known balance there is nothing to warn about, and a threshold of 0 switches off
    // both warnings, the one for an exhausted balance included.
    if (!b || threshold == 0)
        return {};
    if (*b <= 0)
        return "Баланс xAI вичерпано ($" + fixed(*b, 2) + ") — AI-аналіз зупиниться. Поповніть рахунок.";
    // The comparison is strict: with a threshold of 5, a balance of 5.00 stays silent and 4.99
    // warns.
    if (*b < threshold)
        return "Низький баланс xAI: $" + fixed(*b, 2) + " (поріг $" + fixed(threshold, 2) +
               "). Поповніть рахунок.";
    return {};
}

} // namespace xai_billing
