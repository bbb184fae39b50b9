#pragma once
// The tab "Мої ціни" of the partners tab: every own purchase in an editable table (an edited
// cell stores its whole row), adding, importing, exporting and deleting purchases, supplier price
// lists, the CSV template for imports, and a tester of what an item name matches. Built without
// arguments, it fills itself from the store; `changed()` follows every stored change.

#include <vector>

#include <QWidget>

#include "core/util.h"

class QLabel;
class QLineEdit;
class QTableWidget;
class QTableWidgetItem;

namespace purchases_tab {

class PurchasesWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit PurchasesWidget(QWidget* parent = nullptr);

    // Reads every purchase again and refills the table.
    void refresh();

signals:
    void changed();

private:
    void on_item_changed(QTableWidgetItem* item);
    void add_purchase();
    void import_file();
    void import_pricelist();
    void write_template();
    void export_all();
    void delete_selected();
    void test_match();

    QTableWidget* m_table;
    QLabel* m_status;
    QLineEdit* m_test_edit;
    QLabel* m_test_result;
    std::vector<Json> m_rows; // the purchases last read
    bool m_loading = false;   // the table is being filled: edits are not stored
};

} // namespace purchases_tab
