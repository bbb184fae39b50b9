#pragma once
// A list of values with a tick box each and a field to add one's own. An unticked value stays in
// the list but is not used. A list of CPV codes checks every added value against the classifier,
// completes typed text from it and labels each code with its name and, when known, with the number
// of active tenders it finds.
//
// Usage: `auto* list = new ChecklistEdit("Коди CPV", ChecklistEdit::Kind::cpv);`
// `list->set_items(on, off);` then read `checked()` / `unchecked()`; signal `changed()` follows
// every tick change, every addition and every "усі" / "жодного", never set_items().

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

class QCompleter;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStringListModel;

namespace checklist {

// An extra text for a value ("" for none).
using InfoFn = std::function<std::string(const std::string&)>;
// Code → active tenders with exactly this code, and with the code and all its subcodes.
using CpvStats = std::map<std::string, std::pair<int, int>>;

// Labels a code with its classifier name (or "немає в ДК 021!") and, when `stats` knows the code,
// " · " and its counts; a code that finds nothing reads "0 зараз", with a note for `standard` codes.
InfoFn cpv_info_fn(CpvStats stats = {}, std::vector<std::string> standard = {});

class ChecklistEdit final : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { text, cpv };

    explicit ChecklistEdit(const QString& title, Kind kind = Kind::text, const QString& placeholder = {},
                           int height = 120, InfoFn info = {}, QWidget* parent = nullptr);

    // Replaces the rows: the values, then the unchecked entries not among them, without repeats;
    // a row is ticked unless its value is among `unchecked`. Sends no `changed`.
    void set_items(const std::vector<std::string>& values, const std::vector<std::string>& unchecked = {});
    std::vector<std::string> values() const;
    std::vector<std::string> checked() const;
    std::vector<std::string> unchecked() const;
    void set_checked(const std::string& value, bool on);
    void set_all(bool on);
    // Adds (or ticks) a value; for codes the text is resolved through the classifier first.
    // The value added, or "" when nothing was added (the message line then says why).
    std::string add_value(const std::string& text);

    Kind kind() const { return m_kind; }
    const InfoFn& info() const { return m_info; }
    void set_info(InfoFn info) { m_info = std::move(info); }

    QListWidget* list() const { return m_list; }
    QLineEdit* add_field() const { return m_field; }
    QPushButton* add_button() const { return m_add_btn; }
    QPushButton* all_button() const { return m_all_btn; }
    QPushButton* none_button() const { return m_none_btn; }
    QLabel* count_label() const { return m_count; }
    QLabel* message_label() const { return m_message; }
    QCompleter* completer() const { return m_completer; }

signals:
    void changed();

private:
    void append_row(const std::string& value, bool on);
    void renew_count();
    void show_message(const QString& text);
    void on_add();
    void on_text_edited(const QString& text);

    Kind m_kind;
    InfoFn m_info;
    bool m_filling = false;
    QListWidget* m_list = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_add_btn = nullptr;
    QPushButton* m_all_btn = nullptr;
    QPushButton* m_none_btn = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_message = nullptr;
    QCompleter* m_completer = nullptr;
    QStringListModel* m_choices = nullptr;
};

} // namespace checklist
