#include "search/cpv.h"

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <zlib.h>

#include <QString>
#include <QStringList>

#include "core/config.h"
#include "core/util.h"

namespace cpv {

namespace {

const char* const CLASSIFIER_FILE = "dk021_uk.json.gz";

// Reads a gzip-compressed (or plain) file whole; false when it cannot be read.
bool read_file(const std::string& path, std::string& out)
{
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    int n = 0;
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    int err = Z_OK;
    gzerror(f, &err);
    gzclose(f);
    return n == 0 && err == Z_OK;
}

// Collects the top-level "code": "name" pairs of the classifier file in file order, straight from
// the parser's events: building the whole document first would insert about 9,500 keys into an
// insertion-ordered object, each insertion scanning the keys before it. A value that is not a
// string gives an empty name; nested values are skipped.
class ClassifierReader final : public nlohmann::json_sax<Json>
{
public:
    std::vector<Dict::Entry> entries;
    bool top_is_object = false;

    bool null() override { return value({}); }
    bool boolean(bool) override { return value({}); }
    bool number_integer(number_integer_t) override { return value({}); }
    bool number_unsigned(number_unsigned_t) override { return value({}); }
    bool number_float(number_float_t, const string_t&) override { return value({}); }
    bool string(string_t& s) override { return value(std::move(s)); }
    bool binary(binary_t&) override { return value({}); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override
    {
        if (m_depth == 1)
            m_key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    static constexpr int MAX_DEPTH = 256;
    int m_depth = 0;
    std::string m_key;
    std::unordered_map<std::string, std::size_t> m_seen;

    bool value(std::string name)
    {
        if (m_depth != 1)
            return true;
        // A repeated code keeps its first place and takes the later name, as a parsed object would.
        const auto [it, fresh] = m_seen.emplace(m_key, entries.size());
        if (fresh)
            entries.emplace_back(std::move(m_key), std::move(name));
        else
            entries[it->second].second = std::move(name);
        return true;
    }
    bool open(bool object)
    {
        if (m_depth == 0)
            top_is_object = object;
        else if (m_depth == 1)
            value({});
        return ++m_depth <= MAX_DEPTH;
    }
    bool close()
    {
        --m_depth;
        return true;
    }
};

std::shared_ptr<const Dict> read_classifier(const std::string& path)
{
    std::string text;
    if (!read_file(path, text))
        return std::make_shared<const Dict>();
    ClassifierReader reader;
    if (!Json::sax_parse(text, &reader) || !reader.top_is_object)
        return std::make_shared<const Dict>();
    return std::make_shared<const Dict>(std::move(reader.entries));
}

// The loaded classifier. Replaced classifiers stay alive so references handed out earlier in a
// test never dangle.
struct State
{
    std::mutex mutex;
    std::shared_ptr<const Dict> dict;
    std::vector<std::shared_ptr<const Dict>> retired;
};

State& state()
{
    static State s;
    return s;
}

// The thread of preload(); joined at the end of the run, before the classifier state goes.
class Preloader
{
public:
    ~Preloader()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    void start()
    {
        std::call_once(m_started, [this] { m_thread = std::thread([] { cpv_dict(); }); });
    }

private:
    std::once_flag m_started;
    std::thread m_thread;
};

Preloader& preloader()
{
    state(); // made first, so it outlives the preloader's join
    static Preloader p;
    return p;
}

// Least-recently-used cache of subcode lists, shared by all threads.
class SubcodeCache
{
public:
    bool get(const std::string& code, std::vector<std::string>& out)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_index.find(code);
        if (it == m_index.end())
            return false;
        m_order.splice(m_order.begin(), m_order, it->second);
        out = it->second->second;
        return true;
    }

    void put(const std::string& code, const std::vector<std::string>& codes)
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_index.find(code); it != m_index.end()) {
            m_order.splice(m_order.begin(), m_order, it->second);
            return;
        }
        m_order.emplace_front(code, codes);
        m_index[code] = m_order.begin();
        while (m_order.size() > SUBCODE_CACHE_SIZE) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_order.clear();
        m_index.clear();
    }

private:
    using Item = std::pair<std::string, std::vector<std::string>>;
    std::mutex m_mutex;
    std::list<Item> m_order; // most recently used first
    std::unordered_map<std::string, std::list<Item>::iterator> m_index;
};

SubcodeCache& cache()
{
    static SubcodeCache c;
    return c;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool all_digits(const std::string& s)
{
    for (char c : s)
        if (!is_digit(c))
            return false;
    return true;
}

// Eight digits, a hyphen and one digit.
bool is_full_code(const std::string& s)
{
    return s.size() == 10 && all_digits(s.substr(0, 8)) && s[8] == '-' && is_digit(s[9]);
}

// 2 to 8 digits, optionally followed by "-" and one digit.
bool is_code_start(const std::string& s)
{
    std::string digits = s;
    if (s.size() >= 2 && s[s.size() - 2] == '-' && is_digit(s.back()))
        digits = s.substr(0, s.size() - 2);
    return digits.size() >= 2 && digits.size() <= 8 && all_digits(digits);
}

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.rfind(prefix, 0) == 0;
}

std::string digits_of(const std::string& code)
{
    return code.substr(0, code.find('-'));
}

// True when the character after position n of s does not continue a word.
bool word_ends_at(const std::string& s, std::size_t n)
{
    if (n >= s.size())
        return true;
    const QString rest = util::qs(s.substr(n));
    const QChar c = rest.isEmpty() ? QChar() : rest.at(0);
    return !(c.isLetterOrNumber() || c == QLatin1Char('_'));
}

} // namespace

Dict::Dict(std::vector<Entry> entries) : m_entries(std::move(entries))
{
    m_lower.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        m_lower.push_back(util::fold_words(m_entries[i].second));
        m_index.emplace(m_entries[i].first, i);
    }
    m_by_code.resize(m_entries.size());
    for (std::size_t i = 0; i < m_by_code.size(); ++i)
        m_by_code[i] = i;
    std::stable_sort(m_by_code.begin(), m_by_code.end(), [this](std::size_t a, std::size_t b) {
        return m_entries[a].first < m_entries[b].first;
    });
}

std::vector<std::size_t> Dict::with_prefix(const std::string& prefix) const
{
    // The codes that begin with the prefix stand together in code order, from the first code not
    // below the prefix on.
    auto it =
        std::lower_bound(m_by_code.begin(), m_by_code.end(), prefix,
                         [this](std::size_t i, const std::string& p) { return m_entries[i].first < p; });
    std::vector<std::size_t> out;
    for (; it != m_by_code.end() && starts_with(m_entries[*it].first, prefix); ++it)
        out.push_back(*it);
    std::sort(out.begin(), out.end());
    return out;
}

std::string Dict::name(const std::string& code) const
{
    auto it = m_index.find(code);
    return it == m_index.end() ? std::string() : m_entries[it->second].second;
}

const Dict& cpv_dict()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.dict)
        s.dict = read_classifier(config::RESOURCE_DIR + "/" + CLASSIFIER_FILE);
    return *s.dict;
}

void preload()
{
    preloader().start();
}

void load_classifier(const std::string& path)
{
    auto dict = read_classifier(path);
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.dict)
            s.retired.push_back(s.dict);
        s.dict = std::move(dict);
    }
    cache().clear();
}

void reset_classifier()
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.dict)
            s.retired.push_back(s.dict);
        s.dict.reset();
    }
    cache().clear();
}

std::string cpv_name(const std::string& code)
{
    return cpv_dict().name(code);
}

std::string cpv_prefix(const std::string& code)
{
    const std::string part = digits_of(code);
    std::string stripped = part;
    while (!stripped.empty() && stripped.back() == '0')
        stripped.pop_back();
    if (stripped.size() >= 2)
        return stripped;
    return part.substr(0, 2);
}

std::vector<std::string> subcodes(const std::string& code)
{
    std::vector<std::string> out;
    if (cache().get(code, out))
        return out;
    out.push_back(code);
    const Dict& dict = cpv_dict();
    for (const std::size_t i : dict.with_prefix(cpv_prefix(code)))
        if (const std::string& c = dict.entries()[i].first; c != code)
            out.push_back(c);
    cache().put(code, out);
    return out;
}

std::vector<std::string> expand(const std::vector<std::string>& codes, bool with_sub)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& c) {
        if (seen.insert(c).second)
            out.push_back(c);
    };
    for (const auto& code : codes) {
        if (with_sub) {
            for (const auto& c : subcodes(code))
                add(c);
        } else {
            add(code);
        }
    }
    return out;
}

bool is_ancestor(const std::string& parent, const std::string& child)
{
    return parent != child && starts_with(digits_of(child), cpv_prefix(parent));
}

std::vector<std::string> drop_covered(const std::vector<std::string>& codes)
{
    std::vector<std::string> out;
    for (const auto& code : codes) {
        bool covered = false;
        for (const auto& other : codes)
            if (is_ancestor(other, code)) {
                covered = true;
                break;
            }
        if (!covered)
            out.push_back(code);
    }
    return out;
}

std::vector<Dict::Entry> search_cpv(const std::string& text, std::size_t limit)
{
    const std::string q = util::fold_words(util::trim(text));
    std::vector<Dict::Entry> out;
    if (q.empty() || limit == 0)
        return out;
    const Dict& dict = cpv_dict();
    if (is_code_start(q)) {
        for (const auto& e : dict.entries()) {
            if (starts_with(e.first, q)) {
                out.push_back(e);
                if (out.size() >= limit)
                    break;
            }
        }
        return out;
    }
    std::vector<std::string> words;
    for (const QString& w : util::qs(q).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.push_back(util::ss(w));
    for (std::size_t i = 0; i < dict.size(); ++i) {
        const std::string& name = dict.lower_name(i);
        bool all = true;
        for (const auto& w : words)
            if (name.find(w) == std::string::npos) {
                all = false;
                break;
            }
        if (all) {
            out.push_back(dict.entries()[i]);
            if (out.size() >= limit)
                break;
        }
    }
    return out;
}

std::string resolve_cpv(const std::string& text)
{
    const std::string t = util::trim(text);
    if (t.size() >= 10 && is_full_code(t.substr(0, 10)) && word_ends_at(t, 10)) {
        const std::string code = t.substr(0, 10);
        const Dict& dict = cpv_dict();
        return dict.empty() || dict.contains(code) ? code : std::string();
    }
    bool has_digit = false, only_digits_and_blanks = !t.empty();
    std::string digits;
    for (const QChar c : util::qs(t)) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            has_digit = true;
            digits += static_cast<char>(u);
        } else if (!c.isSpace()) { // every Unicode blank: tab, no-break space, ...
            only_digits_and_blanks = false;
        }
    }
    if (has_digit && only_digits_and_blanks) {
        if (digits.size() < 2)
            return {};
        digits.resize(8, '0');
        const std::string head = digits + "-";
        for (const auto& e : cpv_dict().entries())
            if (starts_with(e.first, head))
                return e.first;
        return {};
    }
    const auto found = search_cpv(t, 1);
    return found.empty() ? std::string() : found.front().first;
}

} // namespace cpv
