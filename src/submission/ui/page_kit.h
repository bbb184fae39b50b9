#pragma once
// Small pieces the three pages of the submission tab share: their coloured buttons and their
// read-only table cells.

#include <QColor>
#include <QString>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace page_kit {

// A push button in the program's button look, filled with `color` when one is given.
QPushButton* button(const QString& text, const char* color = nullptr, const QString& tip = {});
// A cell the user cannot edit, on `background` when one is given.
QTableWidgetItem* cell(const QString& text, const QColor& background = {});
// The row the user selected, or -1 when none is (a refilled table has none).
int selected_row(const QTableWidget* table);

} // namespace page_kit
