#pragma once
// The AI provider's management interface: the real prepaid balance, this month's spend, the
// payment methods and a top-up paid with the card stored at the provider. Needs a separate
// management key (section `ai_billing`). All calls but low_balance_warning and
// console_billing_url make requests and belong in worker threads.
//
// The top-up POST is sent exactly once, on a connection of its own. When its answer never comes,
// the payment's fate is unknown: top_up re-reads the balance and raises TopUpUncertain, and further
// top-ups are refused until the user confirms that the balance shown reflects the earlier one
// (uncertain_topup, confirm_uncertain_topup). A balance read alone does not lift the refusal: the
// provider may credit the payment after the read.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings_table.h"
#include "core/util.h"

namespace xai_billing {

inline constexpr double TOPUP_MIN_USD = 5.0;
inline constexpr double TOPUP_HARD_MAX_USD = 500.0;
// The provider's web console, opened in the browser for payments without a management key.
inline const std::string CONSOLE_URL = "https://console.x.ai";

// The keys of settings section `ai_billing`, in stored order.
namespace keys {
inline const settings_table::Text MGMT_KEY{"MGMT_KEY", ""};
inline const settings_table::Text TEAM_ID{"TEAM_ID", ""};
inline const settings_table::Number LOW_BALANCE_USD{"low_balance_usd", 5.0};
inline const settings_table::Number TOPUP_MAX_USD{"topup_max_usd", 100.0};
inline const settings_table::Value LAST_BALANCE_USD{"last_balance_usd", nullptr}; // null until checked
inline const settings_table::Number LAST_BALANCE_TS{"last_balance_ts", 0, true};
} // namespace keys

extern const settings_table::Section BILLING_SETTINGS;
// Settings section `ai_billing` over these defaults (BILLING_SETTINGS.defaults()).
extern const Json BILLING_DEFAULTS;
// Labels of the provider's top-up statuses; a status not listed is shown as received.
extern const std::vector<std::pair<std::string, std::string>> TOPUP_STATUS;
std::string topup_status_label(const std::string& status);

// Any failure of the management interface, with the finished Ukrainian message.
class BillingError : public util::Error
{
public:
    using util::Error::Error;
};

// The top-up request left but no answer came back: the payment may or may not have gone through.
// The message says so and carries the re-read balance when that succeeded.
class TopUpUncertain : public BillingError
{
public:
    using BillingError::BillingError;
};

struct BillingBalance
{
    std::string team_id;
    double balance_usd = 0.0;
    double ts = 0.0;
    std::optional<double> month_spent_usd; // absent when the invoice preview failed
};

struct TopUpResult
{
    std::string status; // "?" when missing
    double usd = 0.0;
    std::string invoice;
};

struct PaymentMethod
{
    std::string label;
};

Json billing_cfg();
void save_billing(const Json& values);

// CONSOLE_URL + "/team/<team or default>/billing".
std::string console_billing_url(const std::string& team_id = {});
std::string console_host();

// Dollars from the API's cents: {"val": "-1250"}, "-1250" or -1250; anything else 0.0.
double cents(const Json& v);

// `key` and `team` default to the stored MGMT_KEY (trimmed) and the team in force. Raise BillingError.
std::string resolve_team(const std::optional<std::string>& key = std::nullopt);
BillingBalance balance(const std::optional<std::string>& key = std::nullopt,
                       const std::optional<std::string>& team = std::nullopt);
std::vector<PaymentMethod> payment_methods(const std::optional<std::string>& key = std::nullopt,
                                           const std::optional<std::string>& team = std::nullopt);
// Call only after the user has confirmed the amount. Limits are checked before any key or network work.
TopUpResult top_up(double amount_usd, const std::optional<std::string>& key = std::nullopt,
                   const std::optional<std::string>& team = std::nullopt);

// The largest single top-up: min(topup_max_usd, 500), where 0 or empty counts as 500.
double topup_limit();
// A top-up whose answer never came: the amount asked for and when it was sent.
struct UncertainTopUp
{
    double usd = 0.0;
    double ts = 0.0; // seconds since the epoch
};
// The last top-up whose outcome is unknown; while there is one, top_up refuses without a request.
std::optional<UncertainTopUp> uncertain_topup();
// The user has confirmed that the balance shown reflects the uncertain top-up: top_up accepts again.
void confirm_uncertain_topup();

// Low-balance text for the banner and the AI page, or empty; `bal` defaults to the stored balance.
std::string low_balance_warning(const std::optional<double>& bal = std::nullopt);

} // namespace xai_billing
