#pragma once
// The works tab's page "3. КП": the tender's received offers (newest first) and then its requests
// (newest first) in one table, the offers' status buttons, deleting an offer and copying a
// request's text. It also carries the two actions of the executors page: the request for an offer
// to a candidate ("Запит КП", one request per ticked work) and entering a received offer ("Внести
// КП", through QuoteDialog). Works on its frame (works_tab::WorksWidget) and saves through it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "core/util.h"
#include "works/works.h"

class QPushButton;
class QTableWidget;

namespace works_tab {
class WorksWidget;
}

namespace offers_page {

// The offers table's columns.
extern const QStringList KP_HEADERS;
// The first cell's role: "q:<id>" for an offer row, "r:<id>" for a request row.
inline constexpr int REF_ROLE = Qt::UserRole + 1;

class OffersPage final : public QWidget
{
    Q_OBJECT
public:
    explicit OffersPage(works_tab::WorksWidget& frame);

    // Refills the table from the store (empty without a tender).
    void fill();
    // "Запит КП" for the work and the candidate selected on the executors page.
    void request_offer(const std::optional<works::WorkItem>& work, const std::optional<Json>& candidate);
    // "Внести КП": with a candidate and a work (from the executors page) both preselected, the
    // candidate made a partner first; without them nothing is preselected.
    void enter_quote(const std::optional<works::WorkItem>& work = std::nullopt,
                     const std::optional<Json>& candidate = std::nullopt);
    void set_status(const std::string& status);
    void delete_selected();
    void copy_request();

    QTableWidget* table() const { return m_table; }
    QPushButton* add_btn() const { return m_add_btn; }
    // The status buttons in the order accepted, rejected, done, late.
    const std::vector<QPushButton*>& status_btns() const { return m_status_btns; }
    QPushButton* delete_btn() const { return m_del_btn; }
    QPushButton* copy_btn() const { return m_copy_btn; }

private:
    // The reference of the selected row ("q:", "r:" and the id), empty without a selection.
    std::string selected_ref() const;

    works_tab::WorksWidget& m_frame;
    QTableWidget* m_table = nullptr;
    QPushButton* m_add_btn = nullptr;
    std::vector<QPushButton*> m_status_btns;
    QPushButton* m_del_btn = nullptr;
    QPushButton* m_copy_btn = nullptr;
};

} // namespace offers_page
