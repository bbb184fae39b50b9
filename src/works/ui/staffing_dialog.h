#pragma once
// The two widgets that record a partner's staffing data (partners/staffing.h), company-wide counts
// only: `SelfReportBox`, the executor's own statement (part of the staffing dialog and of the quote
// dialog), and `StaffingDialog`, opened for one partner to mark its critical-enterprise status with
// its source, to find official documents (search links in the browser or the paid AI search, which
// never sets the status) and to edit the statement. The dialog is accepted after a successful save.

#include <cstdint>
#include <string>

#include <QDialog>
#include <QGroupBox>
#include <QPointer>

#include "core/util.h"
#include "partners/partners.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class Worker;

namespace staffing_dialog {

// The tooltip of the data-minimisation note: how the statement weighs in the reliability, from the
// constants of partners/staffing.h.
const std::string& WEIGHT_TEXT();

// The executor's own statement. A count of −1 ("не вказано") means none was given; the claim of
// the critical status always starts at "не повідомляв", so saving the statement alone never
// changes that status.
class SelfReportBox final : public QGroupBox
{
    Q_OBJECT
public:
    explicit SelfReportBox(const Json& cur = nullptr,
                           const QString& title = QStringLiteral("Кадри — зі слів виконавця (необов'язково)"),
                           QWidget* parent = nullptr);

    // Nothing given: no counts, the risk "авто", no claim, a blank note.
    bool is_empty() const;
    // The first problem of the values, or an empty text.
    std::string validate() const;
    // Stores the statement for the partner (staffing::set_staffing) and returns the whole record;
    // its refusals (util::ValueError) reach the caller.
    Json save(std::int64_t pid, const std::string& tender_id = "") const;

    QSpinBox* available_spin() const { return m_available; }
    QSpinBox* unrestricted_spin() const { return m_unrestricted; }
    QComboBox* risk_combo() const { return m_risk; }
    QComboBox* claim_combo() const { return m_claim; }
    QLineEdit* note_edit() const { return m_note; }

private:
    QSpinBox* m_available = nullptr;
    QSpinBox* m_unrestricted = nullptr;
    QComboBox* m_risk = nullptr;
    QComboBox* m_claim = nullptr;
    QLineEdit* m_note = nullptr;
};

class StaffingDialog final : public QDialog
{
    Q_OBJECT
public:
    StaffingDialog(QWidget* parent, const partners::Partner& partner);

    // Writes the critical mark when it changed, then a statement that is not empty; a refusal is
    // shown and keeps the dialog open (a mark already written stays).
    void on_save();
    void on_search_links();
    void on_ai_search();

    QComboBox* status_combo() const { return m_status; }
    QLineEdit* source_edit() const { return m_source; }
    QLineEdit* url_edit() const { return m_url; }
    QLineEdit* valid_edit() const { return m_valid; }
    QPushButton* links_btn() const { return m_links_btn; }
    QPushButton* ai_btn() const { return m_ai_btn; }
    QLabel* result_lbl() const { return m_result; }
    QLabel* rating_lbl() const { return m_rating; }
    SelfReportBox* self_box() const { return m_self; }
    QPushButton* save_button() const { return m_save; }
    Worker* ai_worker() const;

private:
    void show_found(const Json& res);

    partners::Partner m_partner;
    Json m_critical; // the stored mark, as it was when the dialog opened
    QComboBox* m_status = nullptr;
    QLineEdit* m_source = nullptr;
    QLineEdit* m_url = nullptr;
    QLineEdit* m_valid = nullptr;
    QPushButton* m_links_btn = nullptr;
    QPushButton* m_ai_btn = nullptr;
    QLabel* m_result = nullptr;
    QLabel* m_rating = nullptr;
    SelfReportBox* m_self = nullptr;
    QPushButton* m_save = nullptr;
    QPointer<Worker> m_worker;
};

} // namespace staffing_dialog
