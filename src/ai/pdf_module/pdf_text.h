#pragma once
// The interface of the PDF text module (korvelin_pdf, loaded on first use by the document readers):
// one function with a C interface, looked up by its name.
#include <cstddef>

namespace pdf_module {

// What the function returns.
enum Result { OK = 0, TOO_BIG = 1, DAMAGED = 2, LOCKED = 3, NO_MEMORY = 4, FAILED = 5 };

// The module's file name without the platform's prefix and suffix, and its function's name.
inline constexpr const char* MODULE_NAME = "korvelin_pdf";
inline constexpr const char* FUNCTION_NAME = "korvelin_pdf_text";

// The text of the first `max_pages` pages of the PDF in data[0, size): each page's text is handed
// to `append` in UTF-8, the pages after the first preceded by a newline.
using Append = void (*)(void* context, const char* text, std::size_t length);
using TextFunction = int (*)(const char* data, std::size_t size, int max_pages, Append append, void* context);

} // namespace pdf_module
