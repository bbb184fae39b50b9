#pragma once
// The update dialog and the feedback dialog.
//
// `UpdateDialog(info, parent)` presents a new version (shown with exec): its change log, the file
// that will be fetched, "⬇ Завантажити й встановити", the download page and "Пізніше". The
// download runs in an `UpdateDownload`, which belongs to the application rather than to the
// dialog: closing the dialog mid-download leaves it running, and when it finishes the install
// question is still asked. A dialog opened while the same file downloads follows that download.
//
// `FeedbackDialog(endpoint, parent)` sends a short message to the update server; it ends accepted
// once the message was sent.

#include <functional>
#include <string>

#include <QDialog>
#include <QPointer>

#include "service/updater.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class Worker;

namespace update_ui {

// What the program does once an installation that needs it has started: close every window (so
// the main window's closing work runs) and quit. Tests replace it; returns the previous one (an
// empty one restores the default).
using QuitHook = std::function<void()>;
QuitHook set_quit_hook(QuitHook hook);

// One download of an update file, owned by the application object. Signals: `progress(percent,
// message)`, `downloaded(path)`, `failed(message)` (a cancel arrives as "Завантаження скасовано.").
// When it finishes with no dialog following it, it asks the install question itself.
class UpdateDownload final : public QObject
{
    Q_OBJECT
public:
    // Starts the download of `info`'s asset.
    static UpdateDownload* start(const updater::UpdateInfo& info);
    // The download running for that file, or nullptr.
    static UpdateDownload* running_for(const updater::UpdateAsset& asset);

    void cancel();
    const updater::UpdateInfo& info() const { return m_info; }
    // The dialog now showing this download (none: the download asks the install question itself).
    void follow(QWidget* dialog) { m_dialog = dialog; }

signals:
    void progress(int percent, const QString& message);
    void downloaded(const QString& path);
    void failed(const QString& message);

private:
    explicit UpdateDownload(const updater::UpdateInfo& info);
    void finish_unfollowed(const QString& path);

    updater::UpdateInfo m_info;
    QPointer<Worker> m_worker;
    QPointer<QWidget> m_dialog;
};

// The ready step once a file is verified: the install question, then the installation (a failure
// shown in a warning) and its message. `quit`: the installation started and the program must now
// close (the caller runs the quit hook once its own closing is done).
enum class Installed { declined, failed, started, quit };
// Runs the quit hook.
void quit_program();
Installed ask_and_install(QWidget* parent, const updater::UpdateInfo& info, const QString& path);

class UpdateDialog final : public QDialog
{
    Q_OBJECT
public:
    UpdateDialog(const updater::UpdateInfo& info, QWidget* parent = nullptr);

    QPushButton* download_button() const { return m_download; }
    QPushButton* cancel_button() const { return m_cancel; }
    QPushButton* page_button() const { return m_page; }
    QLabel* info_label() const { return m_info_line; }
    QProgressBar* progress_bar() const { return m_bar; }
    QTextBrowser* browser() const { return m_browser; }

private:
    void on_download();
    void attach(UpdateDownload* job);
    void on_cancel();
    void on_error(const QString& message);
    void on_ready(const QString& path);

    updater::UpdateInfo m_info;
    QString m_path; // the verified download, empty until it is done
    QPointer<UpdateDownload> m_job;
    QPushButton* m_download = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_page = nullptr;
    QLabel* m_info_line = nullptr;
    QProgressBar* m_bar = nullptr;
    QTextBrowser* m_browser = nullptr;
};

class FeedbackDialog final : public QDialog
{
    Q_OBJECT
public:
    // `endpoint`: the feedback address; empty sends to the default server.
    explicit FeedbackDialog(const std::string& endpoint, QWidget* parent = nullptr);

    QComboBox* kind_box() const { return m_kind; }
    QPlainTextEdit* message_edit() const { return m_message; }
    QLineEdit* email_edit() const { return m_email; }
    QLabel* status_label() const { return m_status; }
    QPushButton* send_button() const { return m_send; }

private:
    void on_send();

    std::string m_endpoint;
    QPointer<Worker> m_job;
    QComboBox* m_kind = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QLineEdit* m_email = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_send = nullptr;
};

} // namespace update_ui
