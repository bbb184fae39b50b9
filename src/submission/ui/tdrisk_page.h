#pragma once
// The documentation risk page of the submission tab ("Ризики ТД і питання"): the findings of the
// rule scanner and the AI pitfalls of a tender, which the user may ignore, and a draft of a
// question or a demand to the buyer for the selected finding (or for a checklist line handed over
// by `ask_about`), edited on screen and copied to the clipboard; nothing is sent. `set_tender(t)`
// shows the tender's stored findings and clears the draft; the findings and the ignored ids are
// stored on every scan and every ignore. A scan reads the whole documentation, megabytes of text
// for a large tender, so it runs in a Worker (`worker()`) with its progress in the summary label;
// the scan and ignore buttons wait for it, and a scan for a tender no longer shown is dropped
// (its findings are stored under its own tender all the same).

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "core/util.h"
#include "submission/bidpack.h"
#include "submission/tdrisk.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class Worker;

namespace tdrisk_page {

// The colour of a finding's cells by its severity.
QString severity_color(const std::string& severity);
// The label of a recommended action; empty for an unknown one.
std::string action_label(const std::string& action);

class TdRiskWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit TdRiskWidget(QWidget* parent = nullptr);

    // `autostart` is ignored.
    void set_tender(const Json& t, bool autostart = false);
    // Shows a question draft about a checklist line of the shown tender.
    void ask_about(const bidpack::BidPackItem& line);

    // "🔍 Сканувати ТД": starts the scan; nothing while one runs.
    void on_scan();
    void on_ignore();
    // `kind`: "question" or "complaint".
    void on_draft(const std::string& kind);
    void on_copy();
    void on_open_tender();

    const std::optional<Json>& tender() const { return m_tender; }
    const std::vector<tdrisk::RiskFinding>& findings() const { return m_state.findings; }
    const tdrisk::RiskRecord& state() const { return m_state; }
    // The findings in the table's rows.
    std::vector<tdrisk::RiskFinding> visible() const;
    // The running scan, or nullptr.
    Worker* worker() const;
    bool scanning() const { return m_scanning; }

    QTableWidget* table() const { return m_table; }
    QLabel* summary_lbl() const { return m_summary; }
    QLabel* enquiry_lbl() const { return m_enquiry; }
    QLabel* channel_lbl() const { return m_channel; }
    QLineEdit* subject_edit() const { return m_subject; }
    QPlainTextEdit* body_edit() const { return m_body; }
    QCheckBox* hide_chk() const { return m_hide; }
    QPushButton* scan_btn() const { return m_scan_btn; }
    QPushButton* ignore_btn() const { return m_ignore_btn; }
    QPushButton* question_btn() const { return m_question_btn; }
    QPushButton* complaint_btn() const { return m_complaint_btn; }
    QPushButton* copy_btn() const { return m_copy_btn; }
    QPushButton* prozorro_btn() const { return m_prozorro_btn; }

private:
    std::string key() const;
    // The finding of the selected row, or nothing.
    std::optional<tdrisk::RiskFinding> selected() const;
    void show_draft(const tdrisk::Draft& draft);
    void show_basis();
    void fill();
    void set_scanning(bool scanning);
    void scanned(tdrisk::Scan scan);

    std::optional<Json> m_tender;
    tdrisk::RiskRecord m_state;
    QPointer<Worker> m_worker;
    bool m_scanning = false;
    unsigned m_job = 0;

    QPushButton* m_scan_btn = nullptr;
    QPushButton* m_ignore_btn = nullptr;
    QCheckBox* m_hide = nullptr;
    QLabel* m_summary = nullptr;
    QTableWidget* m_table = nullptr;
    QPushButton* m_question_btn = nullptr;
    QPushButton* m_complaint_btn = nullptr;
    QPushButton* m_copy_btn = nullptr;
    QPushButton* m_prozorro_btn = nullptr;
    QLabel* m_enquiry = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QLabel* m_channel = nullptr;
};

} // namespace tdrisk_page
