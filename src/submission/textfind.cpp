#include "submission/textfind.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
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

bool is_digit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

// Signs that stand after a number or before one inside a clause ("20⏎%", "№⏎5").
bool is_sign(char32_t c)
{
    return std::u32string_view(U"%‰°№±×≤≥₴$€").find(c) != std::u32string_view::npos;
}

// A line that starts a numbered item ("2. ", "3) ", "2.1. ", "2.1 ").
bool numbered_item(std::u32string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && is_digit(line[i]))
        ++i;
    if (i == 0 || i >= line.size())
        return false;
    if (line[i] == U')')
        return true;
    if (line[i] != U'.')
        return false;
    while (i < line.size() && (is_digit(line[i]) || line[i] == U'.'))
        ++i;
    return i >= line.size() || is_space(line[i]);
}

// A row of a table as the readers write it: its cells joined by " | ".
bool table_row(std::u32string_view line)
{
    return line.find(U" | ") != std::u32string_view::npos;
}

// Whether a line that ends in `last` (no sentence end and no colon) and the line after it are one
// clause wrapped: the next line starts in lower case or with an opening bracket or quote, or the
// line ends in a comma; a number goes on a clause whose line ends in a word ("протягом⏎90
// календарних днів") unless it opens a numbered item, and a sign one that ends in a word or a
// number ("20⏎%"). A capital or a dash starts a line of its own (a heading's text, a list
// entry), and so does a row of a table.
bool wraps_on(char32_t last, std::u32string_view line, std::u32string_view next_line)
{
    const char32_t next = next_line.front();
    if (last == U',')
        return true;
    if (QChar::isLower(next) || next == U'(' || next == U'«' || next == U'“' || next == U'„' || next == U'"')
        return true;
    if (table_row(line) || table_row(next_line))
        return false;
    if (is_digit(next))
        return QChar::isLetter(last) && !numbered_item(next_line);
    return is_sign(next) && QChar::isLetterOrNumber(last);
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

// What a sentence must hold to quote a short line (two to four stems). Half the stems of a short
// line are met through one or two common words alone ("кожну партію" of a quality passport in a
// payment clause, "заходи із захисту" of the environment in a clause on children), and a stem
// also stands for other words of its root ("відповідно" for "відповідності"), so a short line is
// quoted only by a sentence that holds its words themselves, in any of their forms: a line of two
// stems both, of three all or all but one of those the most sentences of the documentation hold,
// of four at least three. Where in the sentence they stand does not matter. The share is then
// counted by the stems as for any phrase. Longer phrases are decided by the share alone.
struct ShortLine
{
    bool applies = false;
    std::map<std::string, std::vector<std::u32string>> words; // stem → the line's words with it
    std::set<std::string> commonest;                          // stems held by the most sentences
};

ShortLine short_line(const std::string& phrase, const std::set<std::string>& wanted,
                     const std::function<std::size_t(const std::string&)>& held_by)
{
    ShortLine r;
    if (wanted.size() < 2 || wanted.size() > SHORT_PHRASE_STEMS)
        return r;
    r.applies = true;
    for (const std::string& t : compliance::tokens(compliance::norm(phrase)))
        if (const std::string stem = compliance::stem_of(t); !stem.empty())
            r.words[stem].push_back(u32(t));
    std::map<std::string, std::size_t> counts;
    std::size_t most = 0;
    for (const std::string& w : wanted)
        most = std::max(most, counts[w] = held_by(w));
    for (const auto& [w, n] : counts)
        if (n == most)
            r.commonest.insert(w);
    return r;
}

// Whether two words are forms of one word: they differ in their endings only, by at most two
// letters in length ("сертифікат", "сертифікатом"; "копія", "копію"; "наявність", "наявності"),
// while a word of the same root with another suffix is another word ("відповідно",
// "відповідності").
bool same_word(const std::u32string& a, const std::u32string& b)
{
    const std::size_t shorter = std::min(a.size(), b.size());
    if (std::max(a.size(), b.size()) - shorter > 2)
        return false;
    std::size_t common = 0;
    while (common < shorter && a[common] == b[common])
        ++common;
    return common >= std::min<std::size_t>(5, shorter - 1);
}

bool enough(const ShortLine& r, const std::set<std::string>& held)
{
    const std::size_t k = r.words.size();
    if (held.size() == k)
        return true;
    if (k == 3 && held.size() == 2)
        for (const auto& [w, forms] : r.words)
            if (!held.count(w))
                return r.commonest.count(w) > 0;
    return k == 4 && held.size() == 3;
}

// Whether a sentence holds a short line's words as the rule above asks.
bool holds_line(const ShortLine& r, const std::string& sentence)
{
    std::vector<std::u32string> words;
    for (const std::string& t : compliance::tokens(compliance::norm(sentence)))
        words.push_back(u32(t));
    std::set<std::string> held;
    for (const auto& [stem, forms] : r.words)
        for (const std::u32string& f : forms)
            if (std::any_of(words.begin(), words.end(),
                            [&](const std::u32string& w) { return same_word(f, w); }))
                held.insert(stem);
    return enough(r, held);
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
    std::size_t line_from = 0; // where the current line starts
    std::size_t i = 0;
    while (i < t.size()) {
        if (is_space(t[i]) && i > 0 && ends_sentence(t[i - 1])) {
            std::size_t end = i;
            while (end < t.size() && is_space(t[end]))
                ++end;
            keep_piece(start, i);
            start = i = end;
            line_from = std::max(line_from, start);
        } else if (is_line_break(t[i])) {
            // The white space around the break, and how many lines it ends; a line of a page
            // break (form feed) alone is no blank line: a clause goes on across pages.
            std::size_t end = i;
            std::size_t breaks = 0;
            bool page = false;
            while (end < t.size() && is_space(t[end])) {
                page = page || t[end] == U'\f';
                if (t[end] == U'\n' || (t[end] == U'\r' && (end + 1 >= t.size() || t[end + 1] != U'\n'))) {
                    breaks += page ? 0 : 1;
                    page = false;
                }
                ++end;
            }
            std::size_t last = i;
            while (last > line_from && is_space(t[last - 1]))
                --last;
            // A line wrapped inside a clause (text taken from a PDF) goes on as one sentence.
            const std::u32string_view view(t);
            std::size_t next_end = end;
            while (next_end < t.size() && !is_line_break(t[next_end]))
                ++next_end;
            const bool wraps = breaks == 1 && end < t.size() && last > line_from && t[last - 1] != U':' &&
                               wraps_on(t[last - 1], view.substr(line_from, last - line_from),
                                        view.substr(end, next_end - end));
            line_from = end;
            if (wraps) {
                i = end;
                continue;
            }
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
    struct Piece
    {
        const docs::DocumentRecord* doc;
        std::string text;
        std::set<std::string> stems;
    };
    std::vector<Piece> pieces;
    for (const docs::DocumentRecord& d : documents)
        for (std::string& s : sentences(d.text)) {
            std::set<std::string> own = compliance::stems(s);
            if (!own.empty())
                pieces.push_back({&d, std::move(s), std::move(own)});
        }
    const ShortLine rule = short_line(phrase, wanted, [&](const std::string& stem) {
        return static_cast<std::size_t>(std::count_if(
            pieces.begin(), pieces.end(), [&](const Piece& p) { return p.stems.count(stem) > 0; }));
    });
    const Piece* best = nullptr;
    std::size_t best_chars = 0;
    double best_share = 0;
    for (const Piece& p : pieces) {
        std::size_t hits = 0;
        for (const std::string& w : wanted)
            hits += p.stems.count(w);
        if (rule.applies && (hits == 0 || !holds_line(rule, p.text)))
            continue;
        const double share = share_of(hits, wanted.size());
        const std::size_t chars = chars_of(p.text);
        if (!best || share > best_share || (share == best_share && chars < best_chars)) {
            best = &p;
            best_chars = chars;
            best_share = share;
        }
    }
    if (!best || best_share < min_share)
        return std::nullopt;
    return make_quote(best->text, best->doc->title, best_share, limit);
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
    const auto postings_of = [&](const std::string& stem) -> const std::vector<std::uint32_t>* {
        const auto it = m_postings.find(stem);
        return it == m_postings.end() ? nullptr : &it->second;
    };
    const ShortLine rule = short_line(phrase, wanted, [&](const std::string& stem) {
        const auto* p = postings_of(stem);
        return p ? p->size() : std::size_t(0);
    });
    std::vector<std::uint32_t> hits(m_sentences.size(), 0);
    std::vector<std::uint32_t> touched;
    for (const std::string& w : wanted) {
        const auto* p = postings_of(w);
        if (!p)
            continue;
        for (std::uint32_t s : *p)
            if (hits[s]++ == 0)
                touched.push_back(s);
    }
    // A short line is quoted only by a sentence that holds its words.
    if (rule.applies)
        touched.erase(std::remove_if(touched.begin(), touched.end(),
                                     [&](std::uint32_t s) { return !holds_line(rule, m_sentences[s].text); }),
                      touched.end());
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
    if (!best && !rule.applies)
        best = m_shortest;
    const double share = share_of(best_hits, wanted.size());
    if (!best || share < min_share)
        return std::nullopt;
    const Sentence& s = m_sentences[*best];
    return make_quote(s.text, m_titles[s.doc], share, limit);
}

} // namespace textfind
