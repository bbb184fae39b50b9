#pragma once
// The tab "Мій каталог" of the workspace's cost step: the lines of the commercial estimate page's
// current estimate beside their best match among the own purchases and price lists, with stale
// prices marked. It fills empty prices from fresh matches (storing the estimate and having the
// page refill its editor), remembers the estimate's prices for the next tender and imports price
// lists. The workspace calls refresh() whenever the tab is shown. Signal: smeta_changed() after
// catalog prices went into the estimate.

#include <QPointer>
#include <QWidget>

#include "core/ui/tender_page.h"
#include "core/util.h"

class QLabel;
class QTableWidget;

namespace smeta_tab {
class SmetaWidget;
}

namespace catalog_tab {

class CatalogWidget final : public QWidget, public pages::TenderPage
{
    Q_OBJECT
public:
    // Without a page given, the first commercial estimate page of the window is used.
    explicit CatalogWidget(smeta_tab::SmetaWidget* smeta_widget = nullptr, QWidget* parent = nullptr);

    void set_smeta_widget(smeta_tab::SmetaWidget* smeta_widget) { m_smeta = smeta_widget; }
    // Matches the estimate's lines again and refills the table.
    void refresh();

    // It works on the commercial estimate page's tender and matches afresh whenever the window
    // hands it a new current tender.
    Json page_tender() const override { return Json(); }
    Worker* running_job() const override { return nullptr; }
    void open_tender(const Json&, bool, const Json&) override { refresh(); }

signals:
    void smeta_changed();

private:
    smeta_tab::SmetaWidget* page();
    void fill_empty();
    void remember();
    void import_pricelist();

    QPointer<smeta_tab::SmetaWidget> m_smeta;
    QTableWidget* m_table;
    QLabel* m_status;
};

} // namespace catalog_tab
