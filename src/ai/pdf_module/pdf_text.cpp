// The PDF text reader as a module of its own (the Qt plugin korvelin_pdf), loaded by the document
// readers the first time a PDF is read: the PDF library and the dozen libraries it brings are then
// not loaded at every start of the program. Its root object is the reader (pdf_module::PdfReader).
#include "ai/pdf_module/pdf_text.h"

#include <chrono>
#include <climits>
#include <memory>
#include <new>

#include <QObject>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "ai/pdf_module/content_bound.h"

namespace {

void quiet(const std::string&, void*) {}

} // namespace

namespace pdf_module {

// The module's root object.
class PdfPlugin final : public QObject, public PdfReader
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ua.korvelin.PdfReader/1")
    Q_INTERFACES(pdf_module::PdfReader)

public:
    Result text(std::string_view data, int max_pages, std::string& out) const override
    {
        try {
            poppler::set_debug_error_function(quiet, nullptr);
            if (data.size() > static_cast<std::size_t>(INT_MAX))
                return TOO_BIG;
            // The library reads a page's text in one call that cannot be stopped, so the work a
            // page may cost is bounded before (its content streams) and the document's between
            // its pages (the time).
            const auto start = std::chrono::steady_clock::now();
            const std::string bounded = bound_content(data);
            const std::string_view read = bounded.empty() ? data : std::string_view(bounded);
            const std::unique_ptr<poppler::document> doc(
                poppler::document::load_from_raw_data(read.data(), static_cast<int>(read.size())));
            if (!doc)
                return DAMAGED;
            if (doc->is_locked())
                return LOCKED;
            const int pages = doc->pages() < max_pages ? doc->pages() : max_pages;
            bool first = true;
            for (int i = 0; i < pages; ++i) {
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(READ_SECONDS))
                    return CUT_TIME;
                const std::unique_ptr<poppler::page> page(doc->create_page(i));
                if (!page)
                    continue;
                const poppler::byte_array text = page->text().to_utf8();
                if (!first)
                    out += '\n';
                first = false;
                out.append(text.data(), text.size());
            }
            return bounded.empty() ? OK : CUT_CONTENT;
        } catch (const std::bad_alloc&) {
            return NO_MEMORY;
        } catch (...) {
            return FAILED;
        }
    }
};

} // namespace pdf_module

#include "pdf_text.moc"
