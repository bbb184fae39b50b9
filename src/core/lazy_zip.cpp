// libzip's functions the program calls (the ZIP reader, the DOCX writer, the support bundle), defined
// here on Linux to load the library the first time one is called (see core/lazy_lib.h).

#if defined(__linux__)

#include <zip.h>

#include "core/lazy_lib.h"

namespace {

LAZY_LIB_LIBRARY(libzip, lazy_lib::LIBZIP)

} // namespace

extern "C" {
LAZY_LIB_FORWARD(libzip, zip_close, 1)
LAZY_LIB_FORWARD(libzip, zip_discard, 1)
LAZY_LIB_FORWARD(libzip, zip_error_code_system, 1)
LAZY_LIB_FORWARD(libzip, zip_error_code_zip, 1)
LAZY_LIB_FORWARD(libzip, zip_error_fini, 1)
LAZY_LIB_FORWARD(libzip, zip_error_init, 1)
LAZY_LIB_FORWARD(libzip, zip_error_init_with_code, 2)
LAZY_LIB_FORWARD(libzip, zip_error_strerror, 1)
LAZY_LIB_FORWARD(libzip, zip_error_system_type, 1)
LAZY_LIB_FORWARD(libzip, zip_fclose, 1)
LAZY_LIB_FORWARD(libzip, zip_file_add, 4)
LAZY_LIB_FORWARD(libzip, zip_file_get_error, 1)
LAZY_LIB_FORWARD(libzip, zip_fopen_index, 3)
LAZY_LIB_FORWARD(libzip, zip_fread, 3)
LAZY_LIB_FORWARD(libzip, zip_get_error, 1)
LAZY_LIB_FORWARD(libzip, zip_get_name, 3)
LAZY_LIB_FORWARD(libzip, zip_get_num_entries, 2)
LAZY_LIB_FORWARD(libzip, zip_open, 3)
LAZY_LIB_FORWARD(libzip, zip_open_from_source, 3)
LAZY_LIB_FORWARD(libzip, zip_set_file_compression, 4)
LAZY_LIB_FORWARD(libzip, zip_source_buffer, 4)
LAZY_LIB_FORWARD(libzip, zip_source_buffer_create, 4)
LAZY_LIB_FORWARD(libzip, zip_source_free, 1)
LAZY_LIB_FORWARD(libzip, zip_stat_index, 4)
LAZY_LIB_FORWARD(libzip, zip_stat_init, 1)
LAZY_LIB_FORWARD(libzip, zip_strerror, 1)
}

#endif
