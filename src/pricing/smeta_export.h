#pragma once
// The commercial estimate leaves the program as a workbook whose totals are live formulas over
// the line and percentage cells (the user may go on editing it), and as rich text that the
// page prints to PDF. Both show the lines grouped by the direct sections, the section sums,
// overhead, risk reserve, profit, VAT and prices, the comparison with the budget and the 3 × 3
// sensitivity grid.

#include <string>

#include "pricing/smeta.h"

namespace smeta {

// Writes the workbook (sheets "Кошторис" and "Чутливість") through a temporary file; texts of
// the estimate are always text cells. Throws util::Error with the reason.
void export_xlsx(const Smeta& sm, const std::string& path);
// The estimate as HTML for a text document; every value taken from it is escaped.
std::string smeta_html(const Smeta& sm);
// A shift as a signed whole percent: "-10%", "+0%", "+10%".
std::string signed_pct(double shift);

} // namespace smeta
