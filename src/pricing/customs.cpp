// Import duty look-up: Ukrainian origin, own rates, free-trade zero, the MFN table and its prefix
// averages; the table's loading and its refresh from the WITS tariff service.
#include "pricing/customs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <pugixml.hpp>

#include "core/config.h"
#include "core/reasons.h"
#include "core/net.h"
#include "core/storage.h"
#include "core/util.h"

namespace customs {

// Built once at start-up by a lambda called on the spot. Being listed here is not enough for a
// zero rate: duty_rate also checks the chapter of the code.
const std::vector<std::pair<std::string, std::string>> FTA_ZERO = [] {
    std::vector<std::pair<std::string, std::string>> v;
    for (const char* cc : {"AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR", "GR", "HR", "HU",
                           "IE", "IT", "LT", "LU", "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK"})
        v.emplace_back(cc, "ЗВТ Україна–ЄС (DCFTA)");
    for (const char* cc : {"CH", "NO", "IS", "LI"})
        v.emplace_back(cc, "ЗВТ з ЄАВТ");
    v.insert(v.end(), {{"GB", "Угода з Великою Британією"},
                       {"CA", "ЗВТ з Канадою (CUFTA)"},
                       {"IL", "ЗВТ з Ізраїлем"},
                       {"GE", "ЗВТ з Грузією"},
                       {"MD", "ЗВТ СНД / Молдова"},
                       {"ME", "ЗВТ з Чорногорією"},
                       {"MK", "ЗВТ з Північною Македонією"}});
    return v;
}();

// Used by duty_rate only when the table lacks the code as given, so a table that holds the newer
// code is read directly. For example, 852589 is then looked up as 852580. Several newer codes may
// share one older code, so the mapping cannot be reversed.
const std::vector<std::pair<std::string, std::string>> HS2022_TO_2017 = {
    {"852581", "852580"}, {"852582", "852580"}, {"852583", "852580"}, {"852589", "852580"},
    {"850760", "850760"}, {"847150", "847150"}, {"841821", "841821"}, {"870380", "870390"},
    {"852412", "852990"}, {"852491", "852990"}, {"852492", "852990"}, {"852499", "852990"},
    {"850162", "850161"}, {"850163", "850161"}, {"850164", "850161"}, {"850171", "850131"},
    {"850172", "850132"}, {"850180", "850131"}, {"880711", "880310"}, {"880621", "880260"},
    {"880622", "880260"}, {"880623", "880260"}, {"880624", "880260"}, {"880629", "880260"},
    {"880691", "880260"}, {"880692", "880260"}, {"880693", "880260"}, {"880699", "880260"},
};

namespace {

namespace fs = std::filesystem;

// Shown as the year of a table file whose "_meta" names none.
const std::string DEFAULT_YEAR = "2023";
const std::string NO_TABLE_TEXT = "таблицю ставок мита не встановлено — оновіть її з WITS";
// The year and the data type are appended to this path by refresh_from_wits.
const std::string WITS_PATH = "/API/V1/SDMX/V21/datasource/TRN/reporter/804/partner/000/product/all/year/";
// A refresh without a given year tries the years from this one down to OLDEST_YEAR and stops at
// the first usable answer. The bound is fixed and does not follow the clock.
constexpr int NEWEST_YEAR = 2026;
constexpr int OLDEST_YEAR = 2020;
// A full answer for every product of one year is a few megabytes; far beyond that is no answer.
constexpr std::size_t MAX_ANSWER_BYTES = 128u << 20;
// The lowest and highest rates closer than this count as one rate, so floating-point noise does
// not turn an exact rate into a range.
constexpr double SAME_RATE = 1e-9;

using Row = std::array<double, 3>; // average, lowest, highest

// One loaded state, replaced whole so that a look-up sees either the old or the new table.
struct Table
{
    // Keyed by six-digit codes only; shorter prefixes live in prefix_avg, with 2, 4 or 5 digits.
    std::map<std::string, Row> codes;
    std::map<std::string, double> prefix_avg;
    std::string source;
    // Can be set although codes is filled: a damaged refreshed file is reported here while the
    // shipped one is in use.
    std::string problem;
};

// Guards the pointer, not the contents. A loaded table is const, so a reader copies the shared
// pointer under the lock and then reads without it.
std::mutex g_mutex;
std::shared_ptr<const Table> g_table;

bool all_digits(const std::string& s)
{
    // True for an empty string as well, so the callers check the length first. The plain range
    // comparison does not depend on the locale.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The JSON object of a table file; nothing when the file cannot be read or holds no JSON object.
std::optional<Json> read_object(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    std::optional<Json> j = storage::loads(text.str());
    if (!j || !j->is_object())
        return std::nullopt;
    return j;
}

// The refreshed file in the data directory goes first, and the shipped one is read when it is
// absent or unreadable. The result is never null: without a usable file it is an empty table, with
// problem set only if a file existed but could not be read.
std::shared_ptr<const Table> load_table()
{
    auto t = std::make_shared<Table>();
    const fs::path refreshed = fs::path(config::DATA_DIR) / TABLE_FILE;
    const fs::path shipped = fs::path(config::RESOURCE_DIR) / TABLE_FILE;
    std::optional<Json> data;
    bool online = false;
    std::error_code ec;
    if (fs::exists(refreshed, ec)) {
        data = read_object(refreshed);
        online = data.has_value();
        if (!data)
            t->problem = "Не вдалося прочитати оновлену таблицю ставок мита " + refreshed.string() +
                         ": файл пошкоджено або він не у форматі JSON.";
    }
    // The first problem found is kept, so a damaged refreshed file stays the one reported even if
    // the shipped file fails too.
    if (!data && !config::RESOURCE_DIR.empty() && fs::exists(shipped, ec)) {
        data = read_object(shipped);
        if (!data && t->problem.empty())
            t->problem = "Не вдалося прочитати таблицю ставок мита " + shipped.string() +
                         ": файл пошкоджено або він не у форматі JSON.";
    }
    if (!data)
        return t;

    std::string year = DEFAULT_YEAR;
    if (const Json& meta = util::field(*data, "_meta"); meta.is_object()) {
        const std::string y = util::text_of(util::field(meta, "year"));
        if (!y.empty())
            year = y;
    }
    t->source = "WITS/UNCTAD TRAINS, MFN, " + year + (online ? " (оновлено онлайн)" : "");

    std::map<std::string, std::pair<double, int>> sums;
    for (const auto& [key, value] : data->items()) {
        // Also passes over "_meta", whose key is not six digits long, along with malformed
        // entries.
        if (key.size() != 6 || !all_digits(key) || !value.is_array() || value.size() < 3)
            continue;
        Row row{};
        bool ok = true;
        // A row is taken only if all three numbers are finite, so one bad value cannot spoil the
        // averages of its prefixes.
        for (std::size_t i = 0; i < 3 && ok; ++i) {
            const std::optional<double> n = util::to_number(value[i]);
            ok = n && std::isfinite(*n);
            if (ok)
                row[i] = *n;
        }
        if (!ok)
            continue;
        t->codes[key] = row;
    }
    // Every code weighs the same in its groups, and only its average rate is used. With 850710 at
    // 5 and 850720 at 10 as the only codes in 8507, "8507" gets 7.5, while "85071" and "85072"
    // keep 5 and 10.
    for (const auto& [code, row] : t->codes)
        for (const std::size_t len : {2u, 4u, 5u}) {
            auto& [sum, count] = sums[code.substr(0, len)];
            sum += row[0];
            ++count;
        }
    for (const auto& [prefix, sc] : sums)
        t->prefix_avg[prefix] = sc.first / sc.second;
    return t;
}

std::shared_ptr<const Table> table()
{
    // The lock is held during the first load, so callers arriving together wait and the file is
    // read once. The mutex is not recursive: this must not be called by code that already holds
    // it.
    std::lock_guard lock(g_mutex);
    if (!g_table)
        g_table = load_table();
    return g_table;
}

const std::string* fta_label(const std::string& cc)
{
    for (const auto& [code, label] : FTA_ZERO)
        if (code == cc)
            return &label;
    return nullptr;
}

std::optional<DutyInfo> own_rate(const std::string& hs, const std::string& cc)
{
    // The longest prefix wins, and only between equal lengths does a named country go before "*".
    // For 852580 from CN, an own rate for 8525 and any origin therefore beats one for 85 and CN.
    // The first placeholder is the country and the second the code, which is the order of the
    // bound values.
    const storage::Rows rows = storage::query(
        "SELECT prefix, rate, note FROM customs_overrides WHERE prefix <> '' AND origin IN ('*', ?) "
        "AND substr(?, 1, length(prefix)) = prefix ORDER BY length(prefix) DESC, origin = '*' LIMIT 1",
        {cc, hs});
    if (rows.empty())
        return std::nullopt;
    const storage::Row& r = rows.front();
    DutyInfo d;
    d.rate = util::to_number(r["rate"]).value_or(0);
    const std::string note = util::str(r["note"]);
    d.source = "власна ставка (налаштування)" + (note.empty() ? std::string() : ": " + note);
    d.basis = "user";
    d.hs = hs;
    d.exact = true;
    return d;
}

std::string origin_key(const std::string& origin)
{
    // Saving and deleting an own rate both go through here, so " cn" and "CN" reach the same row
    // and a blank origin means any country.
    const std::string cc = util::upper(util::trim(origin));
    return cc.empty() ? "*" : cc;
}

// Writes the text under a temporary name beside `path` and renames it over `path`, so an
// interrupted write leaves the previous file whole.
void replace_file(const fs::path& path, const std::string& text)
{
    // The temporary file lies in the same directory, so the rename stays on one file system.
    fs::path part = path;
    part += ".part";
    // Removes the partial file and returns the error for the caller to throw. The removal's own
    // failure is ignored so that it does not hide the first reason.
    const auto fail = [&](const std::string& why) {
        std::error_code ec;
        fs::remove(part, ec);
        return util::Error("Не вдалося записати файл " + path.string() + ": " + why);
    };
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing before the check brings out errors that appear only when the buffered data is
        // flushed. It also releases the file before the rename or the clean-up.
        out.close();
        if (!out)
            throw fail("запис не вдався");
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec)
        throw fail(reasons::of(ec));
}

bool ends_with(std::string_view s, std::string_view tail)
{
    // Compares only the end because element names may carry a namespace prefix, as in
    // "generic:Series".
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Collects the observations of every series, at whatever depth the answer nests them.
class SeriesWalker : public pugi::xml_tree_walker
{
public:
    Json codes = Json::object();

    bool for_each(pugi::xml_node& node) override
    {
        // Returning true lets the traversal go on to the next node; false would end it for the
        // whole document.
        if (node.type() != pugi::node_element || !ends_with(node.name(), "Series"))
            return true;
        pugi::xml_attribute product = node.attribute("PRODUCTCODE");
        if (!product)
            product = node.attribute("PRODUCT");
        // A missing attribute reads as empty text in pugixml, so a series without a product code
        // fails the length check below.
        const std::string code = product.value();
        if (code.size() != 6 || !all_digits(code))
            return true;
        for (pugi::xml_node obs = node.first_child(); obs; obs = obs.next_sibling()) {
            if (obs.type() != pugi::node_element || !ends_with(obs.name(), "Obs"))
                continue;
            const std::optional<double> avg = number(obs.attribute("OBS_VALUE"));
            if (!avg)
                continue;
            // Only the average is rounded, to three decimals. An observation of 3.33333 without
            // limits gives 3.333, 3.33333, 3.33333, and its equal limits later read as an exact
            // rate. When a code has several observations, the last one stays.
            codes[code] = {std::round(*avg * 1000) / 1000, number(obs.attribute("MIN_RATE")).value_or(*avg),
                           number(obs.attribute("MAX_RATE")).value_or(*avg)};
        }
        return true;
    }

private:
    static std::optional<double> number(const pugi::xml_attribute& a)
    {
        if (!a)
            return std::nullopt;
        const std::optional<double> n = util::parse_number(util::trim(a.value()));
        return n && std::isfinite(*n) ? n : std::nullopt;
    }
};

} // namespace

std::string normalize_hs(const std::string& code)
{
    // Drops everything but digits and stops at ten: "8525.80-91 00" becomes "8525809100". Text
    // without digits gives an empty string, which callers must expect.
    std::string out;
    for (const char c : code)
        if (c >= '0' && c <= '9' && out.size() < 10)
            out += c;
    return out;
}

// The order of the steps is the order of precedence: Ukrainian origin, an own rate, a trade
// agreement, the exact table code, then a prefix average. Each step returns at once, so an own
// rate overrides an agreement but has no effect on Ukrainian goods.
std::optional<DutyInfo> duty_rate(const std::string& hs_code, const std::string& origin_cc)
{
    const std::string hs = normalize_hs(hs_code);
    // The chapter is read from the first two digits further down, so a shorter code cannot be
    // looked up.
    if (hs.size() < 2)
        return std::nullopt;
    const std::string cc = util::upper(util::trim(origin_cc));
    if (cc == "UA") {
        DutyInfo d;
        d.source = "товар українського походження";
        d.basis = "UA";
        d.hs = hs;
        d.exact = true;
        return d;
    }
    if (std::optional<DutyInfo> own = own_rate(hs, cc))
        return own;
    const std::string* agreement = fta_label(cc);
    const int chapter = std::stoi(hs.substr(0, 2));
    // Chapters below 25 do not get the agreement's zero. For Poland, 8507 ends here, while 0805
    // goes on to the table and gets the remark about quotas.
    if (agreement && chapter >= 25 && chapter <= 97) {
        DutyInfo d;
        d.source = *agreement + ": 0 % за наявності доказу походження (EUR.1 / декларація)";
        d.basis = "FTA";
        d.hs = hs;
        d.exact = true;
        return d;
    }

    // This copy keeps the table alive for the whole look-up, even if a refresh replaces the shared
    // one meanwhile.
    const std::shared_ptr<const Table> t = table();
    // The table knows six digits at most, so national subdivisions are cut off. A code given with
    // fewer digits cannot be found here and ends at the averages.
    std::string code = hs.substr(0, 6);
    if (!t->codes.count(code))
        for (const auto& [hs2022, hs2017] : HS2022_TO_2017)
            if (hs2022 == code) {
                code = hs2017;
                break;
            }
    if (const auto it = t->codes.find(code); it != t->codes.end()) {
        const auto [avg, lo, hi] = it->second;
        DutyInfo d;
        d.rate = avg;
        // A rate is exact only if all subcodes share it; otherwise the average is returned
        // together with its range. Limits of 0 and 10, for instance, leave exact unset and add
        // "0–10 %" to the source text.
        d.exact = std::abs(hi - lo) < SAME_RATE;
        d.source = "УКТЗЕД " + code + ": " + util::num_shortest(avg) + " %";
        if (!d.exact) {
            d.range = std::make_pair(lo, hi);
            d.source += " (у підкодах " + util::num_shortest(lo) + "–" + util::num_shortest(hi) + " %)";
        }
        d.source += " · " + t->source;
        if (agreement)
            d.source += " · агротовар: ЗВТ-пільга/квоти — перевірте";
        d.basis = "MFN";
        d.hs = code;
        return d;
    }
    // Goes from the narrowest group to the widest, using the digits as given and not the mapped
    // older code. A missing 850799 is tried as 85079, then 8507, then 85.
    for (const std::size_t len : {5u, 4u, 2u}) {
        if (hs.size() < len)
            continue;
        const std::string prefix = hs.substr(0, len);
        const auto it = t->prefix_avg.find(prefix);
        if (it == t->prefix_avg.end())
            continue;
        DutyInfo d;
        d.rate = std::round(it->second * 100) / 100;
        d.source = "середнє по групі " + prefix + " (" + util::fmt_fixed(it->second, 1) +
                   " %) — точний код не знайдено";
        // The tilde tells callers that this is a group average, not the rate of the code itself.
        d.basis = "MFN~";
        d.hs = prefix;
        return d;
    }
    // Reached when the table is empty or has no code in this chapter. Callers have to treat it as
    // unknown, not as zero duty.
    return std::nullopt;
}

std::size_t table_size()
{
    return table()->codes.size();
}

std::string table_source()
{
    const std::shared_ptr<const Table> t = table();
    return t->codes.empty() ? NO_TABLE_TEXT : t->source;
}

bool table_installed()
{
    return !table()->codes.empty();
}

std::string table_problem()
{
    return table()->problem;
}

std::vector<Json> get_overrides()
{
    std::vector<Json> out;
    for (const storage::Row& r :
         storage::query("SELECT prefix, origin, rate, note FROM customs_overrides ORDER BY prefix, origin"))
        out.push_back({{"prefix", util::str(r["prefix"])},
                       {"origin", util::str(r["origin"])},
                       {"rate", util::to_number(r["rate"]).value_or(0)},
                       {"note", util::str(r["note"])}});
    return out;
}

void set_override(const std::string& prefix, const std::string& origin, double rate, const std::string& note)
{
    // A code is written with dots, blanks or hyphens between its digit groups; nothing else.
    if (!std::all_of(prefix.begin(), prefix.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ' ' || c == '-'; }))
        throw util::ValueError("Префікс коду УКТЗЕД має складатися лише з цифр.");
    // Counted on the raw text because normalize_hs cuts at ten digits and would quietly shorten a
    // longer prefix.
    const std::size_t digits =
        std::count_if(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits < 2 || digits > 10)
        throw util::ValueError("Префікс коду УКТЗЕД має містити від 2 до 10 цифр.");
    const std::string cc = origin_key(origin);
    const bool letters =
        cc.size() == 2 && std::all_of(cc.begin(), cc.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (cc != "*" && !letters)
        throw util::ValueError("Країна походження — дволітерний код (наприклад, CN) або «*» для будь-якої.");
    // The finite check is needed besides the sign, since a comparison with NaN is false and would
    // let it through.
    if (!std::isfinite(rate) || rate < 0)
        throw util::ValueError("Ставка мита має бути невід'ємним числом.");
    // The prefix is stored as bare digits because own_rate compares it with the start of a
    // normalized code; "85.07" kept with its dot would match nothing.
    storage::execute(
        "INSERT OR REPLACE INTO customs_overrides(prefix, origin, rate, note) VALUES(?, ?, ?, ?)",
        {normalize_hs(prefix), cc, rate, note});
}

void delete_override(const std::string& prefix, const std::string& origin)
{
    // Applies the same normalization as set_override, so "85.07" with "cn" removes the row stored
    // as 8507 and CN. If no row matches, nothing happens.
    storage::execute("DELETE FROM customs_overrides WHERE prefix = ? AND origin = ?",
                     {normalize_hs(prefix), origin_key(origin)});
}

Json parse_wits_xml(const std::string& content)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result res = doc.load_buffer(content.data(), content.size());
    if (!res)
        throw util::Error("Відповідь WITS не є коректним XML: " + std::string(res.description()) +
                          " (позиція " + std::to_string(res.offset) + ")");
    // Well-formed XML without a usable series gives an empty object, not an error; the refresh
    // then rejects it by its number of codes.
    SeriesWalker walker;
    doc.traverse(walker);
    // The result is a member of the walker, not a local variable, so it would be copied without
    // the explicit move.
    return std::move(walker.codes);
}

// Tries the years one after another and keeps only the reason of the latest failure for the final
// error. A given year is the only one tried. The shared table changes only after the new file has
// been written and read back.
Json refresh_from_wits(std::optional<int> year, double timeout, const util::Job& job)
{
    std::vector<int> years;
    if (year)
        years.push_back(*year);
    else
        for (int y = NEWEST_YEAR; y >= OLDEST_YEAR; --y)
            years.push_back(y);

    std::string last;
    for (std::size_t i = 0; i < years.size(); ++i) {
        job.check();
        const std::string y = std::to_string(years[i]);
        // The share of years already tried: with seven years the steps are 0, 14, 28 and so on,
        // and 100 is reported only on success.
        job.report(static_cast<int>(i * 100 / years.size()), "Рік " + y + "…");
        net::Request req =
            net::get_request(config::base_url("wits") + WITS_PATH + y + "/datatype/reported", {}, timeout,
                             {{"Accept", "application/xml, text/xml;q=0.9, */*;q=0.5"}});
        req.cancelled = job.cancelled;
        std::string body;
        bool too_big = false;
        // Collects the body piece by piece so that an oversized answer is refused before it fills
        // the memory. The size is checked before appending, and returning false tells the client
        // to stop.
        req.on_data = [&](const std::string& piece) {
            too_big = body.size() + piece.size() > MAX_ANSWER_BYTES;
            if (!too_big)
                body += piece;
            return !too_big;
        };
        net::Response resp;
        try {
            resp = net::http().send(req);
        } catch (const net::TransportError& e) {
            last = e.kind() == net::TransportError::Kind::Status
                       ? y + ": HTTP " + std::to_string(e.last_status())
                       : std::string(e.what());
            // A failed request only moves on to the next older year.
            continue;
        }
        if (too_big) {
            last = y + ": відповідь понад " + std::to_string(MAX_ANSWER_BYTES >> 20) + " МБ";
            continue;
        }
        // An answer can have status 200 and still hold no observations for the year. The two
        // searches cover the element with and without a namespace prefix.
        if (resp.status != 200 ||
            (body.find("<Obs") == std::string::npos && body.find(":Obs") == std::string::npos)) {
            last = y + ": HTTP " + std::to_string(resp.status);
            continue;
        }
        // Outside the try block, so an answer that is not valid XML ends the refresh with its own
        // error and does not lead to an older year.
        Json codes = parse_wits_xml(body);
        // A sparse answer is passed over so that it cannot replace a fuller table.
        if (codes.size() < MIN_REFRESH_CODES) {
            last = y + ": лише " + std::to_string(codes.size()) + " кодів";
            continue;
        }
        // The last point for a cancel; after it the file is replaced.
        job.check();
        // Taken before "_meta" is added, which would otherwise count as one more code.
        const std::size_t n = codes.size();
        codes["_meta"] = {{"year", y}};
        replace_file(fs::path(config::DATA_DIR) / TABLE_FILE, storage::dumps(codes));
        // Loading happens outside the lock so that look-ups are not held up by reading the file.
        // Only the exchange of the pointer needs the lock.
        std::shared_ptr<const Table> fresh = load_table();
        {
            std::lock_guard lock(g_mutex);
            g_table = std::move(fresh);
        }
        job.report(100, "Рік " + y + ": " + std::to_string(n) + " кодів");
        return {{"year", years[i]}, {"codes", n}};
    }
    throw util::Error("Не вдалося оновити ставки з WITS: " + last);
}

void reset_table()
{
    std::lock_guard lock(g_mutex);
    // The next look-up loads the files again. Look-ups already running keep their own pointer to
    // the old table.
    g_table.reset();
}

} // namespace customs
