/*
 * Holds the window's one current tender and drives the row with which the user changes it. A
 * picked or typed tender goes from the selector to choose() or load(); a fetched record comes back
 * through on_loaded() to set(), which emits changed, and the selector then refreshes itself from
 * candidates(). m_current is the tender shown and m_wanted the one asked for, and a finished load
 * is applied only if it matches m_wanted. Combo rows and m_entries are filled together in the same
 * order, because a row's index is used to find its record.
 */
#include "core/ui/tender_context.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>

#include "core/config.h"
#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/worker.h"
#include "core/journal.h"

namespace tender_context {

namespace {

// Only a non-empty string counts: a record whose id is a number, null or "" has no identity unless
// its tenderID gives one.
bool has_identity(const Json& t)
{
    if (!t.is_object())
        return false;
    auto non_empty = [&](const char* key) {
        const auto it = t.find(key);
        return it != t.end() && it->is_string() && !it->get<std::string>().empty();
    };
    return non_empty("id") || non_empty("tenderID");
}

// The object check comes first because value() throws on any other JSON type, such as the null of
// an unset current tender.
bool is_detailed(const Json& t)
{
    return t.is_object() && t.value("_detailed", false) == true;
}

std::string str_field(const Json& t, const char* key)
{
    return util::str(util::field(t, key));
}

} // namespace

TenderContext::TenderContext(Provider search_provider, Provider funnel_provider, QObject* parent)
    : QObject(parent), m_search(std::move(search_provider)), m_funnel(std::move(funnel_provider))
{
}

void TenderContext::set(const Json& t)
{
    if (!has_identity(t))
        return;
    // The same tender passes only when it brings the detailed record over a light one. A light
    // record never replaces a detailed one, and a repeated set() emits nothing, so the changed
    // handlers do not run again.
    if (has_current() && tender_select::same_tender(t, m_current) &&
        !(is_detailed(t) && !is_detailed(m_current)))
        return;
    m_current = t;
    // Moves the wish along with the current tender, so a load still running for another tender is
    // dropped when it ends.
    m_wanted = t;
    try {
        tender_select::push_recent(m_current);
    } catch (...) {
        // The recent list is a convenience; the tender still becomes current.
        journal::write_current(lc_core(), "Список нещодавніх тендерів не оновлено");
    }
    emit changed(m_current);
}

void TenderContext::load(const Json& ref)
{
    // A call during a running load is ignored and leaves m_wanted as it was.
    if (m_loading || !has_identity(ref))
        return;
    m_loading = true;
    m_wanted = ref;
    const std::string name = prozorro::public_id(ref);
    emit busy(util::qs("Завантажую " + name + " з Prozorro…"));
    m_loader =
        start_job(this, "load_tender",
                  [copy = ref](const util::Job& job) { return prozorro::fetch_full_by_any_id(copy, job); },
                  {.on_result =
                       [this, ref](const Json& full) {
                           // Cleared before on_loaded(), so handlers of the signals it emits
                           // already see loading() as false.
                           m_loading = false;
                           on_loaded(ref, full);
                       },
                   .on_error =
                       [this, name](const QString& message) {
                           m_loading = false;
                           emit busy(util::qs("Помилка завантаження " + name + ": " +
                                              util::left(util::ss(message), 150)));
                       },
                   .on_finished = [this] { m_loading = false; }});
}

bool TenderContext::is_wanted(const Json& ref) const
{
    // Nothing wanted yet matches every tender.
    return m_wanted.is_null() || tender_select::same_tender(m_wanted, ref);
}

void TenderContext::on_loaded(const Json& ref, const Json& full)
{
    // A result without an id is taken as "not found": the message stays in the state label and the
    // current tender is kept.
    if (str_field(full, "id").empty()) {
        emit busy(util::qs("Тендер " + prozorro::public_id(ref) + " не знайдено в Prozorro"));
        return;
    }
    emit busy(QString());
    // The user picked another tender while this one loaded: the late record must not replace it.
    if (!is_wanted(ref) && !is_wanted(full))
        return;
    set(full);
}

// Takes one of three ways: a detailed record is only set, a light one with a title is set and then
// loaded, and a bare reference (an id without a title) is only loaded, so the old tender stays
// shown until the full record arrives.
void TenderContext::choose(const Json& picked)
{
    // A copy: the `changed` handlers may rebuild the list the caller's record lives in.
    const Json t = picked;
    if (!has_identity(t))
        return;
    if (is_detailed(t)) {
        set(t);
        return;
    }
    if (!str_field(t, "title").empty())
        set(t);
    load(t);
}

TenderContext::List TenderContext::candidates()
{
    Inputs in;
    if (m_search)
        in.search = m_search();
    try {
        if (m_funnel)
            in.funnel = m_funnel();
    } catch (...) {
        in.funnel.clear(); // a failing funnel leaves its part of the list empty
        journal::write_current(lc_core(), "Тендери воронки для вибору не прочитано");
    }
    in.recent = tender_select::load_recent();
    in.current = m_current;
    // Compares whole records, not only ids, so a changed title also rebuilds the list. Equal
    // inputs return the same pointer, by which refresh() knows that it can leave the combo's items
    // alone.
    if (m_inputs && *m_inputs == in)
        return m_list;
    m_list = std::make_shared<const std::vector<tender_select::Candidate>>(
        tender_select::candidates(in.search, in.funnel, in.recent, in.current));
    // Stored only after the list is built: the build still reads `in`, and if it throws, the old
    // inputs and the old list still belong together.
    m_inputs = std::move(in);
    ++m_list_revision;
    return m_list;
}

RefreshCombo::RefreshCombo(std::function<void()> before_popup, QWidget* parent)
    : QComboBox(parent), m_before_popup(std::move(before_popup))
{
}

void RefreshCombo::showPopup()
{
    // Must run before the base call, so that the popup opens with the new items.
    if (m_before_popup)
        m_before_popup();
    QComboBox::showPopup();
}

TenderSelector::TenderSelector(TenderContext* ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx)
{
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);

    auto* caption = new QLabel(QStringLiteral("Тендер:"));
    caption->setStyleSheet(QStringLiteral("font-weight:bold;"));
    lay->addWidget(caption);

    m_combo = new RefreshCombo([this] { refresh(); });
    m_combo->setEditable(true);
    // Otherwise Enter would add the typed text as a row of its own, and the rows would no longer
    // line up with m_entries.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->setMinimumWidth(520);
    // Its width comes from the layout, never from measuring each of the thousands of labels in
    // its list, which the default policy does again after every rebuild.
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_combo->lineEdit()->setPlaceholderText(
        QStringLiteral("Виберіть зі списку або введіть UA-2026-…/посилання/id"));
    m_combo->setToolTip(
        util::qs("Список: результати пошуку, воронка, недавно відкриті.\nМожна вставити номер UA-…, "
                 "посилання на " +
                 config::portal_host() + " або внутрішній id і натиснути Enter."));
    // Shares the combo's own model, so its suggestions follow every rebuild of the list.
    auto* completer = new QCompleter(m_combo->model(), m_combo);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    m_combo->setCompleter(completer);
    // activated comes only from a user's choice, so the setCurrentIndex() in refresh() cannot
    // choose a tender again.
    connect(m_combo, qOverload<int>(&QComboBox::activated), this, &TenderSelector::choose_index);
    connect(m_combo->lineEdit(), &QLineEdit::returnPressed, this, &TenderSelector::on_load);
    lay->addWidget(m_combo, 1);

    m_load_btn = new QPushButton(QStringLiteral("Завантажити"));
    m_load_btn->setToolTip(QStringLiteral("Отримати тендер з Prozorro за введеним номером"));
    m_load_btn->setStyleSheet(common::style_button(QStringLiteral("#0b5ed7")));
    connect(m_load_btn, &QPushButton::clicked, this, &TenderSelector::on_load);
    lay->addWidget(m_load_btn);
    // Installed after the completer's own filter, so it sees a press on the list first.
    completer->popup()->installEventFilter(this);

    m_web_btn = new QPushButton(QStringLiteral("↗"));
    m_web_btn->setFixedWidth(34);
    m_web_btn->setToolTip(util::qs("Відкрити на " + config::portal_host()));
    connect(m_web_btn, &QPushButton::clicked, this, [this] {
        if (!m_ctx->has_current())
            return;
        if (const auto url = prozorro::tender_url(m_ctx->current()))
            QDesktopServices::openUrl(QUrl(util::qs(*url)));
    });
    lay->addWidget(m_web_btn);

    m_state = plain_text::label(new QLabel); // it shows the load's errors
    m_state->setStyleSheet(QStringLiteral("color:#6c757d;"));
    lay->addWidget(m_state);

    connect(m_ctx, &TenderContext::busy, m_state, &QLabel::setText);
    connect(m_ctx, &TenderContext::changed, this, [this] {
        m_state->clear();
        refresh();
    });
    // Gives m_entries its first list; entries(), on_load() and choose_index() dereference it
    // without a null check.
    refresh();
}

bool TenderSelector::eventFilter(QObject* watched, QEvent* event)
{
    // The completer's list takes the mouse while it is open, and a press outside it only closes
    // it. A press on «Завантажити» closes the list and clicks the button, so the first click
    // loads what was typed; the press is not replayed as well, so the button is clicked once.
    QWidget* popup = m_combo->completer() ? m_combo->completer()->popup() : nullptr;
    if (watched == popup && event->type() == QEvent::MouseButtonPress && popup->isVisible()) {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // A press inside the list, or outside both list and button, goes on to the usual handling.
        if (!popup->rect().contains(popup->mapFromGlobal(global)) && m_load_btn->isEnabled() &&
            m_load_btn->isVisible() && m_load_btn->rect().contains(m_load_btn->mapFromGlobal(global))) {
            // Set only around hide(), so presses elsewhere outside the list keep the toolkit's
            // replay.
            popup->setAttribute(Qt::WA_NoMouseReplay, true);
            popup->hide();
            popup->setAttribute(Qt::WA_NoMouseReplay, false);
            // Clicks from the event loop, once this press has been handled and the list is closed;
            // with the button as context, the call is dropped if the button is destroyed first.
            QTimer::singleShot(0, m_load_btn, [button = m_load_btn] { button->click(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TenderSelector::refresh()
{
    // Read before clear(), which would empty the edit field as well.
    const QString typed = m_combo->currentText();
    TenderContext::List list = m_ctx->candidates();
    // Keeps the combo's own index and text signals quiet while its items are replaced.
    QSignalBlocker block(m_combo);
    if (list != m_entries) {
        m_entries = std::move(list);
        QStringList labels;
        labels.reserve(static_cast<qsizetype>(m_entries->size()));
        for (const auto& e : *m_entries)
            labels.push_back(util::qs(e.label));
        m_combo->clear();
        m_combo->addItems(labels); // one insertion for the whole list
    }
    int selected = -1;
    for (std::size_t i = 0; selected < 0 && m_ctx->has_current() && i < m_entries->size(); ++i) {
        if (tender_select::same_tender((*m_entries)[i].tender, m_ctx->current()))
            selected = static_cast<int>(i);
    }
    // With no match this is -1, which empties the edit field, so the typed text is put back below;
    // with a match the tender's label replaces what was typed.
    m_combo->setCurrentIndex(selected);
    if (selected < 0)
        m_combo->setEditText(typed);
    else
        m_combo->lineEdit()->setCursorPosition(0); // a long label shows its number and title, not its tail
}

void TenderSelector::choose_index(int index)
{
    if (index >= 0 && index < static_cast<int>(m_entries->size()))
        m_ctx->choose(Json((*m_entries)[static_cast<std::size_t>(index)].tender));
}

// Tries the text in order: an exact label, a number, link or id, then a part of exactly one label.
// Only a reference goes straight to load(); the other two have a record in the list and go through
// choose().
void TenderSelector::on_load()
{
    const std::string text = util::trim(util::ss(m_combo->currentText()));
    for (const auto& e : *m_entries) {
        if (!text.empty() && e.label == text) {
            // choose() can emit changed, and refresh() may then release the list this loop walks,
            // so the loop must end right after it.
            m_ctx->choose(Json(e.tender));
            return;
        }
    }
    const auto ref = tender_select::parse_tender_ref(text);
    if (!ref) {
        Json match;
        // `match` keeps the last hit and is used only when it is the sole one: if a word occurs in
        // one label, n is 1 and that tender is chosen; if in two, n is 2 and the hint is shown
        // instead of a guess.
        int n = 0;
        if (!text.empty()) {
            for (const auto& e : *m_entries) {
                if (util::contains_ci(e.label, text)) {
                    match = e.tender;
                    ++n;
                }
            }
        }
        if (n == 1) {
            m_ctx->choose(match);
            return;
        }
        m_state->setText(QStringLiteral("Введіть номер UA-РРРР-ММ-ДД-NNNNNN-x або 32-символьний id"));
        return;
    }
    // The full record is already shown, so nothing is fetched; refresh() puts the tender's label
    // back over the typed reference. A current tender that is still light goes on to load().
    if (m_ctx->has_current() && is_detailed(m_ctx->current()) &&
        tender_select::same_tender(*ref, m_ctx->current())) {
        refresh();
        m_state->clear();
        return;
    }
    m_ctx->load(*ref);
}

} // namespace tender_context
