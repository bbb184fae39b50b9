#pragma once
// The first-run wizard: the AI key (with a one-call test), the company's name
// and what it does itself, and the directions to search for, ticked from the
// template catalog.
//
// The window runs `FirstRunWizard` with exec() 300 ms after start when
// `wizard_needed()` (and calls `mark_skipped()` when that automatic run is left
// unfinished), or on request from the service page. After an accepted run it
// calls `apply()`, which stores what was entered and says what happened. A key
// that the program knows only from the environment variable XAI_API_KEY is
// shown but never copied into the settings or the credential store.

#include <string>
#include <vector>

#include <QPointer>
#include <QWizard>
#include <QWizardPage>

#include "core/util.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class Worker;

namespace wizard {

// The kv key set once the wizard was finished or its automatic run skipped.
inline const std::string WIZARD_KEY = "wizard_done";
// The fixed beginning of every key of the AI provider.
inline const std::string KEY_PREFIX = "xai-";

// False once `wizard_done` is true; otherwise true exactly when there is no AI
// key (the environment included) and no stored direction.
bool wizard_needed();
void mark_skipped();

struct WizardOutcome
{
    bool key = false;               // the key field was not empty
    bool company = false;           // the company name was not empty
    std::vector<std::string> added; // templates added as new directions, in catalog order
    bool run_search = false;        // the summary's search box ticked, some template selected
    std::string key_note;           // why the credential store did not keep the key; empty
                                    // when kept
};

class KeyPage final : public QWizardPage
{
    Q_OBJECT
public:
    explicit KeyPage(QWidget* parent = nullptr);
    bool validatePage() override;
    // "Перевірити ключ (≈0.001 $)": stores the key, then one cheap call in a
    // background job.
    void on_test();
    // The key field, trimmed.
    std::string key() const;

    QLineEdit* key_edit() const { return m_key; }
    QPushButton* test_button() const { return m_test; }
    QLabel* status_label() const { return m_status; }

private:
    QLineEdit* m_key = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_status = nullptr;
    QPointer<Worker> m_job;
};

class CompanyPage final : public QWizardPage
{
    Q_OBJECT
public:
    explicit CompanyPage(QWidget* parent = nullptr);
    // The name, trimmed.
    std::string name() const;
    // The fields the user filled (trimmed; lists as their non-empty lines), ready
    // to merge.
    Json values() const;

    QLineEdit* name_edit() const { return m_name; }
    QLineEdit* edrpou_edit() const { return m_edrpou; }
    QComboBox* region_box() const { return m_region; }
    QLineEdit* phone_edit() const { return m_phone; }
    QLineEdit* email_edit() const { return m_email; }
    QPlainTextEdit* capabilities_edit() const { return m_capabilities; }
    QPlainTextEdit* licenses_edit() const { return m_licenses; }

private:
    QLineEdit* m_name = nullptr;
    QLineEdit* m_edrpou = nullptr;
    QComboBox* m_region = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_email = nullptr;
    QPlainTextEdit* m_capabilities = nullptr;
    QPlainTextEdit* m_licenses = nullptr;
};

class DirPage final : public QWizardPage
{
    Q_OBJECT
public:
    explicit DirPage(QWidget* parent = nullptr);
    // The names of the ticked templates in catalog order (hidden ones included).
    std::vector<std::string> selected() const;
    // Shows only the templates whose name and phrases hold every word of `text`.
    void set_filter(const QString& text);
    // The row of a template, or nullptr.
    QTreeWidgetItem* item_of(const std::string& name) const;

    QLineEdit* filter_edit() const { return m_filter; }
    QTreeWidget* tree() const { return m_tree; }
    QLabel* count_label() const { return m_count; }

private:
    void recount();

    QLineEdit* m_filter = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_count = nullptr;
    std::vector<QTreeWidgetItem*> m_items; // one per catalog template, in catalog order
};

class DonePage final : public QWizardPage
{
    Q_OBJECT
public:
    DonePage(const KeyPage* key, const CompanyPage* company, const DirPage* dirs, QWidget* parent = nullptr);
    void initializePage() override;

    QLabel* summary_label() const { return m_summary; }
    QCheckBox* search_box() const { return m_search; }

private:
    const KeyPage* m_key;
    const CompanyPage* m_company;
    const DirPage* m_dirs;
    QLabel* m_summary = nullptr;
    QCheckBox* m_search = nullptr;
};

class FirstRunWizard final : public QWizard
{
    Q_OBJECT
public:
    explicit FirstRunWizard(QWidget* parent = nullptr);
    // Stores the key, the filled company fields and the new directions, marks the
    // wizard done.
    WizardOutcome apply();

    KeyPage* key_page() const { return m_key; }
    CompanyPage* company_page() const { return m_company; }
    DirPage* dir_page() const { return m_dirs; }
    DonePage* done_page() const { return m_done; }

private:
    KeyPage* m_key;
    CompanyPage* m_company;
    DirPage* m_dirs;
    DonePage* m_done;
};

} // namespace wizard
