/*
 * Builds the service page from four stacked parts: updates, backups, the error journal and a row
 * of tools. Slow work goes through start_job(), and its handlers put the outcome in a status line
 * or a message box. The file jobs share one busy flag, progress bar and list of buttons, and their
 * entry points turn away a second job; the update check has its own job handle and can run beside
 * them. The new version held by the updater is state shared with the rest of the program, so the
 * page listens for changes to it and reads it afresh before acting on it.
 */
#include "service/ui/service_page.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/maintenance.h"
#include "core/storage.h"
#include "core/ui/about.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/ui/run_panel.h"
#include "core/ui/tables.h"
#include "core/worker.h"
#include "service/ui/help.h"
#include "service/ui/update.h"

namespace service_page {

// Keys are the kinds carried by the listed copies; create_backup() passes "manual", for example.
// kind_label() shows a kind that has no entry here by its raw key.
const std::map<std::string, std::string> KIND_LBL = {
    {"auto", "щотижнева"},
    {"manual", "вручну"},
    {"before_restore", "перед відновленням"},
};

namespace {

namespace keys = maintenance::keys;

using common::button;

// A status line: it shows what the update server and the file jobs answer, so always as plain text.
QLabel* status_line(const char* name)
{
    auto* label = plain_text::label(new QLabel);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

// Local time as "2026-12-14 13:40".
QString local_minutes(double ts)
{
    // The time is in seconds with a fraction, and Qt wants whole milliseconds: 1.5 becomes 1500.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ts * 1000.0))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// What the status line says of an update result: its message and, for a new version, the start
// of its change-log text or notes.
QString update_text(const updater::UpdateInfo& info)
{
    std::string text = info.message;
    // The change-log text wins when both texts are present, and the notes stand in when it is
    // empty. The limit of 600 applies to that excerpt, not to the message before it.
    if (info.status == "new" && (!info.changelog_text.empty() || !info.notes.empty()))
        text += "\n" + util::first_chars(info.changelog_text.empty() ? info.notes : info.changelog_text, 600);
    // The notes come from the update server: a run without blanks wraps instead of widening the
    // page past the window.
    return plain_text::wrappable(util::qs(text));
}

QString kind_label(const std::string& kind)
{
    const auto it = KIND_LBL.find(kind);
    return util::qs(it == KIND_LBL.end() ? kind : it->second);
}

// Creates the folder when it is missing and opens it with the desktop.
void open_folder(const std::string& path)
{
    // mkpath() also succeeds when the folder is already there, so no check is needed before it.
    QDir().mkpath(util::qs(path));
    QDesktopServices::openUrl(QUrl::fromLocalFile(util::qs(path)));
}

// Takes over a dialog made with `new`: it is deleted when it closes, so the pointer must not be
// used once exec() has returned. Null is ignored.
void exec_dialog(QDialog* dialog)
{
    if (!dialog)
        return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

} // namespace

// The order of the build calls matters beyond the layout. build_backup_group() assigns
// m_file_buttons and build_journal_group() appends to it, so swapping them would drop the
// journal's buttons from the list. refresh() needs the widgets of all the groups and so comes
// after them.
ServiceWidget::ServiceWidget(QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(build_update_group());
    lay->addWidget(build_backup_group());
    lay->addWidget(build_journal_group(), 1);
    lay->addWidget(build_tools_row());
    refresh();
    // The held result changes in the thread of the check that found it; the page follows in its own.
    m_held_listener = updater::listen_held([this] {
        // `this` is the context object of the queued call, so a call still waiting when the page
        // is destroyed is dropped by Qt. The listener itself touches no widget.
        QMetaObject::invokeMethod(
            this, [this] { follow_held(); }, Qt::QueuedConnection);
    });
}

// One reading of the settings fills both the address and the check box, so the two agree with each
// other.
QWidget* ServiceWidget::build_update_group()
{
    const Json cfg = maintenance::maint_cfg();
    auto* group = new QGroupBox(util::qs("Версія " + config::APP_VERSION + " і оновлення"));
    auto* lay = new QVBoxLayout(group);
    auto* hint = common::hint_label(
        QStringLiteral("Програма сама перевіряє оновлення, показує список змін і встановлює нову версію лише "
                       "після вашого підтвердження."),
        QStringLiteral(
            "Файл завантажується з сервера Корвелін через https і перевіряється за контрольною сумою "
            "SHA-256. Ваші дані не зачіпаються. Щоб вимкнути перевірку, очистіть адресу і натисніть "
            "«Зберегти»."));
    hint->setWordWrap(true);
    lay->addWidget(hint);

    auto* form = new QFormLayout;
    m_url = new QLineEdit(util::qs(updater::effective_update_url(cfg)));
    m_url->setObjectName(QStringLiteral("update_url"));
    m_url->setPlaceholderText(QStringLiteral("порожньо = перевірку вимкнено"));
    form->addRow(QStringLiteral("Адреса перевірки:"), m_url);
    lay->addLayout(form);
    m_check_on_start = new QCheckBox(QStringLiteral("Перевіряти під час запуску"));
    m_check_on_start->setObjectName(QStringLiteral("update_check_on_start"));
    m_check_on_start->setChecked(settings_table::get(cfg, keys::UPDATE_CHECK_ON_START));
    lay->addWidget(m_check_on_start);

    auto* row = new QHBoxLayout;
    auto* save = button(QStringLiteral("Зберегти"), "#198754");
    auto* check = button(QStringLiteral("Перевірити зараз"), "#0b5ed7");
    auto* about = button(QStringLiteral("Про програму"), "#6c757d");
    auto* feedback = button(QStringLiteral("💬 Відгук"), "#0d6efd");
    m_download = button(QStringLiteral("⬆ Оновити…"), "#6f42c1");
    // Stays hidden until follow_held() or show_update() finds a held version.
    m_download->hide();
    for (QPushButton* b : {save, check, about, feedback, m_download})
        row->addWidget(b);
    row->addStretch(1);
    lay->addLayout(row);
    m_update_status = status_line("update_status");
    lay->addWidget(m_update_status);

    connect(save, &QPushButton::clicked, this, [this] { save_update(); });
    connect(check, &QPushButton::clicked, this, &ServiceWidget::check_now);
    connect(about, &QPushButton::clicked, this, [this] {
        about::AboutDialog dialog(this);
        dialog.exec();
    });
    // The feedback address is worked out on the click, so it follows an update address saved since
    // the page was built.
    connect(feedback, &QPushButton::clicked, this, [this] {
        exec_dialog(
            new update_ui::FeedbackDialog(updater::feedback_url(updater::effective_update_url()), this));
    });
    connect(m_download, &QPushButton::clicked, this, &ServiceWidget::on_open_download);
    return group;
}

QWidget* ServiceWidget::build_backup_group()
{
    auto* group = new QGroupBox(QStringLiteral("Резервні копії бази"));
    auto* lay = new QVBoxLayout(group);
    // A backup is the database file alone: the keys and tokens live in the system's credential
    // store and the downloaded documents in their folder, so neither travels with a copy.
    auto* hint = common::hint_label(
        QStringLiteral(
            "Копія містить базу програми: тендери, аналізи й кошториси, роботи, партнерів, воронку, "
            "напрями і налаштування — не пересилайте її стороннім. Ключів і токенів (AI, Telegram) "
            "у копії немає."),
        util::qs("Папка: " + maintenance::backup_dir() +
                 ". Щотижнева копія створюється автоматично під час роботи програми; зберігаються останні 8. "
                 "Перед відновленням поточний стан теж зберігається.<br>Ключі й токени зберігаються в "
                 "системному сховищі облікових даних, а завантажені документи тендерів — у папці даних; "
                 "після відновлення копії на іншому комп'ютері ключі потрібно ввести знову."));
    hint->setWordWrap(true);
    lay->addWidget(hint);

    m_auto_backup = new QCheckBox(QStringLiteral("Автоматична копія щотижня"));
    m_auto_backup->setObjectName(QStringLiteral("auto_backup"));
    // Set before the signal is connected below, so loading the stored value does not write it back
    // to the settings.
    m_auto_backup->setChecked(settings_table::get(maintenance::maint_cfg(), keys::AUTO_BACKUP));
    lay->addWidget(m_auto_backup);
    // The weekly switch is stored the moment it changes, without the save button.
    connect(m_auto_backup, &QCheckBox::toggled, this, [](bool on) {
        storage::update_section(maintenance::MAINT_SETTINGS.name(), {{keys::AUTO_BACKUP.name, on}});
    });

    // Starts with no rows; refresh_backups() fills it, in the column order of these headers.
    m_table = new QTableWidget(0, 3);
    m_table->setObjectName(QStringLiteral("backup_table"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Дата"), QStringLiteral("Тип"), QStringLiteral("Розмір")});
    common::style_table(m_table);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->setMinimumHeight(130);
    m_table->setMaximumHeight(190);
    lay->addWidget(m_table);

    auto* create = button(QStringLiteral("Створити копію зараз"), "#198754");
    auto* restore = button(QStringLiteral("Відновити з вибраної"), "#fd7e14");
    auto* from_file = button(QStringLiteral("Відновити з файлу…"), "#6c757d");
    auto* folder = button(QStringLiteral("Відкрити папку"), "#6c757d");
    // The buttons that set_busy() disables while a file job runs. The folder button is left out,
    // as opening the folder starts no job. This is an assignment, so whatever was added to the
    // list earlier would be lost.
    m_file_buttons = {create, restore, from_file};
    // The buttons' row, the bar of the file job (shown while one runs) and the backup line.
    m_backup_status = status_line("backup_status");
    auto* panel = new run_panel::RunPanel(create, nullptr, m_backup_status);
    for (QPushButton* b : {restore, from_file, folder})
        panel->row()->addWidget(b);
    panel->row()->addStretch(1);
    // The bar belongs to the panel; the page keeps a pointer so that set_busy() and the progress
    // handler can drive it.
    m_progress = panel->bar();
    m_progress->setObjectName(QStringLiteral("job_progress"));
    m_progress->hide();
    lay->addWidget(panel);

    connect(create, &QPushButton::clicked, this, &ServiceWidget::create_backup);
    connect(restore, &QPushButton::clicked, this, &ServiceWidget::restore_selected);
    connect(from_file, &QPushButton::clicked, this, &ServiceWidget::restore_from_file);
    // The folder is asked for on each click, not remembered from the time the page was built.
    connect(folder, &QPushButton::clicked, this, [] { open_folder(maintenance::backup_dir()); });
    return group;
}

// Has to run after build_backup_group(), because it appends to the button list which that method
// assigns.
QWidget* ServiceWidget::build_journal_group()
{
    auto* group = new QGroupBox(QStringLiteral("Журнал помилок"));
    auto* lay = new QVBoxLayout(group);
    auto* hint = common::hint_label(
        QStringLiteral("Сюди записуються внутрішні помилки програми. «Зберегти звіт» створює ZIP без бази, "
                       "ключів і токенів — його можна надіслати розробнику."),
        util::qs("Файл: " + maintenance::error_log_path()));
    hint->setWordWrap(true);
    lay->addWidget(hint);

    m_journal = new QPlainTextEdit;
    m_journal->setObjectName(QStringLiteral("journal"));
    m_journal->setReadOnly(true);
    QFont mono(QStringLiteral("Consolas"), 9);
    // Where the named font is not installed, the hint makes Qt look for another fixed-width one,
    // so the columns of the log stay aligned.
    mono.setStyleHint(QFont::Monospace);
    m_journal->setFont(mono);
    m_journal->setMinimumHeight(160);
    lay->addWidget(m_journal, 1);

    auto* row = new QHBoxLayout;
    auto* reload = button(QStringLiteral("Оновити"), "#0b5ed7");
    auto* report = button(QStringLiteral("Зберегти звіт про помилку…"), "#198754");
    auto* clear = button(QStringLiteral("Очистити журнал"), "#dc3545");
    for (QPushButton* b : {reload, report, clear})
        row->addWidget(b);
    row->addStretch(1);
    lay->addLayout(row);
    // Saving a report is a file job, and clearing the journal must not happen while one runs, so
    // both buttons join the list that set_busy() disables. Reloading stays available.
    m_file_buttons.push_back(report);
    m_file_buttons.push_back(clear);

    connect(reload, &QPushButton::clicked, this, &ServiceWidget::refresh_journal);
    connect(report, &QPushButton::clicked, this, &ServiceWidget::save_report);
    connect(clear, &QPushButton::clicked, this, &ServiceWidget::clear_journal);
    return group;
}

// The wizard and the tour are not opened here: their buttons are wired straight to signals of this
// widget, and whoever owns the page reacts to them. The other three buttons act directly.
QWidget* ServiceWidget::build_tools_row()
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* wizard = button(QStringLiteral("Майстер першого запуску…"), "#6f42c1",
                          QStringLiteral("Ключ AI, профіль компанії і напрями — покроково"));
    auto* tour = button(QStringLiteral("🎓 Тур по інтерфейсу"), "#0b5ed7",
                        QStringLiteral("Покроково показує головні елементи вікна (можна пропустити)"));
    auto* guide = button(QStringLiteral("📄 Посібник (PDF)"), "#0b5ed7",
                         QStringLiteral("Короткий ілюстрований посібник користувача"));
    guide->setObjectName(QStringLiteral("guide_button"));
    {
        std::error_code ec;
        // The state is set once, at build time. A guide that disappears later is caught by
        // open_guide(), which checks again and tells the user.
        guide->setEnabled(std::filesystem::is_regular_file(help::guide_pdf(), ec));
    }
    auto* widths = button(QStringLiteral("Скинути ширини колонок таблиць"), "#6c757d",
                          QStringLiteral("Повернути автоматичні ширини колонок у всіх таблицях"));
    auto* data = button(QStringLiteral("Відкрити папку даних"), "#6c757d");
    for (QPushButton* b : {wizard, tour, guide, widths, data})
        row->addWidget(b);
    row->addStretch(1);

    connect(wizard, &QPushButton::clicked, this, &ServiceWidget::wizard_requested);
    connect(tour, &QPushButton::clicked, this, &ServiceWidget::tour_requested);
    connect(guide, &QPushButton::clicked, this, [this] { help::open_guide(this); });
    connect(widths, &QPushButton::clicked, this, &ServiceWidget::reset_widths);
    connect(data, &QPushButton::clicked, this, [] { open_folder(config::DATA_DIR); });
    return holder;
}

// The listener captures `this` and may be called from another thread, so it has to be withdrawn
// before the widget is gone.
ServiceWidget::~ServiceWidget()
{
    updater::forget_held_listener(m_held_listener);
}

// Can be called repeatedly: the backup table and the journal are read again in full each time.
// follow_held() comes last and changes the update line when a version is held.
void ServiceWidget::refresh()
{
    refresh_backups();
    refresh_journal();
    // The start-up check may have found a new version since the page was built.
    follow_held();
}

// ---- Updates

bool ServiceWidget::save_update()
{
    const std::string address = util::trim(util::ss(m_url->text()));
    const std::string lower = util::lower(address);
    if (!address.empty() && lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0) {
        common::warn(this, QStringLiteral("Оновлення"), QStringLiteral("Адреса має починатися з https://"));
        return false;
    }
    // The built-in default is not stored as a custom address, so such a user stays on whatever
    // default the program has. The opt-out flag records separately that the field was cleared,
    // which keeps "checks off" apart from "use the default". All three values go out in one
    // update.
    storage::update_section(maintenance::MAINT_SETTINGS.name(),
                            {{keys::UPDATE_URL.name, address == updater::default_update_url() ? "" : address},
                             {keys::UPDATE_OPT_OUT.name, address.empty()},
                             {keys::UPDATE_CHECK_ON_START.name, m_check_on_start->isChecked()}});
    m_update_status->setText(address.empty() ? QStringLiteral("Збережено. Перевірку оновлень вимкнено.")
                                             : QStringLiteral("Збережено."));
    return true;
}

void ServiceWidget::check_now()
{
    // A refused address stores nothing: the check then runs on the address stored before.
    save_update();
    // With checks switched off there is nothing to ask, and the line written by save_update()
    // stays as the answer to the click.
    if (updater::effective_update_url().empty())
        return;
    // A second click during a check does not start another one, though the settings have been
    // saved by then.
    if (m_update_job && m_update_job->isRunning())
        return;
    m_update_status->setText(QStringLiteral("Перевіряю…"));
    // A result opens the update dialog when it leaves a version held, because the user asked for
    // this check. A failure is shown in the status line alone, with no message box, and does not
    // touch the held version.
    m_update_job = start_job(
        this, "check_update", [](const util::Job&) { return updater::check_update(); },
        JobHandlers<updater::UpdateInfo>{
            .on_result = [this](updater::UpdateInfo info) { show_update(info, true); },
            .on_error = [this](const QString& message) { m_update_status->setText(message); }});
}

// Stores the result first and then asks the updater what it holds, so the button and the dialog
// depend on the held version and not on `info`. With `open_dialog` false, the page is updated
// without interrupting the user.
void ServiceWidget::show_update(const updater::UpdateInfo& info, bool open_dialog)
{
    m_update_status->setText(update_text(info));
    updater::hold_update(info); // a result other than a new version drops the held one
    const bool held = updater::held_update().has_value();
    m_download->setVisible(held);
    if (open_dialog && held)
        on_open_download();
}

// The status line is rewritten just when a version is held. Otherwise a refresh would wipe out a
// message such as "saved" or the error of the last check.
void ServiceWidget::follow_held()
{
    const auto held = updater::held_update();
    m_download->setVisible(held.has_value());
    if (held)
        m_update_status->setText(update_text(*held));
}

void ServiceWidget::on_open_download()
{
    // Read again at the click, because the version may have been dropped since the button was
    // shown. `held` outlives the dialog, as exec_dialog() returns after it has closed.
    if (const auto held = updater::held_update())
        exec_dialog(new update_ui::UpdateDialog(*held, this));
}

// ---- Backups

void ServiceWidget::refresh_backups()
{
    const std::vector<maintenance::BackupInfo> copies = maintenance::list_backups();
    // With sorting on, setItem() could move the row while it is being filled, and its next cells
    // would land in another copy's row.
    m_table->setSortingEnabled(false);
    m_table->setRowCount(static_cast<int>(copies.size()));
    for (int i = 0; i < static_cast<int>(copies.size()); ++i) {
        const auto& b = copies[static_cast<std::size_t>(i)];
        const QString path = util::qs(b.path);
        auto* date = new QTableWidgetItem(local_minutes(b.mtime));
        // The full path travels with the date cell; restore_selected() reads it back from column
        // 0, so both must use the same column and role.
        date->setData(Qt::UserRole, path);
        // The size is in units of 1,048,576 bytes with one decimal: 1,572,864 bytes show as 1.5.
        // The table takes ownership of the items once they are set.
        QTableWidgetItem* cells[] = {
            date,
            new QTableWidgetItem(kind_label(b.kind)),
            new QTableWidgetItem(QString::number(static_cast<double>(b.size) / 1048576.0, 'f', 1) +
                                 QStringLiteral(" МБ")),
        };
        for (int c = 0; c < 3; ++c) {
            cells[c]->setToolTip(path);
            m_table->setItem(i, c, cells[c]);
        }
    }
    // The count comes from the listing, but the last date comes from the settings, so a date can
    // stand beside a count of 0. A value of zero means that no backup has been recorded.
    const double last = settings_table::get(maintenance::maint_cfg(), keys::LAST_BACKUP_TS);
    m_backup_status->setText(QStringLiteral("Копій: ") + QString::number(copies.size()) +
                             QStringLiteral(". Остання: ") +
                             (last > 0 ? local_minutes(last) : QStringLiteral("ще не створювалась")));
}

bool ServiceWidget::busy() const
{
    return m_busy;
}

// Turning it off twice does no harm, which the jobs rely on: a result handler ends the busy state
// itself and on_finished may do so again. The bar goes back to 0 on the way in, so a job does not
// start with the previous one's value.
void ServiceWidget::set_busy(bool on)
{
    m_busy = on;
    for (QPushButton* b : m_file_buttons)
        b->setEnabled(!on);
    m_progress->setVisible(on);
    if (on)
        m_progress->setValue(0);
}

// Runs `job` through start_job() with the busy state on and leaves the success message to
// `on_result`. T has to be named by the caller, since it appears in no parameter; the other types
// are deduced. The method does not test busy(), so callers do that first. `fail_prefix` is put
// before the error text and is empty where that text is a full sentence.
template <class T, class Fn, class OnResult>
void ServiceWidget::run_file_job(const char* name, Fn job, OnResult on_result, const QString& fail_title,
                                 const QString& fail_prefix)
{
    set_busy(true);
    // A result handler may start the next job; only the job still current ends the busy state.
    const int generation = ++m_job_generation;
    start_job(this, name, std::move(job),
              JobHandlers<T>{.on_result = std::move(on_result),
                             .on_error =
                                 [this, fail_title, fail_prefix](const QString& message) {
                                     // Freed before the warning, so the page is not left busy
                                     // while the box waits for an answer.
                                     set_busy(false);
                                     common::warn(this, fail_title, fail_prefix + message);
                                 },
                             .on_progress =
                                 [this](int percent, const QString& message) {
                                     // The percentage is chosen by the job; a report of 120 is
                                     // shown as 100.
                                     m_progress->setValue(std::clamp(percent, 0, 100));
                                     // Qt replaces %p with the percentage, so a message "Copying"
                                     // at 40 reads "Copying 40%".
                                     m_progress->setFormat(message + QStringLiteral(" %p%"));
                                 },
                             .on_finished =
                                 [this, generation] {
                                     if (generation == m_job_generation)
                                         set_busy(false);
                                 }});
}

// The copy is made in the job, and its path comes back as the result for the status line.
void ServiceWidget::create_backup()
{
    if (busy())
        return;
    run_file_job<std::string>(
        "backup_db",
        [](const util::Job& job) {
            job.report(0, "Створюю копію…");
            std::string path = maintenance::backup_db("manual");
            job.report(100, "Готово");
            return path;
        },
        [this](const std::string& path) {
            set_busy(false);
            // refresh_backups() writes the count to the same status line, so it has to run before
            // the new path is put there.
            refresh_backups();
            m_backup_status->setText(util::qs("Копію створено: " + path));
        },
        QStringLiteral("Резервна копія"), QStringLiteral("Не вдалося створити копію: "));
}

void ServiceWidget::restore_selected()
{
    const int row = m_table->currentRow();
    // currentRow() is -1 when no row is current, and a cell can be empty; both end in the request
    // to choose a copy.
    QTableWidgetItem* item = row >= 0 ? m_table->item(row, 0) : nullptr;
    if (!item) {
        common::inform(this, QStringLiteral("Відновлення"), QStringLiteral("Виберіть копію в таблиці."));
        return;
    }
    restore_file(item->data(Qt::UserRole).toString());
}

void ServiceWidget::restore_from_file()
{
    const QString path =
        common::ask_open_path(this, QStringLiteral("Файл резервної копії"),
                              util::qs(maintenance::backup_dir()), QStringLiteral("База (*.db)"));
    // An empty path means that the user cancelled the file dialog.
    if (!path.isEmpty())
        restore_file(path);
}

// Restoring takes two jobs with a question between them: the copy is validated, the user confirms,
// and then the restore starts from inside the first job's result handler. A copy that fails
// validation, or a refusal, ends the chain before the restore job exists.
void ServiceWidget::restore_file(const QString& path)
{
    if (busy())
        return;
    // The jobs capture this string by value, because they go on after the method has returned.
    const std::string file = util::ss(path);
    // The integrity check reads the whole file: it runs as a job too, then the question follows.
    run_file_job<std::pair<bool, std::string>>(
        "validate_backup",
        [file](const util::Job& job) {
            job.report(0, "Перевіряю копію…");
            return maintenance::validate_backup(file);
        },
        [this, path, file](const std::pair<bool, std::string>& check) {
            // The busy state ends before the boxes, so the early returns below leave the buttons
            // usable. A confirmed restore switches it on again.
            set_busy(false);
            if (!check.first) {
                common::warn(this, QStringLiteral("Відновлення"), util::qs(check.second));
                return;
            }
            const QString question = QStringLiteral("Замінити поточні дані копією\n") +
                                     QFileInfo(path).fileName() +
                                     QStringLiteral("?\n\nПоточний стан буде збережено окремою копією. Після "
                                                    "відновлення програму треба перезапустити.");
            if (!common::ask(this, QStringLiteral("Відновлення"), question))
                return;
            // The safety copy's path; or, when the restore failed with the live data replaced and
            // not put back, what the user is told before the window closes all the same.
            struct Restored
            {
                std::string safety;
                std::string left_replaced;
            };
            run_file_job<Restored>(
                "restore_db",
                [file](const util::Job& job) {
                    job.report(10, "Зберігаю поточний стан і відновлюю…");
                    Restored r;
                    // This one exception becomes a normal result, so it reaches the handler that
                    // refreshes the list and emits restored(). Other exceptions leave the lambda
                    // and do not lead to that signal.
                    try {
                        r.safety = maintenance::restore_db(file);
                    } catch (const maintenance::RestoreLeftReplaced& e) {
                        r.left_replaced = e.what();
                    }
                    job.report(100, "Готово");
                    return r;
                },
                [this](const Restored& r) {
                    set_busy(false);
                    refresh_backups();
                    if (!r.left_replaced.empty())
                        common::warn(this, QStringLiteral("Відновлення"), util::qs(r.left_replaced));
                    else
                        common::inform(this, QStringLiteral("Відновлення"),
                                       util::qs("Дані відновлено. Попередній стан збережено:\n" + r.safety +
                                                "\n\nПрограму буде закрито — запустіть її знову."));
                    // Emitted after the box has been dismissed, on both branches: whether the
                    // restore succeeded or left the data replaced, the running program must not
                    // carry on with what it had loaded.
                    emit restored();
                },
                // The restore's messages are whole sentences, each saying what became of the data.
                QStringLiteral("Відновлення"), QString());
        },
        QStringLiteral("Відновлення"), QString());
}

// ---- Journal

void ServiceWidget::refresh_journal()
{
    const std::string text = maintenance::read_error_log();
    // The text is sanitized for display, not just for a report; an empty log gives a friendly line
    // instead of a blank field.
    m_journal->setPlainText(text.empty() ? QStringLiteral("Помилок не зафіксовано 👍")
                                         : util::qs(maintenance::sanitize(text)));
    // setPlainText() puts the view back at the top, so the scroll to the end has to follow it.
    m_journal->verticalScrollBar()->setValue(m_journal->verticalScrollBar()->maximum());
}

// The busy test comes before the file dialog, so the user is not asked for a name when the job
// could not start.
void ServiceWidget::save_report()
{
    if (busy())
        return;
    // The time makes the proposed names differ from minute to minute: at 09:05 the name ends in
    // "_0905.zip".
    const QString proposed = QStringLiteral("prozorro_bugreport_") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmm")) +
                             QStringLiteral(".zip");
    const QString path = common::ask_save_path(this, QStringLiteral("Зберегти звіт про помилку"), proposed,
                                               QStringLiteral("ZIP (*.zip)"));
    if (path.isEmpty())
        return;
    run_file_job<std::string>(
        "make_bug_report",
        [file = util::ss(path)](const util::Job& job) {
            job.report(0, "Збираю звіт…");
            // The message names the path returned here, not the one chosen in the dialog.
            std::string written = maintenance::make_bug_report(file);
            job.report(100, "Готово");
            return written;
        },
        [this](const std::string& written) {
            set_busy(false);
            common::inform(
                this, QStringLiteral("Звіт"),
                util::qs("Звіт збережено:\n" + written +
                         "\n\nУ ньому лише журнал помилок і відомості про систему — без бази, ключів "
                         "і токенів."));
        },
        QStringLiteral("Звіт"), QStringLiteral("Не вдалося зберегти: "));
}

// Runs directly, without a job or a busy() test: its button is in the list that set_busy()
// disables. The reload afterwards makes the view match the emptied log.
void ServiceWidget::clear_journal()
{
    if (!common::ask(this, QStringLiteral("Журнал"), QStringLiteral("Очистити журнал помилок?")))
        return;
    maintenance::clear_error_log();
    refresh_journal();
}

void ServiceWidget::reset_widths()
{
    // window() is the top-level window, so the reset starts there and is not confined to this
    // page's own table.
    tables::reset_tables(window());
    // The widget's own signal, separate from the function called above, lets the owner of the page
    // react to the reset as well.
    emit reset_tables();
    common::inform(this, QStringLiteral("Таблиці"),
                   QStringLiteral("Ширини колонок скинуто до автоматичних."));
}

} // namespace service_page
