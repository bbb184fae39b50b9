#pragma once
// The settings page "Джерела": which executor sources are on, the Google Places key, the test of
// the Opendatabot key (entered on the counterparty page), the OLX application and its login, and
// the browser-capture receiver with its bookmarklet.
//
// Built without arguments from section `sources`, saved with its own button. A few actions store
// at once: a new capture token, the OLX login and logout, and the quiet save that runs before every
// key test, receiver start and login, so what is typed is what is used. The Google key and the OLX
// client secret go to the credential store and are shown masked; a store that refuses one shows
// its reason beside the field. Key tests run in background jobs (two quick clicks: the later
// answer stays); the OLX login ends in the receiver, whose outcome arrives through the capture
// bridge's `olx` signal.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "core/util.h"
#include "core/worker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace sources_settings {

class SourcesSettingsWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit SourcesSettingsWidget(QWidget* parent = nullptr);

    // "Зберегти": the source switches, the keys, the OLX client id, the port and autostart, merged
    // into the section; then the bookmarklet, the redirect address and the receiver state again.
    // Unless quiet, the status says so. False when the credential store refused a key.
    bool on_save(bool quiet = false);
    // "Запустити / перезапустити": saves quietly, then starts the receiver on the saved port.
    void on_start_server();
    void on_stop_server();
    void on_copy_bookmarklet();
    // "Новий токен": stores a new capture token and restarts the receiver with it.
    void on_new_token();
    // "Увійти через OLX": opens the authorisation page once the receiver listens.
    void on_olx_login();
    // "Вийти": forgets the OLX tokens at once.
    void on_olx_logout();
    // The login's outcome from the receiver: status "ok" with the account, else the error text.
    void on_olx_result(const QString& status, const QString& info);

    // The receiver state line again, as the page comes into view: the window starts the receiver
    // on its own shortly after start, and the line would otherwise still say it is stopped.
    void show_receiver_state();

    // Whether a key test is still running.
    bool testing() const;

private:
    struct KeyTest
    {
        QPushButton* button = nullptr;
        QLabel* result = nullptr;
    };
    // Called in the GUI thread at the click: reads what the test needs from the fields and returns
    // the test itself, which runs in the background on those copies and touches no widget.
    using TestMaker = std::function<std::function<std::string()>()>;
    // The button "Перевірити" and its result label, named after `id`.
    QWidget* key_test_row(const std::string& id, TestMaker make_test);
    void run_test(const KeyTest& row, const std::string& id, std::function<std::string()> test);
    // The section as stored; without its credentials when the store cannot make the first token.
    Json read_cfg();
    void refresh_static();
    QString login_state();
    QString receiver_state() const;

    std::vector<std::pair<std::string, QCheckBox*>> m_enabled; // by source id, in display order
    QLineEdit* m_google_key;
    QLabel* m_google_note;
    QLineEdit* m_client_id;
    QLineEdit* m_client_secret;
    QLabel* m_secret_note;
    QLabel* m_login_state;
    QLabel* m_redirect;
    QSpinBox* m_port;
    QCheckBox* m_autostart;
    QLabel* m_receiver_state;
    QLineEdit* m_bookmarklet;
    QLabel* m_status;
    std::vector<QPointer<Worker>> m_tests;
};

} // namespace sources_settings
