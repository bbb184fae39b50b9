/*
 * Converts, measures, cuts and formats text, numbers and times, reads loosely typed JSON, and
 * relays the callbacks of long jobs. Text is UTF-8 at the edges; Unicode work passes through
 * QString or a walk over the bytes. Loose records are read in stages: a member is fetched, turned
 * into a number or text, and only then formatted, with a fallback, null or a dash for unusable
 * input. Two things outlive a call and change: a per-thread cache of compiled expressions and one
 * atomic fixed time that replaces the system clock for the time functions.
 */
#include "core/util.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QTimeZone>

#include "core/charset.h"
#include "core/config.h"

namespace util {

void Job::report(int percent, const std::string& message) const
{
    // Calling an empty std::function throws, so each callback is tested before use and a job
    // without callbacks runs silently.
    if (progress)
        progress(percent, message);
}

bool Job::is_cancelled() const
{
    return cancelled && cancelled();
}

bool Job::is_winding_down() const
{
    return winding_down && winding_down();
}

void Job::check() const
{
    if (is_cancelled())
        throw SearchCancelled();
}

// The inner job gets copies of the callbacks, so it does not depend on this Job staying alive.
Job Job::sub(int p0, int p1) const
{
    Job inner;
    inner.cancelled = cancelled;
    inner.winding_down = winding_down;
    if (progress) {
        auto outer = progress;
        // The product is taken before the integer division, or every p below 100 would map to p0.
        // With sub(40, 60), an inner 50 reports 40 + 20 * 50 / 100 = 50.
        inner.progress = [outer, p0, p1](int p, const std::string& m) { outer(p0 + (p1 - p0) * p / 100, m); };
    }
    return inner;
}

// Bytes that are not valid UTF-8 become replacement characters, so a trip through qs() and back
// does not restore a broken text byte for byte.
QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}
std::string ss(const QString& s)
{
    return s.toStdString();
}
std::string lower(const std::string& s)
{
    return qs(s).toLower().toStdString();
}
std::string upper(const std::string& s)
{
    return qs(s).toUpper().toStdString();
}
std::string trim(const std::string& s)
{
    // Valid UTF-8 (nearly every text) is trimmed where it lies: a document's text of many
    // megabytes is not copied into UTF-16 and back for the few blanks at its ends.
    if (!charset::is_valid_utf8(s))
        return qs(s).trimmed().toStdString();
    // Decodes the character of n bytes at i and asks Qt whether it is a blank, so a no-break space
    // is trimmed too: for C2 A0 the mask 0xFF >> 3 leaves 2, and (2 << 6) | 0x20 gives U+00A0.
    const auto space_at = [&](std::size_t i, std::size_t n) {
        char32_t c = static_cast<unsigned char>(s[i]);
        if (n > 1) {
            c &= 0xFF >> (n + 1);
            for (std::size_t k = 1; k < n; ++k)
                c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        return QChar::isSpace(c);
    };
    std::size_t b = 0;
    while (b < s.size()) {
        // The loop relies on the validity check above: n is the step forward, and a length of zero
        // would not advance it.
        const std::size_t n = charset::utf8_sequence(s, b);
        if (!space_at(b, n))
            break;
        b += n;
    }
    std::size_t e = s.size();
    while (e > b) {
        // From the end, the last character is found by stepping back over continuation bytes
        // (10xxxxxx) to its lead byte. Stopping at b keeps a text of blanks alone from being read
        // past its start; it ends with b == e and gives "".
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        if (!space_at(start, e - start))
            break;
        e = start;
    }
    return s.substr(b, e - b);
}
std::string collapse_ws(const std::string& s)
{
    return qs(s).simplified().toStdString();
}
std::size_t char_len(const std::string& s)
{
    if (!charset::is_valid_utf8(s))
        return static_cast<std::size_t>(qs(s).size());
    // UTF-16 units of valid UTF-8: one per character, two for one of four bytes.
    std::size_t units = 0;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // Counts the bytes that start a character, and the next line adds one more for a four-byte
        // lead: "aї😀" gives 1 + 1 + 2 = 4.
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

std::string left(const std::string& s, std::size_t n)
{
    const QString q = qs(s);
    // Compared as unsigned before the cast below, so a huge n returns the whole text and never
    // becomes a negative cut.
    if (static_cast<std::size_t>(q.size()) <= n)
        return s;
    qsizetype cut = static_cast<qsizetype>(n);
    // q is longer than n here, so q.at(cut) exists. left("a😀", 2) would end between the two halves
    // of the emoji; the cut moves to 1 and gives "a".
    if (cut > 0 && q.at(cut - 1).isHighSurrogate() && q.at(cut).isLowSurrogate())
        --cut;
    return q.left(cut).toStdString();
}

std::size_t code_points(const std::string& s)
{
    // utf8_cut() with the full size as its limit only drops the broken bytes. Its result is valid,
    // so the call repeats once at most.
    if (!charset::is_valid_utf8(s))
        return code_points(utf8_cut(s, s.size())); // broken bytes are no characters
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string first_chars(const std::string& s, std::size_t n)
{
    if (!charset::is_valid_utf8(s))
        return first_chars(utf8_cut(s, s.size()), n); // the result is always valid UTF-8
    std::size_t seen = 0;
    for (std::size_t at = 0; at < s.size(); ++at) {
        if ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
            continue;
        // Tested at the lead byte of the character after the last wanted one, so all bytes of the
        // n-th are kept. With n = 0 it stops at the first character and returns "".
        if (seen == n)
            return s.substr(0, at);
        ++seen;
    }
    return s;
}

std::string utf8_cut(std::string_view text, std::size_t max_bytes)
{
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    std::size_t run = 0; // start of the stretch of whole characters not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = charset::utf8_sequence(text, i);
        // What is copied, what waits in the run and the next character must fit together: for "aї"
        // and a limit of 2, 1 + 2 is 3, so the result is "a".
        if (n > 0 && out.size() + (i - run) + n > max_bytes)
            break;
        // A broken byte ends the run: the whole characters before it are copied and the next run
        // starts one byte on, so a good character right behind it is still found.
        if (n == 0) {
            out.append(text.substr(run, i - run));
            run = ++i;
            continue;
        }
        i += n;
    }
    // Reached both at the end of the text and when the limit stops the loop; the last run is still
    // uncopied in either case.
    out.append(text.substr(run, i - run));
    return out;
}

bool contains_ci(const std::string& hay, const std::string& needle)
{
    return qs(hay).contains(qs(needle), Qt::CaseInsensitive);
}

// With skip_empty "a,,b" gives "a" and "b", without it "a", "" and "b". An empty text gives an
// empty list or one empty part respectively.
std::vector<std::string> split(const std::string& s, char sep, bool skip_empty)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            if (!skip_empty || !cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!skip_empty || !cur.empty())
        out.push_back(cur);
    return out;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    // An empty `from` is found at every position without moving `done` forward, so the loop below
    // would never end.
    if (from.empty())
        return s;
    // One pass into a new string: replacing in place moves the rest of the text at every match.
    std::size_t pos = s.find(from);
    if (pos == std::string::npos)
        return s;
    std::string out;
    out.reserve(s.size());
    std::size_t done = 0;
    // The search resumes behind the match in the old text, so inserted text is not searched again:
    // replacing "a" by "aa" ends, and "aaa" with "aa" to "b" gives "ba".
    for (; pos != std::string::npos; pos = s.find(from, done)) {
        out.append(s, done, pos - done);
        out += to;
        done = pos + from.size();
    }
    out.append(s, done, std::string::npos);
    return out;
}

namespace {
// The expression of a pattern, compiled once per thread: compiling (and the matcher's first
// use, which translates it to machine code) costs far more than a match, and the callers match
// the same few patterns many times (a sort that ranks titles by one).
const QRegularExpression& make_re(const std::string& pattern, bool ignore_case)
{
    // The case flag is part of the key because it changes the compiled expression. The reference
    // returned points into this map, which is emptied when a new key arrives at 64 entries, so use
    // it at once and do not hold it across another make_re().
    thread_local std::map<std::pair<std::string, bool>, QRegularExpression> compiled;
    return kept(compiled, {pattern, ignore_case}, 64, [&] {
        // Makes \s, \w and \b follow Unicode, without which \w would not match Cyrillic letters.
        QRegularExpression::PatternOptions opts = QRegularExpression::UseUnicodePropertiesOption;
        if (ignore_case)
            opts |= QRegularExpression::CaseInsensitiveOption;
        return QRegularExpression(qs(pattern), opts);
    });
}

// Takes bare digits, since a sign or point would be counted as one; callers split those off first.
std::string group_digits(const std::string& whole, char sep)
{
    std::string out;
    const int n = static_cast<int>(whole.size());
    for (int i = 0; i < n; ++i) {
        // A separator goes in where the digits left are a multiple of three: "1234567" is split at
        // i = 1 (six left) and i = 4 (three left).
        if (i && (n - i) % 3 == 0)
            out += sep;
        out += whole[static_cast<std::size_t>(i)];
    }
    return out;
}

std::string strip_after_hash_and_slashes(std::string s)
{
    // The fragment goes first, so that the slash before it is then at the end: "page/#top" becomes
    // "page/" and then "page".
    if (auto h = s.find('#'); h != std::string::npos)
        s.erase(h);
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}
} // namespace

std::string re_replace(const std::string& s, const std::string& pattern, const std::string& repl,
                       bool ignore_case)
{
    // Qt leaves the text as it is when the pattern is invalid, and re_search() then finds nothing;
    // neither throws.
    return qs(s).replace(make_re(pattern, ignore_case), qs(repl)).toStdString();
}

bool re_search(const std::string& s, const std::string& pattern, bool ignore_case)
{
    return make_re(pattern, ignore_case).match(qs(s)).hasMatch();
}

std::string digits_of(const std::string& s)
{
    std::string out;
    for (const char c : s)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

std::string html_escape(const std::string& s)
{
    return qs(s).toHtmlEscaped().toStdString();
}

std::string fold_words(const std::string& s)
{
    QString q = qs(s).toLower();
    for (const char16_t apostrophe : {u'\u2019', u'\u02BC', u'\u2018'})
        q.replace(QChar(apostrophe), QChar(u'\''));
    return q.toStdString();
}

std::string ascii_minus(std::string_view text)
{
    // Spreadsheets and word processors write a minus as any of these; all of them mean "-".
    static constexpr std::string_view MINUS[] = {"\u2212", "\u2012", "\u2013", "\uFE63", "\uFF0D"};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool minus = false;
        // The signs sought all start with a byte of 0x80 or more, so ASCII skips the comparisons.
        // Each takes three bytes in UTF-8, so every replacement shortens the text by two, which
        // parse_number() uses to tell whether any was found.
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            for (const std::string_view m : MINUS)
                if (text.substr(i, m.size()) == m) {
                    out += '-';
                    i += m.size();
                    minus = true;
                    break;
                }
        if (!minus)
            out += text[i++];
    }
    return out;
}

std::optional<double> parse_number(std::string_view text)
{
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        const std::string plain = ascii_minus(text);
        if (plain.size() == text.size())
            return std::nullopt; // no minus sign among the other characters: no number
        // Repeats once at most: if other non-ASCII characters remain, the second ascii_minus()
        // changes nothing and the size test above refuses the text.
        return parse_number(plain);
    }
    // Checked by hand first: std::from_chars alone would also take "inf", "nan" and, with
    // another format flag, exponents.
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++i;
    bool point = false;
    std::size_t digits = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        const char c = text[k];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    // Refuses "", "-" and ".", and thereby guarantees that text[0] exists below.
    if (digits == 0)
        return std::nullopt;
    // from_chars takes a leading minus but no plus.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    double d = 0;
    const auto res = std::from_chars(first, last, d, std::chars_format::fixed);
    // Catches a value outside the range of double, which the check by hand lets through.
    if (res.ec != std::errc() || res.ptr != last)
        return std::nullopt;
    return d;
}

// NaN and infinity are written out as words, so callers that show a dash or nothing for them test
// first. The buffer holds the 309 whole digits of the largest double with some decimals; a result
// that does not fit gives "".
std::string fmt_fixed(double v, int decimals)
{
    // std::to_chars writes the exact binary value correctly rounded, in the C locale's form.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string();
}

std::string num_shortest(double v)
{
    if (!std::isfinite(v))
        return "0";
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string();
}

std::string num_general(double v, int digits)
{
    if (!std::isfinite(v) || v == 0)
        return "0";
    // Rounded to `digits` significant digits, then written in its shortest plain form, so a
    // large value never turns into an exponent.
    char buf[64];
    // The precision counts digits after the point, hence one less: 1234567 with six digits is
    // written 1.23457e+06 and read back as 1234570.
    const auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits - 1);
    // Starts as v because std::from_chars leaves it untouched on failure: the largest double
    // rounded to one digit is 2e+308, beyond the range, and v is then written unrounded.
    double rounded = v;
    std::from_chars(buf, sci.ptr, rounded, std::chars_format::scientific);
    return num_shortest(rounded);
}

std::optional<double> to_number(const Json& v)
{
    if (v.is_number()) {
        const double d = v.get<double>();
        // A JSON value built in code can hold NaN or infinity; neither counts as a number here.
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.is_string())
        return parse_number(trim(v.get<std::string>()));
    return std::nullopt;
}

Json number_or_null(const std::optional<double>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

double number_or(const Json& v, double fallback)
{
    return to_number(v).value_or(fallback);
}

std::optional<double> number_field(const Json& obj, const char* key)
{
    return to_number(field(obj, key));
}

double num_field(const Json& obj, const char* key, double fallback)
{
    return number_or(field(obj, key), fallback);
}

long long whole_of(const Json& v, long long fallback)
{
    // Integers skip the way through double, which is exact only up to 2^53: 9007199254740993 would
    // come back one less.
    if (v.is_number_integer())
        return v.get<long long>();
    const auto n = to_number(v);
    // The bound lies just under 2^63 (about 9.22e18), so the cast below stays in range; it drops
    // the fraction, -7.9 giving -7.
    if (!n || std::fabs(*n) >= 9.2e18)
        return fallback;
    return static_cast<long long>(*n);
}

bool bool_of(const Json& v, bool fallback)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    return fallback;
}

bool flag(const Json& obj, const char* key, bool fallback)
{
    const Json& v = field(obj, key);
    // Stricter than bool_of(): a member holding 1 gives the fallback here.
    return v.is_boolean() ? v.get<bool>() : fallback;
}

std::string text_or(const Json& obj, const char* key, const std::string& fallback)
{
    std::string s = text_field(obj, key);
    return s.empty() ? fallback : s;
}

std::string text_field(const Json& obj, const char* key)
{
    return text_of(field(obj, key));
}

const Json& field(const Json& obj, const char* key)
{
    // A lasting null to refer to, so lookups can be chained through absent members: field(field(o,
    // "a"), "b") is null when "a" is missing. A found member is a reference into `obj` and is good
    // only as long as `obj` lives unchanged.
    static const Json null_value;
    if (!obj.is_object())
        return null_value;
    const auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

const Json& list(const Json& obj, const char* key)
{
    // Lets a caller loop over the result without first testing that the member exists.
    static const Json empty_list = Json::array();
    const Json& v = field(obj, key);
    return v.is_array() ? v : empty_list;
}

std::string str(const Json& v)
{
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string text_or_number(const Json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number())
        return v.dump();
    return {};
}

std::string text_of(const Json& v, const std::string& fallback)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number() || v.is_boolean())
        return v.dump();
    return fallback;
}

std::string json_text(const Json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return {};
    // dump() throws on a text with invalid UTF-8 inside a list or map, while a plain text above is
    // returned unchecked.
    return v.dump();
}

bool truthy(const Json& v)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    // Only emptiness counts, so the texts "0" and "false" are true.
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object())
        return !v.empty();
    return false;
}

std::string fmt_grouped(double v, int decimals)
{
    // Formatted without its sign so that group_digits() sees digits alone; the sign is put back
    // below.
    const std::string t = fmt_fixed(std::fabs(v), std::max(0, decimals));
    const auto dot = t.find('.');
    const std::string whole = t.substr(0, dot);
    // Judged on the rounded text, not on v: -0.004 with two decimals is "0.00" and gets no minus.
    const bool zero = t.find_first_not_of("0.") == std::string::npos;
    return (std::signbit(v) && !zero ? "-" : "") + group_digits(whole, ' ') +
           (dot == std::string::npos ? std::string() : t.substr(dot));
}

std::string fmt_quantity(double v)
{
    if (!std::isfinite(v))
        return {};
    const std::string t = num_shortest(std::fabs(v));
    const auto dot = t.find('.');
    // Nothing is rounded here, so this only keeps a negative zero from showing a minus.
    const bool zero = t.find_first_not_of("0.") == std::string::npos;
    return (std::signbit(v) && !zero ? "-" : "") + group_digits(t.substr(0, dot), ' ') +
           (dot == std::string::npos ? std::string() : t.substr(dot));
}

std::string fmt_money(double v)
{
    return std::isfinite(v) ? fmt_grouped(v, 2) : std::string("-");
}

std::string fmt_money(const Json& v)
{
    const auto d = to_number(v);
    return d ? fmt_money(*d) : std::string("-");
}

std::string fmt_short(double v)
{
    if (!std::isfinite(v))
        return {};
    const double a = std::fabs(v);
    // Only this short form uses a decimal comma; fmt_money() and fmt_quantity() keep the point.
    auto comma = [](std::string s) { return replace_all(std::move(s), ".", ","); };
    // The unit is chosen by size without sign, while v itself is formatted: -1230000 gives "-1,23
    // млн".
    if (a >= 1e9)
        return comma(fmt_fixed(v / 1e9, 2)) + " млрд";
    if (a >= 1e6)
        return comma(fmt_fixed(v / 1e6, 2)) + " млн";
    if (a >= 1e3)
        return fmt_fixed(v / 1e3, 0) + " тис";
    return fmt_fixed(v, 0);
}

std::string fmt_short(const Json& v)
{
    const auto d = to_number(v);
    return d ? fmt_short(*d) : std::string();
}

std::string fmt_date(const std::string& iso)
{
    if (iso.empty() || iso == "-")
        return "-";
    // Sixteen characters end at the minutes: "2026-10-22T10:15:30" gives "2026-10-22 10:15". An
    // offset is cut off, not converted, and a bare date stays whole.
    return left(replace_all(iso, "T", " "), 16);
}

std::string fmt_thousands(double v, char sep)
{
    std::string t = fmt_fixed(std::fabs(v), 0);
    // The text is tested too because -0.4 rounds to "0", which must not read "-0".
    return (v < 0 && t != "0" ? "-" : "") + group_digits(t, sep);
}

namespace {

// Kyiv's time zone; the system's own zone where the time-zone data lacks it.
QTimeZone kyiv_zone()
{
    // Time-zone data may know the city under only one of the two spellings, depending on its age.
    for (const char* name : {"Europe/Kyiv", "Europe/Kiev"})
        if (QTimeZone zone(name); zone.isValid())
            return zone;
    return QTimeZone::systemTimeZone();
}

} // namespace

std::optional<double> iso_ts(const std::string& iso)
{
    static const QTimeZone kyiv = kyiv_zone();
    const QString t = qs(trim(iso));
    if (t.isEmpty())
        return std::nullopt;
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (!d.isValid())
            return std::nullopt;
        dt = d.startOfDay(kyiv);
    } else if (dt.timeSpec() == Qt::LocalTime) {
        // Keeps the clock reading and changes only the zone: "2026-12-16T10:00:00" is 08:00 UTC
        // whatever zone the computer is set to.
        dt = QDateTime(dt.date(), dt.time(), kyiv); // no offset given: Kyiv's wall time
    }
    // Checked again because the branches above may have built a new value.
    if (!dt.isValid())
        return std::nullopt;
    return static_cast<double>(dt.toMSecsSinceEpoch()) / 1000.0;
}

std::optional<double> days_ago(const std::string& iso)
{
    const auto ts = iso_ts(iso);
    if (!ts)
        return std::nullopt;
    // Elapsed days of 24 hours, not calendar days: 36 hours give 1.5. It goes through now_ts(), so
    // a fixed time applies here too.
    return (now_ts() - *ts) / 86400.0;
}

double clip(double x, double lo, double hi)
{
    // NaN fails both comparisons and comes back as NaN.
    return x < lo ? lo : (x > hi ? hi : x);
}

std::string short_name(const std::string& name)
{
    // The patterns are not tied to the start of the name, so a form is shortened wherever it
    // stands, in any letter case. The sole trader's form accepts blanks, hyphens and en dashes
    // between its words in any mix.
    static const std::vector<std::pair<const char*, const char*>> forms = {
        {R"(ТОВАРИСТВО\s+З\s+ОБМЕЖЕНОЮ\s+ВІДПОВІДАЛЬНІСТЮ)", "ТОВ"},
        {R"(ПРИВАТНЕ\s+ПІДПРИЄМСТВО)", "ПП"},
        {R"(ФІЗИЧНА\s+ОСОБА[\s\-–]*ПІДПРИЄМЕЦЬ)", "ФОП"},
        {R"(АКЦІОНЕРНЕ\s+ТОВАРИСТВО)", "АТ"},
        {R"(КОМУНАЛЬНЕ\s+ПІДПРИЄМСТВО)", "КП"},
        {R"(ДЕРЖАВНЕ\s+ПІДПРИЄМСТВО)", "ДП"},
    };
    std::string s = collapse_ws(name);
    for (const auto& [pattern, abbr] : forms)
        s = re_replace(s, pattern, abbr, true);
    return s;
}

std::string link(const std::string& tid, const std::string& text)
{
    return "<a href='" + config::tender_page(tid) + "'>" + (text.empty() ? tid : text) + "</a>";
}

std::string pct(const Json& v)
{
    // Unlike fmt_money(), this takes no number written as text: "0.25" gives a dash.
    if (!v.is_number())
        return "—";
    const double d = v.get<double>();
    if (!std::isfinite(d))
        return "—";
    return fmt_fixed(d * 100, 0) + "%";
}

bool same_page(const std::string& url, const std::set<std::string>& sources)
{
    if (url.empty())
        return false;
    const std::string u = strip_after_hash_and_slashes(url);
    for (const auto& src : sources) {
        const std::string s = strip_after_hash_and_slashes(src);
        // One address may begin with the other, in either direction: "site/a" matches
        // "site/a/b#x". The tests for empty matter because an empty text begins every text, so a
        // source that strips to nothing would match any page.
        if (u == s || (!s.empty() && u.rfind(s, 0) == 0) || (!u.empty() && s.rfind(u, 0) == 0))
            return true;
    }
    return false;
}

// `e` must hold an exception, since rethrowing a null pointer is undefined. Rethrowing is the way
// to reach the object behind it.
std::string error_text(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "невідома помилка";
    }
}

namespace {
// The time set by a test; NaN while the system clock is in force.
std::atomic<double> g_fixed_time{std::numeric_limits<double>::quiet_NaN()};
} // namespace

double now_ts()
{
    // Loaded once, so the value tested is the value returned even if another thread changes it in
    // between. NaN marks "not set" because zero and negative numbers are valid times.
    if (const double fixed = g_fixed_time.load(); !std::isnan(fixed))
        return fixed;
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string local_time_text(const char* qt_format)
{
    const double fixed = g_fixed_time.load();
    // Both branches give the computer's own zone, not Kyiv's as iso_ts() assumes. Rounding keeps a
    // product that lands just under a whole millisecond from losing it.
    const QDateTime now = std::isnan(fixed) ? QDateTime::currentDateTime()
                                            : QDateTime::fromMSecsSinceEpoch(std::llround(fixed * 1000));
    return now.toString(QString::fromLatin1(qt_format)).toStdString();
}

void set_fixed_time(std::optional<double> ts)
{
    g_fixed_time = ts.value_or(std::numeric_limits<double>::quiet_NaN());
}

} // namespace util
