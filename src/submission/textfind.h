#pragma once
// Verbatim quotes from a tender's stored documentation: for a short requirement (a checklist line)
// the one sentence that carries most of its word stems, with the name of its document. Plain text
// only; nothing leaves the program.
//
// `find_quote` splits and stems every document on each call. A caller with many phrases over the
// same documentation builds an `Index` once and asks it instead: same answers, one pass.
//
//     textfind::Index index(docs);
//     if (auto q = index.find("Довідка про досвід")) ... q->quote, q->doc, q->score

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ai/docs.h"

namespace textfind {

inline constexpr std::size_t SENTENCE_MAX_LEN = 420;
inline constexpr std::size_t MIN_SENTENCE_CHARS = 12;
inline constexpr double MIN_SHARE = 0.5;
// A phrase of two up to this many stems is a short line, whose quote must hold its words.
inline constexpr std::size_t SHORT_PHRASE_STEMS = 4;
inline constexpr std::size_t QUOTE_LIMIT = 240;
inline constexpr std::size_t NORM_KEY_CHARS = 120;

struct Quote
{
    std::string quote; // the sentence, cut to the limit with "…"
    std::string doc;   // the document's title; empty when it has none
    double score = 0;  // share of the phrase's stems in the sentence, 2 decimals
};

// The sentences of a text in order: cut after ".", ";", "!" or "?" followed by white space, at
// every blank line, and at a line break unless the line wraps inside a clause (it ends in neither
// of those nor ":", and the next line starts in lower case or with an opening bracket or quote,
// or the line ends in a comma, or a number follows a word or a sign such as "%" a word or a
// number, where neither line is a table row and the number opens no numbered item such as "3)"),
// as text taken from a PDF does; blanks collapsed, pieces under 12
// characters dropped, longer pieces than `max_len` cut into slices of `max_len` (the remainder
// kept); 0 means no slicing.
std::vector<std::string> sentences(const std::string& text, std::size_t max_len = SENTENCE_MAX_LEN);

// The sentence of the documents with the highest share of the phrase's stems (ties: the shorter,
// then the first met), when that share reaches `min_share`; nothing for a phrase without stems.
// A short line (two to four stems) is quoted only by a sentence that holds its words themselves,
// in any of their forms (not merely words of the same stem), wherever they stand in it: both of
// two, all of three or all but one of the stems the most sentences hold, three of four. No quote
// rather than a wrong one.
std::optional<Quote> find_quote(const std::string& phrase, const std::vector<docs::DocumentRecord>& documents,
                                double min_share = MIN_SHARE, std::size_t limit = QUOTE_LIMIT);

// The comparison key of a short text: normalised, every run of other characters than digits,
// Latin and Ukrainian letters one blank, trimmed, at most 120 characters.
std::string norm_key(const std::string& text);

// The documentation split and stemmed once; `find` answers as `find_quote` over the same documents.
class Index
{
public:
    explicit Index(const std::vector<docs::DocumentRecord>& documents);

    std::optional<Quote> find(const std::string& phrase, double min_share = MIN_SHARE,
                              std::size_t limit = QUOTE_LIMIT) const;
    bool empty() const { return m_sentences.empty(); }

private:
    struct Sentence
    {
        std::string text;
        std::size_t chars = 0;
        std::uint32_t doc = 0; // index into m_titles
    };
    std::vector<std::string> m_titles;
    std::vector<Sentence> m_sentences; // only those with stems, in document and text order
    std::unordered_map<std::string, std::vector<std::uint32_t>> m_postings; // stem → sentences, ascending
    std::optional<std::uint32_t> m_shortest;                                // the first of the shortest
};

} // namespace textfind
