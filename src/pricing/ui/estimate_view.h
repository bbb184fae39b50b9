#pragma once
// How an automatic estimate (EstimateResult) is shown and exported: the result table of 18
// columns with its totals row, the summary label's rich text, the two bar charts (the cost
// structure of the 15 dearest items, and the budget beside the landed cost) and the rows of the
// 19-column export. The estimate page calls these at every completion; they read only the
// result, its `tender`, `margin` and `settings`.

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/util.h"

class QTableWidget;

namespace common {
class BarPlot;
}

namespace estimate_view {

extern const QStringList EST_HEADERS;
extern const std::vector<std::string> EXPORT_HEADERS;
inline constexpr int SOURCE_COL = 6;
inline constexpr int COMPLIANCE_COL = 7;
inline constexpr int TOTAL_FIRST_COL = 10; // goods … landed: 10 to 15
inline constexpr std::size_t WARNINGS_CHARS = 600;
inline constexpr std::size_t CHART_ITEMS = 15;
extern const QString TABLE_TIP;
// The cell role holding a source cell's address.
inline constexpr int URL_ROLE = Qt::UserRole + 1;

// Fills `table` with one row per result row and the totals row "РАЗОМ".
void fill_table(QTableWidget* table, const Json& est);
// The note column of one row: service, duty, the offer's note and the other offers.
std::string row_note(const Json& row);
// The summary's rich text; `tender_ai_cost` is the AI cost logged for the tender.
QString summary_html(const Json& est, double tender_ai_cost);
void draw_item_chart(common::BarPlot* plot, const Json& est);
void draw_total_chart(common::BarPlot* plot, const Json& est);
// The export's rows below EXPORT_HEADERS: one per result row, the totals, the budget line.
std::vector<std::vector<Json>> export_rows(const Json& est);

// The tender's budget (`value.amount`) when above 0.
std::optional<double> budget_of(const Json& tender);

} // namespace estimate_view
