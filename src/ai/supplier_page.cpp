// Supplier pages: fetched once per run, their text, markup prices and availability.
#include "ai/supplier_page.h"

#include <map>
#include <mutex>

#include <QRegularExpression>

#include "core/charset.h"
#include "core/html.h"
#include "core/net.h"
#include "core/util.h"

namespace compliance {

namespace {

// A page must have more characters than this to count as read; less is taken for a shell that
// scripts fill in later.
constexpr std::size_t MIN_PAGE_TEXT = 200;
constexpr int MAX_LD_SCRIPTS = 10;
constexpr int MAX_PRICES_PER_SOURCE = 5;
// The cap over all sources together: ten script blocks and the tags could otherwise give up to 55
// prices at five each.
constexpr std::size_t MAX_PRICES = 6;

// Phrases are searched in lower-cased text with an exact match, so new entries must be in lower
// case.
const std::vector<std::string> OUT_OF_STOCK = {
    "немає в наявності",       "немає у наявності",   "нема в наявності",
    "нема у наявності",        "нет в наличии",       "закінчився",
    "chwilowo niedostępny",    "produkt niedostępny", "ausverkauft",
    "derzeit nicht verfügbar", "stokta yok",          "tükendi",
    "currently unavailable"};
// Several of these are contained in the phrases above: "немає в наявності" holds "в наявності". A
// hit therefore counts only after the check against NEGATIONS.
const std::vector<std::string> IN_STOCK = {"в наявності",      "у наявності", "в наличии", "на складі",
                                           "dostępny od ręki", "in stock",    "auf lager", "stokta var"};
// Compared with the text directly before a hit, so each entry keeps its closing blank.
const std::vector<std::string> NEGATIONS = {"немає ", "нема ", "нет ", "out of "};

// What fetch_page() remembers for an address. `ts` matters only for a transient failure, which is
// fetched again after PAGE_RETRY_AFTER_S; other results stay until the cache is cleared.
struct Cached
{
    FetchedPage page;
    double ts = 0;
    bool transient = false;
};

// Guards g_pages and is not held while a page is downloaded.
std::mutex g_mutex;
std::map<std::string, Cached> g_pages;

// `ci` also lets the dot match line breaks, which the search for multi-line script blocks depends
// on. The Unicode option makes \w cover Cyrillic letters, needed by the word limits in
// availability().
QRegularExpression re(const QString& pattern, bool ci = true)
{
    QRegularExpression::PatternOptions o = QRegularExpression::UseUnicodePropertiesOption;
    if (ci)
        o |= QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    return QRegularExpression(pattern, o);
}

// Skips what is not a positive number, what exceeds the total cap and what is already in the list.
// "1299,50" is read as 1299.5.
void add_price(std::vector<Price>& out, const QString& value, const std::string& currency)
{
    QString v = value;
    v.replace(QLatin1Char(','), QLatin1Char('.'));
    const auto n = util::parse_number(util::ss(v));
    if (!n || *n <= 0 || out.size() >= MAX_PRICES)
        return;
    const Price p{*n, currency};
    if (std::find(out.begin(), out.end(), p) == out.end())
        out.push_back(p);
}

std::string price_line(const std::vector<Price>& prices)
{
    std::vector<std::string> parts;
    // The trim removes the blank left at the end when a price has no currency.
    for (const auto& [value, currency] : prices)
        parts.push_back(util::trim(util::num_general(value) + " " + currency));
    return "Ціна (розмітка товару): " + util::join(parts, "; ");
}

FetchedPage failure(const std::string& url, const std::string& error, bool dead = false)
{
    FetchedPage p;
    p.final_url = url;
    p.error = error;
    p.dead = dead;
    return p;
}

// Reads one page; the second member says whether the failure may pass.
std::pair<FetchedPage, bool> read_page(const std::string& url, double timeout)
{
    std::string body;
    net::Request req =
        net::get_request(url, {}, timeout, {{"Accept", "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5"}});
    req.on_data = [&body](const std::string& piece) {
        // Takes just the part of the piece that still fits. The body never grows past the cap, so
        // the subtraction cannot wrap; with 10 bytes left, a piece of 50 adds 10 and the callback
        // then returns false.
        body.append(piece, 0, std::min(piece.size(), PAGE_MAX_BYTES - body.size()));
        return body.size() < PAGE_MAX_BYTES; // past the cap the rest counts as absent
    };
    net::Response resp;
    try {
        resp = net::http().send(req);
    } catch (const net::TransportError& e) {
        // A host that does not resolve is marked dead and yet transient, so it is tried again
        // after the wait; TLS failures are reported as a missing connection.
        if (e.kind() == net::TransportError::Kind::Connect || e.tls())
            return {e.unresolved() ? failure(url, "домену не існує", true) : failure(url, "немає з'єднання"),
                    true};
        if (e.kind() == net::TransportError::Kind::Status)
            return {
                failure(url, "сайт не дав прочитати сторінку (HTTP " + std::to_string(e.last_status()) + ")"),
                true};
        // Of the remaining transport errors only timeouts and dropped connections may pass; the
        // others are remembered for the whole run.
        return {failure(url, "помилка: " + e.reason()), e.kind() == net::TransportError::Kind::Timeout ||
                                                            e.kind() == net::TransportError::Kind::Dropped};
    } catch (const std::exception& e) {
        return {failure(url, std::string("помилка: ") + e.what()), true};
    }

    FetchedPage p;
    p.status = resp.status;
    p.final_url = resp.url.empty() ? url : resp.url;
    const std::string type = util::lower(resp.header("Content-Type"));
    // A missing Content-Type is given the benefit of the doubt and read as HTML.
    if (resp.status == 200 && (type.empty() || type.find("html") != std::string::npos)) {
        std::string declared = html::header_charset(type);
        // Servers often send iso-8859-1 as a mere default, so the page's own meta declaration is
        // asked instead of relying on it.
        if (declared.empty() || util::lower(declared) == "iso-8859-1")
            declared = html::meta_charset(body);
        const std::string page = charset::to_utf8(body, declared);
        try {
            p.text = util::left(html_to_text(page), PAGE_MAX_CHARS);
        } catch (const html::Error& e) {
            p.error = std::string("сторінку не прочитати: ") + e.what();
            return {p, false};
        }
        p.structured_prices = structured_prices(page);
        p.availability = availability(page, p.text);
        // Added after the text was cut to PAGE_MAX_CHARS, so the cut cannot remove it, and after
        // availability() has looked at the page's own text.
        if (!p.structured_prices->empty())
            p.text += "\n" + price_line(*p.structured_prices);
        p.ok = util::char_len(p.text) > MIN_PAGE_TEXT;
        if (!p.ok)
            p.error = "сторінка без тексту (вміст підвантажується скриптом)";
        return {p, false};
    }
    // Both statuses say the page is gone, so the result is final and not fetched again.
    if (resp.status == 404 || resp.status == 410) {
        p.dead = true;
        p.error = "сторінки не існує (HTTP " + std::to_string(resp.status) + ")";
        return {p, false};
    }
    p.error = "сайт не дав прочитати сторінку (HTTP " + std::to_string(resp.status) + ")";
    // Too many requests and server errors may pass; a refusal such as 403 is kept until the cache
    // is cleared.
    return {p, resp.status == 429 || resp.status >= 500};
}

} // namespace

std::string html_to_text(const std::string& page)
{
    return html::to_text(page);
}

// Searches by pattern instead of parsing the JSON, so a block with a syntax error can still give
// its prices. Script blocks come first and the price tags second, which decides who fills the list
// before the cap.
std::vector<Price> structured_prices(const std::string& page)
{
    std::vector<Price> out;
    const QString h = util::qs(page);
    static const QRegularExpression ld = re(QStringLiteral(R"(<script\b([^>]*)>(.*?)</script\s*>)"));
    static const QRegularExpression currency_re =
        re(QStringLiteral(R"re("priceCurrency"\s*:\s*"([A-Z]{3})")re"), false);
    // The quote before the word keeps keys such as "lowPrice" out. The number is optional, so
    // "price": null also matches, with an empty second group.
    static const QRegularExpression price_re =
        re(QStringLiteral(R"re("price"\s*:\s*("?)(\d+(?:[.,]\d+)?)?)re"), false);
    int scripts = 0;
    auto blocks = ld.globalMatch(h);
    while (blocks.hasNext() && scripts < MAX_LD_SCRIPTS) {
        const auto m = blocks.next();
        if (!m.captured(1).contains(QStringLiteral("application/ld+json"), Qt::CaseInsensitive))
            continue;
        // Counts ld+json blocks alone; ordinary scripts do not use up the limit.
        ++scripts;
        const QString block = m.captured(2);
        // The first currency in a block is applied to all prices of that block.
        const auto c = currency_re.match(block);
        const std::string currency = c.hasMatch() ? util::ss(c.captured(1)) : std::string();
        auto prices = price_re.globalMatch(block);
        for (int k = 0; k < MAX_PRICES_PER_SOURCE && prices.hasNext(); ++k) {
            const auto pm = prices.next();
            // A match without a number is skipped but still takes one of the five turns.
            if (pm.capturedLength(2) > 0)
                add_price(out, pm.captured(2), currency);
        }
    }
    // Matches when the content attribute follows the price property inside the same tag; [^>]
    // keeps the search from running into the next one. No currency is read here, so it stays
    // empty.
    static const QRegularExpression tag = re(QStringLiteral(
        R"re(<[^>]*?(?:itemprop\s*=\s*["']price["']|property\s*=\s*["'](?:product:price:amount|og:price:amount)["'])[^>]*?content\s*=\s*["'](\d+(?:[.,]\d+)?)["'])re"));
    auto tags = tag.globalMatch(h);
    for (int k = 0; k < MAX_PRICES_PER_SOURCE && tags.hasNext(); ++k)
        add_price(out, tags.next().captured(1), "");
    return out;
}

std::string availability(const std::string& page, const std::optional<std::string>& text)
{
    // The optional backslash accepts the slash as JSON may escape it: "schema.org\/InStock".
    static const QRegularExpression schema = re(QStringLiteral(
        R"(schema\.org\\?/(InStock|OutOfStock|SoldOut|Discontinued|PreOrder|BackOrder|LimitedAvailability))"));
    std::set<QString> values;
    auto it = schema.globalMatch(util::qs(page));
    while (it.hasNext())
        values.insert(it.next().captured(1).toLower());
    // Markup decides when it names a single state, however often. Differing states, for instance
    // from several offers on one page, give an empty answer, and the text is not consulted either.
    if (values.size() == 1) {
        const QString v = *values.begin();
        return v == QStringLiteral("instock") || v == QStringLiteral("preorder") ||
                       v == QStringLiteral("backorder") || v == QStringLiteral("limitedavailability")
                   ? "in_stock"
                   : "out_of_stock";
    }
    if (!values.empty() || !text)
        return {};
    const QString low = util::qs(*text).toLower();
    // The earliest position over all phrases, to be compared with the earliest available one at
    // the end.
    qsizetype out_pos = -1;
    for (const std::string& phrase : OUT_OF_STOCK) {
        const qsizetype at = low.indexOf(util::qs(phrase));
        if (at >= 0 && (out_pos < 0 || at < out_pos))
            out_pos = at;
    }
    qsizetype in_pos = -1;
    for (const std::string& phrase : IN_STOCK) {
        // Limits the phrase to whole words: "in stock" is not found in "main stock".
        const QRegularExpression word =
            re(QStringLiteral("(?<!\\w)") + QRegularExpression::escape(util::qs(phrase)) +
               QStringLiteral("(?!\\w)"));
        auto found = word.globalMatch(low);
        while (found.hasNext()) {
            const qsizetype at = found.next().capturedStart();
            const QString before = low.left(at);
            const bool negated = std::any_of(NEGATIONS.begin(), NEGATIONS.end(), [&](const std::string& n) {
                return before.endsWith(util::qs(n));
            });
            // Hits come in text order, so the first one without a negation is the earliest for
            // this phrase and the search can stop.
            if (!negated) {
                if (in_pos < 0 || at < in_pos)
                    in_pos = at;
                break;
            }
        }
    }
    // The statement nearer the top wins: "out of stock" wording at 40 and "in stock" at 300 give
    // "out_of_stock". With neither found the answer is empty.
    if (out_pos >= 0 && (in_pos < 0 || out_pos < in_pos))
        return "out_of_stock";
    return in_pos >= 0 ? "in_stock" : std::string();
}

// Reads a number written with any of the usual separators by working out which of them marks the
// decimals.
std::optional<double> parse_num(const std::string& s)
{
    QString t = util::qs(s);
    t.replace(QChar(0x00A0), QLatin1Char(' '));
    t.remove(QLatin1Char('\''));
    t.remove(QRegularExpression(QStringLiteral("\\s")));
    const qsizetype comma = t.lastIndexOf(QLatin1Char(','));
    const qsizetype point = t.lastIndexOf(QLatin1Char('.'));
    // With both present, the later one is the decimal mark: "1,234.56" and "1.234,56" both give
    // 1234.56.
    if (comma >= 0 && point >= 0) {
        if (point > comma) {
            t.remove(QLatin1Char(','));
        } else {
            t.remove(QLatin1Char('.'));
            t.replace(QLatin1Char(','), QLatin1Char('.'));
        }
    } else if (comma >= 0) {
        // A lone comma followed by at most two digits is a decimal mark, otherwise it groups
        // thousands: "12,50" gives 12.5 and "1,234" gives 1234.
        if (t.size() - comma - 1 <= 2)
            t.replace(QLatin1Char(','), QLatin1Char('.'));
        else
            t.remove(QLatin1Char(','));
    } else if (point >= 0) {
        // Several points, or one with exactly three digits after it and at least one before, group
        // thousands: "1.234" gives 1234, while "12.50" stays 12.5.
        if (t.count(QLatin1Char('.')) > 1 || (t.size() - point - 1 == 3 && t.size() > 4))
            t.remove(QLatin1Char('.'));
    }
    return util::parse_number(util::ss(t));
}

// `tol` is a share of the price: with 1000 and 0.01, any number from 990 to 1010 counts as found.
// A missing or non-positive price is never found.
bool price_on_page(const std::string& text, std::optional<double> price, double tol)
{
    if (!price || *price <= 0)
        return false;
    // A run must begin and end with a digit, so the full stop of a sentence is not taken in with
    // the number.
    static const QRegularExpression number(QStringLiteral("\\d[\\d \\x{a0}.,']*\\d|\\d"));
    auto it = number.globalMatch(util::qs(text));
    while (it.hasNext()) {
        const auto v = parse_num(util::ss(it.next().captured(0)));
        if (v && *v != 0 && std::fabs(*v - *price) <= tol * *price)
            return true;
    }
    return false;
}

FetchedPage fetch_page(const std::string& url, double timeout)
{
    {
        // The lock covers the lookup and is released before the download, so pages load in
        // parallel. Two threads asking for one new address may both fetch it; the later result
        // then replaces the earlier.
        std::lock_guard lock(g_mutex);
        const auto it = g_pages.find(url);
        if (it != g_pages.end() &&
            (!it->second.transient || util::now_ts() - it->second.ts < PAGE_RETRY_AFTER_S))
            return it->second.page;
    }
    static const QRegularExpression web = re(QStringLiteral("^https?://"));
    // Such an address is answered without a request and is not stored in the cache.
    if (!web.match(util::qs(url)).hasMatch())
        return failure(url,
                       util::trim(url).empty()
                           ? "немає посилання"
                           : "немає посилання: адреса не веб-сторінки (лише http:// або https://)",
                       true);
    auto [page, transient] = read_page(url, timeout);
    std::lock_guard lock(g_mutex);
    // Stored under the requested address, not the final one after redirects, because lookups use
    // the requested one.
    g_pages[url] = Cached{page, util::now_ts(), transient};
    return page;
}

void clear_page_cache()
{
    // A download under way at this moment still stores its page after the clearing.
    std::lock_guard lock(g_mutex);
    g_pages.clear();
}

} // namespace compliance
