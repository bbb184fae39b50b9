/*
 * Takes the user from the news of a version to its installation, and sends feedback through a
 * separate dialog. The update dialog starts a download or joins a running one, then
 * ask_and_install() puts the question and launches the update, and the quit hook ends the program
 * if the result demands it. A download belongs to the application and is listed in running(), so
 * it outlives the dialog that started it. On success the path goes to the dialog following it, or,
 * when there is none, straight to the install question.
 */
#include "service/ui/update.h"

#include <memory>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/ui/common.h"
#include "core/util.h"
#include "core/worker.h"

namespace update_ui {

namespace {

const QString TITLE = QStringLiteral("Оновлення");

void default_quit()
{
    // The windows are closed first, so their close handlers run before the event loop is told to
    // stop.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

QuitHook& quit_hook()
{
    // Returned by reference, so set_quit_hook() replaces the very object that quit_program()
    // calls.
    static QuitHook hook = default_quit;
    return hook;
}

// The downloads running now (GUI thread only).
std::vector<UpdateDownload*>& running()
{
    static std::vector<UpdateDownload*> list;
    return list;
}

// The buttons of both dialogs: a push button in the common style of `color`.
template <class Fn>
QPushButton* make_button(const QString& text, const QString& color, QObject* context, Fn handler)
{
    // Created without a parent: the layout it is added to provides one. The handler is tied to
    // `context` and is disconnected when that object is destroyed.
    auto* b = new QPushButton(text);
    b->setStyleSheet(common::style_button(color));
    QObject::connect(b, &QPushButton::clicked, context, handler);
    return b;
}

// Text from the manifest in rich text: "&" first, then the angle brackets.
QString escaped(const std::string& text)
{
    QString s = util::qs(text);
    // The order matters because the later replacements insert ampersands of their own: "a<b"
    // becomes "a&lt;b", while replacing "&" last would spoil it into "a&amp;lt;b".
    s.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
    return s;
}

// Falls back from the structured changelog to the free notes, and from those to a fixed sentence.
// The result is rendered as HTML, so each text from the manifest passes through escaped().
QString changelog_html(const updater::UpdateInfo& info)
{
    if (info.changelog.empty()) {
        const std::string text = info.notes.empty() ? "Журнал змін недоступний." : info.notes;
        return QStringLiteral("<p>%1</p>").arg(escaped(text));
    }
    QString html;
    for (const auto& e : info.changelog) {
        // Both values go into one arg() call, so a "%2" inside the version text is not mistaken
        // for the date's placeholder.
        html += QStringLiteral("<p><b>Версія %1</b> <span style='color:#888'>%2</span></p><ul>")
                    .arg(escaped(e.version), escaped(e.date));
        for (const auto& item : e.items)
            html += QStringLiteral("<li>%1</li>").arg(escaped(item));
        html += QStringLiteral("</ul>");
    }
    return html;
}

QString file_line(const updater::UpdateInfo& info)
{
    if (!info.asset)
        return QStringLiteral(
            "Для вашої системи автоматичне завантаження недоступне — відкрийте сторінку завантаження.");
    // The size is converted from bytes: 52428800 / 1048576 gives 50 МБ, shown to one decimal.
    return QStringLiteral("Файл: %1 · %2 МБ · перевірка SHA-256")
        .arg(util::qs(info.asset->file),
             util::qs(util::fmt_fixed(static_cast<double>(info.asset->size) / 1048576.0, 1)));
}

} // namespace

// Returns the previous hook so that a caller can put it back later. An empty hook restores the
// default, so quit_program() has something to call.
QuitHook set_quit_hook(QuitHook hook)
{
    QuitHook previous = quit_hook();
    quit_hook() = hook ? std::move(hook) : QuitHook(default_quit);
    return previous;
}

void quit_program()
{
    quit_hook()();
}

// Asks, installs and reports, but never ends the program itself: on Installed::quit the caller has
// to call quit_program(), after closing its own dialog. Declined means that nothing was started;
// failed means that the user has already seen the error.
Installed ask_and_install(QWidget* parent, const updater::UpdateInfo& info, const QString& path)
{
    if (!common::ask(parent, TITLE,
                     QStringLiteral("Файл перевірено. Встановити зараз?\n"
                                    "Програма закриється; незбережені зміни в діалогах буде втрачено.")))
        return Installed::declined;
    updater::InstallResult result;
    try {
        result = updater::install(util::ss(path), info.key);
    } catch (const std::exception& e) {
        common::warn(parent, TITLE, util::qs(e.what()));
        return Installed::failed;
    }
    common::inform(parent, TITLE, util::qs(result.message));
    return result.quit ? Installed::quit : Installed::started;
}

// ---- UpdateDownload

UpdateDownload::UpdateDownload(const updater::UpdateInfo& info)
    : QObject(QCoreApplication::instance()), m_info(info)
{
}

UpdateDownload* UpdateDownload::start(const updater::UpdateInfo& info)
{
    auto* d = new UpdateDownload(info);
    running().push_back(d);
    // Requires an asset, which on_download() checks beforehand. The job captures this copy, so it
    // does not reach into the object's m_info while it runs.
    const updater::UpdateAsset asset = *info.asset;
    d->m_worker = start_job(
        d, "update_download",
        [asset](const util::Job& job) { return updater::download(asset, {}, job.progress, job.cancelled); },
        JobHandlers<std::string>{
            .on_result =
                [d](std::string path) {
                    const QString p = util::qs(path);
                    // Decided when the file arrives, not when the download starts, as the dialog
                    // may have been closed or reopened in between.
                    if (d->m_dialog)
                        emit d->downloaded(p);
                    else
                        d->finish_unfollowed(p);
                },
            .on_error = [d](const QString& message) { emit d->failed(message); },
            .on_progress = [d](int pct, const QString& message) { emit d->progress(pct, message); },
            .on_finished =
                [d] {
                    // Taken off the list before the deletion is scheduled, so running_for() cannot
                    // hand out an object that is about to go.
                    std::erase(running(), d);
                    d->deleteLater();
                },
        });
    return d;
}

// Address and checksum must both match, so a different file published under the same address is
// not taken for this one. With no match the dialog stays idle until its button starts a download.
UpdateDownload* UpdateDownload::running_for(const updater::UpdateAsset& asset)
{
    for (UpdateDownload* d : running())
        if (d->m_info.asset && d->m_info.asset->url == asset.url && d->m_info.asset->sha256 == asset.sha256)
            return d;
    return nullptr;
}

// Only passes the request on to the worker; the object stays in running() until on_finished
// removes it.
void UpdateDownload::cancel()
{
    if (m_worker)
        m_worker->cancel();
}

void UpdateDownload::finish_unfollowed(const QString& path)
{
    // The dialog was closed while the file downloaded: the question comes over the window in front.
    QWidget* parent = QApplication::activeWindow();
    // No dialog is open to be closed or updated here, so only the quit outcome needs an action.
    if (ask_and_install(parent, m_info, path) == Installed::quit)
        quit_program();
}

// ---- UpdateDialog

UpdateDialog::UpdateDialog(const updater::UpdateInfo& info, QWidget* parent) : QDialog(parent), m_info(info)
{
    setWindowTitle(QStringLiteral("Оновлення Корвелін"));
    resize(620, 460);
    setModal(true);
    auto* lay = new QVBoxLayout(this);

    // An update result without a current version falls back to the one built into the program.
    const std::string current = m_info.current.empty() ? config::APP_VERSION : m_info.current;
    auto* head =
        new QLabel(QStringLiteral("<h3 style='margin:0'>Доступна версія %1</h3>"
                                  "<span style='color:#6c757d'>У вас %2. Ваші дані (тендери, кошториси, "
                                  "ключі) не зачіпаються.</span>")
                       .arg(escaped(m_info.latest), escaped(current)));
    head->setObjectName(QStringLiteral("update_head"));
    head->setTextFormat(Qt::RichText);
    head->setWordWrap(true);
    lay->addWidget(head);

    m_browser = new QTextBrowser;
    m_browser->setHtml(changelog_html(m_info));
    lay->addWidget(m_browser, 1);

    m_info_line = new QLabel(file_line(m_info));
    m_info_line->setObjectName(QStringLiteral("update_info"));
    m_info_line->setTextFormat(Qt::PlainText);
    m_info_line->setWordWrap(true);
    lay->addWidget(m_info_line);

    m_bar = new QProgressBar;
    m_bar->setRange(0, 100);
    m_bar->hide();
    lay->addWidget(m_bar);

    auto* row = new QHBoxLayout;
    m_download = make_button(QStringLiteral("⬇ Завантажити й встановити"), QStringLiteral("#198754"), this,
                             [this] { on_download(); });
    // Without a file for this system the button stays disabled, and the line above it points to
    // the download page.
    m_download->setEnabled(m_info.asset.has_value());
    row->addWidget(m_download);
    m_cancel =
        make_button(QStringLiteral("Скасувати"), QStringLiteral("#dc3545"), this, [this] { on_cancel(); });
    // Hidden until attach() shows it together with the progress bar.
    m_cancel->hide();
    row->addWidget(m_cancel);
    if (!m_info.download_url.empty()) {
        const QString page = util::qs(m_info.download_url);
        m_page = make_button(QStringLiteral("Сторінка завантаження"), QStringLiteral("#6f42c1"), this,
                             [this, page] { common::open_url(this, page); });
        row->addWidget(m_page);
    }
    row->addStretch(1);
    row->addWidget(
        make_button(QStringLiteral("Пізніше"), QStringLiteral("#6c757d"), this, [this] { reject(); }));
    lay->addLayout(row);

    // A dialog opened while its file is still downloading joins that download instead of starting
    // a second one. This comes last because attach() uses the bar and the buttons created above.
    if (m_info.asset)
        if (UpdateDownload* job = UpdateDownload::running_for(*m_info.asset))
            attach(job);
}

void UpdateDialog::on_download()
{
    // The file is already here from an earlier round, for example after the install question was
    // declined, so the click leads back to that question without a new download.
    if (!m_path.isEmpty()) {
        on_ready(m_path);
        return;
    }
    if (!m_info.asset)
        return;
    attach(UpdateDownload::start(m_info));
}

void UpdateDialog::attach(UpdateDownload* job)
{
    m_job = job;
    // Makes this dialog the download's follower; one without a follower puts the install question
    // itself.
    job->follow(this);
    m_download->setEnabled(false);
    m_bar->show();
    m_cancel->show();
    // The dialog is the context object of these connections, so they end with it while the
    // download carries on.
    connect(job, &UpdateDownload::progress, this, [this](int pct, const QString& message) {
        m_bar->setValue(pct);
        m_info_line->setText(message);
    });
    connect(job, &UpdateDownload::downloaded, this, [this](const QString& path) { on_ready(path); });
    connect(job, &UpdateDownload::failed, this, [this](const QString& message) { on_error(message); });
}

// The buttons return at once, without waiting for the worker to stop.
void UpdateDialog::on_cancel()
{
    if (m_job)
        m_job->cancel();
    m_cancel->hide();
    m_download->setEnabled(true);
    m_info_line->setText(QStringLiteral("Завантаження скасовано."));
}

// A failed download leaves m_path empty, so the next click starts a new download.
void UpdateDialog::on_error(const QString& message)
{
    m_cancel->hide();
    m_download->setEnabled(true);
    m_info_line->setText(QStringLiteral("⚠ ") + message);
}

void UpdateDialog::on_ready(const QString& path)
{
    // Kept so that on_download() can offer the installation again. This method is reached both
    // from the finished download and from that later click.
    m_path = path;
    m_cancel->hide();
    m_info_line->setText(QStringLiteral("✓ Завантажено, SHA-256 збігається."));
    switch (ask_and_install(this, m_info, path)) {
    case Installed::declined:
        m_download->setText(QStringLiteral("Встановити"));
        m_download->setEnabled(true);
        break;
    case Installed::failed:
        break; // the button keeps its state
    case Installed::started:
        // The installation goes on by itself while the program keeps running, so only the dialog
        // closes.
        accept();
        break;
    case Installed::quit:
        // The dialog is closed before quitting, so it is no longer open when the quit hook closes
        // the windows.
        accept();
        quit_program();
        break;
    }
}

// ---- FeedbackDialog

FeedbackDialog::FeedbackDialog(const std::string& endpoint, QWidget* parent)
    : QDialog(parent), m_endpoint(endpoint)
{
    setWindowTitle(QStringLiteral("Відгук розробникам"));
    resize(520, 380);
    setModal(true);
    auto* lay = new QVBoxLayout(this);

    auto* note =
        new QLabel(QStringLiteral("Що покращити, що не працює, чого бракує? Надсилаються лише текст, тип, "
                                  "e-mail (якщо вкажете), версія програми (%1) і назва ОС — без ваших "
                                  "тендерів, кошторисів чи ключів.")
                       .arg(util::qs(config::APP_VERSION)));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#555;"));
    lay->addWidget(note);

    m_kind = new QComboBox;
    // The label is what the user sees; the kind travels as item data, which on_send() reads back
    // for the request.
    for (const auto& k : updater::KINDS)
        m_kind->addItem(QString::fromUtf8(k.label), QString::fromUtf8(k.kind));
    lay->addWidget(m_kind);

    m_message = new QPlainTextEdit;
    m_message->setPlaceholderText(QStringLiteral("Ваше повідомлення…"));
    lay->addWidget(m_message, 1);

    m_email = new QLineEdit;
    m_email->setPlaceholderText(QStringLiteral("E-mail для відповіді (необов'язково)"));
    lay->addWidget(m_email);

    m_status = new QLabel;
    m_status->setWordWrap(true);
    // Error messages land in this label, and plain text keeps any markup in them from being
    // rendered.
    m_status->setTextFormat(Qt::PlainText);
    lay->addWidget(m_status);

    auto* row = new QHBoxLayout;
    m_send = make_button(QStringLiteral("Надіслати"), QStringLiteral("#0b5ed7"), this, [this] { on_send(); });
    row->addWidget(m_send);
    row->addStretch(1);
    row->addWidget(
        make_button(QStringLiteral("Закрити"), QStringLiteral("#6c757d"), this, [this] { reject(); }));
    lay->addLayout(row);
}

void FeedbackDialog::on_send()
{
    // Blocks a second click while the message is on its way; only an error enables the button
    // again, as success closes the dialog.
    m_send->setEnabled(false);
    m_status->setText(QStringLiteral("Надсилаю…"));
    // The fields are read here, before the job starts, because widgets may be used only on the GUI
    // thread. The job works on these copies.
    const std::string message = util::ss(m_message->toPlainText());
    const std::string kind = util::ss(m_kind->currentData().toString());
    const std::string email = util::ss(m_email->text());
    const std::string endpoint = m_endpoint;
    m_job = start_job(
        this, "send_feedback",
        [message, kind, email, endpoint](const util::Job&) {
            updater::send_feedback(message, kind, email, endpoint);
            // The value carries no information: on_result ignores it, and a failure comes through
            // on_error.
            return true;
        },
        JobHandlers<bool>{
            .on_result =
                [this](bool) {
                    common::inform(this, QStringLiteral("Відгук"),
                                   QStringLiteral("Дякуємо! Відгук надіслано."));
                    accept();
                },
            .on_error =
                [this](const QString& message) {
                    // The fields are left as they are, so the user can send the same text again.
                    m_status->setText(QStringLiteral("⚠ ") + message);
                    m_send->setEnabled(true);
                },
        });
}

} // namespace update_ui
