#pragma once
// The import of a supplier's price list, shared by the catalog tab and the purchases tab:
// import_pricelist_dialog(parent) asks for the file and for the list's settings in a
// PricelistDialog (supplier, valid-until day, currency, VAT when the header does not say), runs
// the import and tells the user how it went.

#include <optional>
#include <string>

#include <QDialog>

#include "pricing/catalog.h"

class QCheckBox;
class QLineEdit;

namespace pricelist_dialog {

class PricelistDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit PricelistDialog(QWidget* parent = nullptr);

    std::string supplier() const;    // as typed
    std::string valid_until() const; // trimmed
    std::string currency() const;    // trimmed, upper-cased; "UAH" when empty
    // True when the box is ticked; nothing (read the price header) when it is not.
    std::optional<bool> price_includes_vat() const;

private:
    QLineEdit* m_supplier;
    QLineEdit* m_valid_until;
    QLineEdit* m_currency;
    QCheckBox* m_vat;
};

// The import's result; nothing when the user cancelled or the import failed (a warning said why).
std::optional<catalog::PricelistResult> import_pricelist_dialog(QWidget* parent);

} // namespace pricelist_dialog
