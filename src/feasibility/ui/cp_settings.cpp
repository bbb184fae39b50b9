/*
 * Builds a settings form for two registry keys and a cache age, and runs key tests and company
 * lookups as background jobs. The constructor fills the fields from the stored section and makes
 * one KeyRow per provider in m_keys, through which the later handlers reach the key fields and
 * their labels. Both the key test and the company check save the form before they start a job. A
 * job works on copied strings, and its handlers write the answer into a state label or the output
 * pane.
 */
#include "feasibility/ui/cp_settings.h"

#include <utility>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/settings_table.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "core/worker.h"
#include "feasibility/counterparty.h"

namespace cp_settings {

namespace {

namespace keys = counterparty::keys;

// The two provider strings are the keys of m_keys, the tail of widget object names and the
// argument of verify_key. They must match exactly: on_test_key looks the row up with at(), which
// throws for an unknown name.
const char* const ODB = "opendatabot";
const char* const YC = "youcontrol";

// Any provider other than "opendatabot" gets the YouControl name. The result is both the field's
// object name and the name its credential is saved under.
const char* key_name(const std::string& provider)
{
    return provider == ODB ? keys::OPENDATABOT_KEY.name : keys::YOUCONTROL_KEY.name;
}

using common::button;

// Registry texts reach the page's rich text only escaped; links open only as web addresses.
QString span(const char* color, const std::string& text)
{
    return util::qs("<span style='color:" + std::string(color) + "'>" + util::html_escape(text) + "</span>");
}

// The words go into the markup as they are, so pass fixed text here; the link is escaped because
// it sits inside an attribute.
QString no_key_state(const std::string& provider, const std::string& words)
{
    return util::qs("<span style='color:#6c757d'>" + words + " <a href='" +
                    util::html_escape(key_link(provider)) + "'>Отримати ключ</a></span>");
}

} // namespace

std::string key_link(const std::string& provider)
{
    return provider == ODB ? config::base_url("opendatabot_site") + "/api" : "https://youscore.com.ua";
}

CounterpartySettingsWidget::CounterpartySettingsWidget(QWidget* parent) : QWidget(parent)
{
    const Json cfg = counterparty::cp_cfg();
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(forms::title("Перевірка контрагентів"));
    lay->addWidget(common::hint_label(
        QStringLiteral("Без ключів — публічний статус ЄДР і посилання"),
        QStringLiteral(
            "Без ключів: публічний статус з ЄДР (Opendatabot, лише юрособи) і посилання на Opendatabot / "
            "YouControl / Prozorro.<br>З ключем Opendatabot API — повна картка: борги, санкції, суди, "
            "банкрутство, засновники з РФ/РБ.<br>YouControl (YouScore API) — ключ і, зазвичай, IP у "
            "білому списку.<br>Якщо ключ не спрацює — програма автоматично покаже публічний статус.")));

    auto* form = new QFormLayout;
    // key_row fills the provider's KeyRow, so it must run before the note and state rows below;
    // otherwise m_keys[ODB] would create an entry with null labels.
    form->addRow(QStringLiteral("Opendatabot:"),
                 key_row(ODB, settings_table::get(cfg, keys::OPENDATABOT_KEY), "ключ Opendatabot API"));
    form->addRow(QString(), m_keys[ODB].note);
    form->addRow(QString(), m_keys[ODB].state);
    form->addRow(QStringLiteral("YouControl / YouScore:"),
                 key_row(YC, settings_table::get(cfg, keys::YOUCONTROL_KEY), "ключ YouScore API"));
    form->addRow(QString(), m_keys[YC].note);
    form->addRow(QString(), m_keys[YC].state);
    m_cache = new QSpinBox;
    m_cache->setObjectName(QStringLiteral("cache_days"));
    m_cache->setRange(0, 365);
    m_cache->setSuffix(QStringLiteral(" дн"));
    const double days = settings_table::get(cfg, keys::CACHE_DAYS);
    // A stored value outside 1 to 365 shows as 7, and a fraction is cut off: 400 gives 7, 30.9
    // gives 30.
    m_cache->setValue(days >= 1 && days <= 365 ? static_cast<int>(days) : 7);
    m_cache->setToolTip(QStringLiteral("Скільки днів не перепитувати сервіс про ту саму компанію"));
    form->addRow(QStringLiteral("Кеш:"), m_cache);
    lay->addLayout(form);

    auto* row = new QHBoxLayout;
    auto* save_button = button(QStringLiteral("Зберегти"), "#198754");
    m_code = new QLineEdit;
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setPlaceholderText(QStringLiteral("ЄДРПОУ / ІПН"));
    auto* check_button = button(QStringLiteral("Перевірити компанію"), "#0b5ed7");
    row->addWidget(save_button);
    row->addWidget(m_code);
    row->addWidget(check_button);
    row->addStretch(1);
    lay->addLayout(row);

    m_output = new QTextBrowser;
    m_output->setObjectName(QStringLiteral("output"));
    // Left on, the browser would follow a clicked link itself and replace the card in the pane;
    // clicks go to common::open_url instead.
    m_output->setOpenLinks(false);
    connect(m_output, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { common::open_url(this, url.toString()); });
    lay->addWidget(m_output, 1);

    connect(save_button, &QPushButton::clicked, this, &CounterpartySettingsWidget::on_save);
    connect(check_button, &QPushButton::clicked, this, &CounterpartySettingsWidget::on_test);
    connect(m_code, &QLineEdit::returnPressed, this, &CounterpartySettingsWidget::on_test);

    // The state labels stay empty until this call, which needs both key rows in place.
    show_states();
}

// Returns the widget with the field and its test button. The note and state labels are created
// here without a parent, so the caller has to add them to a layout.
QWidget* CounterpartySettingsWidget::key_row(const std::string& provider, const std::string& value,
                                             const std::string& placeholder)
{
    auto* row = new QWidget;
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    auto [edit, secret] = forms::secret_row(value, placeholder);
    edit->setObjectName(QString::fromLatin1(key_name(provider)));
    auto* test = button(QStringLiteral("Тест"), "#0b5ed7");
    test->setObjectName(util::qs("test_" + provider));
    test->setToolTip(util::qs("Один запит з цим ключем (тестовий ЄДРПОУ " + counterparty::TEST_CODE + ")"));
    lay->addWidget(secret, 1);
    lay->addWidget(test);
    // The provider is captured by value, since the reference may be to a temporary that ends with
    // the constructor's statement.
    connect(test, &QPushButton::clicked, this, [this, provider] { on_test_key(provider); });

    KeyRow& k = m_keys[provider];
    k.edit = edit;
    k.note = forms::credential_note();
    k.state = new QLabel;
    k.state->setObjectName(util::qs("state_" + provider));
    k.state->setWordWrap(true);
    k.state->setTextFormat(Qt::RichText);
    connect(k.state, &QLabel::linkActivated, this,
            [this](const QString& url) { common::open_url(this, url); });
    return row;
}

// Judges by the trimmed text in the field, so blanks count as no key, and a set key says nothing
// of whether the service accepts it.
void CounterpartySettingsWidget::show_states()
{
    for (auto& [provider, k] : m_keys)
        k.state->setText(k.edit->text().trimmed().isEmpty()
                             ? no_key_state(provider, "не задано — працює без нього.")
                             : QStringLiteral("<span style='color:#198754'>ключ задано</span>"));
}

// Refreshing the states at the end also wipes the result of an earlier key test from the labels.
void CounterpartySettingsWidget::on_save()
{
    storage::update_section(counterparty::CP_SETTINGS.name(), {{keys::CACHE_DAYS.name, m_cache->value()}});
    for (auto& [provider, k] : m_keys)
        forms::save_credential(counterparty::CP_SETTINGS.name(), key_name(provider), k.edit, k.note);
    show_states();
}

void CounterpartySettingsWidget::on_test_key(const std::string& provider)
{
    // One guard serves both providers. m_key_worker is a QPointer, so it turns null by itself when
    // the worker object is destroyed, and no handler has to reset it.
    if (m_key_worker)
        return;
    // Saving rewrites the state labels, so it has to come before the messages set below.
    on_save();
    const KeyRow& k = m_keys.at(provider);
    const std::string key = util::ss(k.edit->text().trimmed());
    if (key.empty()) {
        k.state->setText(no_key_state(provider, "Ключ не задано — працює без нього."));
        return;
    }
    QLabel* state = k.state;
    state->setText(QStringLiteral("Перевірка ключа…"));
    m_key_worker = start_job(
        this, "cp_verify_key",
        [provider, key](const util::Job&) { return counterparty::verify_key(provider, key); },
        JobHandlers<std::pair<bool, std::string>>{
            .on_result =
                [state](std::pair<bool, std::string> r) {
                    // The flag picks green or red and the text is escaped by span, as the label
                    // renders rich text; the error handler escapes its message for the same
                    // reason.
                    state->setText(span(r.first ? "#198754" : "#dc3545", r.second));
                },
            .on_error = [state](const QString& message) { state->setText(message.toHtmlEscaped()); },
        });
}

void CounterpartySettingsWidget::on_test()
{
    // The page is saved even when the code is blank and no check follows.
    on_save();
    const std::string code = util::ss(m_code->text().trimmed());
    if (code.empty())
        return;
    m_output->setPlainText(QStringLiteral("Перевірка…"));
    // Asked afresh even when a stored result is fresh; the new result is stored by the check's rules.
    m_worker = start_job(
        this, "cp_check_company",
        [code](const util::Job&) { return counterparty::check_counterparty(code, false); },
        JobHandlers<Json>{
            .on_result =
                [this](Json result) {
                    // The card is set as ready HTML, so detail_html has to escape the registry
                    // texts in it; the error message goes in as plain text and needs no escaping.
                    m_output->setHtml(
                        common::keep_numbers_whole(util::qs(counterparty::detail_html(result))));
                },
            .on_error = [this](const QString& message) { m_output->setPlainText(message); },
        });
}

} // namespace cp_settings
