/*
 * Turns supplier price-list sheets into purchase rows and uses the stored purchases to price
 * estimate lines. An import finds the header row of each sheet, maps its columns to fields and
 * adds the rows below it inside one storage transaction. The valid-until day has no field of its
 * own: it travels inside the note, where the staleness check reads it back. Matching returns one
 * result per line in the order given, and filling an estimate relies on that order to write prices
 * back. Finished estimates flow the other way into the purchases, except for prices that were
 * themselves filled from there.
 */
#include "pricing/catalog.h"

#include <algorithm>
#include <set>

#include <QDate>
#include <QString>

#include "core/storage.h"
#include "pricing/estimate.h"
#include "pricing/purchases.h"

namespace catalog {

// The keys are lower-case stems, because the cell is lowered before the search. The order decides
// between overlapping keys: "unit price" holds both "price" and "unit", and goes to unit_price
// because that entry is tried first.
const std::vector<std::pair<std::string, std::vector<std::string>>> FUZZY = {
    {"unit_price", {"ціна", "цена", "price", "вартість", "роздріб", "опт"}},
    {"description", {"найменуван", "наименован", "назва", "товар", "опис", "description", "name", "модель"}},
    {"unit", {"од. вим", "од.вим", "одиниц", "ед. изм", "unit"}},
    {"quantity", {"кільк", "колич", "qty"}},
    {"currency", {"валют", "currency"}},
    {"hs_code", {"уктзед", "уктвэд"}},
    {"url", {"посилан", "ссылк", "url", "link"}},
    {"note", {"артикул", "код товару", "sku", "part", "примітк", "примечан"}},
};

const std::vector<std::string> CAT_HEADERS = {"Рядок кошторису",
                                              "Наша ціна, грн",
                                              "Збіг у каталозі",
                                              "Ціна каталогу, грн без ПДВ",
                                              "Постачальник",
                                              "Дата / вік",
                                              "Збіг"};

const std::vector<std::string> CATALOG_SECTIONS = {"equipment", "works", "subcontract", "design"};

namespace {

// Written into the note by import_pricelist and searched for by valid_until. A changed text would
// no longer be found in the notes already stored, and those purchases would then be judged by
// their age alone.
const std::string VALID_MARK = "прайс до ";

std::string cell_text(const Json& v)
{
    return util::trim(util::text_of(v));
}

bool is_blank(const Json& v)
{
    return cell_text(v).empty();
}

std::string today_text(const std::string& today)
{
    return today.empty() ? util::local_time_text("yyyy-MM-dd") : today;
}

// A day written "YYYY-MM-DD" or "DD.MM.YYYY" (one-digit days and months allowed).
std::optional<QDate> read_day(const std::string& text)
{
    const QString s = util::qs(util::trim(text));
    // Qt matches the whole string against the format and rejects days that do not exist, so a text
    // with a time after the day does not read. age_days cuts its text to ten characters for this
    // reason.
    for (const auto* format : {"yyyy-M-d", "d.M.yyyy"}) {
        const QDate d = QDate::fromString(s, QString::fromLatin1(format));
        if (d.isValid())
            return d;
    }
    return std::nullopt;
}

// A given day that does not read falls back to the current date, so callers always get a valid day
// to compare with.
QDate today_day(const std::string& today)
{
    return read_day(today_text(today)).value_or(QDate::currentDate());
}

bool in_catalog_sections(const smeta::SmetaLine& line)
{
    return std::find(CATALOG_SECTIONS.begin(), CATALOG_SECTIONS.end(), line.section) !=
           CATALOG_SECTIONS.end();
}

double round2(double v)
{
    // Rounds by way of the two-decimal text, the same formatting price_key uses, and keeps the
    // unrounded value if that text does not parse back.
    return util::parse_number(util::fmt_fixed(v, 2)).value_or(v);
}

// The key under which a remembered price is known: name, supplier, price to two decimals.
std::string price_key(const std::string& name, const std::string& supplier, double price)
{
    // The separator is a control character that names do not normally hold, so "ab" + "c" and "a"
    // + "bc" give different keys. Letter case and outer blanks do not count, and prices that
    // differ only past the second decimal are the same price.
    return util::lower(util::trim(name)) + '\x1f' + util::lower(util::trim(supplier)) + '\x1f' +
           util::fmt_fixed(price, 2);
}

} // namespace

std::map<int, std::string> map_header_row(const std::vector<Json>& row)
{
    std::map<int, std::string> columns;
    std::vector<std::string> taken;
    // A field already given to a column further left is closed to later ones. With "Ціна" mapped
    // to unit_price, a following "Ціна з ПДВ" finds no other loose key that fits it.
    const auto is_taken = [&](const std::string& f) {
        return std::find(taken.begin(), taken.end(), f) != taken.end();
    };
    for (std::size_t col = 0; col < row.size(); ++col) {
        const std::string cell = util::lower(util::collapse_ws(util::text_of(row[col])));
        if (cell.empty())
            continue;
        std::string field;
        for (const auto& [f, names] : purchases::HEADER_ALIASES)
            if (!is_taken(f) && std::find(names.begin(), names.end(), cell) != names.end()) {
                field = f;
                break;
            }
        // The loose keys are tried only after the exact names gave nothing, so a known header text
        // is not caught by a stem it happens to contain.
        if (field.empty())
            for (const auto& [f, keys] : FUZZY) {
                if (is_taken(f))
                    continue;
                if (std::any_of(keys.begin(), keys.end(),
                                [&](const std::string& k) { return cell.find(k) != std::string::npos; })) {
                    field = f;
                    break;
                }
            }
        if (!field.empty()) {
            columns[static_cast<int>(col)] = field;
            taken.push_back(field);
        }
    }
    return columns;
}

Header detect_header(const std::vector<std::vector<Json>>& rows, int scan)
{
    Header best;
    // A negative scan counts as zero, since converting it to an unsigned size directly would make
    // it huge and the whole sheet would be searched.
    const std::size_t n = std::min(rows.size(), static_cast<std::size_t>(std::max(scan, 0)));
    for (std::size_t i = 0; i < n; ++i) {
        auto columns = map_header_row(rows[i]);
        const auto has = [&](const char* field) {
            return std::any_of(columns.begin(), columns.end(),
                               [&](const auto& c) { return c.second == field; });
        };
        // Both fields are required because the import drops any row that lacks a name or a price.
        if (!has("description") || !has("unit_price"))
            continue;
        if (columns.size() >= 3)
            return {static_cast<int>(i), std::move(columns)};
        // A row with just the two required fields is held as a fallback while the scan goes on. If
        // row 2 maps two fields and row 6 maps four, row 6 is returned; if no fuller row follows,
        // the first two-field row stays.
        if (best.index < 0 || columns.size() > best.columns.size())
            best = {static_cast<int>(i), std::move(columns)};
    }
    return best;
}

bool header_includes_vat(const std::string& header)
{
    const std::string h = util::lower(util::collapse_ws(header));
    // "Ціна без ПДВ" names VAT too: a header that says the price is without it is net.
    for (const char* net : {"без пдв", "без ндс", "без vat", "excl", "without vat", "w/o vat"})
        if (h.find(net) != std::string::npos)
            return false;
    // The word boundaries keep "net" inside a longer word, such as "internet", from marking the
    // price as net.
    if (util::re_search(h, "\\bnet\\b"))
        return false;
    for (const char* with : {"пдв", "ндс", "vat"})
        if (h.find(with) != std::string::npos)
            return true;
    return false;
}

// Each sheet gets its own header and its own VAT reading, while the counts run over the whole
// file. The commit comes after the check for a header row, so the exception leaves the transaction
// uncommitted.
PricelistResult import_pricelist(const std::string& path, const std::string& supplier,
                                 const std::string& valid_until_text, std::optional<bool> price_includes_vat,
                                 const std::string& currency, const std::string& country_code)
{
    PricelistResult result;
    std::string who = util::trim(supplier);
    if (who.empty())
        who = "постачальник";
    result.source = "pricelist:" + who;
    const std::string until = util::trim(valid_until_text);
    const std::string today = util::local_time_text("yyyy-MM-dd");

    // The write lock from the first read to the last row: no other writer comes in between, and
    // a file that fails leaves nothing of it behind.
    storage::Transaction tx;
    for (const auto& table : purchases::read_tables(path)) {
        const Header header = detect_header(table.rows);
        if (header.index < 0)
            continue;
        ++result.sheets;
        // Stays false when the price header does not mention VAT, so such a sheet is read as net
        // unless the caller says otherwise.
        bool header_vat = false;
        for (const auto& [col, field] : header.columns)
            if (field == "unit_price")
                header_vat = header_includes_vat(util::text_of(table.rows[header.index][col]));
        for (std::size_t i = static_cast<std::size_t>(header.index) + 1; i < table.rows.size(); ++i) {
            const auto& row = table.rows[i];
            Json rec = Json::object();
            // Rows can be shorter than the header row; a column past their end becomes a null
            // value instead of an out-of-range read.
            for (const auto& [col, field] : header.columns)
                rec[field] = static_cast<std::size_t>(col) < row.size() ? row[col] : Json();
            if (is_blank(rec["description"]) || is_blank(rec["unit_price"])) {
                // A section title or a blank row.
                if (!std::all_of(row.begin(), row.end(), is_blank))
                    ++result.skipped;
                // Rows with some text but no name or no price count as skipped, while wholly blank
                // rows are left out of both counts.
                continue;
            }
            std::vector<std::string> note;
            if (const std::string own = cell_text(rec["note"]); !own.empty())
                note.push_back(own);
            // The mark goes last, after the row's own note, because valid_until takes the text
            // from the mark up to the next blank.
            if (!until.empty())
                note.push_back(VALID_MARK + until);
            const std::string row_currency = cell_text(rec["currency"]);
            // Supplier, country and day are set after the columns were copied, so values of the
            // same fields from the sheet are overwritten by the caller's and today's.
            rec["supplier"] = who;
            rec["country_code"] = country_code;
            rec["date"] = today;
            // The currency works the other way round: the row's own value wins and the parameter
            // only fills a gap.
            rec["currency"] = row_currency.empty() ? currency : row_currency;
            // An explicit choice by the caller overrides what the price header says, in both
            // directions.
            rec["price_includes_vat"] = price_includes_vat.value_or(header_vat) ? 1 : 0;
            rec["note"] = util::join(note, "; ");
            if (purchases::add_purchase(rec, result.source))
                ++result.imported;
            else
                ++result.skipped;
        }
    }
    if (result.sheets == 0)
        throw util::ValueError(
            "Не знайдено рядка заголовків з колонками «Найменування» і «Ціна» на жодному аркуші.");
    tx.commit();
    return result;
}

std::optional<int> age_days(const Json& p, const std::string& today)
{
    // Ten characters are enough for a full "YYYY-MM-DD" and drop a time written after it.
    const auto day = read_day(util::left(util::text_of(util::field(p, "date")), 10));
    if (!day)
        return std::nullopt;
    // Positive for past days and negative for a future one: from 2025-01-01 to 2025-01-31 gives
    // 30.
    return static_cast<int>(day->daysTo(today_day(today)));
}

std::string valid_until(const Json& p)
{
    const std::string note = util::text_of(util::field(p, "note"));
    const auto at = note.find(VALID_MARK);
    if (at == std::string::npos)
        return {};
    const std::string rest = note.substr(at + VALID_MARK.size());
    // Without a blank, find returns npos and the whole remainder is taken, which is the usual case
    // as the import writes the mark last.
    return rest.substr(0, rest.find(' '));
}

bool is_stale(const Json& p, const std::string& today)
{
    // A valid-until day that reads settles the matter alone: a 300-day-old price whose day is
    // still ahead is fresh. The named day itself still counts as valid.
    if (const auto until = read_day(valid_until(p)))
        return *until < today_day(today);
    const auto age = age_days(p, today);
    // Exactly 180 days is fresh and 181 is stale. A purchase whose date does not read has no age
    // and is not reported as stale.
    return age && *age > STALE_DAYS;
}

namespace {

// The currency of a purchase as stored, "UAH" when it names none.
std::string purchase_currency(const Json& p)
{
    const std::string currency = util::upper(util::trim(util::text_of(util::field(p, "currency"))));
    return currency.empty() ? std::string("UAH") : currency;
}

} // namespace

std::optional<double> net_uah(const Json& p)
{
    const double price = util::to_number(util::field(p, "unit_price")).value_or(0);
    const std::string currency = purchase_currency(p);
    // A currency the rates lack is left out, never priced as dollars.
    if (currency != "UAH" && !estimate::currency_known(currency))
        return std::nullopt;
    double uah = currency == "UAH" ? price : estimate::to_uah(price, currency);
    // Takes out 20 % VAT by division, so 120 with VAT becomes 100; subtracting 20 % would give 96.
    // Rounding comes last, after the conversion and this step.
    if (util::truthy(util::field(p, "price_includes_vat")))
        uah /= 1.2;
    return round2(uah);
}

std::vector<CatalogMatch> catalog_matches(const std::vector<smeta::SmetaLine>& lines, double threshold,
                                          const std::optional<std::vector<Json>>& catalog)
{
    const std::vector<Json> all = catalog ? *catalog : purchases::list_purchases();
    // Purchases in a currency the rates lack take no part in the matching; a line they would
    // have matched at least as well is told so.
    std::vector<Json> priced, unpriced;
    std::optional<std::map<std::string, double>> rates; // asked for only when a price needs them
    // Splits the catalog once, before the lines. The rates are fetched at most once per call, and
    // not at all when every purchase is in UAH.
    for (const Json& p : all) {
        const std::string currency = purchase_currency(p);
        if (currency != "UAH" && !rates)
            rates = estimate::get_nbu_rates();
        (currency == "UAH" || rates->count(estimate::currency_code(currency)) ? priced : unpriced)
            .push_back(p);
    }
    std::vector<CatalogMatch> out;
    for (const auto& line : lines) {
        CatalogMatch m;
        m.line = line;
        std::string text = line.name;
        // A line with a blank name is matched by the description in its extra data. If that is
        // blank too, the line is still returned, without a match, so the result stays parallel to
        // the input.
        if (util::trim(text).empty())
            text = util::text_of(util::field(line.extra, "description"));
        if (!all.empty() && !util::trim(text).empty()) {
            const Json item = {{"description", text}};
            const auto facts = purchases::find_facts(item, priced, threshold, 1);
            if (!facts.empty()) {
                const auto& [score, p] = facts.front();
                m.match = p;
                m.score = score;
                m.price_net_uah = net_uah(p).value_or(0);
                m.age = age_days(p);
                m.stale = is_stale(p);
                m.supplier = util::text_of(util::field(p, "supplier"));
            }
            // The second search, over the purchases left out, serves the warning only. With a
            // match at 0.70, one left out at 0.70 is reported and one at 0.65 is not, since it
            // would have lost anyway.
            const auto left = purchases::find_facts(item, unpriced, threshold, 1);
            if (!left.empty() && (!m.match || left.front().first >= m.score))
                m.warning = "⚠ невідома валюта «" + purchase_currency(left.front().second) +
                            "»: закупівлю «" +
                            util::left(util::text_of(util::field(left.front().second, "description")), 60) +
                            "» не враховано";
        }
        out.push_back(std::move(m));
    }
    return out;
}

int apply_to_smeta(smeta::Smeta& sm, double threshold, bool only_empty)
{
    // targets and copies grow together, so result i belongs to targets[i]. The pointers lead into
    // sm.lines and stay valid only while no line is added or removed there.
    std::vector<smeta::SmetaLine*> targets;
    std::vector<smeta::SmetaLine> copies;
    for (auto& line : sm.lines)
        if (in_catalog_sections(line) && (!only_empty || line.price == 0)) {
            targets.push_back(&line);
            copies.push_back(line);
        }
    const auto matches = catalog_matches(copies, threshold);
    int filled = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const auto& m = matches[i];
        // A stale match leaves the line as it was, and it is not counted.
        if (!m.match || m.stale)
            continue;
        smeta::SmetaLine& line = *targets[i];
        line.price = m.price_net_uah;
        // remember_smeta accepts only "kp", "web" and "manual", so this source keeps a catalog
        // price from being stored again as a new purchase.
        line.source = "fact";
        line.supplier = m.supplier;
        line.comment =
            util::left("з каталогу: " + util::left(util::text_of(util::field(*m.match, "description")), 80) +
                           " (" + util::text_of(util::field(*m.match, "date")) + "), збіг " +
                           util::fmt_fixed(m.score * 100, 0) + "%",
                       400);
        ++filled;
    }
    return filled;
}

int remember_smeta(const smeta::Smeta& sm)
{
    // Holds the keys of the purchases already stored, with their unit price taken as written,
    // without converting currency or VAT.
    std::set<std::string> known;
    for (const auto& p : purchases::list_purchases())
        known.insert(price_key(util::text_of(util::field(p, "description")),
                               util::text_of(util::field(p, "supplier")),
                               util::to_number(util::field(p, "unit_price")).value_or(0)));
    const std::string tid = util::text_of(util::field(sm.tender, "tenderID"));
    const std::string today = util::local_time_text("yyyy-MM-dd");
    int added = 0;
    storage::Transaction tx;
    for (const auto& line : sm.lines) {
        // Written as a negated comparison so that a price that is not a number is rejected along
        // with zero and negative ones.
        if (!in_catalog_sections(line) || !(line.price > 0) ||
            (line.source != "kp" && line.source != "web" && line.source != "manual"))
            continue;
        const std::string key = price_key(line.name, line.supplier, line.price);
        if (known.count(key))
            continue;
        // Lines carry net UAH prices, hence the fixed currency and VAT flag. A missing unit
        // becomes "шт" and a zero quantity becomes 1.
        const Json rec = {{"date", today},
                          {"description", line.name},
                          {"supplier", line.supplier},
                          {"unit", line.unit.empty() ? std::string("шт") : line.unit},
                          {"quantity", line.qty != 0 ? line.qty : 1.0},
                          {"unit_price", line.price},
                          {"currency", "UAH"},
                          {"price_includes_vat", 0},
                          {"country_code", "UA"},
                          {"note", "з кошторису " + tid + " (" + line.source + ")"}};
        if (purchases::add_purchase(rec, "smeta:" + tid)) {
            // Adding the key here keeps a second line with the same name, supplier and price in
            // this estimate from being stored twice. A row that add_purchase refuses leaves no
            // key.
            known.insert(key);
            ++added;
        }
    }
    tx.commit();
    return added;
}

} // namespace catalog
