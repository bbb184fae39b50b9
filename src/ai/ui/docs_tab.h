#pragma once
// The documents page of the tender workspace.
//
// `DocsWidget` shows one tender's documentation: `set_tender(t, autostart)` reads what is stored
// for it (documents and AI analysis); `on_download(force)` downloads and reads the documents in a
// background job with progress; `on_ai()` has the AI service analyse them once (asking before a
// repeated paid call). The page lists the documents with owner, format, characters and status,
// previews the selected one, opens its file or address and the tender's folder, shows the
// analysis as a report of requirements and risks and as an editable table of items, and hands
// those items over with `on_to_estimate()`, which emits `go_estimate(tender, items)`: a QVariant
// holding a copy of the tender (Json) and one holding the Json array of estimate items.
// One job runs at a time; actions that need a job are ignored while one runs.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include "ai/docs.h"
#include "core/ui/step_page.h"
#include "core/ui/tender_page.h"
#include "core/util.h"

class QLabel;
class QProgressBar;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextBrowser;
class Worker;

namespace run_panel {
class RunPanel;
}

namespace docs_tab {

extern const QStringList DOC_HEADERS;
extern const QStringList ITEM_HEADERS;

struct Severity
{
    const char* label;
    const char* color;
};
// "high", "medium", "low" → label and colour in the report, in the report's order.
extern const std::vector<std::pair<std::string, Severity>> SEV_LABELS;
// The entry of SEV_LABELS; both fields null for an unlisted severity.
Severity severity_of(const std::string& severity);

// The label of a document status, by its leading word (text before the first blank or colon).
QString status_label(const std::string& status);
// The expected dollar cost of analysing documents of `chars` characters with the main model.
double expected_ai_cost(long long chars);

// The conveyor drives it through pages::StepPage: "documents" and "analysis" are what it holds,
// "download" and "analysis" the steps it starts.
class DocsWidget final : public QWidget, public pages::StepPage, public pages::TenderPage
{
    Q_OBJECT
public:
    explicit DocsWidget(QWidget* parent = nullptr);

    // Shows tender `t` (null or an empty object: none); with `autostart` a download starts
    // when nothing is stored for it.
    void set_tender(const Json& t, bool autostart = false);
    void on_download(bool force = false);
    void on_ai();
    // The estimate items of the items table, quantities completed from the shown tender.
    std::vector<Json> current_items() const;
    void on_to_estimate();

    bool holds(const std::string& what) const override;
    Worker* start_step(const std::string& action, const Json& tender, const Json& items) override;
    void strip_chrome() override;
    std::string take_note() override;

    // Kept in step with the current tender by the window; it holds no result of its own.
    Json page_tender() const override { return m_tender ? *m_tender : Json::object(); }
    Worker* running_job() const override { return worker(); }
    void open_tender(const Json& t, bool autostart, const Json&) override { set_tender(t, autostart); }
    void busy_for(const Json& current) override;

    const std::optional<Json>& tender() const { return m_tender; }
    const std::vector<docs::DocumentRecord>& docs() const { return m_docs; }
    const std::optional<Json>& analysis() const { return m_analysis; }
    // The current or last job until it has ended and gone; null otherwise.
    Worker* worker() const;
    bool busy() const;

    QPushButton* est_btn() const { return m_est_btn; }
    QLabel* tender_lbl() const { return m_tender_lbl; }
    QPushButton* download_btn() const { return m_download_btn; }
    QPushButton* reload_btn() const { return m_reload_btn; }
    QPushButton* ai_btn() const { return m_ai_btn; }
    QPushButton* folder_btn() const { return m_folder_btn; }
    QProgressBar* progress_bar() const { return m_progress; }
    QLabel* status_lbl() const { return m_status; }
    // Shown while the page's job runs for a tender other than the current one, naming it.
    QLabel* busy_lbl() const { return m_busy; }
    QLabel* readers_lbl() const { return m_readers; }
    QTableWidget* docs_table() const { return m_docs_table; }
    QPlainTextEdit* preview() const { return m_preview; }
    QTabWidget* tabs() const { return m_tabs; }
    QTextBrowser* report() const { return m_report; }
    QTableWidget* items_table() const { return m_items_table; }

signals:
    void go_estimate(const QVariant& tender, const QVariant& items);

private:
    void fill_docs();
    void fill_analysis();
    void update_ai_button();
    // The status line and the progress bar of what is stored for the shown tender.
    void restate();
    // The job runs for the tender shown.
    bool showing_job() const;
    void show_busy_note(const Json& current);
    void job_ended();
    void show_preview();
    void open_row(int row);
    void open_folder();
    const docs::DocumentRecord* doc_of_row(int row) const;

    std::optional<Json> m_tender;
    std::vector<docs::DocumentRecord> m_docs;
    std::optional<Json> m_analysis;
    QPointer<Worker> m_worker;
    std::string m_job_key; // the tender the job runs for
    std::string m_job_id;  // and its public id
    QLabel* m_title = nullptr;
    std::string m_note;
    bool m_running = false;
    bool m_ai_running = false;

    QLabel* m_tender_lbl = nullptr;
    QLabel* m_readers = nullptr;
    QPushButton* m_download_btn = nullptr;
    QPushButton* m_reload_btn = nullptr;
    QPushButton* m_ai_btn = nullptr;
    QPushButton* m_est_btn = nullptr;
    QPushButton* m_folder_btn = nullptr;
    run_panel::RunPanel* m_panel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_busy = nullptr;
    QTableWidget* m_docs_table = nullptr;
    QPlainTextEdit* m_preview = nullptr;
    QTabWidget* m_tabs = nullptr;
    QTextBrowser* m_report = nullptr;
    QTableWidget* m_items_table = nullptr;
};

} // namespace docs_tab
