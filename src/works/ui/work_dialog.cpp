#include "works/ui/work_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui/forms.h"
#include "search/sources.h"

namespace work_dialog {

namespace {

// The names of the two job sites the profession is searched on.
QString job_sites()
{
    QStringList names;
    for (const auto& info : sources::SOURCE_INFO)
        if (info.id == sources::ROBOTA || info.id == sources::WORKUA)
            names << util::qs(std::string(info.label));
    return names.join(QStringLiteral(", "));
}

} // namespace

WorkDialog::WorkDialog(QWidget* parent, const works::WorkItem& work, const std::vector<std::string>& types)
    : QDialog(parent), m_work(work)
{
    setWindowTitle(QStringLiteral("Робота"));
    auto* form = new QFormLayout;

    m_section = new QLineEdit(util::qs(work.section));
    m_name = new QLineEdit(util::qs(work.name));
    m_type = new QComboBox;
    m_type->setEditable(true);
    m_type->addItem(QString());
    for (const std::string& t : types)
        m_type->addItem(util::qs(t));
    m_type->setCurrentText(util::qs(work.work_type));
    m_volume = forms::spin(0, 1e9, work.volume != 0 ? work.volume : 1.0, 3);
    m_unit = new QLineEdit(util::qs(util::trim(work.unit).empty() ? std::string("компл.") : work.unit));
    m_deadline = new QLineEdit(util::qs(work.deadline));
    m_deadline->setPlaceholderText(QStringLiteral("напр. 60 днів від договору"));
    m_licenses = new QPlainTextEdit(util::qs(util::join(work.licenses, "\n")));
    m_licenses->setPlaceholderText(QStringLiteral("Потрібні ліцензії — по рядку"));
    m_licenses->setMaximumHeight(80);
    m_keywords = new QLineEdit(util::qs(work.keywords));
    m_keywords->setToolTip(QStringLiteral("Слова для пошуку виконавця"));
    m_profession = new QLineEdit(util::qs(work.profession));
    m_profession->setToolTip(QStringLiteral("Професія для пошуку вакансій (") + job_sites() +
                             QStringLiteral(")"));
    m_who = new QComboBox;
    m_who->addItem(QStringLiteral("Потрібен виконавець"), QStringLiteral("executor"));
    m_who->addItem(QStringLiteral("Самі"), QStringLiteral("self"));
    m_who->setCurrentIndex(work.who == "self" ? 1 : 0);
    m_cost = forms::spin(0, 1e10, work.self_cost.value_or(0.0), 0, 1000, " грн");
    m_cost->setToolTip(QStringLiteral("Собівартість власного виконання (без ПДВ) — для «Рішення»"));
    m_note = new QLineEdit(util::qs(work.note));

    form->addRow(QStringLiteral("Розділ"), m_section);
    form->addRow(QStringLiteral("Назва *"), m_name);
    form->addRow(QStringLiteral("Тип"), m_type);
    form->addRow(QStringLiteral("Обсяг"), m_volume);
    form->addRow(QStringLiteral("Одиниця"), m_unit);
    form->addRow(QStringLiteral("Строк"), m_deadline);
    form->addRow(QStringLiteral("Ліцензії"), m_licenses);
    form->addRow(QStringLiteral("Ключові слова"), m_keywords);
    form->addRow(QStringLiteral("Професія"), m_profession);
    form->addRow(QStringLiteral("Хто виконує"), m_who);
    form->addRow(QStringLiteral("Собівартість (самі)"), m_cost);
    form->addRow(QStringLiteral("Примітка"), m_note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    m_save = buttons->button(QDialogButtonBox::Save);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!m_name->text().trimmed().isEmpty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

works::WorkItem WorkDialog::values() const
{
    works::WorkItem w = m_work;
    const std::string section = util::trim(util::ss(m_section->text()));
    w.section = section.empty() ? std::string("Роботи") : section;
    w.name = util::trim(util::ss(m_name->text()));
    w.work_type = util::trim(util::ss(m_type->currentText()));
    w.volume = m_volume->value();
    w.unit = util::trim(util::ss(m_unit->text()));
    w.deadline = util::trim(util::ss(m_deadline->text()));
    w.licenses.clear();
    for (const std::string& line : util::split(util::ss(m_licenses->toPlainText()), '\n'))
        if (const std::string l = util::trim(line); !l.empty())
            w.licenses.push_back(l);
    w.keywords = util::trim(util::ss(m_keywords->text()));
    w.profession = util::trim(util::ss(m_profession->text()));
    w.note = util::trim(util::ss(m_note->text()));
    w.who = util::ss(m_who->currentData().toString());
    w.self_cost = m_cost->value() > 0 ? std::optional<double>(m_cost->value()) : std::nullopt;
    return w;
}

} // namespace work_dialog
