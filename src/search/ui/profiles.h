#pragma once
// The settings pages "Компанія" and "Напрями" with their parts.
//
// CompanyWidget: the form over the company profile; `load()` reads it again (after the first-run
// wizard), the save button stores it and sends `saved()`.
// DirectionsWidget: the directions editor with its save button; `reload()` reads the stored
// directions again, a save sends `changed()` so the Tenders page can rebuild its direction list.
// TemplatePickerDialog: picks ready-made directions from the catalog, each one adjustable before
// it is added. DirectionChecklist: the four ticked lists of one direction.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "core/util.h"
#include "search/directions.h"
#include "search/ui/checklist.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class Worker;

namespace profiles {

// A multi-line editor holding the values one per line, with the placeholder and a fixed height.
QPlainTextEdit* list_edit(const std::vector<std::string>& values, const QString& placeholder,
                          int height = 90);
// The editor's non-empty lines, each without surrounding blanks.
std::vector<std::string> lines(const QPlainTextEdit* editor);

// The catalog's per-code counts of a template, as the CPV labeller takes them.
checklist::CpvStats template_stats(const presets_catalog::DirectionTemplate& t);

class CompanyWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit CompanyWidget(QWidget* parent = nullptr);

    // Reads the stored profile into every field again.
    void load();
    // Stores every field; a failure of the store is left to the window's handler.
    void on_save();

    // The editor of a profile field by its name ("name", "capabilities", "vat_payer", ...).
    QWidget* field(const std::string& name) const;
    QPushButton* save_button() const { return m_save_btn; }
    QLabel* status_label() const { return m_status; }

signals:
    void saved();

private:
    std::map<std::string, QLineEdit*> m_texts;
    std::map<std::string, QPlainTextEdit*> m_lists;
    QCheckBox* m_vat = nullptr;
    QDoubleSpinBox* m_margin = nullptr;
    QPushButton* m_save_btn = nullptr;
    QLabel* m_status = nullptr;
};

// The four ticked lists of a direction (phrases, codes, exclusion words, work types) and the
// subcode switch. `changed()` follows any list change and a toggle of the switch.
class DirectionChecklist final : public QWidget
{
    Q_OBJECT
public:
    explicit DirectionChecklist(bool compact = false, QWidget* parent = nullptr);

    // Fills the lists from the direction's fields (ticked) and their "_off" fields (unticked), and
    // the switch from `cpv_sub`; codes are labelled with `stats` and `standard`. Sends no `changed`.
    void load(const Json& d, const checklist::CpvStats& stats = {},
              const std::vector<std::string>& standard = {});
    // `cpv_sub` and, per field, the ticked values under its name and the others under "<name>_off".
    Json state() const;

    checklist::ChecklistEdit* list(const std::string& field) const;
    QCheckBox* sub_box() const { return m_sub; }

signals:
    void changed();

private:
    std::map<std::string, checklist::ChecklistEdit*> m_lists;
    QCheckBox* m_sub = nullptr;
};

class TemplatePickerDialog final : public QDialog
{
    Q_OBJECT
public:
    // `existing`: names of the directions there are, to mark templates already added.
    explicit TemplatePickerDialog(QWidget* parent, const std::vector<std::string>& existing);

    // Names of the ticked templates in catalog order.
    std::vector<std::string> selected() const;
    // The directions to add: each ticked template with the user's changes laid over it.
    std::vector<directions::Direction> chosen() const;

    // Filters the tree as the search field does.
    void set_filter(const QString& text);
    // Ticks or unticks the row of a template.
    void set_ticked(const std::string& name, bool on);
    // Makes the row of a template current, which shows it at the right.
    void preview(const std::string& name);

    QTreeWidget* tree() const { return m_tree; }
    QTreeWidgetItem* item_of(const std::string& name) const;
    DirectionChecklist* checklist() const { return m_check; }
    QLabel* head() const { return m_head; }
    QPushButton* reset_button() const { return m_reset_btn; }
    QPushButton* add_button() const { return m_add_btn; }
    QLineEdit* search_field() const { return m_search; }

private:
    void show_template(const presets_catalog::DirectionTemplate& t);
    void on_current(QTreeWidgetItem* item);
    void on_checklist_changed();
    void renew_add_button();
    QString head_text(const presets_catalog::DirectionTemplate& t, bool customised) const;

    std::set<std::string> m_existing;
    std::map<std::string, Json> m_custom; // template name → checklist state
    std::string m_current;
    bool m_loading = false;
    std::vector<std::string> m_haystacks;  // per template: lower-cased name, phrases, codes, code names
    std::vector<QTreeWidgetItem*> m_items; // per template
    std::vector<QTreeWidgetItem*> m_categories;
    QLineEdit* m_search = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_head = nullptr;
    DirectionChecklist* m_check = nullptr;
    QPushButton* m_reset_btn = nullptr;
    QPushButton* m_add_btn = nullptr;
};

// Edits a working copy of the directions; nothing reaches the store before save().
class DirectionsEditor : public QWidget
{
    Q_OBJECT
public:
    explicit DirectionsEditor(QWidget* parent = nullptr, bool show_save = true);
    ~DirectionsEditor() override;

    // Reads the directions from the store again and selects the first.
    void reload();
    // Stores the form into the working copy, then the directions with a ticked phrase or code.
    std::vector<directions::Direction> collect();
    // Stores the directions with a ticked phrase or code in place of the stored ones and sends
    // `changed`. A direction whose terms are all unticked would lose them: the user is asked
    // first, and "No" stores nothing and gives false.
    bool save();
    // Counts the active tenders each ticked phrase and code of the direction in the form finds.
    void on_probe();

    // Adds a copy of the direction to the working copy and shows it.
    void add_direction(const directions::Direction& d);
    void on_new();
    void on_templates();
    void on_remove();

    const std::vector<directions::Direction>& working_copy() const { return m_dirs; }
    int current_index() const { return m_index; }
    QListWidget* list() const { return m_list; }
    QLineEdit* name_edit() const { return m_name; }
    QCheckBox* enabled_box() const { return m_enabled; }
    DirectionChecklist* checklist() const { return m_check; }
    QPlainTextEdit* licenses_edit() const { return m_licenses; }
    QLineEdit* kved_edit() const { return m_kved; }
    QCheckBox* source_box(const std::string& id) const;
    QPushButton* probe_button() const { return m_probe_btn; }
    QLabel* probe_label() const { return m_probe_line; }
    QPushButton* save_button() const { return m_save_btn; }
    QLabel* status_label() const { return m_status; }
    QPushButton* templates_button() const { return m_templates_btn; }

signals:
    void changed();

private:
    void store_form();
    void show_direction(int index);
    void set_form_enabled(bool on);
    void renew_entry(int index);
    void fill_list(int select);
    void on_probe_result(const Json& results);

    std::vector<directions::Direction> m_dirs;
    int m_index = -1;
    QPointer<Worker> m_probe;
    QListWidget* m_list = nullptr;
    QPushButton* m_templates_btn = nullptr;
    QPushButton* m_remove_btn = nullptr;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_enabled = nullptr;
    DirectionChecklist* m_check = nullptr;
    QPushButton* m_probe_btn = nullptr;
    QLabel* m_probe_line = nullptr;
    QPlainTextEdit* m_licenses = nullptr;
    QLineEdit* m_kved = nullptr;
    std::map<std::string, QCheckBox*> m_sources;
    QPushButton* m_save_btn = nullptr;
    QLabel* m_status = nullptr;
};

// The settings page "Напрями": the editor with its save button.
class DirectionsWidget final : public DirectionsEditor
{
    Q_OBJECT
public:
    explicit DirectionsWidget(QWidget* parent = nullptr) : DirectionsEditor(parent, true) {}
};

} // namespace profiles
