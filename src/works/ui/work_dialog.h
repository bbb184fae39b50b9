#pragma once
// The dialog that edits one work of a tender's breakdown ("Робота"). The caller opens it on a
// work and the direction's work types; after an accepted exec() `values()` is the edited work.
// Save closes it only when the name is not blank.

#include <string>
#include <vector>

#include <QDialog>

#include "works/works.h"

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace work_dialog {

class WorkDialog final : public QDialog
{
    Q_OBJECT
public:
    WorkDialog(QWidget* parent, const works::WorkItem& work, const std::vector<std::string>& types);

    // A copy of the given work with the fields of the form: texts stripped, an empty section
    // "Роботи", the licences one per non-blank line, no own cost for 0.
    works::WorkItem values() const;

    QLineEdit* section_edit() const { return m_section; }
    QLineEdit* name_edit() const { return m_name; }
    QComboBox* type_combo() const { return m_type; }
    QDoubleSpinBox* volume_spin() const { return m_volume; }
    QLineEdit* unit_edit() const { return m_unit; }
    QLineEdit* deadline_edit() const { return m_deadline; }
    QPlainTextEdit* licenses_edit() const { return m_licenses; }
    QComboBox* who_combo() const { return m_who; }
    QDoubleSpinBox* cost_spin() const { return m_cost; }
    QLineEdit* note_edit() const { return m_note; }
    QPushButton* save_button() const { return m_save; }

private:
    works::WorkItem m_work;
    QLineEdit* m_section = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_type = nullptr;
    QDoubleSpinBox* m_volume = nullptr;
    QLineEdit* m_unit = nullptr;
    QLineEdit* m_deadline = nullptr;
    QPlainTextEdit* m_licenses = nullptr;
    QLineEdit* m_keywords = nullptr;
    QLineEdit* m_profession = nullptr;
    QComboBox* m_who = nullptr;
    QDoubleSpinBox* m_cost = nullptr;
    QLineEdit* m_note = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace work_dialog
