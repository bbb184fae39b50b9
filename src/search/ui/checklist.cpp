/*
 * An editable list of ticked values with an add field under it, for free text or for CPV codes
 * depending on the kind. The list widget is the only store: a row keeps its bare value under
 * VALUE_ROLE beside its tick, and values(), checked() and unchecked() read them back from there.
 * Typed text passes through add_value(), which resolves it to a code for the CPV kind, then ticks
 * an existing row or appends one. Filling, adding and ticking all rows raise m_filling, so that
 * the itemChanged handler stays quiet until they finish.
 */
#include "search/ui/checklist.h"

#include <algorithm>
#include <set>

#include <QColor>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include "core/ui/plain_text.h"
#include "core/util.h"
#include "search/cpv.h"

namespace checklist {

namespace {

constexpr int VALUE_ROLE = Qt::UserRole;
// Shared by two places: cpv_info_fn() writes this text and append_row() looks for it to colour the
// row, so both must use the same constant.
const char* const ZERO_NOW = "0 зараз";

QString link_style()
{
    return QStringLiteral("QPushButton { color:#0b5ed7; border:none; background:transparent; padding:0 4px; }"
                          "QPushButton:hover { text-decoration: underline; }");
}

} // namespace

// The returned function owns its copies of the counts and the standard codes, so it may outlive
// the caller's data. A code without an entry in stats gets its name alone, which is different from
// a known count of zero.
InfoFn cpv_info_fn(CpvStats stats, std::vector<std::string> standard)
{
    return [stats = std::move(stats), standard = std::move(standard)](const std::string& code) {
        std::string name = cpv::cpv_name(code);
        if (name.empty())
            name = "немає в ДК 021!";
        const auto it = stats.find(code);
        if (it == stats.end())
            return name;
        const auto [exact, with_sub] = it->second;
        std::string count;
        // The pair is (exact, with subcodes). (3, 10) reads "3 / з підкодами 10", (3, 3) reads
        // just "3", and a second number of 0 reads "0 зараз", with a note added when the code is
        // among the standard ones.
        if (with_sub == 0) {
            count = ZERO_NOW;
            if (std::find(standard.begin(), standard.end(), code) != standard.end())
                count.append(" (стандартний код галузі — залишено)");
        } else if (exact == with_sub)
            count = std::to_string(exact);
        else
            count = std::to_string(exact) + " / з підкодами " + std::to_string(with_sub);
        return name + " · " + count;
    };
}

ChecklistEdit::ChecklistEdit(const QString& title, Kind kind, const QString& placeholder, int height,
                             InfoFn info, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_info(std::move(info))
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(3);

    auto* head = new QHBoxLayout;
    auto* title_label = new QLabel(title);
    title_label->setStyleSheet(QStringLiteral("font-weight:bold;"));
    head->addWidget(title_label);
    head->addStretch(1);
    m_all_btn = new QPushButton(QStringLiteral("усі"));
    m_none_btn = new QPushButton(QStringLiteral("жодного"));
    for (QPushButton* b : {m_all_btn, m_none_btn}) {
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(link_style());
        head->addWidget(b);
    }
    m_count = new QLabel;
    m_count->setStyleSheet(QStringLiteral("color:#6c757d;"));
    head->addWidget(m_count);
    lay->addLayout(head);

    m_list = new QListWidget;
    m_list->setMinimumHeight(height);
    lay->addWidget(m_list);

    auto* add_row = new QHBoxLayout;
    m_field = new QLineEdit;
    m_field->setPlaceholderText(!placeholder.isEmpty() ? placeholder
                                : kind == Kind::cpv
                                    ? QStringLiteral("+ код CPV або назва (напр. 45440000-3 / «малярні»)")
                                    : QStringLiteral("+ додати своє"));
    m_add_btn = new QPushButton(QStringLiteral("Додати"));
    add_row->addWidget(m_field, 1);
    add_row->addWidget(m_add_btn);
    lay->addLayout(add_row);

    m_message = plain_text::label(new QLabel);
    m_message->setStyleSheet(QStringLiteral("color:#c62828;"));
    m_message->setWordWrap(true);
    m_message->hide();
    lay->addWidget(m_message);

    if (kind == Kind::cpv) {
        m_choices = new QStringListModel(this);
        m_completer = new QCompleter(m_choices, this);
        // The completer filters the model once more, so a suggestion appears only if its "code —
        // name" text contains what was typed, in either case.
        m_completer->setFilterMode(Qt::MatchContains);
        m_completer->setCaseSensitivity(Qt::CaseInsensitive);
        m_completer->setMaxVisibleItems(12);
        m_field->setCompleter(m_completer);
        connect(m_field, &QLineEdit::textEdited, this, &ChecklistEdit::on_text_edited);
    }

    connect(m_add_btn, &QPushButton::clicked, this, &ChecklistEdit::on_add);
    connect(m_field, &QLineEdit::returnPressed, this, &ChecklistEdit::on_add);
    connect(m_all_btn, &QPushButton::clicked, this, [this] { set_all(true); });
    connect(m_none_btn, &QPushButton::clicked, this, [this] { set_all(false); });
    // This covers ticks made by the user and by set_checked(). While m_filling is set it does
    // nothing, and the method that set the flag renews the count itself.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
        if (m_filling)
            return;
        renew_count();
        emit changed();
    });
    renew_count();
}

// The row is completed before addItem(), while it belongs to no list, so its setters emit no
// itemChanged. Duplicates are not checked here; both callers do that first.
void ChecklistEdit::append_row(const std::string& value, bool on)
{
    const std::string extra = m_info ? m_info(value) : std::string();
    auto* item = new QListWidgetItem;
    // The shown text may carry extra information after the value, so the bare value is kept apart
    // and rows are compared and read by it, never by their text.
    item->setData(VALUE_ROLE, util::qs(value));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    if (extra.empty()) {
        item->setText(util::qs(value));
    } else {
        item->setText(util::qs(value + "  —  " + extra));
        item->setToolTip(plain_text::tip(value + " — " + extra));
        if (extra.find(ZERO_NOW) != std::string::npos)
            item->setForeground(QColor(Qt::darkYellow));
    }
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    m_list->addItem(item);
}

// Replaces all rows without emitting changed(). A value in both lists appears once, at its place
// in `values`, but unticked: values {a, b} with unchecked {b, c} give a ticked, then b and c
// unticked.
void ChecklistEdit::set_items(const std::vector<std::string>& values,
                              const std::vector<std::string>& unchecked)
{
    m_filling = true;
    m_list->clear();
    const std::set<std::string> off(unchecked.begin(), unchecked.end());
    std::set<std::string> seen;
    for (const auto* group : {&values, &unchecked})
        for (const std::string& v : *group)
            if (seen.insert(v).second)
                append_row(v, off.count(v) == 0);
    m_filling = false;
    renew_count();
}

std::vector<std::string> ChecklistEdit::values() const
{
    std::vector<std::string> out;
    for (int i = 0; i < m_list->count(); ++i)
        out.push_back(util::ss(m_list->item(i)->data(VALUE_ROLE).toString()));
    return out;
}

std::vector<std::string> ChecklistEdit::checked() const
{
    std::vector<std::string> out;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked)
            out.push_back(util::ss(m_list->item(i)->data(VALUE_ROLE).toString()));
    return out;
}

// Tests for anything other than Checked, so this and checked() together return every row exactly
// once, in list order.
std::vector<std::string> ChecklistEdit::unchecked() const
{
    std::vector<std::string> out;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() != Qt::Checked)
            out.push_back(util::ss(m_list->item(i)->data(VALUE_ROLE).toString()));
    return out;
}

// Works without m_filling, so a tick that really changes reaches the itemChanged handler, which
// renews the count and emits changed(). An unknown value, or a row already in that state, does
// nothing.
void ChecklistEdit::set_checked(const std::string& value, bool on)
{
    const QString v = util::qs(value);
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(VALUE_ROLE).toString() == v)
            m_list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

void ChecklistEdit::set_all(bool on)
{
    // Without the flag each row that flips would emit its own changed(). With it listeners get one
    // signal, sent even when no tick moved.
    m_filling = true;
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    m_filling = false;
    renew_count();
    emit changed();
}

// Returns the value as stored, which for the CPV kind is the resolved code and not the typed text,
// or an empty string when nothing was added. Blank input leaves an earlier message standing; an
// accepted value clears it.
std::string ChecklistEdit::add_value(const std::string& text)
{
    std::string value = util::trim(text);
    if (value.empty())
        return {};
    if (m_kind == Kind::cpv) {
        const std::string code = cpv::resolve_cpv(value);
        if (code.empty()) {
            show_message(util::qs("«" + value + "» — такого коду немає в класифікаторі ДК 021:2015"));
            return {};
        }
        value = code;
    }
    const QString v = util::qs(value);
    // A value already listed is ticked again instead of repeated. The comparison is exact, so free
    // texts differing only in letter case make two rows.
    QListWidgetItem* found = nullptr;
    for (int i = 0; i < m_list->count() && !found; ++i)
        if (m_list->item(i)->data(VALUE_ROLE).toString() == v)
            found = m_list->item(i);
    // Ticking the found row would otherwise emit changed() through the handler, and a second time
    // below.
    m_filling = true;
    if (found)
        found->setCheckState(Qt::Checked);
    else
        append_row(value, true);
    m_filling = false;
    show_message({});
    renew_count();
    emit changed();
    return value;
}

void ChecklistEdit::renew_count()
{
    // Shows ticked rows out of all rows, so two ticks in a list of five read "2 з 5".
    m_count->setText(QStringLiteral("%1 з %2").arg(checked().size()).arg(m_list->count()));
}

void ChecklistEdit::show_message(const QString& text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void ChecklistEdit::on_add()
{
    // A refused text stays in the field, so the user can correct it beside the message.
    if (!add_value(util::ss(m_field->text())).empty())
        m_field->clear();
}

void ChecklistEdit::on_text_edited(const QString& text)
{
    const std::string typed = util::trim(util::ss(text));
    // Below three characters the suggestions of the previous search stay in the model.
    if (util::char_len(typed) < 3)
        return;
    QStringList entries;
    for (const auto& [code, name] : cpv::search_cpv(typed, 30))
        entries << util::qs(code + " — " + name);
    m_choices->setStringList(entries);
}

} // namespace checklist
