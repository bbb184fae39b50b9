// libarchive's functions the updater's installation calls (service/update_install.cpp), defined
// here on Linux to load the library the first time one is called (see core/lazy_lib.h).

#if defined(__linux__)

#include <archive.h>
#include <archive_entry.h>

#include "core/lazy_lib.h"

namespace {

// Names the library handle that each forward below passes as its first argument. The unnamed
// namespace keeps it private to this file, while the forwards themselves need external linkage.
LAZY_LIB_LIBRARY(libarchive, lazy_lib::LIBARCHIVE)

} // namespace

extern "C" {
// C linkage gives these definitions the same symbol names as the declarations in archive.h, so the
// updater's ordinary calls resolve to them. The last argument is the function's parameter count
// and must match the header: archive_read_new takes none, so 0, and archive_read_data_block takes
// the archive, buffer, size and offset, so 4. Another libarchive function used by the updater
// needs its own line here.
LAZY_LIB_FORWARD(libarchive, archive_entry_filetype, 1)
LAZY_LIB_FORWARD(libarchive, archive_entry_hardlink, 1)
LAZY_LIB_FORWARD(libarchive, archive_entry_pathname, 1)
LAZY_LIB_FORWARD(libarchive, archive_entry_perm, 1)
LAZY_LIB_FORWARD(libarchive, archive_entry_set_hardlink, 2)
LAZY_LIB_FORWARD(libarchive, archive_entry_set_pathname, 2)
LAZY_LIB_FORWARD(libarchive, archive_entry_set_perm, 2)
LAZY_LIB_FORWARD(libarchive, archive_entry_size, 1)
LAZY_LIB_FORWARD(libarchive, archive_entry_symlink, 1)
LAZY_LIB_FORWARD(libarchive, archive_errno, 1)
LAZY_LIB_FORWARD(libarchive, archive_error_string, 1)
LAZY_LIB_FORWARD(libarchive, archive_read_data_block, 4)
LAZY_LIB_FORWARD(libarchive, archive_read_free, 1)
LAZY_LIB_FORWARD(libarchive, archive_read_new, 0)
LAZY_LIB_FORWARD(libarchive, archive_read_next_header, 2)
LAZY_LIB_FORWARD(libarchive, archive_read_open_filename, 3)
LAZY_LIB_FORWARD(libarchive, archive_read_support_filter_gzip, 1)
LAZY_LIB_FORWARD(libarchive, archive_read_support_format_tar, 1)
LAZY_LIB_FORWARD(libarchive, archive_write_close, 1)
LAZY_LIB_FORWARD(libarchive, archive_write_data_block, 4)
LAZY_LIB_FORWARD(libarchive, archive_write_disk_new, 0)
LAZY_LIB_FORWARD(libarchive, archive_write_disk_set_options, 2)
LAZY_LIB_FORWARD(libarchive, archive_write_finish_entry, 1)
LAZY_LIB_FORWARD(libarchive, archive_write_free, 1)
LAZY_LIB_FORWARD(libarchive, archive_write_header, 2)
}

#endif
