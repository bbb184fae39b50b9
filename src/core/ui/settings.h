#pragma once
// The settings tab: the settings pages of every subsystem in a fixed order, the form helpers those
// pages share, and the constants of the scheduled monitoring task and the freight-tariff table.
// Each page reads and saves its own settings; the main window reaches a page through its accessor
// and finds its tab with `index_of_page`.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QTabWidget>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace settings {

inline const std::string TASK_NAME = "Korvelin Monitor";
inline const std::string OLD_TASK_NAME = "Quorvane Monitor";
inline const std::string CRON_TAG = "# Korvelin-monitor";
extern const std::vector<std::string> L_HEADERS; // freight-tariff table columns

// A decimal spin box over lo..hi with `dec` decimals, the given step, value and optional suffix.
QDoubleSpinBox* spin(double lo, double hi, double val, int dec = 2, double step = 1.0,
                     const std::string& suffix = {});
// A masked input for a credential with a "👁" button that shows it while pressed in.
// Returns the line edit and the row holding both; the edit remembers `value` (remember_secret).
std::pair<QLineEdit*, QWidget*> secret_row(const std::string& value, const std::string& placeholder);
// A red note that goes beside a credential field, hidden until the store refuses a save.
QLabel* credential_note();
// Stores the credential of `edit` in a section (what secret_to_save gives: nothing to do for a
// field that is empty and showed nothing, an empty value deletes the key) and returns true. A store
// that cannot be reached is an expected state, not a fault: `note` shows the Ukrainian reason,
// nothing is logged and false is returned; the other fields of the section are the caller's to save.
bool save_credential(const std::string& section, const std::string& key, QLineEdit* edit, QLabel* note);
// A credential input remembers the value it shows from the store. What a save sends for it: the
// trimmed text, an empty text when the user emptied a field that showed a key (the key is then
// deleted, and a store that cannot delete it refuses the save), or nothing when the field is empty
// and showed nothing, so leaving an unset key alone needs no credential store.
void remember_secret(QLineEdit* edit, const std::string& shown);
std::optional<std::string> secret_to_save(const QLineEdit* edit);
// A page title: bold, 16 px, blue, 4 px below.
QLabel* title(const std::string& text);
// A frameless-sized scroll area whose content follows its size.
QScrollArea* scroll(QWidget* w);

class SettingsWidget final : public QTabWidget
{
    Q_OBJECT
public:
    explicit SettingsWidget(QWidget* parent = nullptr);

    QWidget* ai() const { return m_ai; }
    QWidget* company() const { return m_company; }
    QWidget* directions() const { return m_directions; }
    QWidget* sources() const { return m_sources; }
    QWidget* notify() const { return m_notify; }
    QWidget* monitor() const { return m_monitor; }
    QWidget* counterparty() const { return m_counterparty; }
    QWidget* logistics() const { return m_logistics; }
    QWidget* customs() const { return m_customs; }
    QWidget* team() const { return m_team; }
    QWidget* service() const { return m_service; }

    // The tab holding the page itself or a scroll area around it; -1 when none does.
    int index_of_page(QWidget* page) const;
    // Shows the tab of the page; false when the page is not here.
    bool show_page(QWidget* page);

private:
    QWidget* m_ai = nullptr;
    QWidget* m_company = nullptr;
    QWidget* m_directions = nullptr;
    QWidget* m_sources = nullptr;
    QWidget* m_notify = nullptr;
    QWidget* m_monitor = nullptr;
    QWidget* m_counterparty = nullptr;
    QWidget* m_logistics = nullptr;
    QWidget* m_customs = nullptr;
    QWidget* m_team = nullptr;
    QWidget* m_service = nullptr;
};

} // namespace settings
