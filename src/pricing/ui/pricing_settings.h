#pragma once
// Two pages of the settings tab, both built without arguments and filled from the store:
// LogisticsSettingsWidget ("Логістика") edits the freight tariffs per origin group and the fees
// of the estimate, stored only on "Зберегти" after the whole table has been checked, or reset to
// the built-in ones; CustomsSettingsWidget ("Мито") shows the duty table in force, refreshes it
// from the WITS tariff service in a background job (`worker`), looks up a rate and edits the
// user's own duty rates, each stored at once.

#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "core/worker.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace pricing_settings {

// The columns of the freight-tariff table.
extern const std::vector<std::string> L_HEADERS;

class LogisticsSettingsWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit LogisticsSettingsWidget(QWidget* parent = nullptr);

    // Refills the tariff table from the tariffs in force.
    void load();

private:
    void add_row();
    void save();
    void reset();
    void load_form();

    QTableWidget* m_table;
    QDoubleSpinBox* m_broker;
    QDoubleSpinBox* m_bank;
    QDoubleSpinBox* m_insurance;
    QCheckBox* m_vat_payer;
    QLabel* m_status;
};

class CustomsSettingsWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit CustomsSettingsWidget(QWidget* parent = nullptr);

    // Shows the duty table line again and refills the own-rates table.
    void load();

    QPointer<Worker> worker; // the running WITS refresh, if any

private:
    void refresh_wits();
    void lookup();
    void add_override();
    void delete_override();

    QLabel* m_table_line;
    QPushButton* m_wits_button;
    QLineEdit* m_code;
    QLineEdit* m_country;
    QLabel* m_result;
    QTableWidget* m_overrides;
    QLineEdit* m_prefix;
    QLineEdit* m_origin;
    QDoubleSpinBox* m_rate;
    QLineEdit* m_note;
};

} // namespace pricing_settings
