#include "pricing/catalog.h"

#include <algorithm>

#include <QDate>
#include <QString>

#include "core/storage.h"
#include "pricing/purchases.h"

namespace catalog {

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

namespace {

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
    for (const auto* format : {"yyyy-M-d", "d.M.yyyy"}) {
        const QDate d = QDate::fromString(s, QString::fromLatin1(format));
        if (d.isValid())
            return d;
    }
    return std::nullopt;
}

QDate today_day(const std::string& today)
{
    return read_day(today_text(today)).value_or(QDate::currentDate());
}

} // namespace

std::map<int, std::string> map_header_row(const std::vector<Json>& row)
{
    std::map<int, std::string> columns;
    std::vector<std::string> taken;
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
    const std::size_t n = std::min(rows.size(), static_cast<std::size_t>(std::max(scan, 0)));
    for (std::size_t i = 0; i < n; ++i) {
        auto columns = map_header_row(rows[i]);
        const auto has = [&](const char* field) {
            return std::any_of(columns.begin(), columns.end(),
                               [&](const auto& c) { return c.second == field; });
        };
        if (!has("description") || !has("unit_price"))
            continue;
        if (columns.size() >= 3)
            return {static_cast<int>(i), std::move(columns)};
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
    if (util::re_search(h, "\\bnet\\b"))
        return false;
    for (const char* with : {"пдв", "ндс", "vat"})
        if (h.find(with) != std::string::npos)
            return true;
    return false;
}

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
        bool header_vat = false;
        for (const auto& [col, field] : header.columns)
            if (field == "unit_price")
                header_vat = header_includes_vat(util::text_of(table.rows[header.index][col]));
        for (std::size_t i = static_cast<std::size_t>(header.index) + 1; i < table.rows.size(); ++i) {
            const auto& row = table.rows[i];
            Json rec = Json::object();
            for (const auto& [col, field] : header.columns)
                rec[field] = static_cast<std::size_t>(col) < row.size() ? row[col] : Json();
            if (is_blank(rec["description"]) || is_blank(rec["unit_price"])) {
                // A section title or a blank row.
                if (!std::all_of(row.begin(), row.end(), is_blank))
                    ++result.skipped;
                continue;
            }
            std::vector<std::string> note;
            if (const std::string own = cell_text(rec["note"]); !own.empty())
                note.push_back(own);
            if (!until.empty())
                note.push_back(VALID_MARK + until);
            const std::string row_currency = cell_text(rec["currency"]);
            rec["supplier"] = who;
            rec["country_code"] = country_code;
            rec["date"] = today;
            rec["currency"] = row_currency.empty() ? currency : row_currency;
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
    const auto day = read_day(util::left(util::text_of(util::field(p, "date")), 10));
    if (!day)
        return std::nullopt;
    return static_cast<int>(day->daysTo(today_day(today)));
}

std::string valid_until(const Json& p)
{
    const std::string note = util::text_of(util::field(p, "note"));
    const auto at = note.find(VALID_MARK);
    if (at == std::string::npos)
        return {};
    const std::string rest = note.substr(at + VALID_MARK.size());
    return rest.substr(0, rest.find(' '));
}

bool is_stale(const Json& p, const std::string& today)
{
    if (const auto until = read_day(valid_until(p)))
        return *until < today_day(today);
    const auto age = age_days(p, today);
    return age && *age > STALE_DAYS;
}

} // namespace catalog
