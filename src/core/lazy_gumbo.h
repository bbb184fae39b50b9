#pragma once
// gumbo's default parse options for the HTML text (core/html.cpp). On Linux the library is loaded
// the first time it is used (core/lazy_gumbo.cpp defines its functions, see core/lazy_lib.h), and
// its kGumboDefaultOptions, data that no forwarding call can reach, is copied from it once.

#include <gumbo.h>

namespace lazy_gumbo {

// kGumboDefaultOptions of the library; throws util::Error when it cannot be loaded.
const GumboOptions& default_options();

} // namespace lazy_gumbo
