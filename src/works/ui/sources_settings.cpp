#include "works/ui/sources_settings.h"

#include <utility>

#include <QCheckBox>
#include <QClipboard>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/credentials.h"
#include "core/settings_table.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "feasibility/counterparty.h"
#include "search/sources.h"
#include "works/capture.h"
#include "works/clients.h"
#include "works/receiver.h"
#include "works/sources.h"
#include "works/ui/capture_bridge.h"

namespace sources_settings {

namespace {

using common::button;

const char* const SECTION = "sources";
const char* const OK_COLOR = "#198754";
const char* const ERROR_COLOR = "#dc3545";
// How much of a failed key test's message is shown.
constexpr std::size_t TEST_ERROR_CHARS = 240;
// How much of a failed login's message is shown.
constexpr std::size_t LOGIN_ERROR_CHARS = 160;

QLabel* wrapped(const QString& text = {})
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* named(QLabel* label, const char* name)
{
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

std::string key_hint_of(std::string_view id)
{
    for (const auto& info : sources::SOURCE_INFO)
        if (info.id == id)
            return std::string(info.key_hint);
    return {};
}

// "Де взяти: " and where the source's key comes from, in grey.
QLabel* key_hint(std::string_view id)
{
    auto* label = wrapped(util::qs("Де взяти: " + key_hint_of(id)));
    label->setStyleSheet(QStringLiteral("color:#6c757d;"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString trimmed(const QLineEdit* edit)
{
    return edit->text().trimmed();
}

std::string trimmed_text(const QLineEdit* edit)
{
    return util::ss(trimmed(edit));
}

int port_of(const Json& cfg)
{
    const long long port = util::whole_of(util::field(cfg, "capture_port"));
    return port >= 1024 && port <= 65535 ? static_cast<int>(port) : receiver::DEFAULT_PORT;
}

bool is_error(const std::string& text)
{
    return text.rfind("помилка", 0) == 0;
}

// The receiver's callback address with "<порт>" in place of the port.
std::string callback_template()
{
    const std::string port = std::to_string(receiver::DEFAULT_PORT);
    return util::replace_all(clients::olx_redirect_uri(receiver::DEFAULT_PORT), ":" + port + "/", ":<порт>/");
}

} // namespace

SourcesSettingsWidget::SourcesSettingsWidget(QWidget* parent) : QWidget(parent)
{
    const Json cfg = read_cfg();
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(forms::title("Джерела виконавців"));
    QLabel* hint = common::hint_label(
        QStringLiteral(
            "Лише офіційні API і ваш власний браузер — без обходу капчі, проксі чи підміни User-Agent"),
        QStringLiteral("Програма звертається до сайтів під власним ім'ям (Korvelin), з паузами і кешем. Якщо "
                       "сайт обмежує доступ — показується посилання для перегляду вручну."));
    hint->setWordWrap(true);
    lay->addWidget(hint);

    // Which sources are on.
    auto* on_box = new QGroupBox(
        QStringLiteral("Увімкнені джерела (у вкладці «Роботи» їх можна ще вибрати для напряму)"));
    auto* on_grid = new QFormLayout(on_box);
    for (const auto& info : sources::SOURCE_INFO) {
        const std::string id(info.id);
        auto* box = new QCheckBox(util::qs(std::string(info.label)));
        box->setObjectName(util::qs("enabled_" + id));
        box->setChecked(sources::enabled(id));
        box->setToolTip(util::qs(std::string(info.tip)));
        auto* tip = wrapped(util::qs(std::string(info.tip)));
        tip->setStyleSheet(QStringLiteral("color:#6c757d;"));
        on_grid->addRow(box, tip);
        m_enabled.emplace_back(id, box);
    }
    lay->addWidget(on_box);

    // Google Places.
    auto* places_box = new QGroupBox(QStringLiteral("Google Places API (New)"));
    auto* places = new QFormLayout(places_box);
    auto [google, google_row] = forms::secret_row(util::text_field(cfg, "google_key"), "API key");
    m_google_key = google;
    m_google_key->setObjectName(QStringLiteral("google_key"));
    places->addRow(QStringLiteral("Ключ:"), google_row);
    m_google_note = forms::credential_note();
    places->addRow(m_google_note);
    places->addRow(key_test_row(sources::PLACES, [this]() -> std::function<std::string()> {
        return [key = trimmed_text(m_google_key)] { return clients::test_places(key); };
    }));
    places->addRow(key_hint(sources::PLACES));
    lay->addWidget(places_box);

    // Opendatabot: its key is the counterparty page's.
    auto* odb_box = new QGroupBox(QStringLiteral("Opendatabot API (пошук за КВЕД, перевірка контрагентів)"));
    auto* odb = new QVBoxLayout(odb_box);
    odb->addWidget(wrapped(QStringLiteral(
        "Ключ вводиться один раз: «Налаштування → Контрагенти» (той самий ключ Opendatabot).")));
    odb->addWidget(key_test_row("odb", []() -> std::function<std::string()> {
        return [] {
            const std::string key =
                settings_table::get(counterparty::cp_cfg(), counterparty::keys::OPENDATABOT_KEY);
            return clients::test_odb(util::trim(key));
        };
    }));
    odb->addWidget(key_hint(sources::ODB_KVED));
    lay->addWidget(odb_box);

    // OLX: the application and the user's login.
    auto* olx_box = new QGroupBox(QStringLiteral("OLX Partner API (офіційне)"));
    auto* olx = new QFormLayout(olx_box);
    m_client_id = new QLineEdit(util::qs(util::text_field(cfg, "olx_client_id")));
    m_client_id->setObjectName(QStringLiteral("olx_client_id"));
    olx->addRow(QStringLiteral("client_id:"), m_client_id);
    auto [secret, secret_row] =
        forms::secret_row(util::text_field(cfg, "olx_client_secret"), "client_secret");
    m_client_secret = secret;
    m_client_secret->setObjectName(QStringLiteral("olx_client_secret"));
    olx->addRow(QStringLiteral("client_secret:"), secret_row);
    m_secret_note = forms::credential_note();
    olx->addRow(m_secret_note);
    olx->addRow(key_test_row(sources::OLX, [this]() -> std::function<std::string()> {
        return [id = trimmed_text(m_client_id), secret = trimmed_text(m_client_secret)] {
            return clients::test_olx(id, secret);
        };
    }));
    auto* login_row = new QHBoxLayout;
    auto* login = button(QStringLiteral("Увійти через OLX"), "#23a6a6",
                         util::qs("Відкриє сторінку OLX у браузері; після згоди OLX поверне вас на " +
                                  callback_template() + " (вкажіть цей Redirect URI у застосунку OLX)"));
    login->setObjectName(QStringLiteral("olx_login"));
    auto* logout = button(QStringLiteral("Вийти"));
    logout->setObjectName(QStringLiteral("olx_logout"));
    m_login_state = named(wrapped(), "login_state");
    login_row->addWidget(login);
    login_row->addWidget(logout);
    login_row->addWidget(m_login_state, 1);
    olx->addRow(login_row);
    m_redirect = named(wrapped(), "redirect_uri");
    m_redirect->setTextInteractionFlags(Qt::TextSelectableByMouse);
    olx->addRow(QStringLiteral("Redirect URI:"), m_redirect);
    olx->addRow(wrapped(QStringLiteral(
        "API OLX не шукає чужі оголошення: імпортуються ті, хто відгукнувся на ВАШЕ оголошення (напр. «Шукаю "
        "підрядника…»). Пошук оголошень — посиланням у браузері + закладка.")));
    olx->addRow(key_hint(sources::OLX));
    lay->addWidget(olx_box);

    // The capture receiver and its bookmarklet.
    auto* capture_box = new QGroupBox(QStringLiteral("Захоплення з браузера (закладка → програма)"));
    auto* capture = new QFormLayout(capture_box);
    m_port = new QSpinBox;
    m_port->setObjectName(QStringLiteral("capture_port"));
    m_port->setRange(1024, 65535);
    m_port->setValue(port_of(cfg));
    capture->addRow(QStringLiteral("Порт (лише 127.0.0.1):"), m_port);
    m_autostart = new QCheckBox(QStringLiteral("Запускати локальний приймач разом з програмою"));
    m_autostart->setObjectName(QStringLiteral("capture_autostart"));
    const Json& autostart = util::field(cfg, "capture_autostart");
    m_autostart->setChecked(!autostart.is_boolean() || autostart.get<bool>());
    capture->addRow(m_autostart);
    auto* server_row = new QHBoxLayout;
    auto* start = button(QStringLiteral("Запустити / перезапустити"));
    start->setObjectName(QStringLiteral("start_server"));
    auto* stop = button(QStringLiteral("Зупинити"));
    stop->setObjectName(QStringLiteral("stop_server"));
    m_receiver_state = named(wrapped(), "receiver_state");
    server_row->addWidget(start);
    server_row->addWidget(stop);
    server_row->addWidget(m_receiver_state, 1);
    capture->addRow(server_row);
    auto* bookmarklet_row = new QHBoxLayout;
    m_bookmarklet = new QLineEdit;
    m_bookmarklet->setObjectName(QStringLiteral("bookmarklet"));
    m_bookmarklet->setReadOnly(true);
    auto* copy = button(QStringLiteral("📋 Копіювати закладку"));
    copy->setObjectName(QStringLiteral("copy_bookmarklet"));
    auto* token =
        button(QStringLiteral("Новий токен"), nullptr, QStringLiteral("Стара закладка перестане працювати"));
    token->setObjectName(QStringLiteral("new_token"));
    bookmarklet_row->addWidget(m_bookmarklet, 1);
    bookmarklet_row->addWidget(copy);
    bookmarklet_row->addWidget(token);
    capture->addRow(QStringLiteral("Закладка:"), bookmarklet_row);
    capture->addRow(wrapped(QStringLiteral(
        "1) Створіть у браузері нову закладку, у поле «URL» вставте скопійований код (javascript:…).\n"
        "2) У «Роботи → Виконавці» виберіть роботу, відкрийте «🌐 Пошук у браузері» → сайт.\n"
        "3) На сторінці результатів (за бажанням виділіть потрібне) натисніть закладку — кандидати "
        "з'являться "
        "у роботі. Якщо сайт блокує закладку — скопіюйте текст і «📥 Імпорт».")));
    lay->addWidget(capture_box);

    auto* save = button(QStringLiteral("Зберегти"), OK_COLOR);
    save->setObjectName(QStringLiteral("save"));
    auto* save_row = new QHBoxLayout;
    save_row->addWidget(save);
    save_row->addStretch(1);
    lay->addLayout(save_row);
    m_status = named(wrapped(), "status");
    lay->addWidget(m_status);
    lay->addStretch(1);

    connect(save, &QPushButton::clicked, this, [this] { on_save(); });
    connect(start, &QPushButton::clicked, this, &SourcesSettingsWidget::on_start_server);
    connect(stop, &QPushButton::clicked, this, &SourcesSettingsWidget::on_stop_server);
    connect(copy, &QPushButton::clicked, this, &SourcesSettingsWidget::on_copy_bookmarklet);
    connect(token, &QPushButton::clicked, this, &SourcesSettingsWidget::on_new_token);
    connect(login, &QPushButton::clicked, this, &SourcesSettingsWidget::on_olx_login);
    connect(logout, &QPushButton::clicked, this, &SourcesSettingsWidget::on_olx_logout);
    connect(capture_bridge::bridge(), &capture_bridge::CaptureBridge::olx, this,
            &SourcesSettingsWidget::on_olx_result);

    m_login_state->setText(login_state());
    refresh_static();
}

QWidget* SourcesSettingsWidget::key_test_row(const std::string& id, TestMaker make_test)
{
    auto* row = new QWidget;
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    KeyTest k;
    k.button = button(QStringLiteral("Перевірити"));
    k.button->setObjectName(util::qs("test_" + id));
    k.result = wrapped();
    k.result->setObjectName(util::qs("result_" + id));
    lay->addWidget(k.button);
    lay->addWidget(k.result, 1);
    connect(k.button, &QPushButton::clicked, this,
            [this, k, id, make_test = std::move(make_test)] { run_test(k, id, make_test()); });
    return row;
}

void SourcesSettingsWidget::run_test(const KeyTest& row, const std::string& id,
                                     std::function<std::string()> test)
{
    // The test carries what was typed at the click; saved first, it is also what the executor
    // search then uses.
    on_save(true);
    QLabel* result = row.result;
    result->setStyleSheet(QString());
    result->setText(QStringLiteral("Перевірка…"));
    std::erase_if(m_tests, [](const QPointer<Worker>& w) { return w.isNull(); });
    m_tests.emplace_back(start_job(
        this, "sources_test_" + id, [test = std::move(test)](const util::Job&) { return test(); },
        JobHandlers<std::string>{
            .on_result =
                [result](std::string text) {
                    result->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(OK_COLOR)));
                    result->setText(util::qs(text));
                },
            .on_error =
                [result](const QString& message) {
                    result->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(ERROR_COLOR)));
                    result->setText(util::qs(util::left(util::ss(message), TEST_ERROR_CHARS)));
                },
        }));
}

bool SourcesSettingsWidget::testing() const
{
    for (const auto& w : m_tests)
        if (w)
            return true;
    return false;
}

Json SourcesSettingsWidget::read_cfg()
{
    try {
        return sources::cfg();
    } catch (const credentials::StoreUnavailable&) {
        // The first read makes the capture token, which needs the credential store: the rest of
        // the section is still shown, without a bookmarklet until the store answers.
        return storage::get_section(SECTION, sources::defaults());
    }
}

bool SourcesSettingsWidget::on_save(bool quiet)
{
    Json enabled = Json::object();
    for (const auto& [id, box] : m_enabled)
        enabled[id] = box->isChecked();
    // The plain keys first, so that a credential store that refuses a key loses nothing else.
    sources::save({{"enabled", enabled},
                   {"olx_client_id", trimmed_text(m_client_id)},
                   {"capture_port", m_port->value()},
                   {"capture_autostart", m_autostart->isChecked()}});
    bool saved = forms::save_credential(SECTION, "google_key", m_google_key, m_google_note);
    saved = forms::save_credential(SECTION, "olx_client_secret", m_client_secret, m_secret_note) && saved;
    refresh_static();
    if (!quiet)
        m_status->setText(saved ? QStringLiteral("Збережено")
                                : QStringLiteral("Збережено, крім ключів (див. вище)"));
    return saved;
}

void SourcesSettingsWidget::refresh_static()
{
    const int port = m_port->value();
    const std::string token = util::text_field(read_cfg(), "capture_token");
    m_bookmarklet->setText(token.empty() ? QString() : util::qs(capture::bookmarklet(port, token)));
    m_bookmarklet->setCursorPosition(0); // its start, "javascript:", in view
    m_redirect->setText(util::qs(clients::olx_redirect_uri(port)));
    m_receiver_state->setText(receiver_state());
}

QString SourcesSettingsWidget::receiver_state() const
{
    if (!receiver::server_running())
        return QStringLiteral("зупинено");
    return QStringLiteral("працює: http://127.0.0.1:%1").arg(m_port->value());
}

QString SourcesSettingsWidget::login_state()
{
    const Json cfg = read_cfg();
    if (util::text_field(cfg, "olx_refresh").empty())
        return QStringLiteral("вхід не виконано");
    const std::string user = util::text_field(cfg, "olx_user");
    return util::qs("вхід: " + (user.empty() ? std::string("так") : user));
}

void SourcesSettingsWidget::show_receiver_state()
{
    m_receiver_state->setText(receiver_state());
}

void SourcesSettingsWidget::on_start_server()
{
    on_save(true);
    m_receiver_state->setText(util::qs(capture_bridge::ensure_server()));
}

void SourcesSettingsWidget::on_stop_server()
{
    receiver::stop_server();
    show_receiver_state();
}

void SourcesSettingsWidget::on_copy_bookmarklet()
{
    QGuiApplication::clipboard()->setText(m_bookmarklet->text());
    m_receiver_state->setText(QStringLiteral("Код закладки скопійовано"));
}

void SourcesSettingsWidget::on_new_token()
{
    try {
        sources::save({{"capture_token", sources::new_token()}});
    } catch (const credentials::StoreUnavailable& e) {
        // The old token stays in use; nothing is restarted.
        m_receiver_state->setText(util::qs(e.what()));
        return;
    }
    // The receiver on the same port takes the new token at once; the quiet save inside shows the
    // new bookmarklet.
    on_start_server();
}

void SourcesSettingsWidget::on_olx_login()
{
    on_save(true);
    if (!m_secret_note->isHidden()) {
        // The exchange reads the stored secret: a login now would fail in the browser.
        m_login_state->setText(m_secret_note->text());
        return;
    }
    if (trimmed(m_client_id).isEmpty() || trimmed(m_client_secret).isEmpty()) {
        m_login_state->setText(QStringLiteral("спершу client_id і client_secret"));
        return;
    }
    const std::string started = capture_bridge::ensure_server();
    m_receiver_state->setText(util::qs(started));
    if (is_error(started)) {
        m_login_state->setText(util::qs(started));
        return;
    }
    const std::string state = receiver::new_olx_state();
    receiver::set_olx_state(state);
    common::open_url(this, util::qs(clients::olx_auth_url(state)));
    m_login_state->setText(QStringLiteral("чекаю підтвердження в браузері…"));
}

void SourcesSettingsWidget::on_olx_logout()
{
    try {
        sources::save({{"olx_access", ""}, {"olx_refresh", ""}, {"olx_expires", 0.0}, {"olx_user", ""}});
    } catch (const credentials::StoreUnavailable& e) {
        m_login_state->setText(util::qs(e.what()));
        return;
    }
    m_login_state->setText(login_state());
}

void SourcesSettingsWidget::on_olx_result(const QString& status, const QString& info)
{
    if (status == QStringLiteral("ok"))
        m_login_state->setText(login_state());
    else
        m_login_state->setText(QStringLiteral("помилка: ") +
                               util::qs(util::left(util::ss(info), LOGIN_ERROR_CHARS)));
}

} // namespace sources_settings
