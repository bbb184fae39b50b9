#include "works/ui/quote_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "works/ui/staffing_dialog.h"

namespace quote_dialog {

QuoteDialog::QuoteDialog(QWidget* parent, const std::vector<works::WorkItem>& works,
                         const std::string& work_id, std::optional<std::int64_t> partner_id)
    : QDialog(parent), m_partners(partners::list_partners())
{
    setWindowTitle(QStringLiteral("Внести КП"));
    m_partner = new QComboBox;
    for (const partners::Partner& p : m_partners) {
        m_partner->addItem(util::qs(p.name), QVariant::fromValue<qlonglong>(p.id));
        if (partner_id && p.id == *partner_id)
            m_partner->setCurrentIndex(m_partner->count() - 1);
    }
    m_work = new QComboBox;
    for (const works::WorkItem& w : works) {
        m_work->addItem(util::qs(util::left(w.name, 90)));
        m_work_ids.push_back(w.id);
        if (w.id == work_id)
            m_work->setCurrentIndex(m_work->count() - 1);
    }
    m_price = forms::spin(0, 10000000000.0, 0, 2, 1.0, " грн");
    m_price->setToolTip(QStringLiteral("Загальна ціна за весь обсяг роботи"));
    m_vat = new QCheckBox(QStringLiteral("Ціна з ПДВ"));
    m_vat->setChecked(true);
    m_term = new QSpinBox;
    m_term->setRange(0, 3650);
    m_term->setSuffix(QStringLiteral(" дн."));
    m_term->setSpecialValueText(QStringLiteral("не вказано"));
    m_valid = new QLineEdit;
    m_valid->setPlaceholderText(QStringLiteral("дійсна до (необов'язково)"));
    m_note = new QLineEdit;
    m_purchase = new QCheckBox(QStringLiteral("Додати в «Мої ціни»"));
    m_purchase->setChecked(true);
    m_purchase->setToolTip(QStringLiteral("Реальна ціна за одиницю — для наступних автосмет"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Виконавець"), m_partner);
    form->addRow(QStringLiteral("Робота"), m_work);
    form->addRow(QStringLiteral("Ціна"), m_price);
    form->addRow(QString(), m_vat);
    form->addRow(QStringLiteral("Строк"), m_term);
    form->addRow(QStringLiteral("Дійсна до"), m_valid);
    form->addRow(QStringLiteral("Примітка"), m_note);
    form->addRow(QString(), m_purchase);

    m_self = new staffing_dialog::SelfReportBox(
        nullptr, QStringLiteral("Кадри — зі слів виконавця, якщо відповів (необов'язково)"));

    m_save = common::button(QStringLiteral("Зберегти"), "#198754");
    auto* cancel = common::button(QStringLiteral("Скасувати"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_self);
    layout->addLayout(buttons);
    connect(m_save, &QPushButton::clicked, this, &QuoteDialog::on_save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<std::int64_t> QuoteDialog::partner_id() const
{
    if (m_partner->currentIndex() < 0)
        return std::nullopt;
    return m_partner->currentData().toLongLong();
}

std::string QuoteDialog::partner_name() const
{
    return util::ss(m_partner->currentText());
}

std::string QuoteDialog::work_id() const
{
    const int i = m_work->currentIndex();
    return i >= 0 && static_cast<std::size_t>(i) < m_work_ids.size() ? m_work_ids[static_cast<std::size_t>(i)]
                                                                     : std::string();
}

double QuoteDialog::price() const
{
    return m_price->value();
}

bool QuoteDialog::vat() const
{
    return m_vat->isChecked();
}

int QuoteDialog::term() const
{
    return m_term->value();
}

std::string QuoteDialog::valid_until() const
{
    return util::trim(util::ss(m_valid->text()));
}

std::string QuoteDialog::note() const
{
    return util::trim(util::ss(m_note->text()));
}

bool QuoteDialog::to_purchases() const
{
    return m_purchase->isChecked();
}

void QuoteDialog::on_save()
{
    const QString title = QStringLiteral("КП");
    if (!partner_id()) {
        common::warn(this, title, QStringLiteral("Спершу додайте виконавця в партнери"));
        return;
    }
    if (price() <= 0) {
        common::warn(this, title, QStringLiteral("Ціна має бути > 0"));
        return;
    }
    if (const std::string problem = m_self->validate(); !problem.empty()) {
        common::warn(this, QStringLiteral("Кадри"), util::qs(problem));
        return;
    }
    accept();
}

} // namespace quote_dialog
