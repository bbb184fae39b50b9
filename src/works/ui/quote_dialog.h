#pragma once
// "Внести КП": a received commercial offer for one work of the tender — the partner, the work,
// the price with or without VAT, the term, the validity, a note, whether it becomes an own
// purchase price, and the executor's own word on its staff (SelfReportBox). Save checks the
// partner, the price and the staffing values before it closes; after an accepted exec() the
// caller reads the values and records the offer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "core/util.h"
#include "partners/partners.h"
#include "works/works.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace staffing_dialog {
class SelfReportBox;
}

namespace quote_dialog {

class QuoteDialog final : public QDialog
{
    Q_OBJECT
public:
    QuoteDialog(QWidget* parent, const std::vector<works::WorkItem>& works, const std::string& work_id,
                std::optional<std::int64_t> partner_id = std::nullopt);

    // Nothing when no partner is chosen.
    std::optional<std::int64_t> partner_id() const;
    std::string partner_name() const;
    std::string work_id() const;
    double price() const;
    bool vat() const;
    int term() const; // days, 0 when not given
    std::string valid_until() const;
    std::string note() const;
    bool to_purchases() const;
    staffing_dialog::SelfReportBox* self_box() const { return m_self; }

    QComboBox* partner_combo() const { return m_partner; }
    QComboBox* work_combo() const { return m_work; }
    QDoubleSpinBox* price_spin() const { return m_price; }
    QCheckBox* vat_box() const { return m_vat; }
    QSpinBox* term_spin() const { return m_term; }
    QLineEdit* valid_edit() const { return m_valid; }
    QLineEdit* note_edit() const { return m_note; }
    QCheckBox* purchase_box() const { return m_purchase; }
    QPushButton* save_button() const { return m_save; }

    void on_save();

private:
    std::vector<partners::Partner> m_partners;
    std::vector<std::string> m_work_ids;
    QComboBox* m_partner = nullptr;
    QComboBox* m_work = nullptr;
    QDoubleSpinBox* m_price = nullptr;
    QCheckBox* m_vat = nullptr;
    QSpinBox* m_term = nullptr;
    QLineEdit* m_valid = nullptr;
    QLineEdit* m_note = nullptr;
    QCheckBox* m_purchase = nullptr;
    staffing_dialog::SelfReportBox* m_self = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace quote_dialog
