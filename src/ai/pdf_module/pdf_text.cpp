// The PDF text reader as a module of its own (korvelin_pdf), loaded by the document readers the
// first time a PDF is read: the PDF library and the dozen libraries it brings are then not loaded
// at every start of the program. Its one entry point has a C interface (see docs::pdf_text).
#include "ai/pdf_module/pdf_text.h"

#include <climits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace {

void quiet(const std::string&, void*) {}

} // namespace

using namespace pdf_module;

// See pdf_module::TextFunction.
extern "C" __attribute__((visibility("default"))) int
korvelin_pdf_text(const char* data, std::size_t size, int max_pages, Append append, void* context)
{
    try {
        poppler::set_debug_error_function(quiet, nullptr);
        if (size > static_cast<std::size_t>(INT_MAX))
            return TOO_BIG;
        const std::unique_ptr<poppler::document> doc(
            poppler::document::load_from_raw_data(data, static_cast<int>(size)));
        if (!doc)
            return DAMAGED;
        if (doc->is_locked())
            return LOCKED;
        const int pages = doc->pages() < max_pages ? doc->pages() : max_pages;
        bool first = true;
        for (int i = 0; i < pages; ++i) {
            const std::unique_ptr<poppler::page> page(doc->create_page(i));
            if (!page)
                continue;
            const poppler::byte_array text = page->text().to_utf8();
            if (!first)
                append(context, "\n", 1);
            first = false;
            append(context, text.data(), text.size());
        }
        return OK;
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    } catch (...) {
        return FAILED;
    }
}

static_assert(std::is_same_v<decltype(&korvelin_pdf_text), TextFunction>);
