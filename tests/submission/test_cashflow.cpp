/*
 * Checks the calculation of how much money a contract ties up, for how long and at what cost, and
 * the guessing of its inputs. The parameters come from params, from guess_params (which reads the
 * tender, the documents and the analysis) or from the store; compute turns them into dated events
 * with a running balance, and summary_text words the result. Days are counted from 0, and the
 * expected sums are exact to the cent. Only the test in the CashflowStore fixture needs the data
 * folder.
 */
#include "submission/cashflow.h"

#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/data_dir.h"

namespace {

// The base contract for the tests: a price with VAT of 1,200,000 and a cost of 850,000. Overrides
// replace single keys, and keys named in neither place get the defaults of the conversion from
// JSON, so a changed default shows up in the expected schedules.
cashflow::CashflowParams params(const Json& overrides)
{
    Json j = {{"price", 1200000}, {"cost", 850000}};
    for (const auto& [k, v] : overrides.items())
        j[k] = v;
    return j.get<cashflow::CashflowParams>();
}

// Writes one event per line as day, amount, reason and the balance after it, so a whole schedule,
// including its order within a day, is compared as one text. Events that aren't frozen money are
// marked as fees.
std::string events_text(const cashflow::CashflowResult& r)
{
    std::string out;
    for (const cashflow::CashflowEvent& e : r.events)
        out += std::to_string(e.day) + " " + util::num_shortest(e.amount) + " " + e.what + " =" +
               util::num_shortest(e.balance) + (e.frozen ? "" : " (fee)") + "\n";
    return out;
}

docs::DocumentRecord doc(const std::string& text)
{
    docs::DocumentRecord d;
    d.title = "ТД.docx";
    d.text = text;
    return d;
}

} // namespace

TEST(Cashflow, SchedulesGiveTheirGapAreaAndFees)
{
    // The members are filled by position, so a new one has to go at the end or into each case.
    struct Case
    {
        const char* what;
        Json overrides;
        std::string events;
        double peak;
        // start_day is the first day the balance falls below zero, not the day of the first event:
        // with the security paid in cash it is 0, with the other defaults 30.
        long long peak_day, start_day, end_day;
        double financing, fees, margin_after;
    };
    // In the default case the payment falls on day 30 + 30 + 30 + 7 = 97. Financing is 850,000 at
    // 20% a year for 67 days: 850000 * 0.20 * 67 / 365 = 31205.48. The margin without VAT is
    // 1200000 / 1.2 - 850000 = 150000, which leaves 118794.52. A balance that changes is charged
    // by stretches: in the split case 220,000 for 30 days and 730,000 for 37 days give 18416.44.
    const Case cases[] = {
        {"defaults", Json::object(),
         "30 -850000 Оплата постачальникам / субпідрядникам (100%) =-850000\n"
         "97 1200000 Оплата від замовника (відстрочка 30 + казначейство 7 дн.) =350000\n",
         850000, 30, 30, 97, 31205.48, 0, 118794.52},
        {"bid guarantee: fee on day 0 for max(S, 30) days, not frozen",
         {{"bid_security", 50000}},
         "0 -102.74 Комісія банку за гарантію пропозиції =-102.74 (fee)\n"
         "30 -850000 Оплата постачальникам / субпідрядникам (100%) =-850102.74\n"
         "97 1200000 Оплата від замовника (відстрочка 30 + казначейство 7 дн.) =349897.26\n",
         850102.74,
         30,
         30,
         97,
         31210.94,
         102.74,
         118686.32},
        {"bid guarantee with a short signing still pays 30 days",
         {{"bid_security", 50000}, {"days_to_contract", 10}},
         "0 -102.74 Комісія банку за гарантію пропозиції =-102.74 (fee)\n"
         "10 -850000 Оплата постачальникам / субпідрядникам (100%) =-850102.74\n"
         "77 1200000 Оплата від замовника (відстрочка 30 + казначейство 7 дн.) =349897.26\n",
         850102.74,
         10,
         10,
         77,
         31209.81,
         102.74,
         118687.45},
        // On day 30 the return is walked before the supplier payment; the money is out from day 0
        // until the buyer pays, not until the return.
        {"bid security as money",
         {{"bid_security", 50000}, {"bid_security_mode", "cash"}},
         "0 -50000 Забезпечення пропозиції (гроші) =-50000\n"
         "30 50000 Повернення забезпечення пропозиції =0\n"
         "30 -850000 Оплата постачальникам / субпідрядникам (100%) =-850000\n"
         "97 1200000 Оплата від замовника (відстрочка 30 + казначейство 7 дн.) =350000\n",
         850000,
         30,
         0,
         97,
         32027.40,
         0,
         117972.60},
        {"supplier split 40 to 60 and an advance",
         {{"supplier_prepay_pct", 40}, {"prepay_pct", 10}},
         "30 120000 Аванс замовника 10% =120000\n"
         "30 -340000 Оплата постачальникам / субпідрядникам (40%) =-220000\n"
         "60 -510000 Доплата постачальникам після виконання =-730000\n"
         "97 1080000 Оплата від замовника (відстрочка 30 + казначейство 7 дн.) =350000\n",
         730000,
         60,
         30,
         97,
         18416.44,
         0,
         131583.56},
        {"performance security as money, returned after the payment",
         {{"perf_security_pct", 5}, {"perf_release_days", 30}},
         "30 -60000 Забезпечення виконання договору 5% (гроші) =-60000\n"
         "30 -850000 Оплата постачальникам / субпідрядникам (100%) =-910000\n"
         "97 1200000 Оплата від замовника (відстрочка 30 + казначейство 7 дн.) =290000\n"
         "127 60000 Повернення забезпечення виконання =350000\n",
         910000,
         30,
         30,
         97,
         33408.22,
         0,
         116591.78},
        {"performance guarantee: fee from signing to release",
         {{"perf_security_pct", 2.5}, {"perf_security_mode", "guarantee"}},
         "30 -199.32 Комісія банку за гарантію виконання =-199.32 (fee)\n"
         "30 -850000 Оплата постачальникам / субпідрядникам (100%) =-850199.32\n"
         "97 1200000 Оплата від замовника (відстрочка 30 + казначейство 7 дн.) =349800.68\n",
         850199.32,
         30,
         30,
         97,
         31212.80,
         199.32,
         118587.89},
        {"fractional day counts are cut",
         {{"days_to_contract", 30.9}, {"payment_delay_days", 30.6}, {"treasury_days", 7.99}},
         "30 -850000 Оплата постачальникам / субпідрядникам (100%) =-850000\n"
         "97 1200000 Оплата від замовника (відстрочка 30 + казначейство 7 дн.) =350000\n",
         850000,
         30,
         30,
         97,
         31205.48,
         0,
         118794.52},
        {"the buyer pays less than the cost: the money never comes back",
         {{"price", 600000}},
         "30 -850000 Оплата постачальникам / субпідрядникам (100%) =-850000\n"
         "97 600000 Оплата від замовника (відстрочка 30 + казначейство 7 дн.) =-250000\n",
         850000,
         30,
         30,
         97,
         31205.48,
         0,
         -381205.48},
    };
    for (const Case& c : cases) {
        const cashflow::CashflowResult r = cashflow::compute(params(c.overrides));
        EXPECT_EQ(events_text(r), c.events) << c.what;
        EXPECT_DOUBLE_EQ(r.peak, c.peak) << c.what;
        EXPECT_EQ(r.peak_day, c.peak_day) << c.what;
        EXPECT_EQ(r.start_day, c.start_day) << c.what;
        // When the balance doesn't recover, as in the last case, the period still ends with the
        // buyer's payment on day 97.
        EXPECT_EQ(r.end_day, c.end_day) << c.what;
        EXPECT_EQ(r.frozen_days, c.end_day - c.start_day) << c.what;
        // The fee is financed too: 102.74 out for 97 days adds 5.46 to the default 31205.48, which
        // gives 31210.94.
        EXPECT_DOUBLE_EQ(r.financing_cost, c.financing) << c.what;
        // A guarantee costs 2.5% a year of its sum: 50000 * 0.025 * 30 / 365 = 102.74. For the
        // performance guarantee the sum is 30,000 and the term 97 days, which gives 199.32.
        EXPECT_DOUBLE_EQ(r.fees, c.fees) << c.what;
        // Rounded once, from unrounded parts. In the performance guarantee case, subtracting the
        // rounded 31212.80 and 199.32 from 150000 would give 118587.88, a cent less than expected.
        EXPECT_DOUBLE_EQ(r.margin_after, c.margin_after) << c.what;
    }
}

TEST(Cashflow, MarginsAndTheSummary)
{
    cashflow::CashflowResult r = cashflow::compute(params(Json::object()));
    EXPECT_DOUBLE_EQ(r.margin, 150000.00);
    // Percentages are shares of the price without VAT: 150000 / 1000000.
    EXPECT_EQ(r.margin_pct, 15.0);
    EXPECT_EQ(r.margin_after_pct, 11.88);
    EXPECT_EQ(r.paid_day, 97);
    // Sums are shown in whole hryvnias with grouped thousands and percentages with one decimal, so
    // 11.88 reads 11.9. The 67 days are 97 - 30.
    EXPECT_EQ(
        cashflow::summary_text(r),
        "Пік заморожених коштів: 850 000 грн (день 30), гроші «в обороті» ≈67 дн., оплата від замовника на "
        "97-й день. Вартість грошей ≈31 205 грн. Маржа 15.0% → після фінансування 11.9%.");

    r = cashflow::compute(params({{"bid_security", 50000}}));
    // The guarantee fees are added to the sentence only when there are some; 102.74 is shown as
    // 103.
    EXPECT_NE(cashflow::summary_text(r).find("≈31 211 грн + комісії гарантій 103 грн."), std::string::npos);

    // Changed by hand to get a sum of seven digits, which needs two group separators. The text is
    // made from the result alone, without computing it again.
    r.peak = 1234567.4;
    EXPECT_EQ(cashflow::summary_text(r).rfind("Пік заморожених коштів: 1 234 567 грн (день 30), гроші", 0),
              0u);

    // Without a price there are no percentages and no second sentence.
    r = cashflow::compute(params({{"price", 0}}));
    // A share of a zero price has no value, so the fields stay empty instead of holding 0, which
    // would read as a real margin.
    EXPECT_EQ(r.margin_pct, std::nullopt);
    EXPECT_EQ(r.margin_after_pct, std::nullopt);
    EXPECT_EQ(cashflow::summary_text(r).find("Маржа"), std::string::npos);
}

// A company that pays no VAT charges none: its price is the price without VAT, for the margin
// and for the share of the price that stands in for a missing cost.
TEST(Cashflow, ACompanyThatPaysNoVatTakesItsPriceAsThePriceWithoutVat)
{
    const Json estimate = {{"price", 415800}, {"cost", 378000}};
    const cashflow::CashflowResult payer = cashflow::compute(params(estimate));
    // The payer's price without VAT is 415800 / 1.2 = 346500, which is 31,500 below the cost, or
    // -9.09%. For the non-payer the same figures leave 37,800 of 415,800, or 9.09%: only the flag
    // turns the loss into a profit.
    EXPECT_EQ(payer.margin_pct, -9.09);
    Json not_payer = estimate;
    not_payer["vat_payer"] = false;
    const cashflow::CashflowResult r = cashflow::compute(params(not_payer));
    EXPECT_DOUBLE_EQ(r.margin, 37800);
    EXPECT_EQ(r.margin_pct, 9.09);
    EXPECT_NE(cashflow::summary_text(r).find(" Маржа 9.1% → після фінансування "), std::string::npos);

    const Json tender = {{"value", {{"amount", 1000000}}}};
    const cashflow::CashflowParams p = cashflow::guess_params(tender, {}, nullptr, 0, 0, false);
    EXPECT_FALSE(p.vat_payer);
    // The missing cost is taken as 85% of the full 1,000,000, since there is no VAT to take off
    // first.
    EXPECT_DOUBLE_EQ(p.cost, 850000);
    EXPECT_EQ(p.found.front(), "не платник ПДВ — ціна без ПДВ");
    // A caller that doesn't give the flag gets a VAT payer.
    EXPECT_TRUE(cashflow::guess_params(tender).vat_payer);
}

TEST(Cashflow, GuessesFromTheTenderTheDocumentsAndTheAnalysis)
{
    struct Case
    {
        const char* text;
        const char* key;
        double value;
    };
    // Banking and working days are turned into calendar days by 7/5 and kept whole: 20 gives 28,
    // 15 gives 21, while 3 gives 4.2 and so 4. Payment "as funds arrive" names no number and
    // counts as 90 days. A refused advance wins over a percentage wherever it stands in the text,
    // before or after. Sums may have a non-breaking blank between thousands and a decimal comma.
    const Case cases[] = {
        {"Оплата протягом 20 банківських днів після поставки.", "payment_delay_days", 28},
        {"Оплата протягом 20 календарних днів після поставки.", "payment_delay_days", 20},
        {"Оплата протягом 45 днів після поставки.", "payment_delay_days", 45},
        {"Оплата здійснюється не пізніше 15 (п'ятнадцяти) робочих днів.", "payment_delay_days", 21},
        {"Оплата в міру надходження коштів.", "payment_delay_days", 90},
        {"Забезпечення виконання договору становить 3,5 % ціни.", "perf_security_pct", 3.5},
        {"Забезпечення тендерної пропозиції у розмірі 10\u00a0000,00 грн.", "bid_security", 10000},
        {"Забезпечення тендерної пропозиції: 25 000 гривень.", "bid_security", 25000},
        {"Забезпечення тендерної пропозиції не вимагається.", "bid_security", 0},
        {"Попередня оплата у розмірі 30% ціни.", "prepay_pct", 30},
        {"Аванс 20 відсотків.", "prepay_pct", 20},
        {"Аванс 20%. Пізніше: авансування не передбачено.", "prepay_pct", 0},
        {"Попередня оплата не здійснюється. Аванс 20%.", "prepay_pct", 0},
        // The number in words of several words, "не пізніше ніж", and the forms "день", "дні".
        {"Оплата здійснюється протягом 45 (сорока п’яти) календарних днів.", "payment_delay_days", 45},
        {"Оплата не пізніше ніж 60 (шістдесят) банківських днів.", "payment_delay_days", 84},
        {"Оплата протягом 1 (одного) банківського дня.", "payment_delay_days", 1},
        {"Оплата протягом 21 (двадцяти одного) календарного дня.", "payment_delay_days", 21},
        {"Оплата не пізніше, ніж 3 (три) робочі дні.", "payment_delay_days", 4},
        {"Оплата протягом 1 робочий день.", "payment_delay_days", 1},
    };
    for (const Case& c : cases) {
        // Converted to JSON so that each case can name its parameter by key.
        const Json got = cashflow::guess_params(Json::object(), {doc(c.text)});
        EXPECT_DOUBLE_EQ(got.at(c.key).get<double>(), c.value) << c.text;
    }
    // The analysis's terms are read too, after the documents.
    EXPECT_DOUBLE_EQ(
        cashflow::guess_params(Json::object(), {}, {{"payment_terms", "оплата протягом 60 днів"}})
            .payment_delay_days,
        60);

    // The guarantee is summed over the lots: 6000 + 6000.5 = 12000.5. One amount is a string and
    // one lot has no guarantee; neither may spoil the sum.
    const Json tender = {{"value", {{"amount", 1200000}}},
                         {"lots",
                          {{{"guarantee", {{"amount", 6000}}}},
                           {{"guarantee", {{"amount", "6000.5"}}}},
                           {{"title", "без гарантії"}}}}};
    cashflow::CashflowParams p =
        cashflow::guess_params(tender, {doc("Забезпечення тендерної пропозиції 9 000 грн.")});
    EXPECT_DOUBLE_EQ(p.price, 1200000);
    // Without an estimate the cost is 85% of the price without VAT: 1200000 / 1.2 * 0.85.
    EXPECT_DOUBLE_EQ(p.cost, 850000);
    EXPECT_DOUBLE_EQ(p.bid_security, 12000.5); // Prozorro's sum wins over the documents
    EXPECT_EQ(p.found, (std::vector<std::string>{"собівартість — оцінка 85% ціни без ПДВ (немає кошторису)",
                                                 "забезпечення пропозиції 12 000 грн — з даних Prozorro"}));
    // The last two arguments are the estimate's cost and price, and both win over the tender: the
    // price is 1,100,000 although the tender says 1,200,000.
    p = cashflow::guess_params(tender, {}, nullptr, 700000, 1100000);
    EXPECT_DOUBLE_EQ(p.price, 1100000);
    EXPECT_DOUBLE_EQ(p.cost, 700000);
    EXPECT_EQ(p.found.front(), "собівартість — з кошторису");
    // With neither a price nor a cost there is nothing to take a share of, so the cost stays 0.
    EXPECT_DOUBLE_EQ(cashflow::guess_params(Json::object()).cost, 0);
}

// The payment clause noted under "found" is the matched text on one line, trimmed and cut to its
// first 80 characters, also when the documents wrap it over lines (a contract's heading "Порядок
// здійснення оплати" runs into the clause).
TEST(Cashflow, ThePaymentNoteIsTheMatchedTextCutToItsFirst80Characters)
{
    const std::string text =
        "Порядок здійснення оплати\nОплата за поставлену Продукцію здійснюється Покупцем "
        "впродовж 15 (п’ятнадцяти) робочих днів з моменту отримання кожної партії.";
    const cashflow::CashflowParams p = cashflow::guess_params(Json::object(), {doc(text)});
    EXPECT_DOUBLE_EQ(p.payment_delay_days, 21);
    // Only the payment clause was found; parameters left at their defaults add no note.
    ASSERT_EQ(p.found.size(), 1u);
    // The match starts at the last word of the heading, since the line break before the clause
    // counts as a blank. The cut may fall inside a word, as it does here.
    EXPECT_EQ(p.found[0], "оплата: оплати Оплата за поставлену Продукцію здійснюється Покупцем впродовж 15 "
                          "(п’ятнад");
    // The prefix is not part of the 80, and the count is in characters because these letters take
    // two bytes each.
    EXPECT_EQ(util::char_len(p.found[0]), util::char_len("оплата: ") + 80);

    // A short clause is noted whole, its line break a blank.
    const cashflow::CashflowParams q =
        cashflow::guess_params(Json::object(), {doc("Оплата здійснюється протягом 90\nкалендарних днів.")});
    EXPECT_DOUBLE_EQ(q.payment_delay_days, 90);
    EXPECT_EQ(q.found, std::vector<std::string>{"оплата: Оплата здійснюється протягом 90 календарних днів"});
}

// Without money going out (no cost, or an advance that covers it) no money is out for any day.
TEST(Cashflow, NoMoneyOutMeansNoFrozenDays)
{
    // In the second case the advance of 1,200,000 and the supplier payment fall on the same day,
    // 30. The advance is walked first, so the balance goes to 1,200,000 and then 350,000 and stays
    // above zero; in the other order the peak would be 850,000.
    for (const Json& overrides : {Json{{"cost", 0}}, Json{{"prepay_pct", 100}}}) {
        const cashflow::CashflowResult r = cashflow::compute(params(overrides));
        EXPECT_EQ(r.peak, 0) << overrides.dump();
        EXPECT_EQ(r.frozen_days, 0) << overrides.dump();
        EXPECT_DOUBLE_EQ(r.financing_cost, 0) << overrides.dump();
        EXPECT_NE(cashflow::summary_text(r).find("гроші «в обороті» ≈0 дн."), std::string::npos)
            << cashflow::summary_text(r);
    }
}

TEST(Cashflow, ExecutionRunsToTheEarliestDeliveryLessTheSigning)
{
    // Builds a tender whose bidding ends on 1 January 2026 at 10:00, with one item for each given
    // delivery date.
    const auto execution = [](std::vector<std::string> delivery_ends) {
        Json items = Json::array();
        for (const std::string& d : delivery_ends)
            items.push_back({{"deliveryDate", {{"endDate", d}}}});
        const Json tender = {{"tenderPeriod", {{"endDate", "2026-01-01T10:00:00Z"}}}, {"items", items}};
        return cashflow::guess_params(tender).execution_days;
    };
    // 200 days to the delivery less the default 30 for signing. One minute less, in the next case,
    // loses a whole day because only full days count.
    EXPECT_DOUBLE_EQ(execution({"2026-07-20T10:00:00Z"}), 170);                        // 200 days
    EXPECT_DOUBLE_EQ(execution({"2026-07-20T09:59:00Z"}), 169);                        // 199 whole days
    // 500 - 30 = 470 is cut to the upper limit of a year.
    EXPECT_DOUBLE_EQ(execution({"2027-05-16T10:00:00Z"}), 365);                        // 500 days
    // A delivery before the end of bidding, or one that leaves no days after the signing, falls
    // back to the default of 30.
    EXPECT_DOUBLE_EQ(execution({"2025-12-01T00:00:00Z"}), 30);                         // before the end
    EXPECT_DOUBLE_EQ(execution({"2026-01-31T10:00:00Z"}), 30);                         // 30 − 30 = 0
    // The earliest delivery counts wherever it stands in the list; the first date alone would give
    // 364 - 30 = 334.
    EXPECT_DOUBLE_EQ(execution({"2027-01-01T00:00:00Z", "2026-03-02T10:00:00Z"}), 30); // 60 − 30
    // A date that can't be read is passed over and doesn't stop the search.
    EXPECT_DOUBLE_EQ(execution({"невідомо", "2026-03-02T10:00:00Z"}), 30);
    EXPECT_DOUBLE_EQ(execution({}), 30);
}

class CashflowStore : public support::DataDirTest
{
};

TEST_F(CashflowStore, StoredParametersReadBackWithDefaultsForMissingKeys)
{
    cashflow::CashflowParams p = params({{"bid_security", 1500.5}, {"bid_security_mode", "cash"}});
    p.found = {"аванс 10%"};
    // A key the structure doesn't know, which must come back after loading.
    p.extra["later"] = 1;
    cashflow::save_params("k1", p);
    const auto back = cashflow::load_params("k1");
    ASSERT_TRUE(back);
    // Compared in JSON form, so each key that would be written takes part, whatever its type.
    EXPECT_EQ(Json(*back), Json(p));
    EXPECT_TRUE(back->vat_payer);
    p.vat_payer = false;
    cashflow::save_params("k1", p);
    EXPECT_FALSE(cashflow::load_params("k1")->vat_payer);
    // A known key must go into its own field. If it were also kept among the unknown ones, there
    // would be two values for one setting.
    EXPECT_FALSE(cashflow::load_params("k1")->extra.contains("vat_payer"));
    EXPECT_DOUBLE_EQ(Json(*back).at("days_to_contract").get<double>(), 30);

    // Written past save_params, as a record with few keys would look. The price is a string on
    // purpose and has to be read as a number.
    storage::cache_put("cashflow", "tender_key", "k2", {{"price", "1000"}, {"treasury_days", 3}});
    const auto partial = cashflow::load_params("k2");
    ASSERT_TRUE(partial);
    EXPECT_DOUBLE_EQ(partial->price, 1000);
    EXPECT_DOUBLE_EQ(partial->treasury_days, 3);
    // Keys absent from the record get the same defaults as a fresh set of parameters, not zero.
    EXPECT_DOUBLE_EQ(partial->rate_pct, 20);
    EXPECT_EQ(partial->perf_security_mode, "cash");
    // A key never saved gives no value, so a caller can tell it from stored defaults.
    EXPECT_FALSE(cashflow::load_params("немає"));
}
