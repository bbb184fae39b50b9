#pragma once
// Plain text of an HTML page through gumbo, as a reader sees it: the text nodes outside
// scripts, styles, noscript and templates, white space collapsed outside <pre>, a blank between
// neighbouring nodes, block elements (paragraphs, headings, list items, table rows, divisions,
// line breaks) on lines of their own, character references decoded, the result trimmed.

#include <string>
#include <string_view>

namespace html {

std::string to_text(std::string_view html_utf8);
// The charset a page declares in its head (<meta charset> or the http-equiv form), "" when none.
std::string meta_charset(std::string_view bytes);
// The charset parameter of a Content-Type header value, "" when none.
std::string header_charset(const std::string& content_type);

} // namespace html
