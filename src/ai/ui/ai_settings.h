#pragma once
// The AI settings page and the top-up dialog.
//
// `AISettingsWidget` is the first page of the settings tab: the AI key (kept in the credential
// store), the models, the budgets and fast modes, the private mode with its local server check,
// the key test, the spend of today and this month with the tables by kind and of the latest calls,
// and, with the provider's management key, the real balance and the top-up. The main window uses
// `key_edit()`, `refresh_usage()` and the signals `balance_changed()` (emitted after a balance was
// fetched on the page) and `saved()` (after "Зберегти" stored the settings, the key among them or
// not). `TopUpDialog` asks for an amount and pays it with the card stored at the
// provider; after a successful top-up it closes as accepted and `result_info()` holds the result.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "ai/xai_billing.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class Worker;

namespace ai_settings {

// The fixed beginning of every key of the AI provider.
inline const std::string KEY_PREFIX = "xai-";

class AISettingsWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit AISettingsWidget(QWidget* parent = nullptr);

    QLineEdit* key_edit() const { return m_key_edit; }
    // Reads the stored key again into the key field and the status line, after something other
    // than this page stored it (the first-run wizard).
    void reload_key();
    // Redraws the usage line, the balance text (stored balance, no request) and both tables.
    void refresh_usage();
    // "Зберегти": false when the key has the wrong form (the private-mode group is saved anyway),
    // or when the credential store refused the AI key (the reason shows beside the field; the
    // other fields are saved). A refused management key shows its own note beside its field.
    bool on_save();

signals:
    void balance_changed();
    void saved();

private:
    QWidget* build_private_group();
    QWidget* build_billing_group();
    void save_private();
    bool save_billing(); // false when the store refused the management key
    void check_local();
    void test_key();
    void check_balance();
    void open_console();
    void top_up();
    void set_balance_text(const std::optional<xai_billing::BillingBalance>& fresh,
                          const std::optional<std::string>& error = std::nullopt);
    bool busy() const;

    QLineEdit* m_key_edit = nullptr;
    QLabel* m_key_note = nullptr;
    QComboBox* m_model = nullptr;
    QComboBox* m_cheap_model = nullptr;
    QDoubleSpinBox* m_daily = nullptr;
    QDoubleSpinBox* m_monthly = nullptr;
    QDoubleSpinBox* m_web_estimate = nullptr;
    QCheckBox* m_cheap_prefilter = nullptr;
    QCheckBox* m_fast_docs = nullptr;
    QCheckBox* m_fast_works = nullptr;
    QComboBox* m_fast_model = nullptr;

    QCheckBox* m_private_on = nullptr;
    QComboBox* m_private_mode = nullptr;
    QLineEdit* m_local_url = nullptr;
    QLineEdit* m_local_model = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> m_kind_boxes;
    QPushButton* m_check_local_button = nullptr;
    QLabel* m_local_status = nullptr;

    QPushButton* m_save_button = nullptr;
    QPushButton* m_test_button = nullptr;
    QPushButton* m_refresh_button = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_usage = nullptr;

    QLineEdit* m_mgmt_edit = nullptr;
    QLabel* m_mgmt_note = nullptr;
    QLineEdit* m_team_edit = nullptr;
    QDoubleSpinBox* m_low_balance = nullptr;
    QDoubleSpinBox* m_topup_max = nullptr;
    QPushButton* m_balance_button = nullptr;
    QPushButton* m_topup_button = nullptr;
    QPushButton* m_console_button = nullptr;
    QLabel* m_balance = nullptr;

    QTableWidget* m_kinds_table = nullptr;
    QTableWidget* m_calls_table = nullptr;

    QPointer<Worker> m_worker; // the balance check or the key test, one at a time
};

class TopUpDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit TopUpDialog(QWidget* parent = nullptr, double max_usd = 100.0);

    const std::optional<xai_billing::TopUpResult>& result_info() const { return m_result; }

private:
    void pay();

    QDoubleSpinBox* m_amount = nullptr;
    QLabel* m_cards = nullptr;
    QLabel* m_state = nullptr;
    QPushButton* m_pay_button = nullptr;
    QPointer<Worker> m_cards_worker;
    QPointer<Worker> m_pay_worker;
    std::optional<xai_billing::TopUpResult> m_result;
};

} // namespace ai_settings
