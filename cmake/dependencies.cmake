# Third-party libraries. Linux takes them from the system; the Windows build takes the
# header-only ones from their own Debian include folders (never /usr/include as a whole,
# which would mix Linux headers into a mingw build) and links only system libraries.

add_library(movarin_thirdparty INTERFACE)
target_compile_definitions(movarin_thirdparty INTERFACE SPDLOG_FMT_EXTERNAL)

if(WIN32)
  set(_staged "${CMAKE_BINARY_DIR}/third_party/include")
  file(MAKE_DIRECTORY "${_staged}")
  foreach(_lib nlohmann CLI fmt spdlog)
    if(NOT EXISTS "${_staged}/${_lib}")
      file(CREATE_LINK "/usr/include/${_lib}" "${_staged}/${_lib}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(movarin_thirdparty SYSTEM INTERFACE "${_staged}")
  target_compile_definitions(movarin_thirdparty INTERFACE FMT_HEADER_ONLY)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  # cpp-httplib serves the development server and the transport tests; Debian builds it as
  # a shared library, found through pkg-config.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(movarin_thirdparty INTERFACE nlohmann_json::nlohmann_json fmt::fmt)
endif()

# zlib under the PNG encoder. The Windows executable is linked statically, so it takes the
# static archive rather than the import library that find_package would prefer.
if(WIN32)
  find_library(MOVARIN_ZLIB_STATIC NAMES libz.a REQUIRED)
  find_path(MOVARIN_ZLIB_INCLUDE zlib.h REQUIRED)
  add_library(movarin_zlib INTERFACE)
  target_link_libraries(movarin_zlib INTERFACE "${MOVARIN_ZLIB_STATIC}")
  target_include_directories(movarin_zlib SYSTEM INTERFACE "${MOVARIN_ZLIB_INCLUDE}")
else()
  find_package(ZLIB REQUIRED)
  add_library(movarin_zlib INTERFACE)
  target_link_libraries(movarin_zlib INTERFACE ZLIB::ZLIB)
  # Screen capture: Xlib, RandR for the monitors, MIT-SHM for fast reads of the root window.
  find_package(X11 REQUIRED)
  if(NOT TARGET X11::Xrandr OR NOT TARGET X11::Xext)
    message(FATAL_ERROR "Screen capture needs libxrandr-dev and libxext-dev (scripts/setup)")
  endif()
endif()
