#pragma once
// The request for a commercial offer to one candidate ("Запит КП — …"): the works to include, the
// reply date, the contacts, the letter built by rfq::build_rfq (rebuilt on every change of the
// choices, hand edits then lost), and the ways to send it: to the clipboard, the mail client or
// Telegram. Nothing is sent by the program. After an accepted exec() the caller reads `channel()`
// (empty for a draft) and the fields, and records the request; a closed dialog records nothing.
// When the company profile has no name, two fields ask for it and store it in the profile.

#include <string>
#include <vector>

#include <QDialog>

#include "core/util.h"
#include "works/works.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace rfq_dialog {

class RfqDialog final : public QDialog
{
    Q_OBJECT
public:
    RfqDialog(QWidget* parent, const Json& tender, const std::vector<works::WorkItem>& works,
              const works::WorkItem& cur_work, const Json& cand);

    const std::string& channel() const { return m_channel; }
    // The ticked works in the tender's order.
    std::vector<works::WorkItem> selected_works() const;
    std::string subject() const;
    std::string text() const;
    std::string reply() const; // yyyy-mm-dd
    std::string email() const;
    std::string tg() const;

    QListWidget* works_list() const { return m_list; }
    QDateEdit* reply_edit() const { return m_reply; }
    QLineEdit* email_edit() const { return m_email; }
    QLineEdit* tg_edit() const { return m_tg; }
    QCheckBox* budget_box() const { return m_budget; }
    QCheckBox* staffing_box() const { return m_staffing; }
    QLineEdit* subject_edit() const { return m_subject; }
    QPlainTextEdit* letter_edit() const { return m_letter; }
    QWidget* company_box() const { return m_company_box; }
    QLineEdit* company_name_edit() const { return m_company_name; }
    QLineEdit* company_phone_edit() const { return m_company_phone; }
    QPushButton* copy_btn() const { return m_copy_btn; }
    QPushButton* email_btn() const { return m_email_btn; }
    QPushButton* tg_btn() const { return m_tg_btn; }
    QPushButton* manual_btn() const { return m_manual_btn; }
    QPushButton* draft_btn() const { return m_draft_btn; }

private:
    void rebuild();
    void store_company();
    void finish(const std::string& channel);
    void copy_letter() const;

    Json m_tender;
    std::vector<works::WorkItem> m_works; // those listed, in the tender's order
    Json m_cand;
    std::string m_channel;
    QListWidget* m_list = nullptr;
    QDateEdit* m_reply = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_tg = nullptr;
    QCheckBox* m_budget = nullptr;
    QCheckBox* m_staffing = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_letter = nullptr;
    QWidget* m_company_box = nullptr;
    QLineEdit* m_company_name = nullptr;
    QLineEdit* m_company_phone = nullptr;
    QPushButton* m_copy_btn = nullptr;
    QPushButton* m_email_btn = nullptr;
    QPushButton* m_tg_btn = nullptr;
    QPushButton* m_manual_btn = nullptr;
    QPushButton* m_draft_btn = nullptr;
};

} // namespace rfq_dialog
