#pragma once
// Small documents built in memory for tests: ZIP archives (deflated, through libzip), Word
// documents of a given body, and PDFs of ASCII text lines written by hand.

#include <cstdint>
#include <string>
#include <vector>

namespace support {

struct Member
{
    std::string name; // ending in "/" for a folder
    std::string data;
};

std::string make_zip(const std::vector<Member>& members);
// Rewrites the declared uncompressed size of the member `name` (of every member when `name` is
// empty), in its local and central headers, as a zip bomb would.
void declare_size(std::string& zip, const std::string& name, std::uint32_t size);

// The opening of a Word document body up to <w:body>.
extern const char* const W_HEAD;
// A Word document of the given body XML, as Word packages one, and pieces of its body.
std::string make_docx(const std::string& body);
std::string para(const std::string& runs);
std::string run(const std::string& text);
std::string cell(const std::string& text, const std::string& props = {});

// UTF-16 little-endian bytes of a text, as old Word files hold it.
std::string utf16le(const std::string& utf8);

// A PDF of pages of Helvetica text lines (ASCII).
std::string make_pdf(const std::vector<std::vector<std::string>>& pages);
// A PDF file of these objects, numbered from 1 (the first the catalog), with its cross-reference
// table and trailer.
std::string pdf_file(const std::vector<std::string>& objects);

} // namespace support
