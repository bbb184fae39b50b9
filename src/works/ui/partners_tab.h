#pragma once
// The tab "Виконавці і постачальники" of the partners tab: every partner in a filterable table
// with its contacts, stars, reliability, offers, staffing state and sub-contractor rating, the
// buttons to add, edit, open the staffing dialog, delete and export, and below the selected
// partner's scores explained with its history of requests and offers. `PartnerDialog` adds or
// edits one partner.
//
// `refresh()` reads the partners and computes their figures once; typing in the filter only
// filters those rows in memory, so a keystroke costs no store reads. The page emits no signals.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QStringList>
#include <QWidget>

#include "core/util.h"
#include "partners/partners.h"
#include "works/reliability.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTextBrowser;

namespace partners_tab {

// The table's 17 headers, in column order.
extern const QStringList P_HEADERS;
// The empty-database text of the pane.
extern const QString EMPTY_TEXT;

// The label of a staffing risk key, or the key itself when it has none.
std::string staffing_risk_label(const std::string& key);

// The staffing dialog of a partner, offered by the module that builds it; returns true when the
// user accepted it. Until one is set the staffing button does nothing but ask for a selection.
using StaffingDialog = std::function<bool(QWidget* parent, std::int64_t partner_id)>;
void set_staffing_dialog(StaffingDialog open);

// One partner with the figures its row shows, computed when the data is read.
struct PartnerRow
{
    partners::Partner partner;
    std::string filter_text; // partners::filter_text
    reliability::Reliability rel;
    reliability::SubRating sub;
    int priced_quotes = 0; // quotes with a non-zero price
    std::optional<double> mean_price;
};

class PartnersWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit PartnersWidget(QWidget* parent = nullptr);

    // Reads the partners and their figures again and shows them under the current filter.
    void refresh();

    const std::vector<const PartnerRow*>& rows() const { return m_rows; }
    QTableWidget* table() const { return m_table; }
    QLineEdit* filter_edit() const { return m_filter; }
    QTextBrowser* history_view() const { return m_history; }

    void add_partner();
    void edit_partner();
    void open_staffing();
    void delete_partner();
    void export_rows();

private:
    void apply_filter();
    void fill();
    void show_history();
    std::optional<std::int64_t> selected_id() const;
    const PartnerRow* row_of(std::int64_t id) const;

    std::vector<PartnerRow> m_all;         // every partner, in list order
    std::vector<const PartnerRow*> m_rows; // those the filter lets through
    QLineEdit* m_filter;
    QTableWidget* m_table;
    QTextBrowser* m_history;
    bool m_history_empty = false; // the pane says there are no partners
};

// A modal dialog for one partner record, or a new partner without one. Save with an empty name
// warns "Вкажіть назву" and keeps the dialog open.
class PartnerDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit PartnerDialog(QWidget* parent, const std::optional<partners::Partner>& p = std::nullopt);

    // The edited record: the eight line edits trimmed, work types and licences as lists of their
    // non-empty trimmed lines, the rating (null for 0) and the notes trimmed.
    Json values() const;

    void accept() override;

private:
    QLineEdit* m_name;
    QLineEdit* m_code;
    QLineEdit* m_region;
    QLineEdit* m_contact;
    QLineEdit* m_phone;
    QLineEdit* m_email;
    QLineEdit* m_telegram;
    QLineEdit* m_website;
    QPlainTextEdit* m_work_types;
    QPlainTextEdit* m_licenses;
    QSpinBox* m_rating;
    QPlainTextEdit* m_notes;
};

} // namespace partners_tab
