#pragma once
// Bounds on what the page content of a PDF may cost to read. The reading of text costs time and
// memory for each string a content stream shows, and a compressed stream of a few KB can repeat
// one text operator a million times; so before the PDF library reads a document, each content
// stream is inflated here (within a byte cap) and its shown strings counted. A stream over its
// bound, or past what the whole document may show, is cut after its last operator within the
// bound and written back compressed in its own place in a copy of the file (the cross-reference
// offsets stay right). Streams of fonts and images and streams this reader cannot decode are left
// as they are.
#include <cstddef>
#include <string>
#include <string_view>

namespace pdf_module {

struct ContentBounds
{
    std::size_t stream_bytes = 32u << 20;    // inflated bytes of one content stream
    std::size_t document_bytes = 256u << 20; // inflated bytes of all content streams together
    std::size_t stream_shows = 100000;    // strings one content stream shows
    std::size_t document_shows = 3000000; // strings all content streams show together
};

// The document with its content cut to the bounds, or an empty text when nothing needed cutting.
std::string bound_content(std::string_view pdf, const ContentBounds& bounds = {});

} // namespace pdf_module
