#pragma once
// The settings page "Сервіс": the update address with the manual check and the new-version
// button, the about box and feedback; the database backups (the weekly switch, the list of copies,
// creation and restore); the error journal with the error report; and the buttons of the first-run
// wizard, the tour, the guide, the column-width reset and the data folder.
//
// Built without arguments from the stored section `maintenance`. Creating a copy, restoring one and
// writing the error report run as background jobs with a progress bar; the page's file buttons
// wait while one runs. Signals: `wizard_requested()`, `tour_requested()` (the window runs them),
// `restored()` (a restore replaced the live data: the window closes), `reset_tables()` (after the
// page has reset every table of its window). The window calls `refresh()` when the page is shown
// and `refresh_backups()` after its weekly copy.

#include <map>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "service/updater.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class Worker;

namespace service_page {

// Labels of the backup kinds; any other kind is shown as its own text.
extern const std::map<std::string, std::string> KIND_LBL;

class ServiceWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit ServiceWidget(QWidget* parent = nullptr);
    ~ServiceWidget() override;

    // The backup table and the journal read again.
    void refresh();
    void refresh_backups();
    void refresh_journal();
    // Shows an update result in the status line; a new version is held (updater::hold_update)
    // and offered by "⬆ Оновити…", which with `open_dialog` opens at once.
    void show_update(const updater::UpdateInfo& info, bool open_dialog = false);
    // The update dialog for the held new version; nothing when none is held.
    void on_open_download();

    // "Зберегти" of the update settings; false when the address was refused.
    bool save_update();
    // "Перевірити зараз": saves, then checks the address in force in a background job.
    void check_now();
    // "Створити копію зараз".
    void create_backup();
    // "Відновити з вибраної" and "Відновити з файлу…".
    void restore_selected();
    void restore_from_file();
    // Checks the file, asks, then replaces the live data with it (in a background job).
    void restore_file(const QString& path);
    // "Зберегти звіт про помилку…" and "Очистити журнал".
    void save_report();
    void clear_journal();
    // "Скинути ширини колонок таблиць".
    void reset_widths();

    // True while a backup, restore or report job runs.
    bool busy() const;

    QLineEdit* url_edit() const { return m_url; }
    QCheckBox* check_on_start_box() const { return m_check_on_start; }
    QLabel* update_status() const { return m_update_status; }
    QPushButton* download_button() const { return m_download; }
    QCheckBox* auto_backup_box() const { return m_auto_backup; }
    QTableWidget* backup_table() const { return m_table; }
    QLabel* backup_status() const { return m_backup_status; }
    QProgressBar* progress_bar() const { return m_progress; }
    QPlainTextEdit* journal_view() const { return m_journal; }

signals:
    void wizard_requested();
    void tour_requested();
    void restored();
    void reset_tables();

private:
    QWidget* build_update_group();
    QWidget* build_backup_group();
    QWidget* build_journal_group();
    QWidget* build_tools_row();
    // Starts one file job with the progress bar; the buttons wait until it ends.
    template <class T, class Fn, class OnResult>
    void run_file_job(const char* name, Fn job, OnResult on_result, const QString& fail_title,
                      const QString& fail_prefix);
    void set_busy(bool on);
    // The status line and "⬆ Оновити…" follow the held new version, whoever found it (the
    // start-up check, or a check of this page).
    void follow_held();

    QLineEdit* m_url = nullptr;
    QCheckBox* m_check_on_start = nullptr;
    QLabel* m_update_status = nullptr;
    QPushButton* m_download = nullptr;
    QPointer<Worker> m_update_job;
    int m_held_listener = 0;

    QCheckBox* m_auto_backup = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_backup_status = nullptr;
    QProgressBar* m_progress = nullptr;
    bool m_busy = false;
    int m_job_generation = 0;
    std::vector<QPushButton*> m_file_buttons; // wait while a file job runs

    QPlainTextEdit* m_journal = nullptr;
};

} // namespace service_page
