/*
 * Runs a supplier list import from start to finish: picking the file, collecting the settings,
 * handing both to catalog::import_pricelist and reporting the outcome. The form keeps no state
 * beyond its input widgets, and its getters convert their contents when called. They are read
 * after exec() has returned Accepted, while the dialog object is still alive on the stack.
 */
#include "pricing/ui/pricelist_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "core/ui/common.h"

namespace pricelist_dialog {

PricelistDialog::PricelistDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Імпорт прайсу постачальника"));
    // The layout is installed on the dialog, so the widgets added to it become the dialog's
    // children and are deleted with it; the member pointers own nothing.
    auto* form = new QFormLayout(this);
    m_supplier = new QLineEdit;
    m_supplier->setObjectName(QStringLiteral("supplier"));
    m_supplier->setPlaceholderText(QStringLiteral("назва постачальника"));
    form->addRow(QStringLiteral("Постачальник"), m_supplier);
    m_valid_until = new QLineEdit;
    m_valid_until->setObjectName(QStringLiteral("valid_until"));
    m_valid_until->setPlaceholderText(QStringLiteral("РРРР-ММ-ДД (необов'язково)"));
    form->addRow(QStringLiteral("Діє до"), m_valid_until);
    m_currency = new QLineEdit(QStringLiteral("UAH"));
    m_currency->setObjectName(QStringLiteral("currency"));
    form->addRow(QStringLiteral("Валюта"), m_currency);
    m_vat = new QCheckBox(QStringLiteral("Ціни з ПДВ (якщо в заголовку не вказано)"));
    m_vat->setObjectName(QStringLiteral("vat"));
    form->addRow(m_vat);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    setMinimumWidth(420);
}

std::string PricelistDialog::supplier() const
{
    return util::ss(m_supplier->text());
}

std::string PricelistDialog::valid_until() const
{
    return util::ss(m_valid_until->text().trimmed());
}

std::string PricelistDialog::currency() const
{
    // Trimming comes before the emptiness test, so a box of blanks counts as empty: " usd " gives
    // "USD", "   " gives "UAH".
    const QString c = m_currency->text().trimmed().toUpper();
    return c.isEmpty() ? std::string("UAH") : util::ss(c);
}

std::optional<bool> PricelistDialog::price_includes_vat() const
{
    return m_vat->isChecked() ? std::optional<bool>(true) : std::nullopt;
}

std::optional<catalog::PricelistResult> import_pricelist_dialog(QWidget* parent)
{
    const QString file =
        common::ask_open_path(parent, QStringLiteral("Прайс постачальника"), QString(),
                              QStringLiteral("Таблиці (*.xlsx *.xlsm *.csv);;Усі файли (*)"));
    if (file.isEmpty())
        return std::nullopt;
    PricelistDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    catalog::PricelistResult r;
    try {
        r = catalog::import_pricelist(util::ss(file), dialog.supplier(), dialog.valid_until(),
                                      dialog.price_includes_vat(), dialog.currency());
    } catch (const util::Error& e) {
        // A refused import ends here with its reason shown; exceptions other than util::Error pass
        // on to the caller.
        common::warn(parent, QStringLiteral("Прайс"), util::qs(e.what()));
        return std::nullopt;
    }
    QString text = QStringLiteral("Імпортовано позицій: %1").arg(r.imported);
    // With 12 imported, 3 skipped and 1 sheet the text reads "Імпортовано позицій: 12, пропущено:
    // 3 (аркушів: 1)"; at 0 skipped the middle part is left out.
    if (r.skipped)
        text += QStringLiteral(", пропущено: %1").arg(r.skipped);
    text += QStringLiteral(" (аркушів: %1)").arg(r.sheets);
    common::inform(parent, QStringLiteral("Прайс"), text);
    return r;
}

} // namespace pricelist_dialog
