/*
 * Turns tender records and search results into display text, rich text and export cells by looking
 * fields up in Json and substituting a dash, a blank or zero where a value is absent or unusable.
 * The small readers come first, and the export row and the card builders are assembled from them,
 * so a change in how a buyer, a hit or the days left is read shows up in several places at once.
 * The rich text builders collect lines in a vector and join them with line breaks, escaping record
 * text before it enters the markup. No state is kept between calls.
 */
#include "search/rows.h"

#include <charconv>
#include <cmath>

#include <QStringList>

#include "core/config.h"
#include "core/prozorro.h"

namespace rows {

namespace {

using util::field;

using util::text_of;

// Inserts `html` as it stands, so callers escape their text before passing it in.
std::string span(const std::string& color, const std::string& html)
{
    return "<span style=\"color:" + color + "\">" + html + "</span>";
}

} // namespace

// For example "1 234,50" becomes "1234.50" and gives 1234.5. A comma is never taken as a thousands
// separator, so "1,234" gives 1.234.
double num(const std::string& text)
{
    // Both no-break spaces take several bytes in UTF-8, so they are removed as whole sequences
    // here; the loop below compares single bytes and could not match them.
    std::string s = util::replace_all(text, "\xC2\xA0", "");
    s = util::replace_all(s, "\xE2\x80\xAF", ""); // narrow no-break space
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t')
            out += (c == ',' ? '.' : c);
    if (out.empty())
        return 0.0;
    const auto v = util::to_number(Json(out));
    return v && std::isfinite(*v) ? *v : 0.0;
}

std::string buyer(const Json& t)
{
    // Trimming comes before the emptiness test, so a legal name made only of blanks still falls
    // back to the plain name.
    const Json& pe = field(t, "procuringEntity");
    std::string name = util::trim(text_of(field(field(pe, "identifier"), "legalName")));
    if (name.empty())
        name = util::trim(text_of(field(pe, "name")));
    return name;
}

std::string locality(const Json& t)
{
    const Json& addr = field(field(t, "procuringEntity"), "address");
    std::string s = text_of(field(addr, "locality"));
    if (s.empty())
        s = text_of(field(addr, "region"));
    return s;
}

std::string hits_text(const Json& t, int limit)
{
    const Json& hits = field(t, "_hits");
    if (!hits.is_array() || hits.empty())
        return {};
    std::vector<std::string> parts;
    const int n = static_cast<int>(hits.size());
    for (int i = 0; i < n && i < limit; ++i) {
        const Json& h = hits[static_cast<std::size_t>(i)];
        const std::string value = text_of(field(h, "value"));
        parts.push_back(text_of(field(h, "kind")) == "cpv" ? "CPV " + value : "«" + value + "»");
    }
    // With 5 hits and a limit of 3 this adds "+2", and with a limit of 0 the text is just "+5". A
    // negative limit shows nothing: without the second test, 5 hits and a limit of -1 would claim
    // "+6".
    if (n > limit && limit >= 0)
        parts.push_back("+" + std::to_string(n - limit));
    return util::join(parts, ", ");
}

std::string left_text(std::optional<double> days)
{
    if (!days || !std::isfinite(*days))
        return "—";
    const double d = *days;
    if (d < 0)
        return "завершено";
    // Hours are truncated, then raised to at least 1: 0.5 days gives 12, while 0.02 days is 0.48
    // hours and would otherwise read as 0.
    if (d < 1)
        return std::to_string(std::max(1, static_cast<int>(d * 24))) + " год";
    // Whole days are cut off, not rounded, so 2.9 days reads "2 дн".
    return std::to_string(static_cast<long long>(d)) + " дн";
}

std::string left_color(std::optional<double> days)
{
    if (!days || !std::isfinite(*days))
        return "#6c757d";
    // The limits apply to the exact value, not to the truncated number on show: 2.9 is red and 3.0
    // is orange. Deadlines already past are below 3 too, so they are also red.
    if (*days < 3)
        return "#c62828";
    if (*days < 7)
        return "#e67700";
    return "#2b8a3e";
}

std::vector<std::string> direction_labels(const Json& t)
{
    std::vector<std::string> out;
    const Json& dirs = field(t, "_directions");
    if (dirs.is_array())
        for (const auto& d : dirs) {
            const std::string s = text_of(d);
            // Empty labels are dropped so that the joined lists get no stray commas.
            if (!s.empty())
                out.push_back(s);
        }
    return out;
}

std::string stage_short(const std::string& status)
{
    if (status == "active.tendering")
        return "Подання";
    if (status == "active.enquiries")
        return "Уточнення";
    return config::status_label(status);
}

// A verdict takes precedence over a margin, which is read only when the verdict text is empty. An
// entry with neither gives the same dash as no entry.
std::string verdict_text(const tender_steps::VerdictEntry* entry)
{
    if (!entry)
        return "—";
    const std::string verdict = text_of(entry->verdict);
    if (!verdict.empty()) {
        // The type is tested before the number is taken, because get<double> throws on a Json
        // value that is not a number; a score that is missing or not finite leaves the bare
        // verdict.
        if (entry->score.is_number() && std::isfinite(entry->score.get<double>()))
            return verdict + " " + util::fmt_fixed(entry->score.get<double>(), 0);
        return verdict;
    }
    if (entry->margin.is_number() && std::isfinite(entry->margin.get<double>()))
        return "маржа " + util::fmt_fixed(entry->margin.get<double>(), 0) + "%";
    return "—";
}

std::string verdict_head(const std::string& text)
{
    // Works on QString because letter case has to be judged per character, and Cyrillic letters
    // take two bytes each in UTF-8.
    const QStringList words = util::qs(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList head;
    for (const QString& word : words) {
        bool letters = false;
        bool capitals = true;
        for (const QChar ch : word)
            if (ch.isLetter()) {
                letters = true;
                capitals = capitals && ch.isUpper();
            }
        // A word without letters ends the head, so "НЕ ВАРТО 30" gives "НЕ ВАРТО" and the score is
        // left off. The bracket test is needed for bracketed words that are themselves in
        // capitals.
        if (!letters || !capitals || word.startsWith(QLatin1Char('(')))
            break;
        head << word;
        if (word.endsWith(QLatin1Char(':')))
            break;
    }
    return head.isEmpty() ? text : util::ss(head.join(QLatin1Char(' ')));
}

// Headers and the cells of export_row are matched by position alone, so a column must be added,
// moved or removed in both.
const std::vector<std::string> EXPORT_HEADERS = {
    "Номер",      "Назва",          "Замовник",        "Напрям", "Збіг",     "Сума, грн",
    "Подання до", "Залишилось, дн", "Населений пункт", "Етап",   "Посилання"};

std::vector<Json> export_row(const Json& t)
{
    const auto amount = util::to_number(field(field(t, "value"), "amount"));
    const auto days = filters::days_left(t);
    const auto url = prozorro::tender_url(t);
    // Amount and days stay numbers in the export rather than formatted text. A zero amount is
    // treated as not given and leaves the cell blank.
    Json amount_cell = (amount && *amount != 0 && std::isfinite(*amount)) ? Json(*amount) : Json("");
    // Rounded to one decimal: 3.26 becomes 32.6, then 33, then 3.3.
    Json days_cell = days ? Json(std::round(*days * 10) / 10) : Json("");
    return {Json(text_of(field(t, "tenderID"))),
            Json(text_of(field(t, "title"))),
            Json(buyer(t)),
            Json(util::join(direction_labels(t), ", ")),
            Json(hits_text(t, 20)),
            amount_cell,
            Json(util::fmt_date(text_of(field(field(t, "tenderPeriod"), "endDate")))),
            days_cell,
            Json(locality(t)),
            Json(config::status_label(text_of(field(t, "status")))),
            Json(url.value_or(""))};
}

std::string card_info_html(const Json& t)
{
    std::vector<std::string> lines;
    const std::string who = buyer(t);
    std::string line = "<b>" + util::html_escape(who.empty() ? "—" : who) + "</b>";
    const std::string place = locality(t);
    if (!place.empty())
        line += " • " + util::html_escape(place);
    lines.push_back(line);

    const std::string id = text_of(field(t, "tenderID"));
    const auto url = prozorro::tender_url(t);
    line = url ? "<a href=\"" + util::html_escape(*url) + "\">" + util::html_escape(id) + "</a>"
               : util::html_escape(id);
    line += " • " + util::html_escape(config::status_label(text_of(field(t, "status"))));
    lines.push_back(line);

    const Json& value = field(t, "value");
    std::string currency = text_of(field(value, "currency"));
    if (currency.empty())
        currency = "UAH";
    line = "Сума: <b>" + util::html_escape(util::fmt_money(field(value, "amount"))) + " " +
           util::html_escape(currency) + "</b>";
    // Only a Json boolean true matches; a missing field, the number 1 or the text "true" adds no
    // note.
    if (field(value, "valueAddedTaxIncluded") == true)
        line += " (з ПДВ)";
    lines.push_back(line);

    // Read once, so the colour and the text below describe the same moment.
    const auto days = filters::days_left(t);
    line = "Подання до: <b>" +
           util::html_escape(util::fmt_date(text_of(field(field(t, "tenderPeriod"), "endDate")))) +
           "</b> — <b>" + span(left_color(days), util::html_escape(left_text(days))) + "</b>";
    if (const auto published = filters::published_date(t))
        line += " • опубл. " + util::html_escape(*published);
    lines.push_back(line);

    const auto dirs = direction_labels(t);
    // Hits share the line of the directions, so a tender without direction labels shows no hits
    // here either.
    if (!dirs.empty()) {
        line = "Напрям: " + util::html_escape(util::join(dirs, ", "));
        const std::string hits = hits_text(t, 5);
        if (!hits.empty())
            line += " • збіг: " + util::html_escape(hits);
        lines.push_back(line);
    }
    return util::join(lines, "<br>");
}

std::string card_details_html(const Json& t)
{
    std::vector<std::string> parts;
    const Json& cpvs = field(t, "cpvs");
    if (cpvs.is_array() && !cpvs.empty()) {
        std::vector<std::string> codes;
        for (std::size_t i = 0; i < cpvs.size() && i < 4; ++i)
            codes.push_back(text_of(cpvs[i]));
        parts.push_back("<b>CPV:</b> " + util::html_escape(util::join(codes, ", ")));
    }
    const Json& items = field(t, "items");
    if (items.is_array() && !items.empty()) {
        std::vector<std::string> lines = {"<b>Позиції (" + std::to_string(items.size()) + "):</b>"};
        // The heading counts all items while at most eight are listed: 12 items give "(12)", eight
        // lines and an ellipsis.
        for (std::size_t i = 0; i < items.size() && i < 8; ++i) {
            const Json& item = items[i];
            std::string l = "• " + util::html_escape(util::left(text_of(field(item, "description")), 110));
            const Json& q = field(item, "quantity");
            if (q.is_number() && std::isfinite(q.get<double>()))
                l += " — " + util::fmt_quantity(q.get<double>()) + " " +
                     util::html_escape(text_of(field(field(item, "unit"), "name")));
            lines.push_back(l);
        }
        if (items.size() > 8)
            lines.push_back("…");
        parts.push_back(util::join(lines, "<br>"));
    }
    // A field that is absent or not an array counts as 0, so the counts line appears for every
    // record.
    const auto count = [&](const char* key) {
        const Json& v = field(t, key);
        return std::to_string(v.is_array() ? v.size() : 0);
    };
    parts.push_back("<b>Документів:</b> " + count("documents") + " • <b>Пропозицій:</b> " + count("bids"));
    const std::string description = util::trim(text_of(field(t, "description")));
    if (!description.empty()) {
        // The text is cut before it is escaped, so the cut cannot split an escape sequence and the
        // limit applies to the description's own characters.
        std::string d = util::left(description, 400);
        if (util::char_len(description) > 400)
            d += "…";
        parts.push_back(util::html_escape(d));
    }
    return util::join(parts, "<br>");
}

std::string info_html(const search::DirectionSearchResult& result, const InfoCounts& counts,
                      const std::string& time_hm)
{
    // Stats that are not an object count as zero, since value() throws on any other Json type.
    const int unique = result.stats.is_object() ? result.stats.value("unique", 0) : 0;
    std::string s = "Знайдено <b>" + std::to_string(unique) + "</b> унікальних тендерів за " +
                    std::to_string(result.queries.size()) + " запитами • показано <b>" +
                    std::to_string(counts.shown) + "</b>";
    if (counts.new_count > 0)
        s += " • нових: <b>" + std::to_string(counts.new_count) + "</b>";
    const auto stat = [&](const char* key) {
        return result.stats.is_object() ? result.stats.value(key, 0) : 0;
    };
    // The first five counts come from the page's own filtering, the last two from the search's
    // stats. Reasons with a zero count are skipped, so 4 by deadline and 12 over the limit read
    // "мало часу до дедлайну 4, понад ліміт 12".
    const std::vector<std::pair<std::string, int>> reasons = {
        {"мало часу до дедлайну", counts.drops.deadline},
        {"сума", counts.drops.amount},
        {"дата публікації", counts.drops.date},
        {"сховані", counts.drops.hidden},
        {"вимкнені напрями", counts.drops.direction},
        {"слова-виключення", stat("excluded")},
        {"понад ліміт", stat("limit")},
    };
    std::vector<std::string> dropped;
    for (const auto& [label, n] : reasons)
        if (n > 0)
            dropped.push_back(label + " " + std::to_string(n));
    if (!dropped.empty())
        s += " • відсіяно: " + util::html_escape(util::join(dropped, ", "));
    s += " • " + util::html_escape(time_hm);
    if (!result.warnings.empty())
        s += "<br>" +
             span("#e67700", util::html_escape("⚠ " + util::left(util::join(result.warnings, "; "), 300)));
    std::vector<std::string> empty;
    // Failed queries are left out here because the search already reports each of them among its
    // warnings.
    for (const auto& q : result.queries)
        if (q.total == 0 && q.fetched == 0 && !q.error)
            empty.push_back(q.value);
    // With more than six empty queries the whole line is omitted, not shortened.
    if (!empty.empty() && empty.size() <= 6)
        s += "<br>" + span("#6c757d", util::html_escape("Без результатів: " + util::join(empty, ", ")));
    return s;
}

// Builds plain text, with newlines and no escaping, unlike the info line. The number after each
// query is the total the portal reported, not the rows fetched.
std::string info_tooltip(const search::DirectionSearchResult& result)
{
    std::vector<std::string> lines;
    for (const auto& q : result.queries) {
        std::string l = (q.kind == "cpv" ? "CPV " : "") + q.value + ": " + std::to_string(q.total);
        if (q.error)
            l += " (помилка: " + *q.error + ")";
        lines.push_back(l);
    }
    return util::join(lines, "\n");
}

} // namespace rows
