// gumbo's functions the HTML text calls (core/html.cpp), defined here on Linux to load the library
// the first time one is called (see core/lazy_lib.h), and its default options.

#include "core/lazy_gumbo.h"

#if defined(__linux__)

#include "core/lazy_lib.h"

namespace {

LAZY_LIB_LIBRARY(libgumbo, "libgumbo.so.1", "libgumbo.so")

} // namespace

extern "C" {
LAZY_LIB_FORWARD(libgumbo, gumbo_destroy_output, 2)
LAZY_LIB_FORWARD(libgumbo, gumbo_normalized_tagname, 1)
LAZY_LIB_FORWARD(libgumbo, gumbo_parse_with_options, 3)
LAZY_LIB_FORWARD(libgumbo, gumbo_tag_from_original_text, 1)
}

namespace lazy_gumbo {

// A copy of the library's own: its allocator and deallocator are the library's functions.
const GumboOptions& default_options()
{
    static const GumboOptions options =
        *static_cast<const GumboOptions*>(lazy_lib::symbol(libgumbo(), "kGumboDefaultOptions"));
    return options;
}

} // namespace lazy_gumbo

#else

namespace lazy_gumbo {

const GumboOptions& default_options()
{
    return kGumboDefaultOptions;
}

} // namespace lazy_gumbo

#endif
