#pragma once
// The main tab "Воронка": the funnel rows in an editable table with filters, the notes of the
// selected row, the statistics per direction over all rows with two bar charts, and the buttons
// that open a row in the tender workspace or on the portal, check results, open the post-award
// review, set the owner, sync with the team, delete and export.
//
// Built without arguments, it fills itself from the store; `refresh()` reads the rows again.
// Typing into the search field filters the rows the last refresh read, in memory, so a keystroke
// costs no store reads.
// `open_tender(row, target)` asks the window to open a row's tender at the step "estimate",
// "docs" or "feasibility". The result check and the team sync run in the tab's one background
// job (`running_job()`); while it runs neither button starts another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/util.h"
#include "funnel/funnel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;
class Worker;

namespace common {
class BarPlot;
}

namespace funnel_tab {

// The funnel table's columns: the FIELDS that have a header, in their order, with the time left
// ("Залишилось") after the submission end. A column's field is null for the time left.
const funnel::Field* field_at(int column);
// The column of the named field, -1 when the table shows none.
int column_of(std::string_view field);
// The funnel table's headers, in column order, and the columns a user types into.
extern const std::vector<std::string> F_HEADERS;
extern const std::vector<int> EDIT_COLS;
// The statistics table's headers.
extern const std::vector<std::string> S_HEADERS;
// The export's headers, beside the stored values they name.
extern const std::vector<std::string> EXPORT_HEADERS;

// Column numbers of the funnel table (0-based) that the tab treats on their own.
extern const int C_ID;
extern const int C_TITLE;
extern const int C_DIRECTION;
extern const int C_STATUS;
extern const int C_AMOUNT;
extern const int C_OUR_PRICE;
extern const int C_COST;
extern const int C_MARGIN;
extern const int C_RESULT;
extern const int C_ENQUIRY_END;
extern const int C_TENDER_END;
extern const int C_LEFT;
extern const int C_NOTES;
extern const int C_OWNER;

// A number typed into a cell: blanks (non-breaking ones too) dropped, "," read as the decimal
// point. Nothing inside for an empty text (the value is cleared); nothing at all for a text that
// is no number.
std::optional<std::optional<double>> parse_cell_number(const QString& text);

// What the time-left column shows for a row: empty for a row no longer worked on or without
// readable deadlines, "минуло", whole hours under 48 ("30 год"), else days ("4.2 дн"); red at
// 24 hours or less, orange up to 72, otherwise no colour.
struct TimeLeft
{
    QString text;
    std::optional<QColor> color;
};
TimeLeft time_left(const funnel::FunnelRow& row);

// A row's link may come from a colleague's snapshot: only a well-formed http or https address
// is opened with the desktop.
bool is_web_address(const QString& address);

class FunnelWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit FunnelWidget(QWidget* parent = nullptr);

    // Reads the rows again with the current filters and refills the table, the statistics and the
    // charts; nothing while the table is being filled. Rows read as the table shows them leave it
    // as it is but for the time left. While a cell is being edited the refresh
    // waits until the editor closes, so what the user types is kept.
    void refresh();
    // Adds a tender with the given direction, else its search directions joined by ", ", in status
    // "новий", then refreshes. True when the tender was new. Errors of the funnel pass through.
    bool add_tender(const Json& tender, const std::string& direction = "");

    // The rows shown, after the filters.
    const std::vector<funnel::FunnelRow>& rows() const { return m_rows; }
    // The running result check or team sync, or null.
    Worker* running_job() const;

signals:
    // The selected row (a FunnelRow as JSON, read again from the store) and "estimate", "docs"
    // or "feasibility".
    void open_tender(const Json& row, const QString& target);

private:
    void build_filters(QVBoxLayout* lay);
    void build_buttons(QVBoxLayout* lay);
    // The rows of m_all the search text matches (in the tender id, title or notes) into the table.
    void apply_filter();
    // Fills the rows in view at once and, for a long list, the rest over the next turns of the
    // event loop, so a keystroke or a refresh over thousands of rows never holds the window.
    void fill_table();
    void fill_more(std::uint64_t round);
    void end_fill();
    void fill_row(int r, const funnel::FunnelRow& row);
    // Writes the time left of every row again (it changes with the clock).
    void update_time_left();
    // The statistics and both charts, over all rows as read.
    void fill_stats(const std::vector<funnel::FunnelStatsRow>& stats);
    // The direction filter's choices from all rows as read.
    void rebuild_directions(const std::vector<funnel::FunnelRow>& all);
    void on_item_changed(QTableWidgetItem* item);
    void on_status_chosen(const std::string& key, const QString& status);
    void on_selection();
    void save_notes();
    void open_selected(const QString& target);
    void open_in_prozorro();
    void check_results();
    void open_review();
    void set_owner();
    void team_sync();
    void delete_selected();
    void export_rows();
    void set_status(const QString& text);
    void job_started(const QString& text, bool busy);
    void job_ended();
    // The key of the selected row, "" when none.
    std::string selected_key() const;
    const funnel::FunnelRow* row_of(const std::string& key) const;
    int table_row_of(const std::string& key) const;

    QComboBox* m_status_filter;
    QComboBox* m_direction_filter;
    QComboBox* m_owner_filter;
    QLineEdit* m_search;
    QLabel* m_status;
    QProgressBar* m_progress;
    QTableWidget* m_table;
    QPlainTextEdit* m_notes;
    QPushButton* m_save_notes;
    QTableWidget* m_stats;
    common::BarPlot* m_status_chart;
    common::BarPlot* m_winrate_chart;

    std::vector<funnel::FunnelRow> m_all;  // the rows the last refresh read, after the drop-down filters
    std::vector<funnel::FunnelRow> m_rows; // those the search text matches, as shown
    std::vector<QString> m_search_texts;   // per row of m_all: its id, title and notes, searched
    bool m_filling = false;                // the table is being filled: no edit or choice is handled
    int m_filled = 0;                      // the rows of m_rows the table holds so far
    bool m_filled_read_only = false;       // the rights the table was filled with
    bool m_table_current = false;          // no cell was typed into since the table was filled
    std::uint64_t m_fill_round = 0;        // counts the fills: a later one ends the rest of an earlier
    bool m_read_only = false;              // the role may not edit by hand
    bool m_refresh_pending = false;        // a refresh waits for the open cell editor to close
    QPointer<Worker> m_worker;
};

} // namespace funnel_tab
