#include "works/ui/rfq_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/ui/common.h"
#include "search/profiles.h"
#include "works/rfq.h"

namespace rfq_dialog {

namespace {

const char* const TITLE = "Запит КП";

using common::button;

// A contact field of a candidate: its contact map first, then the candidate itself.
std::string contact_field(const Json& cand, const char* key)
{
    const std::string v = util::trim(util::text_field(util::field(cand, "contact"), key));
    return v.empty() ? util::trim(util::text_field(cand, key)) : v;
}

} // namespace

RfqDialog::RfqDialog(QWidget* parent, const Json& tender, const std::vector<works::WorkItem>& works,
                     const works::WorkItem& cur_work, const Json& cand)
    : QDialog(parent), m_tender(tender), m_cand(cand.is_object() ? cand : Json::object())
{
    setWindowTitle(util::qs("Запит КП — " + util::left(util::text_field(m_cand, "name"), 60)));
    auto* layout = new QVBoxLayout(this);

    auto* hint = new QLabel(
        QStringLiteral("Програма не надсилає листи сама: скопіюйте текст або відкрийте пошту / Telegram."));
    hint->setStyleSheet(QStringLiteral("color: #6c757d;"));
    hint->setToolTip(QStringLiteral("Після надсилання запит зберігається в історії партнера — це впливає на "
                                    "його рейтинг (частка відповідей)."));
    layout->addWidget(hint);

    const profiles::CompanyProfile me = profiles::get_company();
    if (util::trim(me.name).empty()) {
        auto* box = new QFrame;
        box->setStyleSheet(QStringLiteral("QFrame { background: #fff3cd; border-radius: 4px; }"));
        auto* box_layout = new QVBoxLayout(box);
        auto* note = new QLabel(QStringLiteral("⚠ Профіль компанії не заповнено — підпис у листі буде "
                                               "порожнім. Впишіть назву і телефон (збережуться в "
                                               "«Налаштування → Компанія»):"));
        note->setWordWrap(true);
        m_company_name = new QLineEdit;
        m_company_name->setPlaceholderText(QStringLiteral("ТОВ «Ваша компанія»"));
        m_company_phone = new QLineEdit(util::qs(me.phone));
        m_company_phone->setPlaceholderText(QStringLiteral("+380…"));
        auto* fields = new QHBoxLayout;
        fields->addWidget(m_company_name, 2);
        fields->addWidget(m_company_phone, 1);
        box_layout->addWidget(note);
        box_layout->addLayout(fields);
        layout->addWidget(box);
        m_company_box = box;
        for (QLineEdit* e : {m_company_name, m_company_phone}) {
            connect(e, &QLineEdit::textChanged, this, &RfqDialog::rebuild);
            connect(e, &QLineEdit::editingFinished, this, &RfqDialog::store_company);
        }
    }

    m_list = new QListWidget;
    m_list->setToolTip(QStringLiteral("Які роботи включити в запит"));
    for (const works::WorkItem& w : works) {
        if (w.who == "self" && w.id != cur_work.id)
            continue;
        m_works.push_back(w);
        auto* item = new QListWidgetItem(util::qs(util::left(w.name, 110)), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(w.id == cur_work.id ? Qt::Checked : Qt::Unchecked);
    }
    if (std::none_of(works.begin(), works.end(),
                     [&](const works::WorkItem& w) { return w.id == cur_work.id; })) {
        m_works.push_back(cur_work);
        auto* item = new QListWidgetItem(util::qs(util::left(cur_work.name, 110)), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }

    m_reply = new QDateEdit;
    m_reply->setCalendarPopup(true);
    m_reply->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_reply->setDate(QDate::fromString(util::qs(rfq::default_reply_by(tender)), Qt::ISODate));
    m_email = new QLineEdit(util::qs(contact_field(m_cand, "email")));
    m_tg = new QLineEdit(util::qs(contact_field(m_cand, "telegram")));
    m_tg->setPlaceholderText(QStringLiteral("@нік (необов'язково)"));
    m_budget = new QCheckBox(QStringLiteral("Вказати очікувану вартість"));
    m_staffing = new QCheckBox(QStringLiteral("Запитати про кадри і бронювання (необов'язково)"));
    m_staffing->setToolTip(QStringLiteral("Додає до листа питання: скільки людей можуть залучити, скільки з "
                                          "них без обмежень щодо мобілізації (лише "
                                          "кількість, без ПІБ і персональних даних), чи є статус критично "
                                          "важливого підприємства. Відповідь внесіть у КП "
                                          "— «зі слів виконавця»."));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Відповісти до"), m_reply);
    form->addRow(QStringLiteral("Email"), m_email);
    form->addRow(QStringLiteral("Telegram"), m_tg);
    form->addRow(m_budget);
    form->addRow(m_staffing);
    auto* top = new QHBoxLayout;
    top->addWidget(m_list, 1);
    top->addLayout(form, 1);
    layout->addLayout(top);

    m_subject = new QLineEdit;
    m_letter = new QPlainTextEdit;
    m_letter->setMinimumHeight(260);
    layout->addWidget(m_subject);
    layout->addWidget(m_letter, 1);

    m_copy_btn = button("📋 Копіювати", "#0b5ed7", "Скопіювати тему й текст у буфер обміну");
    m_email_btn = button("✉ Email", "#198754", "Відкрити ваш поштовий клієнт з готовим листом");
    m_tg_btn = button("Telegram", "#229ED9", "Відкрити Telegram (текст також скопійовано в буфер)");
    m_manual_btn = button("Надіслано вручну ✓", "#6c757d", "Позначити як надісланий іншим способом");
    m_draft_btn = button("Чернетка", "#adb5bd", "Зберегти без позначки «надіслано»");
    QPushButton* close_btn = button("Закрити", nullptr, nullptr);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_copy_btn, m_email_btn, m_tg_btn, m_manual_btn, m_draft_btn})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);

    connect(m_copy_btn, &QPushButton::clicked, this, [this] {
        copy_letter();
        finish("копія");
    });
    connect(m_email_btn, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl(util::qs(rfq::mailto_url(email(), subject(), text()))));
        finish("email");
    });
    connect(m_tg_btn, &QPushButton::clicked, this, [this] {
        copy_letter();
        common::open_url(this, util::qs(rfq::telegram_url(text(), tg())));
        finish("telegram");
    });
    connect(m_manual_btn, &QPushButton::clicked, this, [this] { finish("вручну"); });
    connect(m_draft_btn, &QPushButton::clicked, this, [this] { finish(""); });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);

    connect(m_list, &QListWidget::itemChanged, this, &RfqDialog::rebuild);
    connect(m_reply, &QDateEdit::dateChanged, this, &RfqDialog::rebuild);
    connect(m_budget, &QCheckBox::toggled, this, &RfqDialog::rebuild);
    connect(m_staffing, &QCheckBox::toggled, this, &RfqDialog::rebuild);
    rebuild();
}

std::vector<works::WorkItem> RfqDialog::selected_works() const
{
    std::vector<works::WorkItem> out;
    for (int i = 0; i < m_list->count() && static_cast<std::size_t>(i) < m_works.size(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked)
            out.push_back(m_works[static_cast<std::size_t>(i)]);
    return out;
}

std::string RfqDialog::subject() const
{
    return util::ss(m_subject->text());
}

std::string RfqDialog::text() const
{
    return util::ss(m_letter->toPlainText());
}

std::string RfqDialog::reply() const
{
    return util::ss(m_reply->date().toString(Qt::ISODate));
}

std::string RfqDialog::email() const
{
    return util::trim(util::ss(m_email->text()));
}

std::string RfqDialog::tg() const
{
    return util::trim(util::ss(m_tg->text()));
}

void RfqDialog::rebuild()
{
    const std::vector<works::WorkItem> chosen = selected_works();
    if (chosen.empty()) {
        m_letter->setPlainText(QStringLiteral("Виберіть хоча б одну роботу"));
        return;
    }
    Json to = m_cand;
    to["_show_budget"] = m_budget->isChecked();
    to["_ask_staffing"] = m_staffing->isChecked();
    std::optional<profiles::CompanyProfile> company;
    if (m_company_box) {
        company = profiles::get_company();
        company->name = util::trim(util::ss(m_company_name->text()));
        company->phone = util::trim(util::ss(m_company_phone->text()));
    }
    const rfq::Letter letter = rfq::build_rfq(m_tender, chosen, to, reply(), company);
    m_subject->setText(util::qs(letter.subject));
    m_letter->setPlainText(util::qs(letter.text));
}

void RfqDialog::store_company()
{
    if (!m_company_box)
        return;
    Json values = Json::object();
    const std::string name = util::trim(util::ss(m_company_name->text()));
    const std::string phone = util::trim(util::ss(m_company_phone->text()));
    if (!name.empty())
        values["name"] = name;
    if (!phone.empty())
        values["phone"] = phone;
    if (!values.empty())
        profiles::save_company(values);
}

void RfqDialog::copy_letter() const
{
    QApplication::clipboard()->setText(m_subject->text() + QStringLiteral("\n\n") + m_letter->toPlainText());
}

void RfqDialog::finish(const std::string& channel)
{
    if (!channel.empty() && m_company_box && m_company_name->text().trimmed().isEmpty() &&
        !common::ask(
            this, QString::fromUtf8(TITLE),
            QStringLiteral("У листі не вказано назву вашої компанії. Все одно позначити як надісланий?")))
        return;
    store_company();
    m_channel = channel;
    accept();
}

} // namespace rfq_dialog
