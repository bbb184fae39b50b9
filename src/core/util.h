#pragma once
// Shared ground of every module: the error hierarchy whose texts the user sees, the long-job
// callbacks, Unicode-aware text helpers built on QString, and the formatting of money, amounts,
// dates, percentages, company names and tender links.

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

class QString;

using Json = nlohmann::ordered_json;

namespace util {

// A constant made the first time it is read instead of at the program's load, where every
// constant of every area would be made before the window could start. Reads from several threads
// make it once. It reads as the value: converted to `const T&`, through `->` and `*`, and for
// lists and objects with begin/end, size, empty and [].
template <class T> class Lazy
{
public:
    explicit constexpr Lazy(T (*make)()) : m_make(make) {}
    Lazy(const Lazy&) = delete;
    Lazy& operator=(const Lazy&) = delete;

    const T& get() const
    {
        std::call_once(m_once, [this] { m_value.emplace(m_make()); });
        return *m_value;
    }
    operator const T&() const { return get(); }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
    auto size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    template <class K> decltype(auto) operator[](const K& key) const { return get()[key]; }

private:
    T (*m_make)();
    mutable std::once_flag m_once;
    mutable std::optional<T> m_value;
};

// The value `make()` makes for `key`, kept in `known` (the caller's thread_local map), so each
// thread makes it once for the few keys it meets again and again; past `bound` keys the map
// starts over.
template <class Map, class Make>
const typename Map::mapped_type& kept(Map& known, const typename Map::key_type& key, std::size_t bound,
                                      Make&& make)
{
    if (const auto it = known.find(key); it != known.end())
        return it->second;
    if (known.size() >= bound)
        known.clear();
    return known.emplace(key, make()).first->second;
}

// Every error the program raises on purpose carries a finished Ukrainian message in what().
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A long job stopped because the user asked; shown as "Скасовано".
class SearchCancelled : public Error
{
public:
    SearchCancelled() : Error("Скасовано") {}
};

// A record failed its checks (a dialog stays open and shows the text).
class ValueError : public Error
{
public:
    using Error::Error;
};

// A refused access (team-mode roles, a refused key of an outside source).
class PermissionError : public Error
{
public:
    using Error::Error;
};

// The long-job calling convention: every callback optional. A job calls check() between its
// units of work; sub(p0, p1) maps an inner job's 0..100 onto p0..p1 of the caller.
// `winding_down` is the milder request beside a cancel: the calls at work finish and what they
// return is kept, but no further paid call starts; the job then ends with what it has (a job of
// one call just finishes). A job of several calls asks it before starting each one.
struct Job
{
    std::function<void(int, const std::string&)> progress;
    std::function<bool()> cancelled;
    std::function<bool()> winding_down{}; // may be left out: never

    void report(int percent, const std::string& message) const;
    bool is_cancelled() const;
    bool is_winding_down() const;
    // Whether a further call may start: neither cancelled nor winding down.
    bool may_start() const { return !is_cancelled() && !is_winding_down(); }
    void check() const; // throws SearchCancelled when cancelled
    Job sub(int p0, int p1) const;
};

// Text helpers (UTF-8 in and out; Unicode case rules through QString).
QString qs(const std::string& s);
std::string ss(const QString& s);
std::string lower(const std::string& s);
std::string upper(const std::string& s);
std::string trim(const std::string& s);
std::string collapse_ws(const std::string& s); // runs of white space to one blank, trimmed
std::string digits_of(const std::string& s);   // the ASCII digits alone, in order
std::size_t char_len(const std::string& s);    // length in characters
// The first `n_chars` characters (UTF-16 units, as char_len counts); a cut that would part a
// surrogate pair falls before it.
std::string left(const std::string& s, std::size_t n_chars);
// Length in characters as a reader counts them: Unicode code points, so an emoji or a letter
// beyond the first plane is one (char_len counts it twice). A limit given in characters is
// tested with this and applied with first_chars.
std::size_t code_points(const std::string& s);
// The first `n` characters (code points) of the text, cut before a character, never inside one;
// bytes that start no well-formed character count for nothing and are left out (as utf8_cut does).
std::string first_chars(const std::string& s, std::size_t n);
// At most `max_bytes` bytes of the text, cut before a character, never inside one; bytes that
// start no well-formed character are left out too, so the result is always valid UTF-8 (a text
// from outside may hold broken bytes, and JSON cannot). Every cut of a text by bytes goes here.
std::string utf8_cut(std::string_view text, std::size_t max_bytes);
bool contains_ci(const std::string& hay, const std::string& needle);
std::vector<std::string> split(const std::string& s, char sep, bool skip_empty = true);
std::string join(const std::vector<std::string>& parts, const std::string& sep);
std::string replace_all(std::string s, const std::string& from, const std::string& to);
// Regular-expression replace with Unicode classes; `pattern` is a QRegularExpression pattern.
std::string re_replace(const std::string& s, const std::string& pattern, const std::string& repl,
                       bool ignore_case = false);
bool re_search(const std::string& s, const std::string& pattern, bool ignore_case = false);
std::string html_escape(const std::string& s);
// The form in which words are compared: lower-cased, with the typographic apostrophes
// (’ U+2019, ʼ U+02BC, ‘ U+2018) written as the straight one, so "комп’ютер" and "комп'ютер" match.
std::string fold_words(const std::string& s);

// Numbers are read and written the same way under every locale (the window takes LC_NUMERIC
// from the user's environment, and a Ukrainian one uses a decimal comma).
// A number written in plain decimal notation: an optional sign, digits with an optional point
// ("-12", "35696786.7", ".5"). Absent for anything else: blanks, a decimal comma, an exponent,
// hexadecimal, "inf", "nan", or a value beyond the range of double. Every minus sign of
// ascii_minus reads as "-".
std::optional<double> parse_number(std::string_view text);
// The text with each typographic minus (− U+2212, ‒ U+2012, – U+2013, ﹣ U+FE63, － U+FF0D) as "-".
std::string ascii_minus(std::string_view text);
// A finite number from a JSON number or a text that reads as one (blanks at both ends allowed).
std::optional<double> to_number(const Json& v);
// to_number(), or `fallback` when there is none.
double number_or(const Json& v, double fallback = 0);
// The number, or null when there is none (a record's absent figure as it is written).
Json number_or_null(const std::optional<double>& v);
// to_number() of a member (nothing when absent).
std::optional<double> number_field(const Json& obj, const char* key);
// number_or() of a member.
double num_field(const Json& obj, const char* key, double fallback = 0);
// to_number() cut to a whole number toward zero; `fallback` when there is none.
long long whole_of(const Json& v, long long fallback = 0);
// v with exactly `decimals` digits after a point, rounded to nearest (an exact half, as the
// binary value holds it, to even): fmt_fixed(2.5, 0) is "2", fmt_fixed(62, 1) is "62.0".
std::string fmt_fixed(double v, int decimals);

// The shortest plain decimal text that reads back to the same number: 12, 2.5, 0.1, 1234567.89.
std::string num_shortest(double v);
// The number rounded to `digits` significant digits, in plain decimal notation without trailing
// zeros: num_general(2.50) is "2.5", num_general(1234567.0) is "1234570".
std::string num_general(double v, int digits = 6);

// Reading loose records. A member of an object; null when absent or when `obj` is no object.
const Json& field(const Json& obj, const char* key);
// A member that is an array; an empty array otherwise.
const Json& list(const Json& obj, const char* key);
// A member that is a boolean; `fallback` for anything else.
bool flag(const Json& obj, const char* key, bool fallback = false);
// text_of() of a member: "" when absent.
std::string text_field(const Json& obj, const char* key);
// text_field(), or `fallback` when that is "".
std::string text_or(const Json& obj, const char* key, const std::string& fallback);
// A boolean as it is, a number as "not zero"; `fallback` for anything else.
bool bool_of(const Json& v, bool fallback = false);
// A text as it is; "" for anything else.
std::string str(const Json& v);
// A text as it is, a number written out; "" for anything else.
std::string text_or_number(const Json& v);
// A text as it is, a number or true/false written out (integers as whole numbers); `fallback`
// for null, lists and maps.
std::string text_of(const Json& v, const std::string& fallback = {});
// A text as it is, null as "", anything else written as JSON.
std::string json_text(const Json& v);
// False for null, false, zero and empty texts, lists and maps; true otherwise.
bool truthy(const Json& v);

// Formatting. Whole and two-decimal results round to nearest, an exact half to even.
std::string fmt_money(const Json& v); // "1 234 567.89"; "-" for non-numbers
std::string fmt_money(double v);
std::string fmt_short(const Json& v); // "45 тис", "1,23 млн", "2,00 млрд", "999"; "" for non-numbers
std::string fmt_short(double v);
std::string fmt_date(const std::string& iso);  // "2026-10-22 10:15"; "-" when empty
std::string fmt_thousands(double v, char sep); // whole number with a separator between groups
// v with exactly `decimals` digits after a point and a blank between groups of three digits:
// fmt_grouped(-1234567.891, 2) is "-1 234 567.89"; a value that rounds to zero has no minus.
std::string fmt_grouped(double v, int decimals);
// A quantity exactly as held (the shortest plain decimal that reads back to it) with a blank
// between groups of three digits: "1 234 567", "1.5", "12 500.25"; "" when not finite.
std::string fmt_quantity(double v);
// The moment an ISO 8601 text names, in seconds since the Unix epoch: "2026-12-16T10:00:00+02:00",
// "...Z", with or without milliseconds. A text without an offset is Kyiv's wall time and a bare
// date ("2026-12-16") the start of that day in Kyiv, as the procurement system states its times.
// Nothing for anything else.
std::optional<double> iso_ts(const std::string& iso);
// Days from the moment iso_ts() reads to now (negative for a moment still to come).
std::optional<double> days_ago(const std::string& iso);
double clip(double x, double lo = 0, double hi = 100);
std::string short_name(const std::string& name); // legal forms abbreviated ("ТОВ", "ФОП", ...)
std::string link(const std::string& tid, const std::string& text = {});
std::string pct(const Json& v); // 0.25 → "25%"; "—" for non-numbers
bool same_page(const std::string& url, const std::set<std::string>& sources);

// The message of a caught exception; "невідома помилка" when it carries none.
std::string error_text(const std::exception_ptr& e);

// Seconds since the Unix epoch, with fractions.
double now_ts();
// Local time as text in a strftime-like QDateTime format ("yyyy-MM-dd HH:mm:ss").
std::string local_time_text(const char* qt_format = "yyyy-MM-dd HH:mm:ss");
// Tests only: both of the above report `ts` (seconds since the Unix epoch) instead of the system
// clock until it is set back to nothing.
void set_fixed_time(std::optional<double> ts);

} // namespace util
