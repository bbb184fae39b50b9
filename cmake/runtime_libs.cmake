# The Debian 12 packages the installed program needs at run time: the one list is
# scripts/runtime-packages (one package a line, "#" starts a comment), read here as
# KORVELIN_RUNTIME_PACKAGES for the program folder's README.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/runtime-packages KORVELIN_RUNTIME_PACKAGES REGEX "^[a-z0-9]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/runtime-packages)

# The shared libraries the program opens itself the first time it needs them (on Linux; see
# src/core/lazy_lib.h), which the executable's own record of libraries does not show: each soname
# with the package of that list that provides it.
#   KORVELIN_RUNTIME_SONAMES   the sonames the program opens, each versioned
set(KORVELIN_RUNTIME_LIBS
  libcurl.so.4 libcurl4
  libzip.so.4 libzip4
  libxlsxwriter.so.4 libxlsxwriter4
  libarchive.so.13 libarchive13)

set(KORVELIN_RUNTIME_SONAMES)
list(LENGTH KORVELIN_RUNTIME_LIBS _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET KORVELIN_RUNTIME_LIBS ${_i} _soname)
  list(GET KORVELIN_RUNTIME_LIBS ${_j} _package)
  list(APPEND KORVELIN_RUNTIME_SONAMES ${_soname})
  if(NOT _package IN_LIST KORVELIN_RUNTIME_PACKAGES)
    message(FATAL_ERROR "${_soname} comes from ${_package}, which scripts/runtime-packages does not list")
  endif()
endforeach()

# The program's table of sonames and this list name the same libraries.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/core/lazy_lib.h _table REGEX "^inline constexpr const char\\* [A-Z_]+ = \"")
set(_in_table)
foreach(_line ${_table})
  string(REGEX REPLACE ".*= \"([^\"]*)\".*" "\\1" _soname "${_line}")
  list(APPEND _in_table ${_soname})
endforeach()
set(_listed ${KORVELIN_RUNTIME_SONAMES})
list(SORT _in_table)
list(SORT _listed)
if(NOT _in_table STREQUAL _listed)
  message(FATAL_ERROR "cmake/runtime_libs.cmake lists ${_listed}, src/core/lazy_lib.h opens ${_in_table}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/core/lazy_lib.h)

# The system libraries the program's own modules (src/core/modules.h) are linked with, by soname
# with their Debian 12 packages: a module that does not load for want of one names its package.
set(KORVELIN_MODULE_LIBS
  libpoppler-cpp.so.0 libpoppler-cpp0v5
  libcpp-httplib.so.0.11 libcpp-httplib0.11
  libQt6Charts.so.6 libqt6charts6)

# Every library the program can tell a user to install, "soname package" pairs on one line for
# the program's hint (src/core/lazy_lib.cpp); each module's package is one of the run-time packages.
list(LENGTH KORVELIN_MODULE_LIBS _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE 1 ${_last} 2)
  list(GET KORVELIN_MODULE_LIBS ${_i} _package)
  if(NOT _package IN_LIST KORVELIN_RUNTIME_PACKAGES)
    message(FATAL_ERROR "cmake/runtime_libs.cmake names ${_package}, which scripts/runtime-packages does not list")
  endif()
endforeach()
list(JOIN KORVELIN_RUNTIME_LIBS " " _lazy_pairs)
list(JOIN KORVELIN_MODULE_LIBS " " _module_pairs)
set(KORVELIN_LIBRARY_PACKAGES "${_lazy_pairs} ${_module_pairs}")
