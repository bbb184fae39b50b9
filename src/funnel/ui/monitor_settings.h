#pragma once
// The settings page "Моніторинг": edits section `monitor` of the monitor pass, shows the last
// pass's summary line and the one command line that registers a periodic headless pass with the
// system's scheduler, for the user to copy and run once (with a note when the scheduler keeps an
// interval other than the chosen one).
//
// Built without arguments from the stored section. `changed()` follows every save (the window
// sets its monitor timer again) and `run_now()` the run button's save (the window runs a pass
// unless one is running); the window calls `show_last()` when the page is shown and after a pass.

#include <string>

#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace monitor_settings {

class MonitorSettingsWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit MonitorSettingsWidget(QWidget* parent = nullptr);

    // The last-run line from the stored summary of the last pass.
    void show_last();
    // With no code typed and none stored, the company profile's code goes into "Наш ЄДРПОУ / ІПН"
    // (saved with the page): the results are told by the company's own code. Called when the page
    // is built and shown.
    void take_profile_code();
    // "Зберегти": stores every field and shows the command for the saved interval.
    void save();
    // The command line shown, as copied.
    QString command() const;

signals:
    void changed();
    void run_now();

private:
    void show_command(int interval_min);

    QCheckBox* m_enabled;
    QSpinBox* m_interval;
    QDoubleSpinBox* m_min_amount;
    QDoubleSpinBox* m_max_amount;
    QDoubleSpinBox* m_min_days;
    QLineEdit* m_cpv;
    QDoubleSpinBox* m_min_margin;
    QCheckBox* m_enquiries;
    QCheckBox* m_tendering;
    QSpinBox* m_max_results;
    QSpinBox* m_max_notify;
    QCheckBox* m_ai_prefilter;
    QCheckBox* m_auto_pipeline;
    QCheckBox* m_reminders;
    QCheckBox* m_detect_results;
    QLineEdit* m_edrpou;
    QLabel* m_last;
    QLineEdit* m_command;
    QLabel* m_command_note;
};

} // namespace monitor_settings
