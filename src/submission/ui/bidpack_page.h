#pragma once
// The bid package page of the submission tab ("Пакет подання"): the checklist of the documents and
// requirements a tender's documentation asks for, each with its quote and a status the user keeps,
// and the typical certificates written as DOCX drafts with the checklist workbook into the
// package folder. `set_tender(t)` shows the stored pack and builds it quietly the first time;
// the pack is stored on every change the user makes. A build searches a quote for every line
// over the whole documentation, which takes a noticeable while on a large one, so it runs in a
// Worker (`worker()`) with its progress in the progress label; the buttons wait for it, and a
// build for a tender no longer shown is dropped. Signal: `ask(line)`, the selected line the user
// wants to ask the buyer about (the container hands it to the risk page).

#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "core/util.h"
#include "submission/bidpack.h"

class QLabel;
class QPushButton;
class QTableWidget;
class Worker;

namespace bidpack_page {

// The colour of a line's cells by its status.
QString status_color(const std::string& status);

class BidPackWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit BidPackWidget(QWidget* parent = nullptr);

    // `autostart` is ignored: everything here runs at once on the user's action.
    void set_tender(const Json& t, bool autostart = false);
    // The package folder of the shown tender (empty without one).
    std::string folder() const;

    // "⟳ Сформувати з вимог": starts the build; `quiet` keeps the notice about missing sources
    // unsaid. Nothing while a build runs.
    void on_build(bool quiet = false);
    void on_add();
    void on_fill();
    void on_open_folder();
    void on_ask();

    const std::optional<Json>& tender() const { return m_tender; }
    const bidpack::BidPack& pack() const { return m_pack; }
    // The running build, or nullptr.
    Worker* worker() const;
    bool building() const { return m_building; }
    QTableWidget* table() const { return m_table; }
    QLabel* progress_lbl() const { return m_progress; }
    QLabel* note_lbl() const { return m_note; }
    QPushButton* build_btn() const { return m_build_btn; }
    QPushButton* add_btn() const { return m_add_btn; }
    QPushButton* fill_btn() const { return m_fill_btn; }
    QPushButton* folder_btn() const { return m_folder_btn; }
    QPushButton* ask_btn() const { return m_ask_btn; }

signals:
    void ask(const bidpack::BidPackItem& line);

private:
    std::string key() const;
    void set_busy(bool busy);
    void built(std::vector<bidpack::BidPackItem> items, bool quiet);
    void save();
    void fill();
    void set_status(const std::string& id, const std::string& status);

    std::optional<Json> m_tender;
    bidpack::BidPack m_pack;
    QPointer<Worker> m_worker;
    bool m_building = false;
    unsigned m_job = 0;

    QPushButton* m_build_btn = nullptr;
    QPushButton* m_add_btn = nullptr;
    QPushButton* m_fill_btn = nullptr;
    QPushButton* m_folder_btn = nullptr;
    QPushButton* m_ask_btn = nullptr;
    QLabel* m_progress = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_note = nullptr;
};

} // namespace bidpack_page
