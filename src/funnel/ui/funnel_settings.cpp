/*
 * Builds two settings forms, wires their buttons, and carries typed values into the stored
 * sections and on to Telegram or the shared folder. Each constructor reads its section once to
 * fill the fields; after that the widgets hold the working state, and every action reads them
 * again. Actions whose backend takes no settings as arguments store the form first, so they run on
 * what the user sees. Slow work goes to a background job whose handlers write the outcome to the
 * page's status line. The notification page lets a newer job supersede an older one, while the
 * team page ignores a click while its sync is still there.
 */
#include "funnel/ui/funnel_settings.h"

#include <memory>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/settings_table.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "core/ui/plain_text.h"
#include "core/worker.h"
#include "funnel/notify.h"
#include "funnel/team.h"
#include "funnel/ui/team_job.h"

namespace funnel_settings {

namespace {

using settings_table::get;

using common::button;

QLabel* grey(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color:#6c757d;"));
    label->setWordWrap(true);
    return label;
}

// A status line: it shows what Telegram and the shared folder answer, so always as plain text.
QLabel* status_label()
{
    auto* label = plain_text::label(new QLabel);
    label->setObjectName(QStringLiteral("status"));
    label->setWordWrap(true);
    return label;
}

// Pasted tokens, ids and paths often bring stray blanks. Checks and saving both go through here,
// so a field with only spaces counts as empty in both.
QString trimmed(const QLineEdit* edit)
{
    return edit->text().trimmed();
}

} // namespace

// ---- Сповіщення --------------------------------------------------------------------------------

NotifySettingsWidget::NotifySettingsWidget(QWidget* parent) : QWidget(parent)
{
    namespace keys = notify::keys;
    // A snapshot taken once: later changes to the stored section do not reach an open page.
    const Json cfg = notify::notify_cfg();
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(forms::title("Сповіщення"));
    QLabel* hint = common::hint_label(
        QStringLiteral("Як підключити: @BotFather → токен → /start боту → «Отримати chat_id» → «Тест»"),
        QStringLiteral(
            "1. Створіть бота в Telegram через @BotFather (команда /newbot) і скопіюйте його токен.<br>"
            "2. Напишіть боту /start (або додайте його в групу).<br>"
            "3. Натисніть «Отримати chat_id».<br>4. Натисніть «Тест Telegram»."));
    hint->setWordWrap(true);
    lay->addWidget(hint);

    auto* form = new QFormLayout;
    // Structured bindings can only name new variables, so the edit is copied to the member
    // afterwards. The form gets the whole row, while the page keeps just the edit to read the
    // token from.
    auto [token, token_row] = forms::secret_row(notify::token_of(cfg), "123456789:AAF…");
    m_token = token;
    m_token->setObjectName(QStringLiteral("telegram_token"));
    form->addRow(QStringLiteral("Токен бота:"), token_row);
    // save() hands this label to forms::save_credential(), and save_first() copies its text to the
    // status line when the token was refused.
    m_token_note = forms::credential_note();
    form->addRow(QString(), m_token_note);
    form->addRow(QString(), grey(QStringLiteral("@BotFather → /newbot → скопіюйте токен")));
    m_chat = new QLineEdit(util::qs(notify::chat_id_of(cfg)));
    m_chat->setObjectName(QStringLiteral("telegram_chat_id"));
    m_chat->setPlaceholderText(QStringLiteral("напр. 123456789 або -100… для групи"));
    form->addRow(QStringLiteral("chat_id:"), m_chat);
    form->addRow(QString(), grey(QStringLiteral("напишіть боту /start і натисніть «Отримати chat_id»")));
    m_enabled = new QCheckBox(QStringLiteral("Надсилати в Telegram"));
    m_enabled->setObjectName(QStringLiteral("telegram_enabled"));
    m_enabled->setChecked(get(cfg, keys::TELEGRAM_ENABLED));
    form->addRow(m_enabled);
    m_actions =
        new QCheckBox(QStringLiteral("Кнопки «Беру / Відмова / Нагадати» і вердикт go/no-go у сповіщеннях"));
    m_actions->setObjectName(QStringLiteral("telegram_actions"));
    m_actions->setToolTip(
        QStringLiteral("Натискання обробляються програмою (раз на 10 хв, коли вона запущена) і "
                       "змінюють статус у воронці. Приймаються лише з вашого chat_id; програма "
                       "нікому іншому не пише."));
    m_actions->setChecked(get(cfg, keys::TELEGRAM_ACTIONS));
    form->addRow(m_actions);
    m_tray = new QCheckBox(QStringLiteral("Сповіщення в треї"));
    m_tray->setObjectName(QStringLiteral("tray_enabled"));
    m_tray->setChecked(get(cfg, keys::TRAY_ENABLED));
    form->addRow(m_tray);
    // The form had no parent widget until now; adding it to the page's layout makes this page the
    // parent, and so the owner, of the widgets in its rows.
    lay->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* save_button = button(QStringLiteral("Зберегти"), "#198754");
    auto* chat_button = button(QStringLiteral("Отримати chat_id"), "#6f42c1");
    auto* check_button = button(QStringLiteral("Перевірити (без надсилання)"), "#20c997");
    auto* test_button = button(QStringLiteral("Тест Telegram"), "#0b5ed7");
    auto* tray_button = button(QStringLiteral("Тест трею"), "#6c757d");
    for (QPushButton* b : {save_button, chat_button, check_button, test_button, tray_button})
        buttons->addWidget(b);
    buttons->addStretch(1);
    lay->addLayout(buttons);

    m_status = status_label();
    // state_text() reads the token, the chat id and the sending switch, so this must stay below
    // the creation of those three widgets.
    m_status->setText(state_text());
    lay->addWidget(m_status);
    lay->addStretch(1);

    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    connect(chat_button, &QPushButton::clicked, this, &NotifySettingsWidget::get_chat_id);
    connect(check_button, &QPushButton::clicked, this, &NotifySettingsWidget::check);
    connect(test_button, &QPushButton::clicked, this, &NotifySettingsWidget::test_telegram);
    connect(tray_button, &QPushButton::clicked, this, &NotifySettingsWidget::test_tray);
}

// Judges only whether the fields are filled in, without asking Telegram: a mistyped token still
// reads as set up until a check or a test is run.
QString NotifySettingsWidget::state_text() const
{
    // Missing data wins over the switch: with an empty chat id the text is NOT_SET_UP whether
    // sending is ticked or not, and "(вимкнено)" can appear only when both fields are filled.
    if (trimmed(m_token).isEmpty() || trimmed(m_chat).isEmpty())
        return QString::fromUtf8(NOT_SET_UP);
    return QStringLiteral("Telegram налаштовано") +
           (m_enabled->isChecked() ? QString() : QStringLiteral(" (вимкнено)"));
}

// The flag has to come from the save itself, because state_text() looks at the field, which may
// hold a token that was never stored.
QString NotifySettingsWidget::saved_text(bool token_saved) const
{
    // A token the credential store did not keep cannot send anything, whatever the field shows.
    return token_saved ? QStringLiteral("Збережено • ") + state_text()
                       : QStringLiteral("Збережено, крім токена • ") + QString::fromUtf8(NOT_SET_UP);
}

// Writes the status line as its last step, so a caller with something more specific to say, such
// as save_first() or get_chat_id(), must set its own text after this returns.
bool NotifySettingsWidget::save()
{
    namespace keys = notify::keys;
    // The plain fields first, so that a credential store that refuses the token loses nothing else.
    storage::update_section(notify::NOTIFY_SETTINGS.name(),
                            {{keys::TELEGRAM_CHAT_ID.name, util::ss(trimmed(m_chat))},
                             {keys::TELEGRAM_ENABLED.name, m_enabled->isChecked()},
                             {keys::TRAY_ENABLED.name, m_tray->isChecked()},
                             {keys::TELEGRAM_ACTIONS.name, m_actions->isChecked()}});
    // The token is deliberately absent from the section update above: it goes through the
    // credential helper, which reports a refusal by its return value and in the note beside the
    // field.
    const bool token_saved = forms::save_credential(notify::NOTIFY_SETTINGS.name(), keys::TELEGRAM_TOKEN.name,
                                                    m_token, m_token_note);
    m_status->setText(saved_text(token_saved));
    return token_saved;
}

// Needed by actions that pass no token or chat id to the notify call and so depend on the stored
// ones. A caller must stop on false; otherwise it would overwrite the reason shown here and run
// with settings other than those typed.
bool NotifySettingsWidget::save_first()
{
    if (save())
        return true;
    // Replaces the general "saved except the token" text that save() has just set with the store's
    // own reason.
    m_status->setText(m_token_note->text());
    return false;
}

// The result type T is deduced from what the job returns when called with a util::Job, and done
// must accept that type. The job should capture plain values, not widgets, since it runs in the
// background; done may touch the page. The template can be defined in this .cpp because it is
// private and its callers are all here.
template <class Fn, class Done>
void NotifySettingsWidget::run(const char* name, const QString& status, Fn job, Done done)
{
    using T = std::invoke_result_t<const Fn&, const util::Job&>;
    // Each job remembers its own number. If a check gets 1 and a test started before it ends gets
    // 2, the check's handlers find 1 != 2 and leave the status alone. The earlier job is not
    // stopped here, only its outcome is ignored.
    const int generation = ++m_generation;
    m_status->setText(status);
    m_worker = start_job(this, name, std::move(job),
                         JobHandlers<T>{
                             .on_result =
                                 [this, generation, done = std::move(done)](T value) {
                                     // Without this test a slow earlier job could overwrite the
                                     // newer status, or, for the chat lookup, change the chat id
                                     // field and save the form late.
                                     if (generation == m_generation)
                                         done(std::move(value));
                                 },
                             .on_error =
                                 [this, generation](const QString& message) {
                                     if (generation == m_generation)
                                         m_status->setText(message);
                                 },
                         });
}

// Finds the chat from the typed token, and on success puts the id in its field and saves the whole
// form. Nothing is saved when the lookup finds no chat.
void NotifySettingsWidget::get_chat_id()
{
    // Copied to a string here and captured by value, so the job never reads the line edit from
    // another thread.
    const std::string token = util::ss(trimmed(m_token));
    if (token.empty()) {
        m_status->setText(QStringLiteral("Спершу вкажіть токен бота."));
        return;
    }
    // The typed token, saved or not: the user sets up the bot before saving anything.
    run(
        "telegram_get_chat_id", QStringLiteral("Запит getUpdates…"),
        [token](const util::Job&) { return notify::telegram_get_chat_id(token); },
        [this](notify::ChatLookup found) {
            // Without an id, the name member carries the text to show the user instead of a chat
            // name. The chat id field keeps what it had.
            if (!found.chat_id) {
                m_status->setText(util::qs(found.name));
                return;
            }
            // Must come before save(), which takes the chat id from this field.
            m_chat->setText(util::qs(*found.chat_id));
            // The chat found is named either way; a refused token is said after it.
            const bool token_saved = save();
            // Built for both outcomes, for example "chat_id = 42 (Team) — " followed by
            // "збережено". It is shown after save() because save() sets a status of its own.
            const QString chat = util::qs("chat_id = " + *found.chat_id + " (" + found.name + ") — ");
            m_status->setText(chat + (token_saved ? QStringLiteral("збережено")
                                                  : QStringLiteral("збережено, крім токена • ") +
                                                        QString::fromUtf8(NOT_SET_UP)));
        });
}

// telegram_check() receives no token or chat id, so the form is stored first; if that fails, the
// check is not started.
void NotifySettingsWidget::check()
{
    if (!save_first())
        return;
    run(
        "telegram_check", QStringLiteral("Перевіряю токен і чат…"),
        [](const util::Job&) { return notify::telegram_check(); },
        [this](notify::SendResult r) { m_status->setText(util::qs((r.ok ? "✓ " : "✗ ") + r.message)); });
}

// Follows the same save-then-run path as check(), but this one really delivers a message to the
// chat.
void NotifySettingsWidget::test_telegram()
{
    if (!save_first())
        return;
    // Sent even with "Надсилати в Telegram" off: the test is how the user tries the settings.
    const std::string text = util::replace_all(TEST_MESSAGE, "{APP_VERSION}", config::APP_VERSION);
    // The text is finished before the job starts and captured by value: with version 1.2 the
    // placeholder "{APP_VERSION}" has already become "1.2". A failed send shows the message from
    // the result.
    run(
        "telegram_send", QStringLiteral("Надсилаю…"),
        [text](const util::Job&) { return notify::telegram_send(text); },
        [this](notify::SendResult r) {
            m_status->setText(r.ok ? QStringLiteral("Telegram: надіслано ✓") : util::qs(r.message));
        });
}

// Unlike the Telegram buttons, this neither saves the form nor starts a job, so a tray tick not
// yet saved does not count. A false result does not tell a disabled switch from a system without
// tray support, hence the wording that names both.
void NotifySettingsWidget::test_tray()
{
    // The saved switch decides, as for every tray message.
    const bool shown = notify::tray_notify(config::APP_TITLE, "Тестове сповіщення в треї");
    m_status->setText(shown ? QStringLiteral("Трей: показано ✓")
                            : QStringLiteral("Трей недоступний (вимкнено або система не підтримує)"));
}

// ---- Команда -----------------------------------------------------------------------------------

TeamSettingsWidget::TeamSettingsWidget(QWidget* parent) : QWidget(parent)
{
    namespace keys = team::keys;
    const Json cfg = team::team_cfg();
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(forms::title("Команда"));
    QLabel* hint = common::hint_label(
        QStringLiteral(
            "Спільна папка (мережевий диск, OneDrive, Google Drive) — обмін воронкою і партнерами між "
            "колегами."),
        QStringLiteral(
            "Кожен учасник працює зі своєю базою даних. Програма кладе знімок вашої воронки й партнерів у "
            "спільну папку і забирає знімки колег; при розбіжності перемагає новіша зміна.<br>Спільний "
            "файл бази на мережевому диску не використовується — його легко пошкодити.<br>Ролі "
            "визначають, хто призначає відповідальних, видаляє тендери і редагує їх вручну."));
    hint->setWordWrap(true);
    lay->addWidget(hint);

    auto* form = new QFormLayout;
    m_enabled = new QCheckBox(QStringLiteral("Увімкнути командний режим"));
    m_enabled->setObjectName(QStringLiteral("team_enabled"));
    m_enabled->setChecked(get(cfg, keys::ENABLED));
    form->addRow(m_enabled);
    m_user = new QLineEdit(util::qs(get(cfg, keys::USER)));
    m_user->setObjectName(QStringLiteral("team_user"));
    m_user->setPlaceholderText(QStringLiteral("Ваше ім'я в команді"));
    form->addRow(QStringLiteral("Ім'я:"), m_user);
    m_role = new QComboBox;
    m_role->setObjectName(QStringLiteral("team_role"));
    for (const auto& role : team::ROLES)
        m_role->addItem(util::qs(role));
    // findText() matches the whole text and returns -1 when there is none, so blanks around a
    // stored role are trimmed first. A role that is not in team::ROLES falls back to the key's
    // default instead of leaving the box on whichever entry came first.
    const int stored_role = m_role->findText(util::qs(util::trim(get(cfg, keys::ROLE))));
    m_role->setCurrentIndex(stored_role >= 0 ? stored_role : m_role->findText(util::qs(keys::ROLE.fallback)));
    form->addRow(QStringLiteral("Роль:"), m_role);
    auto* folder_row = new QHBoxLayout;
    m_folder = new QLineEdit(util::qs(get(cfg, keys::FOLDER)));
    m_folder->setObjectName(QStringLiteral("team_folder"));
    m_folder->setPlaceholderText(QStringLiteral("напр. \\\\server\\tenders або папка OneDrive"));
    auto* browse = new QPushButton(QStringLiteral("…"));
    browse->setObjectName(QStringLiteral("choose_folder"));
    folder_row->addWidget(m_folder, 1);
    folder_row->addWidget(browse);
    form->addRow(QStringLiteral("Спільна папка:"), folder_row);
    lay->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* save_button = button(QStringLiteral("Зберегти"), "#198754");
    auto* sync_button = button(QStringLiteral("Синхронізувати зараз"), "#0d6efd");
    buttons->addWidget(save_button);
    buttons->addWidget(sync_button);
    buttons->addStretch(1);
    lay->addLayout(buttons);

    m_status = status_label();
    lay->addWidget(m_status);
    // Kept apart from the status line so that a message such as "Збережено." and the member list
    // can be shown together.
    m_members = plain_text::label(new QLabel); // names and roles from colleagues' snapshots
    m_members->setObjectName(QStringLiteral("members"));
    m_members->setWordWrap(true);
    lay->addWidget(m_members);
    lay->addStretch(1);

    connect(browse, &QPushButton::clicked, this, &TeamSettingsWidget::choose_folder);
    connect(save_button, &QPushButton::clicked, this, &TeamSettingsWidget::save);
    connect(sync_button, &QPushButton::clicked, this, &TeamSettingsWidget::sync_now);

    // Reads the folder field and writes to the members label, so it runs once both exist.
    show_members();
}

void TeamSettingsWidget::choose_folder()
{
    const QString chosen =
        common::ask_folder(this, QStringLiteral("Спільна папка команди"), trimmed(m_folder));
    // An empty answer means no folder was chosen, and the typed path stays. A chosen one only
    // fills the field; it is stored by the save or sync button.
    if (!chosen.isEmpty())
        m_folder->setText(chosen);
}

// Writes the form without touching the status line, which lets save() and sync_now() each show
// their own text.
void TeamSettingsWidget::store()
{
    namespace keys = team::keys;
    // The role is stored as the text shown in the list, and the constructor looks it up by that
    // same text. Changing the wording of an entry in team::ROLES would make roles already stored
    // fall back to the default.
    storage::update_section(team::TEAM_SETTINGS.name(), {{keys::ENABLED.name, m_enabled->isChecked()},
                                                         {keys::USER.name, util::ss(trimmed(m_user))},
                                                         {keys::ROLE.name, util::ss(m_role->currentText())},
                                                         {keys::FOLDER.name, util::ss(trimmed(m_folder))}});
}

void TeamSettingsWidget::save()
{
    store();
    m_status->setText(QStringLiteral("Збережено."));
    show_members();
}

// Uses the folder as typed, saved or not. An empty field is not looked up at all and gives the
// same "ще немає" as a folder without members.
void TeamSettingsWidget::show_members()
{
    const std::string folder = util::ss(trimmed(m_folder));
    std::vector<std::string> parts;
    if (!folder.empty()) {
        try {
            for (const team::TeamMember& m : team::members(folder)) {
                // The snapshot's time is in seconds since the epoch and is shown in this
                // computer's time zone, as day, month and time without the year.
                const QString time = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(m.ts))
                                         .toLocalTime()
                                         .toString(QStringLiteral("dd.MM HH:mm"));
                // One member reads like "Ім'я (роль, тендерів 12, 05.03 14:07)"; the entries are
                // joined with commas below.
                parts.push_back(m.user + " (" + m.role + ", тендерів " + std::to_string(m.n) + ", " +
                                util::ss(time) + ")");
            }
        } catch (const std::exception&) {
            parts.clear(); // a folder that cannot be read has nobody to show
        }
    }
    m_members->setText(
        util::qs("Учасники в папці: " + (parts.empty() ? "ще немає" : util::join(parts, ", "))));
}

// Stores the form, then starts the sync job; the counts or the error arrive later through the
// handlers.
void TeamSettingsWidget::sync_now()
{
    // QPointer turns null by itself when the worker object is destroyed, so nothing here has to
    // reset it. Until then another click does nothing, not even store the form.
    if (m_worker)
        return;
    // start_sync() gets only the parent and the handlers, so a folder or name just typed can reach
    // the sync only through the stored section.
    store();
    m_status->setText(QStringLiteral("Синхронізація зі спільною папкою…"));
    m_worker = team_job::start_sync(
        this,
        JobHandlers<team::TeamSyncStats>{
            .on_result =
                [this](team::TeamSyncStats s) {
                    m_status->setText(util::qs("Синхронізовано: нових " + std::to_string(s.added) +
                                               ", оновлено " + std::to_string(s.updated) + ", партнерів " +
                                               std::to_string(s.partners) + "."));
                    // The sync may have changed which snapshots the folder holds, so the list is
                    // read again. It has its own label, so the counts above stay visible.
                    show_members();
                },
            .on_error =
                [this](const QString& message) { m_status->setText(QStringLiteral("Помилка: ") + message); },
        });
}

} // namespace funnel_settings
