// uchardet's functions the charset detection calls (core/charset.cpp), defined here on Linux to load
// the library the first time one is called (see core/lazy_lib.h).

#if defined(__linux__)

#include <uchardet.h>

#include "core/lazy_lib.h"

namespace {

LAZY_LIB_LIBRARY(libuchardet, "libuchardet.so.0", "libuchardet.so")

} // namespace

extern "C" {
LAZY_LIB_FORWARD(libuchardet, uchardet_new, 0)
LAZY_LIB_FORWARD(libuchardet, uchardet_delete, 1)
LAZY_LIB_FORWARD(libuchardet, uchardet_handle_data, 3)
LAZY_LIB_FORWARD(libuchardet, uchardet_data_end, 1)
LAZY_LIB_FORWARD(libuchardet, uchardet_get_charset, 1)
}

#endif
