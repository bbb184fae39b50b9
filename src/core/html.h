#pragma once
// Plain text of an HTML page through gumbo, as a reader sees it: the text nodes outside
// scripts, styles, noscript and templates, white space collapsed outside <pre>, a blank between
// neighbouring nodes, block elements (paragraphs, headings, list items, table rows, divisions,
// line breaks) on lines of their own, character references decoded, the result trimmed.
//
// Bounded: a quick scan of the tags finds how deep the page nests before anything is parsed,
// and a page nested deeper than MAX_DEPTH is refused with an Error (the parser's work grows with
// the depth at every tag). A long page is parsed in pieces of about PIECE_BYTES, each opening
// with the elements still open where the piece before it ended, so the parser's tree (many
// times the size of the markup) is held for one piece at a time.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/util.h"

namespace html {

inline constexpr int MAX_DEPTH = 512;
inline constexpr std::size_t PIECE_BYTES = 512 * 1024;

// A page that cannot be read: nested deeper than MAX_DEPTH.
class Error : public util::Error
{
public:
    using util::Error::Error;
};

// Throws Error for a page nested deeper than MAX_DEPTH.
std::string to_text(std::string_view html_utf8);
// The charset a page declares in its head (<meta charset> or the http-equiv form), "" when none.
std::string meta_charset(std::string_view bytes);
// The charset parameter of a Content-Type header value, "" when none.
std::string header_charset(const std::string& content_type);

} // namespace html
