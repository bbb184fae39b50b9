#include "core/secrets.h"

#include <cstdint>
#include <mutex>
#include <set>

#include <QRegularExpression>
#include <QStringList>

#include "core/credentials.h"
#include "core/util.h"

namespace secrets {

namespace {

const std::string MASK = "***";
// The AI provider's fixed key prefix, the same one the AI settings page asks of a key.
const std::string AI_KEY_PREFIX = "xai-";

// Longer values first, so that one that holds another is masked whole.
struct LongerFirst
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
};

std::mutex g_mutex;
std::set<std::string, LongerFirst> g_values;

// The value as it is masked, or "" when it is too short to be masked everywhere.
std::string usable(const std::string& value)
{
    std::string v = util::trim(value);
    return util::char_len(v) >= MIN_CHARS ? v : std::string();
}

// The names whose assigned values are secrets: any word ending in key, token, password or
// secret, and every credential key the areas declare (olx_access, olx_refresh, ...); built again
// when more are declared.
std::string secret_name_pattern()
{
    static std::mutex mutex;
    static std::uint64_t built_for = 0;
    static std::string pattern;
    std::lock_guard lock(mutex);
    const std::uint64_t generation = credentials::generation() + 1; // 0 stays "never built"
    if (built_for != generation) {
        QStringList words = {QStringLiteral("key"), QStringLiteral("token"), QStringLiteral("password"),
                             QStringLiteral("secret")};
        for (const auto& [section, keys] : credentials::credential_keys())
            for (const auto& k : keys)
                words.append(QRegularExpression::escape(QString::fromStdString(k)));
        pattern = R"(\b[\w-]*(?:)" + words.join(QLatin1Char('|')).toStdString() + ")";
        built_for = generation;
    }
    return pattern;
}

std::string mask_patterns(const std::string& text)
{
    std::string s = util::re_replace(text, AI_KEY_PREFIX + "[A-Za-z0-9_-]{8,}", MASK);
    // A bot token as a word of its own, or in the bot address form ".../bot<token>/...".
    s = util::re_replace(s, R"((?:\b|(?<=bot))\d{6,}:[A-Za-z0-9_-]{25,}\b)", MASK);
    // The credentials of an Authorization header, whatever the scheme, and every bearer token,
    // whatever its form.
    s = util::re_replace(s,
                         R"((\bAuthorization["']?\s*[:=]\s*["']?(?:(?:Bearer|Basic|Token|Digest)\s+)?))"
                         R"([^\s"',}]+)",
                         "\\1***", true);
    s = util::re_replace(s, R"((\bBearer\s+)[A-Za-z0-9._~+/=-]+)", "\\1***", true);
    // Assignments to a secret: any name ending in key, token, password or secret (api_key,
    // MGMT_KEY, google_key, a "?key=" in an address) and every credential key of the store.
    const std::string name = secret_name_pattern();
    // A quoted value is masked whole, blanks included, up to its closing quote (or the line end).
    s = util::re_replace(s, "(" + name + R"(["']?\s*[:=]\s*")(?:[^"\\\n]|\\.)+)", "\\1***", true);
    s = util::re_replace(s, "(" + name + R"(["']?\s*[:=]\s*')[^'\n]+)", "\\1***", true);
    // An unquoted value up to the next blank, comma, brace or "&"; the report's own "key=є" /
    // "key=немає" only says whether a key is set.
    s = util::re_replace(s, "(" + name + R"(["']?\s*[:=]\s*)(?!["'])(?!(?:є|немає)(?:[\s,]|$))[^\s"',}&]+)",
                         "\\1***", true);
    return s;
}

} // namespace

void remember(const std::string& value)
{
    std::string v = usable(value);
    if (v.empty())
        return;
    std::lock_guard lock(g_mutex);
    g_values.insert(std::move(v));
}

std::string mask(const std::string& text, const std::vector<std::string>& also)
{
    std::set<std::string, LongerFirst> values;
    {
        std::lock_guard lock(g_mutex);
        values = g_values;
    }
    for (const auto& a : also)
        if (std::string v = usable(a); !v.empty())
            values.insert(std::move(v));
    std::string s = text;
    for (const auto& v : values) {
        for (std::size_t at = s.find(v); at != std::string::npos; at = s.find(v, at + MASK.size()))
            s.replace(at, v.size(), MASK);
    }
    return mask_patterns(s);
}

void forget_all()
{
    std::lock_guard lock(g_mutex);
    g_values.clear();
}

} // namespace secrets
