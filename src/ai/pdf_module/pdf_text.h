#pragma once
// The interface of the PDF text module (the Qt plugin korvelin_pdf, loaded on first use by the
// document readers through core/modules.h): the PDF library and the dozen libraries it brings are
// then not loaded at every start of the program. The module and the program are built by the same
// compiler against the same standard library and Qt.
#include <string>
#include <string_view>

#include <QtPlugin>

namespace pdf_module {

// The module's file name without the platform's prefix and suffix.
inline constexpr const char* MODULE_NAME = "korvelin_pdf";

// What reading returns. CUT_CONTENT: the text of content streams that show more text than a
// document may cost to read was cut; CUT_TIME: the reading ran past READ_SECONDS and the pages
// after were not read. Both give the text read.
enum Result {
    OK = 0,
    TOO_BIG = 1,
    DAMAGED = 2,
    LOCKED = 3,
    NO_MEMORY = 4,
    FAILED = 5,
    CUT_CONTENT = 6,
    CUT_TIME = 7
};

// The time one document's pages may take to read.
inline constexpr int READ_SECONDS = 30;

// The PDF reader the module offers.
class PdfReader
{
public:
    virtual ~PdfReader() = default;
    // The text of the first `max_pages` pages of the PDF in `data`, appended to `out` in UTF-8,
    // the pages after the first preceded by a newline. Safe from several threads at once.
    virtual Result text(std::string_view data, int max_pages, std::string& out) const = 0;
};

} // namespace pdf_module

#define KORVELIN_PDF_READER_IID "ua.korvelin.PdfReader/1"
Q_DECLARE_INTERFACE(pdf_module::PdfReader, KORVELIN_PDF_READER_IID)
