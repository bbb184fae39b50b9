#pragma once
// "Розбір після підсумків": the stored post-award reviews in a table, a run that reviews the
// funnel's decided tenders against the portal again in the background, the tuning suggestions
// drawn from the reviews with a tick for each proposed change, and the verdict's tuning.
//
// Closing the dialog leaves a running review run alone: it goes on storing reviews, and what it
// returns is no longer shown.

#include <vector>

#include <QDialog>
#include <QPointer>

#include "feasibility/postmortem.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;
class Worker;
namespace run_panel {
class RunPanel;
}

namespace review {

// Table columns, in order.
extern const std::vector<const char*> HEADERS;

struct OutcomeLook
{
    const char* label;
    const char* background;
};
// The label and background of an outcome; any other outcome shows as itself on white.
OutcomeLook outcome_look(const std::string& outcome);
// "+5.0", "-3.2": the sign always written, one decimal.
std::string signed_pct(double v);

class ReviewDialog final : public QDialog
{
    Q_OBJECT
public:
    // `fetch` loads a full tender for the run (the portal's look-up by any id when empty).
    explicit ReviewDialog(QWidget* parent = nullptr, postmortem::Fetch fetch = {});

    // Reads the stored reviews, the codes, the suggestions and the tuning line again.
    void load();
    // "🔄 Розібрати з Prozorro": nothing while a run is going on.
    void run();
    // "Застосувати вибране" and "Скинути налаштування вердикту".
    void apply_selected();
    void reset();

    bool running() const { return !m_worker.isNull(); }
    const std::vector<postmortem::TuningSuggestion>& current_suggestions() const { return m_suggestions; }

private:
    void fill_table(const std::vector<postmortem::Review>& reviews);
    void refresh_tuning();

    postmortem::Fetch m_fetch;
    QPointer<Worker> m_worker;
    std::vector<postmortem::TuningSuggestion> m_suggestions;
    // The error entries of the last run: shown above the stored reviews, never stored.
    std::vector<postmortem::Review> m_errors;

    QPushButton* m_run = nullptr;
    QProgressBar* m_progress = nullptr;
    run_panel::RunPanel* m_panel = nullptr;
    QLabel* m_codes = nullptr;
    QTableWidget* m_table = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_tuning = nullptr;
};

} // namespace review
