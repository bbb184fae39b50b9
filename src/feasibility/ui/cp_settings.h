#pragma once
// The settings page "Контрагенти": the keys of the two business registries (Opendatabot and
// YouScore, kept in the credential store and never shown: a set key reads "ключ задано"), the
// days a stored check stays valid, a test of each key with one registry lookup, and the check of
// one company by its code, shown as the check's card.
//
// Built without arguments from section `counterparty`. Every test and check saves the page first,
// so what is typed is what is used. The key test (`key_worker`) and the company check (`worker`)
// run in background jobs and may run at the same time.

#include <map>
#include <string>

#include <QPointer>
#include <QWidget>

#include "core/worker.h"

class QLabel;
class QLineEdit;
class QSpinBox;
class QTextBrowser;

namespace cp_settings {

// Where a user gets a key, by provider ("opendatabot", "youcontrol").
std::string key_link(const std::string& provider);

class CounterpartySettingsWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit CounterpartySettingsWidget(QWidget* parent = nullptr);

    // "Зберегти": the keys (through the credential store; a refusal shows beside its field) and the
    // cache days, then the key states again.
    void on_save();
    // The key test of "opendatabot" or "youcontrol"; nothing while a key test runs.
    void on_test_key(const std::string& provider);
    // The check of the typed code, with the registries asked afresh.
    void on_test();

    Worker* worker() const { return m_worker; }
    Worker* key_worker() const { return m_key_worker; }

private:
    struct KeyRow
    {
        QLineEdit* edit = nullptr;
        QLabel* note = nullptr;
        QLabel* state = nullptr;
    };
    QWidget* key_row(const std::string& provider, const std::string& value, const std::string& placeholder);
    void show_states();

    std::map<std::string, KeyRow> m_keys; // by provider
    QSpinBox* m_cache;
    QLineEdit* m_code;
    QTextBrowser* m_output;
    QPointer<Worker> m_worker;
    QPointer<Worker> m_key_worker;
};

} // namespace cp_settings
