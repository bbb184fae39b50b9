#pragma once
// The one current tender of the main window and the row with which the user picks it.
//
// `TenderContext` is the single source of the tender every tab works on: `set(t)` makes t current
// and emits `changed(current)`; `choose(t)` shows t at once and loads its full record when t is
// light; `load(ref)` fetches the full record of a public or internal id in a Worker (one load at
// a time) and reports its state through `busy(text)` (the empty text after a success).
// `TenderSelector` is the editable list above the workspace: search results, funnel rows, recent
// and current tenders, or a typed number, link or id.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "core/tender_select.h"
#include "core/util.h"

class QLabel;
class QPushButton;
class Worker;

namespace tender_context {

class TenderContext final : public QObject
{
    Q_OBJECT
public:
    using Provider = std::function<std::vector<Json>()>;

    // Providers of the Tenders page's current list and of the funnel's rows; both optional.
    explicit TenderContext(Provider search_provider = {}, Provider funnel_provider = {},
                           QObject* parent = nullptr);

    // The current tender record (null until the first one is set).
    const Json& current() const { return m_current; }
    bool has_current() const { return !m_current.is_null(); }
    bool loading() const { return m_loading; }

    void set(const Json& t);
    void load(const Json& ref);
    void choose(const Json& t);
    // The selector's list: current tender, search results, funnel rows, recent tenders. The
    // providers are asked on every call; the list is built again only when what they, the recent
    // list or the current tender give differs from the last call's.
    // The list is shared with whoever holds it and never changed in place.
    using List = std::shared_ptr<const std::vector<tender_select::Candidate>>;
    List candidates();
    // Counts the times the list was built: unchanged while candidates() gives the same list.
    std::uint64_t list_revision() const { return m_list_revision; }

signals:
    void changed(const Json& tender);
    void busy(const QString& text);

private:
    void on_loaded(const Json& ref, const Json& full);
    bool is_wanted(const Json& ref) const;

    Provider m_search;
    Provider m_funnel;
    // What the last list was built from, and that list.
    struct Inputs
    {
        std::vector<Json> search;
        std::vector<Json> funnel;
        std::vector<tender_select::TenderStub> recent;
        Json current;
        bool operator==(const Inputs&) const = default;
    };
    std::optional<Inputs> m_inputs;
    List m_list;
    std::uint64_t m_list_revision = 0;
    Json m_current;
    Json m_wanted; // the latest tender asked for; a load that ends for another one is dropped
    bool m_loading = false;
    QPointer<Worker> m_loader;
};

// A combo box that rebuilds its list right before the list opens.
class RefreshCombo final : public QComboBox
{
    Q_OBJECT
public:
    explicit RefreshCombo(std::function<void()> before_popup, QWidget* parent = nullptr);
    void showPopup() override;

private:
    std::function<void()> m_before_popup;
};

// The selector row: the editable list of tenders with its completer, «Завантажити», the portal
// link and the load's state. A press on «Завантажити» while the completer's list is open closes
// the list and still presses the button, so the first click loads what was typed.
class TenderSelector final : public QWidget
{
    Q_OBJECT
public:
    explicit TenderSelector(TenderContext* ctx, QWidget* parent = nullptr);

    void refresh();
    void on_load();

    RefreshCombo* combo() const { return m_combo; }
    QPushButton* load_button() const { return m_load_btn; }
    QPushButton* web_button() const { return m_web_btn; }
    QLabel* state_label() const { return m_state; }
    const std::vector<tender_select::Candidate>& entries() const { return *m_entries; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose_index(int index);

    TenderContext* m_ctx;
    TenderContext::List m_entries; // the context's list the combo shows
    RefreshCombo* m_combo = nullptr;
    QPushButton* m_load_btn = nullptr;
    QPushButton* m_web_btn = nullptr;
    QLabel* m_state = nullptr;
};

} // namespace tender_context
