// libxlsxwriter's functions the program calls (the XLSX exports here, the estimate's and the bid
// package's workbooks above), defined here on Linux to load the library the first time one is
// called (see core/lazy_lib.h).

#if defined(__linux__)

#include <xlsxwriter.h>

#include "core/lazy_lib.h"

namespace {

// Defines the accessor libxlsxwriter() that every forward below calls. The unnamed namespace keeps
// it local to this translation unit, and the soname comes from the shared constant, so
// availability checks and this loader can name the same file.
LAZY_LIB_LIBRARY(libxlsxwriter, lazy_lib::LIBXLSXWRITER)

} // namespace

extern "C" {
// The number is the header's parameter count: with 2, the macro declares a0 and a1 and passes both
// to the address found under "format_set_align". The macros stop at 7, which
// worksheet_write_url_opt already uses, so a longer function needs new P and A macros first. Each
// function is looked up on its own first call, so a name the library lacks throws util::Error
// then, not when the library opens.
LAZY_LIB_FORWARD(libxlsxwriter, format_set_align, 2)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_bg_color, 2)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_bold, 1)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_border, 2)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_border_color, 2)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_font_color, 2)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_font_size, 2)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_italic, 1)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_num_format, 2)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_pattern, 2)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_text_wrap, 1)
LAZY_LIB_FORWARD(libxlsxwriter, format_set_underline, 2)
LAZY_LIB_FORWARD(libxlsxwriter, lxw_strerror, 1)
LAZY_LIB_FORWARD(libxlsxwriter, lxw_workbook_free, 1)
LAZY_LIB_FORWARD(libxlsxwriter, workbook_add_format, 1)
LAZY_LIB_FORWARD(libxlsxwriter, workbook_add_worksheet, 2)
LAZY_LIB_FORWARD(libxlsxwriter, workbook_close, 1)
LAZY_LIB_FORWARD(libxlsxwriter, workbook_new, 1)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_fit_to_pages, 3)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_freeze_panes, 3)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_gridlines, 2)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_set_column, 5)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_set_landscape, 1)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_write_blank, 4)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_write_formula_num, 6)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_write_number, 5)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_write_string, 5)
LAZY_LIB_FORWARD(libxlsxwriter, worksheet_write_url_opt, 7)
}

#endif
