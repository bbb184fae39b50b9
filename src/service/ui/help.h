#pragma once
// The help of the main tabs (F1 and the "?" button) and the user guide.
//
// `HelpDialog` explains the main tab of a title in a few bullet lines, from the help its page
// registers (core/ui/pages.h), and offers the tour (signal `tour_requested()`, emitted once the
// dialog has closed) and the guide, "guide_uk.pdf" in the program's resources folder, which the
// build writes from the same help texts and the tour's steps (`write_guide`).

#include <string>

#include <QDialog>
#include <QString>

#include "core/ui/pages.h"

class QPushButton;

namespace help {

inline const char* const GUIDE_FILE = "guide_uk.pdf";

// The guide's path in the resources folder.
std::string guide_pdf();
// The help of the main tab of that title; a title no main tab has gets the program's name and
// one line about the tour.
pages::Help hint_for(const std::string& tab_title);

class HelpDialog final : public QDialog
{
    Q_OBJECT
public:
    HelpDialog(const std::string& tab_title, QWidget* parent = nullptr);
    QPushButton* tour_button() const { return m_tour; }
    QPushButton* guide_button() const { return m_guide; }

signals:
    void tour_requested();

private:
    QPushButton* m_tour;
    QPushButton* m_guide;
};

// Hands the guide to the desktop's PDF viewer; without the file, an information box says so.
// Returns whether the guide could be opened.
bool open_guide(QWidget* parent = nullptr);

// The guide as rich text: the help of every main tab, then the tour's steps in their order.
QString guide_html();
// Writes the guide as a PDF at `path` (under a temporary name first); false when it could not.
bool write_guide(const QString& path);

} // namespace help
