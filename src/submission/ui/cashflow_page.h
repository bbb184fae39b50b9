#pragma once
// The cash-flow page of the submission tab ("Касовий розрив"): the parameters of the cash-flow
// gap model of a tender in 13 number fields and two security modes, the summary and the money
// events with their running balance. `set_tender(t)` shows the tender's stored parameters, or
// guesses them from the tender, its documents, its analysis and its cost and price; either way it
// calculates without storing. Only "💰 Розрахувати" stores what is on screen. The guess reads the
// whole documentation, so it runs in a Worker (`worker()`); a guess for a tender no longer shown
// is dropped. A guess on screen follows a new estimate of the tender (`refresh_guess()`, called
// when the page is shown and when the window tells of a new estimate, works or funnel change)
// until the user edits a field or stores the values.

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "core/util.h"
#include "submission/cashflow.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;
class Worker;

namespace cashflow_page {

// One number field of the page.
struct Field
{
    const char* key;
    const char* label;
    double maximum;
    const char* suffix;
    int decimals;
};
// The 13 fields in their order on screen.
extern const std::vector<Field> CF_FIELDS;
// The entries of both security-mode selectors: label, mode.
extern const std::vector<std::pair<std::string, std::string>> MODES;

// The cost and the price the guess starts from (0: none): the commercial estimate's totals, else
// the tenders cache's cost basis for the cost; the funnel row's price over both, and its cost
// where there is still none. Whether the company pays VAT: the commercial estimate's «Платник
// ПДВ», else the estimate settings' default.
struct CostPrice
{
    double cost = 0;
    double price = 0;
    bool vat_payer = true;
    bool operator==(const CostPrice&) const = default;
};
CostPrice cost_and_price(const std::string& tender_key);

class CashflowWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit CashflowWidget(QWidget* parent = nullptr);

    // `autostart` is ignored.
    void set_tender(const Json& t, bool autostart = false);
    // The parameters on screen (the 13 fields and the two modes; `found` as shown; the VAT basis
    // of the values put on screen last).
    cashflow::CashflowParams params() const;
    // Puts parameters on screen; a value beyond a field's range shows the range's end.
    void set_params(const cashflow::CashflowParams& p);

    // "Заповнити з тендера": guesses every field afresh and calculates without storing.
    void on_fill();
    // Calculates what is on screen; `store` (the button) also stores it under the tender.
    void on_calc(bool store = true);
    // Guesses again when the guess on screen was made from another cost or price than the tender's
    // estimate, funnel row and cache give now; nothing once the user edited a field or stored
    // the values, or while a guess runs.
    void refresh_guess();
    // The running guess, or nullptr.
    Worker* worker() const;
    bool guessing() const { return m_guessing; }

    const std::optional<Json>& tender() const { return m_tender; }
    const std::optional<cashflow::CashflowResult>& result() const { return m_result; }
    const std::vector<std::string>& found() const { return m_found; }
    QDoubleSpinBox* field(const std::string& key) const;
    QComboBox* bid_mode() const { return m_bid_mode; }
    QComboBox* perf_mode() const { return m_perf_mode; }
    QPushButton* fill_btn() const { return m_fill_btn; }
    QPushButton* calc_btn() const { return m_calc_btn; }
    QLabel* summary_lbl() const { return m_summary; }
    QLabel* found_lbl() const { return m_found_lbl; }
    QTableWidget* table() const { return m_table; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Guess
    {
        CostPrice basis;
        cashflow::CashflowParams params;
    };
    // Starts a guess; with `basis`, it ends without one when the cost and price are still those.
    void start_guess(std::optional<CostPrice> basis);
    void guessed(Guess guess, bool follow);
    void set_busy(bool busy);
    void show_found();

    std::optional<Json> m_tender;
    std::vector<std::string> m_found;
    std::optional<cashflow::CashflowResult> m_result;
    QPointer<Worker> m_worker;
    bool m_guessing = false;
    unsigned m_job = 0;
    bool m_putting = false;           // the page itself is putting values on screen
    bool m_edited = false;            // the user changed a field since the values were put on screen
    bool m_stored = false;            // the values on screen are the stored ones (or were just stored)
    std::optional<CostPrice> m_basis; // the cost and price of the guess on screen

    bool m_vat_payer = true;               // the price on screen holds VAT
    QLabel* m_price_lbl = nullptr;         // says which
    std::vector<QDoubleSpinBox*> m_fields; // in CF_FIELDS order
    QComboBox* m_bid_mode = nullptr;
    QComboBox* m_perf_mode = nullptr;
    QPushButton* m_fill_btn = nullptr;
    QPushButton* m_calc_btn = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_found_lbl = nullptr;
    QTableWidget* m_table = nullptr;
};

} // namespace cashflow_page
