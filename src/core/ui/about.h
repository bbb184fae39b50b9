#pragma once
// The program's icon, its Windows taskbar identity and the about box with the data sources, the
// data folder and the notice that the program is independent of the services it uses.
// The status bar's about button and the service page open `AboutDialog(parent).exec()`.

#include <string>

#include <QDialog>
#include <QIcon>

namespace about {

// The non-affiliation notice shown in the about box.
extern const std::string DISCLAIMER;

// "app_icon.png" in the resources folder.
std::string icon_path();
// The program's icon, or an empty icon when the file is missing.
QIcon app_icon();
// On Windows gives the process its own taskbar identity ("Korvelin.<version>"); elsewhere nothing.
void set_windows_app_id();

class AboutDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

} // namespace about
