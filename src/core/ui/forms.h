#pragma once
// Form helpers the settings pages of every area share: decimal spin boxes, credential inputs and
// their save with the store's refusal shown beside the field, page titles and scroll areas.

#include <optional>
#include <string>
#include <utility>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QWidget;

namespace forms {

// A decimal spin box over lo..hi with `dec` decimals, the given step, value and optional suffix.
// It writes and reads its number as the program's formatters do under every locale: a decimal
// point and blanks between digit groups ("9 000", "0.30"); a typed comma counts as the point.
// Every decimal box of the window is made here, so no page shows the locale's decimal comma.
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

} // namespace forms
