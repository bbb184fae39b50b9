#include "submission/textfind.h"

#include <cmath>
#include <set>
#include <tuple>

#include <QChar>
#include <QRegularExpression>
#include <QString>

#include "ai/compliance.h"

namespace textfind {

namespace {

bool is_space(char32_t c)
{
    return QChar::isSpace(c);
}

bool is_line_break(char32_t c)
{
    return c == U'\n' || c == U'\r';
}

bool ends_sentence(char32_t c)
{
    return c == U'.' || c == U';' || c == U'!' || c == U'?';
}

std::u32string u32(const std::string& s)
{
    return QString::fromStdString(s).toStdU32String();
}

std::string utf8(const std::u32string& s)
{
    return QString::fromStdU32String(s).toStdString();
}

// Blanks collapsed to one, the ends trimmed.
std::u32string collapse(std::u32string_view piece)
{
    std::u32string out;
    out.reserve(piece.size());
    bool blank = false;
    for (char32_t c : piece) {
        if (is_space(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out.push_back(U' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

// The share of the phrase's stems, as both roads compute it.
double share_of(std::size_t hits, std::size_t stems)
{
    return static_cast<double>(hits) / static_cast<double>(stems);
}

Quote make_quote(const std::string& sentence, const std::string& title, double share, std::size_t limit)
{
    Quote q;
    std::u32string s = u32(sentence);
    if (s.size() > limit) {
        s.resize(limit > 0 ? limit - 1 : 0);
        while (!s.empty() && is_space(s.back()))
            s.pop_back();
        s.push_back(U'…');
        q.quote = utf8(s);
    } else {
        q.quote = sentence;
    }
    q.doc = title;
    q.score = std::nearbyint(share * 100) / 100;
    return q;
}

std::size_t chars_of(const std::string& s)
{
    return static_cast<std::size_t>(QString::fromStdString(s).toUcs4().size());
}

} // namespace

std::vector<std::string> sentences(const std::string& text, std::size_t max_len)
{
    const std::u32string t = u32(text);
    std::vector<std::string> out;
    const auto keep_piece = [&](std::size_t from, std::size_t to) {
        const std::u32string piece = collapse(std::u32string_view(t).substr(from, to - from));
        if (piece.size() < MIN_SENTENCE_CHARS)
            return;
        if (max_len == 0 || piece.size() <= max_len) {
            out.push_back(utf8(piece));
            return;
        }
        for (std::size_t at = 0; at < piece.size(); at += max_len)
            out.push_back(utf8(piece.substr(at, max_len)));
    };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < t.size()) {
        if (is_space(t[i]) && i > 0 && ends_sentence(t[i - 1])) {
            std::size_t end = i;
            while (end < t.size() && is_space(t[end]))
                ++end;
            keep_piece(start, i);
            start = i = end;
        } else if (is_line_break(t[i])) {
            std::size_t end = i;
            while (end < t.size() && is_line_break(t[end]))
                ++end;
            keep_piece(start, i);
            start = i = end;
        } else {
            ++i;
        }
    }
    keep_piece(start, t.size());
    return out;
}

std::optional<Quote> find_quote(const std::string& phrase, const std::vector<docs::DocumentRecord>& documents,
                                double min_share, std::size_t limit)
{
    const std::set<std::string> wanted = compliance::stems(phrase);
    if (wanted.empty())
        return std::nullopt;
    const docs::DocumentRecord* best_doc = nullptr;
    std::string best;
    std::size_t best_chars = 0;
    double best_share = 0;
    for (const docs::DocumentRecord& d : documents) {
        for (std::string& s : sentences(d.text)) {
            const std::set<std::string> own = compliance::stems(s);
            if (own.empty())
                continue;
            std::size_t hits = 0;
            for (const std::string& w : wanted)
                hits += own.count(w);
            const double share = share_of(hits, wanted.size());
            const std::size_t chars = chars_of(s);
            if (!best_doc || share > best_share || (share == best_share && chars < best_chars)) {
                best_doc = &d;
                best = std::move(s);
                best_chars = chars;
                best_share = share;
            }
        }
    }
    if (!best_doc || best_share < min_share)
        return std::nullopt;
    return make_quote(best, best_doc->title, best_share, limit);
}

std::string norm_key(const std::string& text)
{
    static const QRegularExpression other(QStringLiteral("[^0-9a-zа-яіїєґ]+"));
    QString q = QString::fromStdString(compliance::norm(text));
    q.replace(other, QStringLiteral(" "));
    return util::left(q.trimmed().toStdString(), NORM_KEY_CHARS);
}

Index::Index(const std::vector<docs::DocumentRecord>& documents)
{
    for (const docs::DocumentRecord& d : documents) {
        const auto doc = static_cast<std::uint32_t>(m_titles.size());
        m_titles.push_back(d.title);
        for (std::string& s : sentences(d.text)) {
            const std::set<std::string> own = compliance::stems(s);
            if (own.empty())
                continue;
            const auto at = static_cast<std::uint32_t>(m_sentences.size());
            for (const std::string& stem : own)
                m_postings[stem].push_back(at);
            const std::size_t chars = chars_of(s);
            if (!m_shortest || chars < m_sentences[*m_shortest].chars)
                m_shortest = at;
            m_sentences.push_back({std::move(s), chars, doc});
        }
    }
}

std::optional<Quote> Index::find(const std::string& phrase, double min_share, std::size_t limit) const
{
    const std::set<std::string> wanted = compliance::stems(phrase);
    if (wanted.empty() || m_sentences.empty())
        return std::nullopt;
    std::vector<std::uint32_t> hits(m_sentences.size(), 0);
    std::vector<std::uint32_t> touched;
    for (const std::string& w : wanted) {
        const auto it = m_postings.find(w);
        if (it == m_postings.end())
            continue;
        for (std::uint32_t s : it->second)
            if (hits[s]++ == 0)
                touched.push_back(s);
    }
    // The walk of find_quote keeps the highest share, then the shorter sentence, then the first
    // met; a sentence none of the stems reach has share 0, and of those the first shortest.
    std::optional<std::uint32_t> best;
    for (std::uint32_t s : touched) {
        if (!best ||
            std::make_tuple(-static_cast<long long>(hits[s]), m_sentences[s].chars, s) <
                std::make_tuple(-static_cast<long long>(hits[*best]), m_sentences[*best].chars, *best))
            best = s;
    }
    const std::size_t best_hits = best ? hits[*best] : 0;
    if (!best)
        best = m_shortest;
    const double share = share_of(best_hits, wanted.size());
    if (!best || share < min_share)
        return std::nullopt;
    const Sentence& s = m_sentences[*best];
    return make_quote(s.text, m_titles[s.doc], share, limit);
}

} // namespace textfind
