#include "works/ui/staffing_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/worker.h"
#include "partners/staffing.h"

namespace staffing_dialog {

namespace {

double penalty_of(const std::string& risk)
{
    for (const auto& [key, points] : staffing::RISK_PENALTY)
        if (key == risk)
            return points;
    return 0;
}

std::string minus_points(double points)
{
    return points > 0 ? "−" + util::num_general(points) : util::num_general(points);
}

QSpinBox* count_spin(const Json& value, const QString& tip)
{
    auto* spin = new QSpinBox;
    spin->setRange(-1, 100000);
    spin->setSpecialValueText(QStringLiteral("не вказано"));
    const std::optional<double> n = util::to_number(value);
    spin->setValue(n ? static_cast<int>(*n) : -1);
    spin->setToolTip(tip);
    return spin;
}

Json count_value(const QSpinBox* spin)
{
    return spin->value() < 0 ? Json(nullptr) : Json(spin->value());
}

} // namespace

const std::string& WEIGHT_TEXT()
{
    static const std::string text =
        "Вплив на надійність (0–100): високий кадровий ризик " + minus_points(penalty_of("high")) +
        ", середній " + minus_points(penalty_of("medium")) + ", низький " + minus_points(penalty_of("low")) +
        "; офіційно підтверджене критично важливе підприємство — штраф ×" +
        util::num_general(staffing::CRITICAL_FACTOR) + "; дані старші " +
        std::to_string(staffing::STALE_DAYS) +
        " дн. — ×0,5. Ризик = як вказав виконавець, інакше з частки «без обмежень / можуть залучити»: ≥70% "
        "низький, ≥40% середній, менше — високий.";
    return text;
}

// ---- SelfReportBox ----

SelfReportBox::SelfReportBox(const Json& cur, const QString& title, QWidget* parent)
    : QGroupBox(title, parent)
{
    const Json& self = cur.is_object() ? cur : Json::object();
    m_available = count_spin(
        util::field(self, "available"),
        QStringLiteral("Скільки працівників виконавець може залучити до робіт (загальна кількість)"));
    m_unrestricted =
        count_spin(util::field(self, "no_restrictions"),
                   QStringLiteral("Скільки з них можуть працювати без обмежень, пов'язаних з мобілізацією "
                                  "(лише кількість)"));
    m_risk = new QComboBox;
    const std::string risk = util::text_field(self, "risk");
    for (const auto& [key, label] : staffing::RISK_LABELS) {
        m_risk->addItem(key.empty() ? QStringLiteral("авто / не вказано") : util::qs(label), util::qs(key));
        if (key == risk)
            m_risk->setCurrentIndex(m_risk->count() - 1);
    }
    m_claim = new QComboBox;
    m_claim->addItem(QStringLiteral("не повідомляв"), QString());
    m_claim->addItem(QStringLiteral("так (зі слів)"), QStringLiteral("yes"));
    m_claim->addItem(QStringLiteral("ні"), QStringLiteral("no"));
    m_note = new QLineEdit(util::qs(util::text_field(self, "note")));
    m_note->setPlaceholderText(QStringLiteral("коротко, без ПІБ (напр. «бригада 2 зміни, є бронювання»)"));

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Можуть залучити, осіб"), m_available);
    form->addRow(QStringLiteral("З них без обмежень"), m_unrestricted);
    form->addRow(QStringLiteral("Ризик зриву через кадри"), m_risk);
    form->addRow(QStringLiteral("Критично важливе (каже виконавець)"), m_claim);
    form->addRow(QStringLiteral("Примітка"), m_note);
    if (const std::string date = util::text_field(self, "date"); !date.empty()) {
        const std::string source = util::text_or(self, "source", staffing::SELF_SOURCE);
        form->addRow(plain_text::label(new QLabel(util::qs(
            "Останні дані: " + date + " (" + (source.empty() ? staffing::SELF_SOURCE : source) + ")"))));
    }
    // The note is long: it wraps, so the box never widens its dialog past the screen.
    QLabel* note = common::hint_label(util::qs(staffing::MINIMIZATION_NOTE), util::qs(WEIGHT_TEXT()));
    note->setWordWrap(true);
    form->addRow(note);
}

bool SelfReportBox::is_empty() const
{
    return m_available->value() < 0 && m_unrestricted->value() < 0 &&
           m_risk->currentData().toString().isEmpty() && m_claim->currentData().toString().isEmpty() &&
           m_note->text().trimmed().isEmpty();
}

std::string SelfReportBox::validate() const
{
    if (m_available->value() >= 0 && m_unrestricted->value() > m_available->value())
        return "«Без обмежень» не може бути більше, ніж «можуть залучити»";
    if (const auto issues = staffing::personal_data_issues(util::ss(m_note->text())); !issues.empty())
        return "Примітка схожа на персональні дані (" + util::join(issues, ", ") + ") — лише загальні цифри";
    return {};
}

Json SelfReportBox::save(std::int64_t pid, const std::string& tender_id) const
{
    const QString claim = m_claim->currentData().toString();
    const std::optional<bool> claimed =
        claim.isEmpty() ? std::nullopt : std::optional<bool>(claim == QStringLiteral("yes"));
    return staffing::set_staffing(pid, count_value(m_available), count_value(m_unrestricted),
                                  util::ss(m_risk->currentData().toString()), util::ss(m_note->text()),
                                  claimed, tender_id);
}

// ---- StaffingDialog ----

StaffingDialog::StaffingDialog(QWidget* parent, const partners::Partner& partner)
    : QDialog(parent), m_partner(partner)
{
    setWindowTitle(QStringLiteral("Кадри і бронювання — ") + util::qs(partner.name));
    resize(640, 600);
    const Json record = staffing::get_staffing(partner.id);
    m_critical =
        util::field(record, "critical").is_object() ? util::field(record, "critical") : Json::object();
    const std::string domain = staffing::OFFICIAL_DOMAIN();

    auto* layout = new QVBoxLayout(this);
    QLabel* note =
        common::hint_label(util::qs(staffing::MINIMIZATION_NOTE),
                           QStringLiteral("Ми не збираємо дані про фізичних осіб і не використовуємо закриті "
                                          "реєстри. Статус підприємства — "
                                          "лише з офіційних відкритих документів органів влади або зі слів "
                                          "виконавця (з позначкою і датою)."));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* group =
        new QGroupBox(QStringLiteral("Статус «критично важливе підприємство» (право бронювати працівників)"));
    auto* form = new QFormLayout(group);
    m_status = new QComboBox;
    const std::string status = util::text_or(m_critical, "status", "unknown");
    for (const auto& [key, label] : staffing::CRITICAL_STATUSES) {
        m_status->addItem(util::qs(label), util::qs(key));
        if (key == status)
            m_status->setCurrentIndex(m_status->count() - 1);
    }
    m_source = new QLineEdit(util::qs(util::text_field(m_critical, "source")));
    m_source->setPlaceholderText(QStringLiteral("напр. розпорядження ОВА №… від …, лист виконавця від …"));
    m_url = new QLineEdit(util::qs(util::text_field(m_critical, "url")));
    m_url->setPlaceholderText(
        util::qs("https://oda." + domain + "/documents/… (обов'язково для «підтверджено»)"));
    m_valid = new QLineEdit(util::qs(util::text_field(m_critical, "valid_until")));
    m_valid->setPlaceholderText(QStringLiteral("РРРР-ММ-ДД (необов'язково)"));
    form->addRow(QStringLiteral("Статус"), m_status);
    form->addRow(QStringLiteral("Джерело"), m_source);
    form->addRow(QStringLiteral("Посилання"), m_url);
    form->addRow(QStringLiteral("Діє до"), m_valid);
    if (const std::string date = util::text_field(m_critical, "date"); !date.empty())
        form->addRow(plain_text::label(new QLabel(util::qs("Перевірено / внесено: " + date))));
    form->addRow(common::hint_label(
        QStringLiteral("Єдиного відкритого переліку немає — за замовчуванням «немає відкритих даних»."),
        util::qs("Єдиний перелік критично важливих підприємств (Мінекономіки, через Дію) не оприлюднюється; "
                 "Opendatabot / "
                 "YouControl такого поля не мають. Окремі ОВА і міністерства публікують розпорядження з "
                 "ЄДРПОУ на сайтах *." +
                 domain + " (і про надання, і про відмову) — перевірте документ.")));
    m_links_btn = new QPushButton(util::qs("Знайти рішення на " + domain + " (браузер)"));
    m_links_btn->setToolTip(
        QStringLiteral("Відкриє пошук Google по сайтах органів влади за ЄДРПОУ — безкоштовно"));
    m_ai_btn = new QPushButton(QStringLiteral("AI-пошук + перевірка документа (платно)"));
    m_ai_btn->setToolTip(util::qs(
        "AI шукає офіційні документи на *." + domain +
        ", програма сама відкриває їх і шукає ЄДРПОУ. Статус НЕ ставиться автоматично. ≈0,05–0,2 $"));
    auto* buttons_row = new QHBoxLayout;
    buttons_row->addWidget(m_links_btn);
    buttons_row->addWidget(m_ai_btn);
    buttons_row->addStretch(1);
    form->addRow(buttons_row);
    m_result = new QLabel;
    m_result->setTextFormat(Qt::RichText);
    m_result->setWordWrap(true);
    form->addRow(m_result);
    layout->addWidget(group);

    m_self = new SelfReportBox(util::field(record, "self"));
    layout->addWidget(m_self);

    m_rating = plain_text::label(new QLabel(
        util::qs("Зараз у рейтингу: " + staffing::staffing_assessment(partner.id, record).explain)));
    m_rating->setWordWrap(true);
    layout->addWidget(m_rating);
    layout->addStretch(1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    m_save = box->button(QDialogButtonBox::Save);
    layout->addWidget(box);

    connect(box, &QDialogButtonBox::accepted, this, &StaffingDialog::on_save);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_links_btn, &QPushButton::clicked, this, &StaffingDialog::on_search_links);
    connect(m_ai_btn, &QPushButton::clicked, this, &StaffingDialog::on_ai_search);
    connect(m_result, &QLabel::linkActivated, this,
            [this](const QString& url) { common::open_url(this, url); });
}

Worker* StaffingDialog::ai_worker() const
{
    return m_worker.data();
}

void StaffingDialog::on_search_links()
{
    const Json links = staffing::official_search_links(m_partner.code, m_partner.name);
    if (!links.is_array() || links.empty()) {
        common::inform(this, QStringLiteral("Пошук"), QStringLiteral("Вкажіть ЄДРПОУ партнера"));
        return;
    }
    for (const Json& link : links)
        common::open_url(this, util::qs(util::text_field(link, "url")));
}

void StaffingDialog::on_ai_search()
{
    if (m_worker)
        return;
    m_ai_btn->setEnabled(false);
    m_result->setText(QStringLiteral("Шукаю офіційні документи…"));
    const std::string code = m_partner.code;
    const std::string name = m_partner.name;
    m_worker = start_job(
        this, "critical_status_search",
        [code, name](const util::Job&) { return staffing::find_official(code, name); },
        JobHandlers<Json>{.on_result =
                              [this](Json res) {
                                  m_ai_btn->setEnabled(true);
                                  show_found(res);
                              },
                          .on_error =
                              [this](const QString& message) {
                                  m_result->setText(QStringLiteral("Помилка: ") + message.toHtmlEscaped());
                                  m_ai_btn->setEnabled(true);
                              }});
}

void StaffingDialog::show_found(const Json& res)
{
    const Json& found = util::list(res, "found");
    if (found.empty()) {
        const std::string note = util::text_field(res, "note");
        m_result->setText(plain_text::html(note.empty() ? std::string("немає відкритих даних") : note));
        return;
    }
    QStringList parts;
    for (const Json& doc : found) {
        const std::string url = util::text_field(doc, "url");
        const std::string title = util::text_field(doc, "title");
        const std::string shown = title.empty() ? url : title;
        const bool web = common::is_web_address(util::qs(url));
        QString part = web ? QStringLiteral("<a href=\"") + plain_text::html(url) + QStringLiteral("\">") +
                                 plain_text::html(shown) + QStringLiteral("</a>")
                           : plain_text::html(shown);
        if (!util::list(doc, "refused_words").empty())
            part += QStringLiteral(" ⚠ у документі є слова про відмову/скасування — перевірте");
        part += QStringLiteral("<br><small>…") + plain_text::html(util::text_field(doc, "context")) +
                QStringLiteral("…</small>");
        parts << part;
    }
    m_result->setText(
        parts.join(QStringLiteral("<br>")) +
        QStringLiteral("<br><i>Перевірте документ і, якщо статус надано, оберіть «підтверджено» та вставте "
                       "посилання.</i>"));
    if (m_url->text().trimmed().isEmpty())
        m_url->setText(util::qs(util::text_field(found.front(), "url")));
}

void StaffingDialog::on_save()
{
    const std::string status = util::ss(m_status->currentData().toString());
    const std::string source = util::trim(util::ss(m_source->text()));
    const std::string url = util::trim(util::ss(m_url->text()));
    const std::string valid = util::trim(util::ss(m_valid->text()));
    const bool changed = status != util::text_or(m_critical, "status", "unknown") ||
                         source != util::text_field(m_critical, "source") ||
                         url != util::text_field(m_critical, "url") ||
                         valid != util::text_field(m_critical, "valid_until");
    try {
        if (changed) {
            const Json record = staffing::set_critical(m_partner.id, status, source, url, valid);
            m_critical = util::field(record, "critical");
        }
        if (!m_self->is_empty())
            m_self->save(m_partner.id);
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Кадри"), util::qs(e.what()));
        return;
    }
    accept();
}

} // namespace staffing_dialog
