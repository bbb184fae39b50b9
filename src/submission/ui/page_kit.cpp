/*
 * Builds the tab's buttons and read-only cells without a parent, so each belongs to the caller
 * until a layout or table takes it, and reads a table's selected row.
 */
#include "submission/ui/page_kit.h"

#include <QPushButton>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "core/ui/common.h"

namespace page_kit {

QPushButton* button(const QString& text, const char* color, const QString& tip)
{
    auto* b = new QPushButton(text);
    if (color)
        b->setStyleSheet(common::style_button(QString::fromLatin1(color)));
    if (!tip.isEmpty())
        b->setToolTip(tip);
    return b;
}

QTableWidgetItem* cell(const QString& text, const QColor& background)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (background.isValid())
        item->setBackground(background);
    return item;
}

// Qt lists a row here only when its every column is selected; of several, the first listed counts.
int selected_row(const QTableWidget* table)
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

} // namespace page_kit
