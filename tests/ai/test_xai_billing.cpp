/*
 * Checks the client of the xAI management interface: finding the team, reading the prepaid
 * balance, listing payment methods, topping up and warning of a low balance. Most tests set an
 * answer for a path on a local fake server, call the client and compare the result, the error text
 * or the requests that arrived. Stored settings link the calls, since the team and balance found
 * by one are used by later ones. The tests of broken top-ups follow the guard such a payment
 * leaves behind, which blocks the next payment until it is confirmed.
 */
#include "ai/xai_billing.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/secrets.h"
#include "core/storage.h"
#include "support/fake_services.h"
#include "support/fake_server.h"
#include "support/raw_server.h"
#include "support/locale.h"

namespace {

using support::FakeServer;

// Replies of the management interface. "Connection: close" lets the fake server stop at once
// instead of waiting for the pooled client's idle connection to time out.
struct Api
{
    static support::Reply json(const std::string& body, int status = 200)
    {
        support::Reply r = support::Reply::json(body, status);
        r.headers.emplace_back("Connection", "close");
        return r;
    }
    static support::Reply text(const std::string& body, int status)
    {
        support::Reply r = support::Reply::text(body, status);
        r.headers.emplace_back("Connection", "close");
        return r;
    }
};

const std::string KEY = "xai-mgmt-test-key";
const std::string TEAM = "team-42";
// The paths spell out the value of TEAM, so changing TEAM means changing them too, along with the
// path in the payment method test.
const std::string BALANCE_PATH = "/v1/billing/teams/team-42/prepaid/balance";
const std::string INVOICE_PATH = "/v1/billing/teams/team-42/postpaid/invoice/preview";
const std::string TOPUP_PATH = "/v1/billing/teams/team-42/prepaid/top-up";
const std::string VALIDATION_PATH = "/auth/management-keys/validation";

// Fixture with a fake management interface and a clean billing state. A test that needs another
// answer for a path sets it again with on(), which replaces the one from SetUp.
class Billing : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        support::FakeServicesTest::SetUp();
        serve(m_fake, {"xai_mgmt"});
        // The management interface as the provider answers it.
        m_fake.on("GET", BALANCE_PATH, Api::json(R"({"total":{"val":"-1250"}})"));
        // Amounts are in cents and a prepaid credit is negative, so -1250 above is a balance of
        // $12.50. The month's spend adds both fields: 300 + 45 cents = $3.45.
        m_fake.on(
            "GET", INVOICE_PATH,
            Api::json(
                R"({"coreInvoice":{"prepaidCreditsUsed":{"val":"300"},"totalWithCorr":{"val":"45"}}})"));
        // A broken top-up leaves a guard behind until the user confirms; start each test clean.
        xai_billing::confirm_uncertain_topup();
        storage::update_section("ai_billing", {{"last_balance_usd", nullptr}});
    }

    // Turns the outcome of f into text, so that success and failure can be compared the same way.
    // An exception that is not a BillingError passes through and fails the test.
    static std::string message_of(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const xai_billing::BillingError& e) {
            return e.what();
        }
        return "(no error)";
    }

    FakeServer m_fake;
};

// Cents become dollars with the sign kept, from a whole number, from text or from an object with
// val. What is not a whole number of cents, such as "12.5" or 1.5, gives 0 and is neither rounded
// nor reported as an error.
TEST(BillingCents, ReadsTheApiAmountForms)
{
    struct Case
    {
        Json v;
        double usd;
    };
    const Case cases[] = {
        {{{"val", "-1250"}}, -12.5},
        {"2000", 20.0},
        {Json(-75), -0.75},
        {{{"val", "12.5"}}, 0.0},
        {"abc", 0.0},
        {Json(1.5), 0.0},
        {nullptr, 0.0},
        {Json::object(), 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(xai_billing::cents(c.v), c.usd) << c.v.dump();
}

TEST_F(Billing, BalanceResolvesTheTeamAndRemembersTheResult)
{
    m_fake.on("GET", VALIDATION_PATH,
              Api::json(R"({"scope":"SCOPE_TEAM","scopeId":"team-42","teamId":"team-other","name":"k"})"));
    // No team is given or stored, so the call has to look it up before it can build the billing
    // addresses.
    const auto b = xai_billing::balance(KEY);
    EXPECT_EQ(b.team_id, TEAM); // scopeId of a team-scoped key wins over teamId
    EXPECT_DOUBLE_EQ(b.balance_usd, 12.5);
    ASSERT_TRUE(b.month_spent_usd.has_value());
    EXPECT_DOUBLE_EQ(*b.month_spent_usd, 3.45);
    EXPECT_GT(b.ts, 0);

    // The call also saves what it learned: the team, the balance and the time of reading in whole
    // seconds.
    const Json cfg = xai_billing::billing_cfg();
    EXPECT_EQ(cfg["TEAM_ID"], TEAM);
    EXPECT_DOUBLE_EQ(cfg["last_balance_usd"].get<double>(), 12.5);
    EXPECT_EQ(cfg["last_balance_ts"].get<long long>(), static_cast<long long>(b.ts));

    for (const auto& r : m_fake.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer " + KEY);
        EXPECT_EQ(r.headers.find("Content-Type")->second, "application/json");
    }
    // The team is now stored: no second validation. The stored key is used, trimmed.
    xai_billing::save_billing({{"MGMT_KEY", "  " + KEY + " "}});
    xai_billing::balance();
    EXPECT_EQ(m_fake.count("GET", VALIDATION_PATH), 1);
    EXPECT_EQ(m_fake.requests().back().headers.find("Authorization")->second, "Bearer " + KEY);
}

TEST_F(Billing, TeamResolutionRules)
{
    struct Case
    {
        const char* answer;
        const char* team;
    };
    // With user scope teamId comes first and scopeId is the fallback. With team scope but no
    // scopeId, teamId is taken.
    const Case cases[] = {
        {R"({"scope":"SCOPE_USER","scopeId":"user-1","teamId":"team-9"})", "team-9"},
        {R"({"scope":"SCOPE_USER","scopeId":"team-7"})", "team-7"},
        {R"({"scope":"SCOPE_TEAM","teamId":"team-3"})", "team-3"},
    };
    for (const auto& c : cases) {
        // The answer changes while the key stays the same, so resolve_team has to ask again each
        // time and not keep an earlier team.
        m_fake.on("GET", VALIDATION_PATH, Api::json(c.answer));
        EXPECT_EQ(xai_billing::resolve_team(KEY), c.team) << c.answer;
    }
    m_fake.on("GET", VALIDATION_PATH, Api::json(R"({"scope":"SCOPE_TEAM"})"));
    EXPECT_EQ(message_of([] { xai_billing::balance(KEY); }),
              "Ключ керування не прив'язаний до команди — вкажіть Team ID вручну.");
}

TEST_F(Billing, FailingInvoicePreviewStillGivesAndSavesTheBalance)
{
    m_fake.on("GET", INVOICE_PATH, Api::json(R"({"message":"preview unavailable"})", 404));
    // The preview is an extra: when it fails, the month's spend stays empty and the balance is
    // returned and saved as usual.
    const auto b = xai_billing::balance(KEY, TEAM);
    EXPECT_DOUBLE_EQ(b.balance_usd, 12.5);
    EXPECT_FALSE(b.month_spent_usd.has_value());
    EXPECT_DOUBLE_EQ(xai_billing::billing_cfg()["last_balance_usd"].get<double>(), 12.5);

    // An amount that cannot be read counts as 0, by the rule of cents, and does not fail the call.
    m_fake.on("GET", BALANCE_PATH, Api::json(R"({"total":{"val":"oops"}})"));
    EXPECT_DOUBLE_EQ(xai_billing::balance(KEY, TEAM).balance_usd, 0.0);
}

TEST_F(Billing, CallFailuresCarryTheirMessages)
{
    // A key of blanks counts as missing and is refused before any request, as the count of 0
    // confirms.
    EXPECT_EQ(message_of([] { xai_billing::balance(std::string("  "), TEAM); }),
              "Не задано ключ керування xAI (Management key).");
    EXPECT_EQ(m_fake.total(), 0);

    struct Case
    {
        support::Reply reply;
        std::string message;
    };
    // For 401 a fixed hint about the key's rights replaces the provider's text. For the other
    // codes the text comes from message, then error, then the plain body. Status 200 is not enough
    // by itself: the body must be a JSON object, so an array holding a good total is refused too.
    const std::vector<Case> cases = {
        {Api::json(R"({"error":"bad key"})", 401),
         "xAI відхилив ключ керування (HTTP 401): потрібен Management key з правами на білінг."},
        {Api::json(R"({"message":"team not found","error":"x"})", 404),
         "xAI Management API: HTTP 404: team not found"},
        {Api::json(R"({"error":"denied"})", 409), "xAI Management API: HTTP 409: denied"},
        {Api::text("Bad gateway page", 418), "xAI Management API: HTTP 418: Bad gateway page"},
        {Api::text("not json", 200), "xAI Management API: неочікувана відповідь"},
        {Api::json(R"([{"total":{"val":"-1250"}}])"), "xAI Management API: неочікувана відповідь"},
        {Api::json(R"("ok")"), "xAI Management API: неочікувана відповідь"},
    };
    for (const auto& c : cases) {
        m_fake.on("GET", BALANCE_PATH, c.reply);
        EXPECT_EQ(message_of([] { xai_billing::balance(KEY, TEAM); }), c.message);
    }
    // Nothing is remembered after a failure.
    EXPECT_TRUE(xai_billing::billing_cfg()["last_balance_usd"].is_null());

    // With the server stopped the connection itself fails. The text is compared only up to the
    // port, and the key must not appear in it.
    m_fake.stop();
    const std::string msg = message_of([] { xai_billing::balance(KEY, TEAM); });
    EXPECT_EQ(msg.rfind("Немає з'єднання з 127.0.0.1:", 0), 0u) << msg;
    EXPECT_EQ(msg.find(KEY), std::string::npos);
}

TEST_F(Billing, ErrorTextsNeverShowTheKeySent)
{
    // A management key without any usual prefix, echoed back in the answer's message, its error
    // or its plain body; given to the call or stored in the settings.
    const std::string key = "Mk8-plain-billing-42";
    struct Case
    {
        support::Reply echo;
        std::string message;
    };
    // Masking replaces the key alone and leaves the words around it. In the last case HTTP 400
    // stands twice, because the body brings its own.
    const std::vector<Case> cases = {
        {Api::json(R"({"message":"echo )" + key + R"("})", 400), "xAI Management API: HTTP 400: echo ***"},
        {Api::json(R"({"error":{"message":"key )" + key + R"( is not allowed here"}})", 409),
         "xAI Management API: HTTP 409: key *** is not allowed here"},
        {Api::text("HTTP 400: echo " + key, 400), "xAI Management API: HTTP 400: HTTP 400: echo ***"},
    };
    // The pass with the key as an argument comes first, while the settings do not hold it yet. In
    // the second pass the call gets no arguments and takes key and team from the settings.
    for (const bool stored : {false, true}) {
        if (stored)
            storage::update_section("ai_billing", {{"MGMT_KEY", key}, {"TEAM_ID", TEAM}});
        for (const auto& c : cases) {
            secrets::forget_all(); // known only from this call
            m_fake.on("GET", BALANCE_PATH, c.echo);
            const std::string msg = message_of([&] {
                if (stored)
                    xai_billing::balance();
                else
                    xai_billing::balance(key, TEAM);
            });
            EXPECT_EQ(msg, c.message) << (stored ? "stored key" : "key given");
        }
    }
}

TEST_F(Billing, TeamIdStaysOneSegmentOfTheAddress)
{
    // These values hold characters with a meaning in an address: dots that climb to the parent,
    // slashes, a question mark and a hash. Left unescaped, they would send the request to another
    // path or add a query to it.
    for (const std::string team : {"..", "../../../x", "a?b=1", "a/b#c"}) {
        // The returned text is dropped, because the address of each request counts here and not
        // whether the call succeeds.
        message_of([&] { xai_billing::balance(KEY, team); });
        for (const auto& r : m_fake.requests()) {
            EXPECT_EQ(r.path.rfind("/v1/billing/teams/", 0), 0u) << team << " -> " << r.path;
            EXPECT_TRUE(r.params.empty()) << team << " -> " << r.path;
        }
    }
}

TEST_F(Billing, PaymentMethodLabels)
{
    m_fake.on("GET", "/v1/billing/teams/team-42/payment-method", Api::json(R"({"paymentMethods":[
        {"cardDetails":{"brand":"visa","last4":"4242"}},
        {"cardDetails":{"last4":"0005"}},
        {"cardDetails":{"brand":"mastercard"}},
        {"cardDetails":{},"usBankAccountDetails":{"last4":"6789"}},
        {"usBankAccountDetails":{"bank":"x"}},
        {"paymentType":"PAYPAL"},
        {}]})"));
    std::vector<std::string> labels;
    for (const auto& m : xai_billing::payment_methods(KEY, TEAM))
        labels.push_back(m.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"VISA •••• 4242", "CARD •••• 0005", "MASTERCARD •••• ????",
                                                "Банк •••• 6789", "Банк •••• ", "PAYPAL", "спосіб оплати"}));
}

TEST_F(Billing, TopUpLimitsAreCheckedBeforeAnyRequest)
{
    struct Case
    {
        // Held as Json so that null can be stored as well as a number.
        Json max;
        double amount;
        std::string refusal; // empty: allowed
    };
    // The range runs from $5 to the stored maximum, which cannot lift the ceiling of $500: with
    // 900 stored, 501 is still refused, and 0 or null leaves the $500 alone. Rounding comes before
    // the check, so 15.004 becomes 15.00 and passes a maximum of 15.
    const std::vector<Case> cases = {
        {0, 500.0, ""},
        {0, 500.01, "Сума поповнення має бути від $5 до $500."},
        {100.0, 4.99, "Сума поповнення має бути від $5 до $100."},
        {900.0, 501.0, "Сума поповнення має бути від $5 до $500."},
        {15.0, 15.004, ""}, // rounded to cents first
        {nullptr, 500.0, ""},
    };
    for (const auto& c : cases) {
        m_fake.on("POST", TOPUP_PATH, Api::json(R"({"change":{"topupStatus":"SUCCEEDED"}})"));
        storage::update_section("ai_billing", {{"topup_max_usd", c.max}});
        // The server's count runs on over the cases, so each one compares with the count before
        // its own call.
        const int before = m_fake.total();
        const std::string msg = message_of([&] { xai_billing::top_up(c.amount, KEY, TEAM); });
        if (c.refusal.empty()) {
            EXPECT_EQ(msg, "(no error)") << c.amount;
            EXPECT_EQ(m_fake.total(), before + 1);
        } else {
            EXPECT_EQ(msg, c.refusal) << c.amount;
            EXPECT_EQ(m_fake.total(), before) << "a refused amount reached the provider";
        }
    }
}

TEST_F(Billing, TopUpSendsCentsAndReadsTheChange)
{
    m_fake.on(
        "POST", TOPUP_PATH,
        Api::json(
            R"({"change":{"topupStatus":"TO_CHARGE","amount":{"val":"-2000"},"invoiceNumber":"INV-7"}})"));
    // The amount goes out as cents in text, 20.0 as "2000". The reply gives it back negative, as a
    // credit, and the result turns it positive.
    const auto r = xai_billing::top_up(20.0, KEY, TEAM);
    EXPECT_EQ(r.status, "TO_CHARGE");
    EXPECT_DOUBLE_EQ(r.usd, 20.0);
    EXPECT_EQ(r.invoice, "INV-7");
    ASSERT_EQ(m_fake.count("POST", TOPUP_PATH), 1);
    EXPECT_EQ(Json::parse(m_fake.requests().back().body), (Json{{"amount", {{"val", "2000"}}}}));

    // Missing fields: "?" and the requested amount.
    m_fake.on("POST", TOPUP_PATH, Api::json(R"({})"));
    // 12.345 is rounded to 12.35 before sending, and the same figure is returned when the reply
    // names no amount.
    const auto bare = xai_billing::top_up(12.345, KEY, TEAM);
    EXPECT_EQ(bare.status, "?");
    EXPECT_DOUBLE_EQ(bare.usd, 12.35);
    EXPECT_EQ(bare.invoice, "");
    EXPECT_EQ(Json::parse(m_fake.requests().back().body)["amount"]["val"], "1235");

    // The status is matched in exactly this spelling; one without a label is shown as it came.
    EXPECT_EQ(xai_billing::topup_status_label("FAILED_TO_GEMNERATE_INVOICE"), "помилка рахунку");
    EXPECT_EQ(xai_billing::topup_status_label("SUCCEEDED"), "оплачено");
    EXPECT_EQ(xai_billing::topup_status_label("NEW_STATUS"), "NEW_STATUS");
}

// A payment must not be repeated by itself, so even a 503 ends the call after one POST.
TEST_F(Billing, TopUpAnswered503IsSentOnce)
{
    m_fake.on("POST", TOPUP_PATH, Api::json(R"({"message":"try later"})", 503));
    EXPECT_EQ(message_of([] { xai_billing::top_up(20, KEY, TEAM); }),
              "xAI Management API: HTTP 503: try later");
    EXPECT_EQ(m_fake.count("POST", TOPUP_PATH), 1);
    EXPECT_FALSE(xai_billing::uncertain_topup()); // the provider said no: nothing is pending
}

TEST_F(Billing, DroppedTopUpIsSentOnceAndTheBalanceIsReRead)
{
    // With drop set the server breaks off without an answer, so the client cannot tell whether the
    // charge went through.
    support::Reply drop = Api::json("");
    drop.drop = true;
    m_fake.on("POST", TOPUP_PATH, drop);
    try {
        xai_billing::top_up(50, KEY, TEAM);
        FAIL() << "a broken top-up reported as success";
    } catch (const xai_billing::TopUpUncertain& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("невідомо, чи пройшла оплата"), std::string::npos) << msg;
        EXPECT_NE(msg.find("Баланс перечитано: $12.50"), std::string::npos) << msg;
    }
    EXPECT_EQ(m_fake.count("POST", TOPUP_PATH), 1);
    EXPECT_EQ(m_fake.count("GET", BALANCE_PATH), 1); // re-read at once
    // The re-read balance may not show the payment yet: the top-up stays uncertain.
    const auto earlier = xai_billing::uncertain_topup();
    ASSERT_TRUE(earlier);
    // The guard keeps the amount, which the refusal of a later top-up names.
    EXPECT_DOUBLE_EQ(earlier->usd, 50.0);
    EXPECT_GT(earlier->ts, 0);
}

TEST_F(Billing, NoSecondPaymentUntilTheUserConfirmsTheBalance)
{
    struct Case
    {
        const char* what;
        support::Reply balance; // the answer of the re-read after the broken top-up
    };
    const std::vector<Case> cases = {
        {"balance re-read fails", Api::json(R"({"message":"maintenance"})", 400)},
        {"balance re-read succeeds", Api::json(R"({"total":{"val":"-1250"}})")},
    };
    for (const auto& c : cases) {
        support::Reply drop = Api::json("");
        drop.drop = true;
        m_fake.on("POST", TOPUP_PATH, drop);
        m_fake.on("GET", BALANCE_PATH, c.balance);
        // Requests of the earlier case are still counted, so the checks below work from this
        // starting number.
        const int posts = m_fake.count("POST", TOPUP_PATH);
        EXPECT_THROW(xai_billing::top_up(50, KEY, TEAM), xai_billing::TopUpUncertain) << c.what;
        ASSERT_TRUE(xai_billing::uncertain_topup()) << c.what;

        // A later successful balance read does not let a second payment through.
        m_fake.on("POST", TOPUP_PATH, Api::json(R"({"change":{"topupStatus":"SUCCEEDED"}})"));
        m_fake.on("GET", BALANCE_PATH, Api::json(R"({"total":{"val":"-6250"}})"));
        // $62.50 is the earlier 12.50 plus the 50 of the broken top-up. Even a balance that seems
        // to show the payment leaves the guard in place.
        EXPECT_DOUBLE_EQ(xai_billing::balance(KEY, TEAM).balance_usd, 62.5);
        const std::string refusal = message_of([] { xai_billing::top_up(20, KEY, TEAM); });
        EXPECT_NE(refusal.find("Попереднє поповнення на $50.00 могло пройти"), std::string::npos) << refusal;
        // One more than at the start: the broken top-up was sent, the refused one was not.
        EXPECT_EQ(m_fake.count("POST", TOPUP_PATH), posts + 1) << c.what;

        // The user confirmed that the balance shows the earlier payment.
        xai_billing::confirm_uncertain_topup();
        // The clear answer to this payment leaves no new guard, so the next case can start with a
        // top-up of its own.
        EXPECT_EQ(xai_billing::top_up(20, KEY, TEAM).status, "SUCCEEDED") << c.what;
        EXPECT_EQ(m_fake.count("POST", TOPUP_PATH), posts + 2) << c.what;
    }
}

// The team look-up leaves its connection in the pool; a top-up whose connection is then closed
// after the request was read must not arrive a second time on a new connection.
TEST_F(Billing, TopUpAfterPooledLookupsReachesTheProviderOnce)
{
    // An empty optional makes the server close without a reply, so a POST is received but not
    // answered. The look-up and the balance get normal answers.
    support::RawServer raw([](const support::RawRequest& r) -> std::optional<std::string> {
        if (r.method == "POST")
            return std::nullopt;
        if (r.path == VALIDATION_PATH)
            return support::RawServer::answer(200, R"({"scope":"SCOPE_TEAM","scopeId":"team-42"})");
        if (r.path == BALANCE_PATH)
            return support::RawServer::answer(200, R"({"total":{"val":"-1250"}})");
        return support::RawServer::answer(404, R"({"message":"no"})");
    });
    // The client now talks to this server instead of m_fake, and the emptied team id forces the
    // look-up that has to come before the payment.
    config::set_base_url("xai_mgmt", raw.url());
    storage::update_section("ai_billing", {{"TEAM_ID", ""}});

    EXPECT_THROW(xai_billing::top_up(50, KEY), xai_billing::TopUpUncertain);
    EXPECT_EQ(raw.count("GET", VALIDATION_PATH), 1);
    // A second POST would mean that the payment was sent again after the pooled connection broke.
    EXPECT_EQ(raw.count("POST"), 1);
    EXPECT_EQ(raw.count("GET", BALANCE_PATH), 1); // the re-read, successful

    // Right after: refused without a request, although the balance was read.
    EXPECT_THROW(xai_billing::top_up(50, KEY), xai_billing::TopUpUncertain);
    EXPECT_EQ(raw.count("POST"), 1);

    // Confirmed by the user, the next one again goes out once.
    xai_billing::confirm_uncertain_topup();
    EXPECT_THROW(xai_billing::top_up(50, KEY), xai_billing::TopUpUncertain);
    // Three top-up calls, the middle one refused, make two payments sent.
    EXPECT_EQ(raw.count("POST"), 2);
    for (const auto& r : raw.requests())
        EXPECT_EQ(r.body.empty(), r.method != "POST") << r.method << " " << r.path;
}

TEST_F(Billing, DeepAnswerIsAnUnexpectedAnswer)
{
    // The answer is valid JSON with a good total, but x holds 80000 nested arrays. The call has to
    // end in an ordinary BillingError, neither running out of stack nor returning $12.50.
    m_fake.on("GET", BALANCE_PATH,
              Api::json(R"({"total":{"val":"-1250"},"x":)" + std::string(80000, '[') +
                        std::string(80000, ']') + "}"));
    EXPECT_EQ(message_of([] { xai_billing::balance(KEY, TEAM); }),
              "xAI Management API: неочікувана відповідь");
}

TEST_F(Billing, LowBalanceWarning)
{
    struct Case
    {
        double threshold;
        std::optional<double> balance;
        std::string text;
    };
    // The warning starts strictly below the threshold, so 5.0 against 5.0 is silent, and an empty
    // balance has its own text. A threshold of 0 turns the warning off even at -3, and an unknown
    // balance gives none.
    const std::vector<Case> cases = {
        {5.0, 4.2, "Низький баланс xAI: $4.20 (поріг $5.00). Поповніть рахунок."},
        {5.0, 0.0, "Баланс xAI вичерпано ($0.00) — AI-аналіз зупиниться. Поповніть рахунок."},
        {5.0, 5.0, ""},
        {0.0, -3.0, ""},
        {5.0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        storage::update_section("ai_billing", {{"low_balance_usd", c.threshold}});
        EXPECT_EQ(xai_billing::low_balance_warning(c.balance), c.text);
    }
    // Without an argument the remembered balance counts.
    storage::update_section("ai_billing", {{"low_balance_usd", 5.0}, {"last_balance_usd", 1.5}});
    EXPECT_EQ(xai_billing::low_balance_warning(),
              "Низький баланс xAI: $1.50 (поріг $5.00). Поповніть рахунок.");
}

TEST_F(Billing, LowBalanceWarningWritesAPointUnderACommaLocale)
{
    const support::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    storage::update_section("ai_billing", {{"low_balance_usd", 5.0}, {"last_balance_usd", 1.5}});
    // A number written by the locale's rules would read 1,50 here and fail the comparison.
    EXPECT_EQ(xai_billing::low_balance_warning(),
              "Низький баланс xAI: $1.50 (поріг $5.00). Поповніть рахунок.");
}

TEST(BillingConsole, BillingPageOfTheTeam)
{
    EXPECT_EQ(xai_billing::console_billing_url("team-42"),
              xai_billing::CONSOLE_URL + "/team/team-42/billing");
    // Without a team the address uses default in its place, so the path keeps its shape and has no
    // empty segment.
    EXPECT_EQ(xai_billing::console_billing_url(""), xai_billing::CONSOLE_URL + "/team/default/billing");
}

} // namespace
