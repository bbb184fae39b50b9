#pragma once
// The funnel: the tenders the company works on, one row per tender in table `pipeline`, with
// its status, deadlines, prices, margin, result, notes and owner; the list order, adding a
// tender (over an existing row only its non-empty tender fields are renewed), the editable
// fields, the update after an estimate and the statistics per direction.
//
// Every write is one statement under the store's write lock; reads take no lock. Any thread
// may call these (the window, the monitor pass, the Telegram buttons, a headless run).

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util.h"

namespace funnel {

// The seven statuses in order; the word is both the stored value and the label.
extern const std::vector<std::string> STATUSES;
// Status → its colour ("#0d6efd"), in STATUSES order.
extern const std::vector<std::pair<std::string, std::string>> STATUS_COLORS;
// The first four: the tender is still being worked on.
extern const std::vector<std::string> ACTIVE_STATUSES;

// One row of table `pipeline`. Texts stored as NULL read as ""; numbers stored as NULL (or not
// as numbers) read as nothing. `reminders` is the decoded list of reminder tags (a text that does
// not parse gives an empty list).
struct FunnelRow
{
    std::string key;
    std::string tender_id;
    std::string title;
    std::string direction;
    std::string status;
    std::optional<double> amount;
    std::string enquiry_end;
    std::string tender_end;
    std::optional<double> our_price;
    std::optional<double> cost;
    std::optional<double> margin_pct;
    std::optional<double> result_amount;
    std::string notes;
    std::string url;
    std::vector<std::string> reminders;
    double created = 0;
    double updated = 0;
    std::string owner;
    std::string updated_by;
    bool operator==(const FunnelRow& other) const = default;
};
// One column of a funnel row that a hand edit writes and a team sync carries: its name, the
// member of FunnelRow that holds it (a text, or a number for the amounts and the margin), and how
// the Funnel tab shows it: its column header ("" for no column), whether the user types into the
// cell, the decimals of a number and whether a text is a date shown in local time.
struct Field
{
    std::string_view name;
    std::string FunnelRow::*text = nullptr;
    std::optional<double> FunnelRow::*number = nullptr;
    std::string_view header = {};
    bool by_hand = false;
    int decimals = 0;
    bool date = false;
};
// Those columns in the Funnel tab's order: the one list EDITABLE, the team sync's fields, the
// reading of a stored row and the tab's columns are made from, so a column added here is editable,
// shared and shown.
inline constexpr auto FIELDS = std::to_array<Field>({
    {.name = "tender_id", .text = &FunnelRow::tender_id, .header = "ID"},
    {.name = "title", .text = &FunnelRow::title, .header = "Назва"},
    {.name = "direction", .text = &FunnelRow::direction, .header = "Напрям", .by_hand = true},
    {.name = "status", .text = &FunnelRow::status, .header = "Статус"}, // edited through its list
    {.name = "amount", .number = &FunnelRow::amount, .header = "Бюджет, грн"},
    {.name = "our_price", .number = &FunnelRow::our_price, .header = "Наша ціна, грн", .by_hand = true},
    {.name = "cost", .number = &FunnelRow::cost, .header = "Собівартість, грн", .by_hand = true},
    {.name = "margin_pct",
     .number = &FunnelRow::margin_pct,
     .header = "Маржа, %",
     .by_hand = true,
     .decimals = 1},
    {.name = "result_amount",
     .number = &FunnelRow::result_amount,
     .header = "Результат, грн",
     .by_hand = true},
    {.name = "enquiry_end", .text = &FunnelRow::enquiry_end, .header = "Уточнення до", .date = true},
    {.name = "tender_end", .text = &FunnelRow::tender_end, .header = "Подання до", .date = true},
    {.name = "notes", .text = &FunnelRow::notes, .header = "Нотатки", .by_hand = true},
    {.name = "url", .text = &FunnelRow::url},
    {.name = "owner", .text = &FunnelRow::owner, .header = "Відповідальний"},
    {.name = "updated_by", .text = &FunnelRow::updated_by},
});
// The names of FIELDS, in their order.
std::vector<std::string> field_names();
// The columns pipeline_update writes (FIELDS); any other given field is dropped.
extern const std::vector<std::string> EDITABLE;

bool is_status(const std::string& status);
bool is_active(const std::string& status);
// The status's colour; grey for a word outside the seven.
std::string status_color(const std::string& status);

// Every column by its name (absent numbers as null, `reminders` as a list).
void to_json(Json& j, const FunnelRow& r);
void from_json(const Json& j, FunnelRow& r);

std::optional<FunnelRow> pipeline_get(const std::string& key);
// The rows, filtered by exact status and direction when given. Rows with a submission end
// first, ascending by that text; rows without one after them; ties by `updated`, newest first.
std::vector<FunnelRow> pipeline_list(const std::optional<std::string>& status = std::nullopt,
                                     const std::optional<std::string>& direction = std::nullopt);
// The tender selector's part of every row, in pipeline_list's order: maps with `key`,
// `tender_id`, `title` and `amount` (null when absent), read without the other columns.
std::vector<Json> pipeline_refs();
// Adds a Tender or LiteTender: true when a row was created, false when the tender was already in
// the funnel (its non-empty tender id, title, amount, deadlines and link are then renewed through
// pipeline_update; status, direction, notes and prices stay). A status outside the seven is
// stored as "новий". Throws util::ValueError "У тендера немає ідентифікатора" for a tender with
// neither id nor tenderID.
bool pipeline_add(const Json& tender, const std::string& direction = "", const std::string& status = "новий",
                  const std::string& notes = "");
// Writes the given EDITABLE fields ({"status": "подали", "notes": "..."}; null clears a column)
// with `updated` = now and, unless given, `updated_by` = team::current_user(). Other fields
// are dropped; nothing left writes nothing. Throws util::ValueError "Невідомий статус: <word>"
// for a status outside the seven (nothing written). An unknown key changes nothing.
void pipeline_update(const std::string& key, const Json& fields);
void pipeline_delete(const std::string& key);
// After an estimate or solution: writes `cost` and `margin_pct` (both rounded to 2 decimals; no
// margin clears the stored one), `our_price` when given and not 0, and moves "новий" to
// "рахуємо", in one pipeline_update. False (nothing written) when the tender is not in the funnel.
bool pipeline_update_estimate(const std::string& key, double cost, std::optional<double> margin_pct,
                              std::optional<double> our_price = std::nullopt);

// The statistics of one direction, or of all rows ("Усього").
struct FunnelStatsRow
{
    std::string direction; // "(без напряму)" for rows without one
    int total = 0;
    std::map<std::string, int> counts; // every status present
    int submitted = 0;                 // подали + виграли + програли
    int won = 0;
    int lost = 0;
    std::optional<double> win_rate; // percent; nothing when won + lost is 0
    double revenue = 0;             // won rows: result amount, else our price, else amount
    double margin_uah = 0;
    std::optional<double> avg_margin_pct;
    double pipeline_value = 0; // amounts of the rows in the active statuses
};
void to_json(Json& j, const FunnelStatsRow& r);

inline const std::string NO_DIRECTION = "(без напряму)";
inline const std::string TOTAL_ROW = "Усього";

// One row per direction in code-point order, then "Усього" over all rows.
std::vector<FunnelStatsRow> funnel_stats();
// The same over rows already read (all of pipeline_list()).
std::vector<FunnelStatsRow> funnel_stats(const std::vector<FunnelRow>& rows);

} // namespace funnel
