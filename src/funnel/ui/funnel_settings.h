#pragma once
// Two pages of the settings tab, both built without arguments from the stored sections and saved
// only with their own buttons.
//
// `NotifySettingsWidget` ("Сповіщення") edits section `notify`: the bot token (kept in the
// credential store, shown masked), the chat id and the three switches; it finds the chat id with
// the typed token, checks the bot and chat without sending, sends a test message and shows a test
// tray message. The Telegram calls run in background jobs; only the latest job's outcome is shown.
// `TeamSettingsWidget` ("Команда") edits section `team`, lists the members found in the shared
// folder and syncs on demand in the team-sync job.

#include <QPointer>
#include <QWidget>

#include "core/worker.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace funnel_settings {

// The state without a working bot: token or chat id missing, or the token not kept.
inline constexpr const char* NOT_SET_UP = "Telegram не налаштовано — сповіщення лише в треї";
// The test message; the program version goes in place of the braces.
inline constexpr const char* TEST_MESSAGE =
    "✅ Корвелін {APP_VERSION}: тестове сповіщення. Налаштування працюють.";

class NotifySettingsWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit NotifySettingsWidget(QWidget* parent = nullptr);

    // "Telegram налаштовано" (with " (вимкнено)" when sending is off) or the tray-only text,
    // from the fields as typed.
    QString state_text() const;
    // "Зберегти": false when the credential store refused the token (the reason shows beside the
    // field; the chat id and the switches are saved).
    bool save();
    // The page's latest background job, while it runs.
    Worker* worker() const { return m_worker; }

private:
    void get_chat_id();
    void check();
    void test_telegram();
    void test_tray();
    // The status after a save: the state as typed, or, when the token was refused, that it is
    // not set up.
    QString saved_text(bool token_saved) const;
    // Saves before a Telegram call; false (with the store's reason as status) when the token
    // could not be saved, so the call would not use what is typed.
    bool save_first();
    // Starts a job as the page's latest one; the outcome of an earlier job is dropped.
    template <class Fn, class Done> void run(const char* name, const QString& status, Fn job, Done done);

    QLineEdit* m_token;
    QLabel* m_token_note;
    QLineEdit* m_chat;
    QCheckBox* m_enabled;
    QCheckBox* m_actions;
    QCheckBox* m_tray;
    QLabel* m_status;
    QPointer<Worker> m_worker;
    int m_generation = 0;
};

class TeamSettingsWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit TeamSettingsWidget(QWidget* parent = nullptr);

    // "Зберегти": stores the section, then shows "Збережено." and the members again.
    void save();
    // The members line for the typed folder.
    void show_members();
    // The running sync, or null.
    Worker* worker() const { return m_worker; }

private:
    void sync_now();
    void store();
    void choose_folder();

    QCheckBox* m_enabled;
    QLineEdit* m_user;
    QComboBox* m_role;
    QLineEdit* m_folder;
    QLabel* m_status;
    QLabel* m_members;
    QPointer<Worker> m_worker;
};

} // namespace funnel_settings
