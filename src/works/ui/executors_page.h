#pragma once
// The works tab's page "2. Виконавці": the works list, the source boxes, the executor search for
// the selected work or for every work that still needs an executor (a Worker job with progress and
// "Стоп"), the candidates of the selected work, opening their pages, saving one as a partner, the
// ready searches in the browser, and candidates added by hand from captured pages or pasted text.
//
// The page works on its frame (works_tab::WorksWidget): the frame's works, search results, status
// line and progress bar; every change of the works is saved through the frame. Selecting a work
// makes it the capture receiver's target, so the bookmarklet's pages go to that work.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "core/util.h"
#include "works/engine.h"
#include "works/receiver.h"
#include "works/works.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class Worker;

namespace works_tab {
class WorksWidget;
}

namespace executors_page {

// The candidate table's columns.
extern const QStringList CAND_HEADERS;
// The name cell's role that keeps the row's index in the shown candidate list.
inline constexpr int CAND_INDEX_ROLE = Qt::UserRole + 1;
// The works list entry's role that carries the work id.
inline constexpr int WORK_ROLE = Qt::UserRole + 1;
// How many candidates a work keeps after a search, and after candidates added by hand.
inline constexpr std::size_t STORED_AFTER_SEARCH = 25;
inline constexpr std::size_t STORED_AFTER_ADD = 60;

// The stored form of a candidate: exactly its twelve keys, null where it lacks one.
Json slim(const Json& candidate);
// The stored forms of the first `cap` rows that are not link rows.
Json slim_firms(const std::vector<Json>& rows, std::size_t cap);

class ExecutorsPage final : public QWidget
{
    Q_OBJECT
public:
    explicit ExecutorsPage(works_tab::WorksWidget& frame);

    // Refills the works list, keeping the current work, and shows its candidates.
    void fill_wlist();
    // Ticks the boxes of the given source ids; the AI source's box is usable only with `ai_key`.
    void set_sources(const std::vector<std::string>& ticked, bool ai_key);
    // The ticked and enabled boxes, in display order.
    std::vector<std::string> chosen_sources() const;
    // The search buttons follow the frame: usable with a tender while no search runs.
    void enable_buttons();

    // The work of the current list entry.
    std::optional<works::WorkItem> current_work() const;
    // The candidate of the selected table row, found through its stored index.
    std::optional<Json> cur_cand() const;
    // The candidate's partner id: kept when it names an existing partner, else the candidate is
    // stored as a partner with the work's type and the shown row takes the new id (the caller
    // saves the works).
    std::int64_t ensure_partner(const Json& candidate, const works::WorkItem& work);

    void on_find();
    void on_find_all();
    void on_stop();
    void on_partner();
    void on_open();
    void on_browser();
    void on_import();
    void on_captured(const receiver::CaptureEvent& event);
    // Adds parsed contacts to a work as candidates, merged with its stored ones.
    void add_contacts(const std::string& work_id, const Json& parsed, const std::string& host);

    Worker* worker() const;

    const std::vector<QCheckBox*>& source_boxes() const { return m_boxes; }
    QCheckBox* source_box(const std::string& id) const;
    QPushButton* find_btn() const { return m_find_btn; }
    QPushButton* find_all_btn() const { return m_find_all_btn; }
    QPushButton* stop_btn() const { return m_stop_btn; }
    QPushButton* partner_btn() const { return m_partner_btn; }
    QPushButton* rfq_btn() const { return m_rfq_btn; }
    QPushButton* quote_btn() const { return m_quote_btn; }
    QPushButton* open_btn() const { return m_open_btn; }
    QPushButton* browser_btn() const { return m_browser_btn; }
    QPushButton* import_btn() const { return m_import_btn; }
    QListWidget* works_list() const { return m_wlist; }
    QTableWidget* table() const { return m_table; }
    QLabel* notes_lbl() const { return m_notes; }

private:
    void show_candidates();
    // The candidates shown for a work: its held search result's rows, else its stored ones.
    std::vector<Json> shown(const works::WorkItem& work) const;
    void search(const std::vector<works::WorkItem>& list, const std::vector<std::string>& sources);
    works::WorkItem* work_by_id(const std::string& id);
    // A finished search's result for a work: the work's candidates become its first firms, with
    // those that arrived since `before` (the candidates at the search's start) merged in.
    void take_result(works::WorkItem& work, executors::ExecutorSearchResult& result, const Json& before);

    works_tab::WorksWidget& m_frame;
    QPointer<Worker> m_worker;
    bool m_running = false;
    unsigned m_job = 0;
    std::vector<std::string> m_box_ids;
    std::vector<QCheckBox*> m_boxes;
    QPushButton* m_find_btn = nullptr;
    QPushButton* m_find_all_btn = nullptr;
    QPushButton* m_stop_btn = nullptr;
    QPushButton* m_partner_btn = nullptr;
    QPushButton* m_rfq_btn = nullptr;
    QPushButton* m_quote_btn = nullptr;
    QPushButton* m_open_btn = nullptr;
    QPushButton* m_browser_btn = nullptr;
    QPushButton* m_import_btn = nullptr;
    QListWidget* m_wlist = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_notes = nullptr;
};

// "Імпорт кандидатів зі сторінки": an optional page address and the pasted text, with a live
// preview of the contacts found in them. A job parses the text off the window's thread after
// each change of the text or the address (a long paste once typing pauses), one job at a time; a
// result for text that has changed since is dropped and the text as it stands is parsed again.
// OK waits for the parse of the text as it stands and then closes the dialog; parsed() then holds
// its contacts.
class ImportDialog final : public QDialog
{
    Q_OBJECT
public:
    ImportDialog(QWidget* parent, const std::string& work_name);

    // {url, text} as the parser takes it.
    Json payload() const;
    // The contacts found in the address and the whole pasted text of the last finished parse.
    const Json& parsed() const { return m_parsed; }
    // Closes the dialog once the text as it stands is parsed.
    void accept() override;
    QLineEdit* url_edit() const { return m_url; }
    QPlainTextEdit* text_edit() const { return m_text; }
    QLabel* preview_lbl() const { return m_preview; }
    QPushButton* ok_btn() const { return m_ok; }

private:
    void changed();
    void parse();

    QLineEdit* m_url = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_preview = nullptr;
    QPushButton* m_ok = nullptr;
    QTimer* m_preview_timer = nullptr;
    unsigned m_edits = 0;     // changes of the text and the address so far
    bool m_current = true;    // m_parsed belongs to the text as it stands (empty: nothing found)
    bool m_parsing = false;   // a parse job runs
    bool m_accepting = false; // OK was pressed before the parse of the text as it stands ended
    bool m_failed = false;    // the parse of the text as it stands failed
    Json m_parsed = Json::array();
};

} // namespace executors_page
