# Third-party libraries. Linux takes them from the system; the Windows build takes the
# header-only ones from their own Debian include folders (never /usr/include as a whole,
# which would mix Linux headers into a mingw build) and links only system libraries.

add_library(movarin_thirdparty INTERFACE)
# spdlog's and fmt's compiled parts are built once, in src/core/spdlog_library.cpp and
# src/core/fmt_library.cpp: both come as headers only, on both targets.
target_compile_definitions(movarin_thirdparty INTERFACE SPDLOG_FMT_EXTERNAL SPDLOG_COMPILED_LIB)

if(WIN32)
  set(_staged "${CMAKE_BINARY_DIR}/third_party/include")
  file(MAKE_DIRECTORY "${_staged}")
  foreach(_lib nlohmann CLI fmt spdlog)
    if(NOT EXISTS "${_staged}/${_lib}")
      file(CREATE_LINK "/usr/include/${_lib}" "${_staged}/${_lib}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(movarin_thirdparty SYSTEM INTERFACE "${_staged}")
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  # cpp-httplib serves the development server and the transport tests; Debian builds it as
  # a shared library, found through pkg-config.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(movarin_thirdparty INTERFACE nlohmann_json::nlohmann_json)
endif()

# GUI: GLFW and Dear ImGui (with its GLFW backend), compiled on both targets from the Debian
# source packages that scripts/setup unpacks into a cache outside the repository, and linked
# statically. Neither links a window library: GLFW 3.4 opens libX11 and its extensions when a
# window starts, so a console command maps none of them. Windows are created without a GL
# context and drawn by our own rasteriser (src/gui/raster.cpp), so no GL library is loaded.
enable_language(C)
if(WIN32)
  enable_language(RC)  # the executable's manifest (src/main/win32)
endif()
set(MOVARIN_DEPS_DIR "$ENV{HOME}/.cache/movarin-deps" CACHE PATH
    "Folder into which scripts/setup unpacked the sources of imgui and glfw3")
if(DEFINED ENV{MOVARIN_DEPS_DIR})
  set(MOVARIN_DEPS_DIR "$ENV{MOVARIN_DEPS_DIR}" CACHE PATH "" FORCE)
endif()
set(_imgui "${MOVARIN_DEPS_DIR}/imgui-1.90.1")
set(_glfw "${MOVARIN_DEPS_DIR}/glfw3-3.4")
foreach(_dir "${_imgui}" "${_glfw}")
  if(NOT EXISTS "${_dir}/.complete")
    message(FATAL_ERROR "${_dir} is missing: run scripts/setup first")
  endif()
endforeach()

add_library(movarin_glfw STATIC
  ${_glfw}/src/context.c ${_glfw}/src/init.c ${_glfw}/src/input.c ${_glfw}/src/monitor.c
  ${_glfw}/src/platform.c ${_glfw}/src/vulkan.c ${_glfw}/src/window.c
  ${_glfw}/src/egl_context.c ${_glfw}/src/osmesa_context.c
  ${_glfw}/src/null_init.c ${_glfw}/src/null_monitor.c ${_glfw}/src/null_window.c
  ${_glfw}/src/null_joystick.c)
target_include_directories(movarin_glfw SYSTEM PUBLIC "${_glfw}/include")
target_compile_options(movarin_glfw PRIVATE -w)
set_target_properties(movarin_glfw PROPERTIES C_STANDARD 99 COMPILE_WARNING_AS_ERROR OFF
                                              POSITION_INDEPENDENT_CODE ON)
if(WIN32)
  target_sources(movarin_glfw PRIVATE
    ${_glfw}/src/win32_init.c ${_glfw}/src/win32_joystick.c ${_glfw}/src/win32_module.c
    ${_glfw}/src/win32_monitor.c ${_glfw}/src/win32_time.c ${_glfw}/src/win32_thread.c
    ${_glfw}/src/win32_window.c ${_glfw}/src/wgl_context.c)
  target_compile_definitions(movarin_glfw PRIVATE _GLFW_WIN32 UNICODE _UNICODE)
  # The window class name comes from a variable that the shell sets before each start.
  target_compile_options(movarin_glfw PRIVATE
    -include "${PROJECT_SOURCE_DIR}/src/gui/win32/glfw_window_class.h")
  target_link_libraries(movarin_glfw PUBLIC gdi32)
else()
  # X11 only: the tests and the supported desktops run on X (XWayland included). Only the
  # headers of Xlib and its extensions are needed; GLFW opens the libraries itself.
  find_package(X11 REQUIRED)
  foreach(_ext Xrandr Xinerama Xkb Xcursor Xi Xshape)
    if(NOT X11_${_ext}_INCLUDE_PATH)
      message(FATAL_ERROR "GLFW needs the ${_ext} headers (scripts/setup)")
    endif()
  endforeach()
  target_sources(movarin_glfw PRIVATE
    ${_glfw}/src/x11_init.c ${_glfw}/src/x11_monitor.c ${_glfw}/src/x11_window.c
    ${_glfw}/src/xkb_unicode.c ${_glfw}/src/glx_context.c ${_glfw}/src/linux_joystick.c
    ${_glfw}/src/posix_module.c ${_glfw}/src/posix_poll.c ${_glfw}/src/posix_time.c
    ${_glfw}/src/posix_thread.c)
  target_compile_definitions(movarin_glfw PRIVATE _GLFW_X11 _DEFAULT_SOURCE)
  target_include_directories(movarin_glfw SYSTEM PRIVATE "${X11_X11_INCLUDE_PATH}")
  find_package(Threads REQUIRED)
  target_link_libraries(movarin_glfw PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
endif()

add_library(movarin_imgui STATIC
  ${_imgui}/imgui.cpp ${_imgui}/imgui_draw.cpp ${_imgui}/imgui_tables.cpp
  ${_imgui}/imgui_widgets.cpp ${_imgui}/misc/cpp/imgui_stdlib.cpp
  ${_imgui}/backends/imgui_impl_glfw.cpp)
target_include_directories(movarin_imgui SYSTEM PUBLIC
  "${_imgui}" "${_imgui}/backends" "${_imgui}/misc/cpp")
# The key codes of before the input queue stay out, so that code written against them fails
# to build. The obsolete functions stay in: with them a cursor moved past the content still
# extends it, as the toolkit's rows and cards expect.
# 32-bit characters, so that code points beyond the first 65,536 (emoji, rare CJK) have glyphs.
target_compile_definitions(movarin_imgui PUBLIC IMGUI_DISABLE_OBSOLETE_KEYIO IMGUI_USE_WCHAR32)
target_compile_options(movarin_imgui PRIVATE -w)
set_target_properties(movarin_imgui PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
target_link_libraries(movarin_imgui PUBLIC movarin_glfw)
if(WIN32)
  # windows.h, which the window system's headers bring in, would shadow std's min and max.
  target_compile_definitions(movarin_imgui PUBLIC NOMINMAX)
  target_link_libraries(movarin_imgui PUBLIC imm32)
endif()

add_library(movarin_gui_thirdparty INTERFACE)
target_link_libraries(movarin_gui_thirdparty INTERFACE movarin_imgui movarin_glfw)
if(NOT WIN32)
  # The tray icon: GTK 3's status icon docks in the freedesktop system tray (loaded at run
  # time; its headers only).
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
endif()

set(MOVARIN_FONT_DIR "/usr/share/fonts/truetype/dejavu" CACHE PATH "Folder of the DejaVu fonts")
# zlib under the PNG encoder, linked statically on both targets: the Windows executable is
# linked statically, and on Linux a shared zlib would be one more library to map and
# relocate at every start-up, for the one command that encodes an image.
add_library(movarin_zlib INTERFACE)
if(WIN32)
  # The Windows build compiles zlib's sources from the Debian source package that
  # scripts/setup unpacks (the version Linux links), with the options of Debian's own Linux
  # build: -O3 and unaligned loads in the match search. Debian's Windows archive has neither,
  # and the PNG encoder takes a fifth longer on it.
  set(_zlib "${MOVARIN_DEPS_DIR}/zlib-1.2.13")
  if(NOT EXISTS "${_zlib}/.complete")
    message(FATAL_ERROR "${_zlib} is missing: run scripts/setup first")
  endif()
  add_library(movarin_zlib_c STATIC
    ${_zlib}/adler32.c ${_zlib}/compress.c ${_zlib}/crc32.c ${_zlib}/deflate.c
    ${_zlib}/infback.c ${_zlib}/inffast.c ${_zlib}/inflate.c ${_zlib}/inftrees.c
    ${_zlib}/trees.c ${_zlib}/uncompr.c ${_zlib}/zutil.c)
  target_include_directories(movarin_zlib_c SYSTEM PUBLIC "${_zlib}")
  target_compile_definitions(movarin_zlib_c PRIVATE UNALIGNED_OK)
  target_compile_options(movarin_zlib_c PRIVATE -O3 -w)
  set_target_properties(movarin_zlib_c PROPERTIES C_STANDARD 99 COMPILE_WARNING_AS_ERROR OFF
                                                  UNITY_BUILD OFF)
  target_link_libraries(movarin_zlib INTERFACE movarin_zlib_c)
else()
  find_library(MOVARIN_ZLIB_STATIC NAMES libz.a REQUIRED)
  find_path(MOVARIN_ZLIB_INCLUDE zlib.h REQUIRED)
  target_link_libraries(movarin_zlib INTERFACE "${MOVARIN_ZLIB_STATIC}")
  target_include_directories(movarin_zlib SYSTEM INTERFACE "${MOVARIN_ZLIB_INCLUDE}")
endif()

# The Unicode bidirectional algorithm and Arabic joining: FriBiDi, which every window's text
# goes through. Linux links Debian's static archive (found through pkg-config), so that a
# console command maps one library fewer; the Windows build compiles the library's sources
# from the Debian source package that scripts/setup unpacks, at the same version, with the
# Unicode tables that package ships already generated. Only the algorithm's sources are
# built: the character-set converters and the deprecated entry points stay out.
add_library(movarin_fribidi INTERFACE)
if(WIN32)
  set(_fribidi "${MOVARIN_DEPS_DIR}/fribidi-1.0.8")
  if(NOT EXISTS "${_fribidi}/.complete")
    message(FATAL_ERROR "${_fribidi} is missing: run scripts/setup first")
  endif()
  set(_fribidi_generated "${CMAKE_BINARY_DIR}/third_party/fribidi")
  set(PACKAGE fribidi)
  set(PACKAGE_NAME "GNU FriBidi")
  set(PACKAGE_BUGREPORT "https://github.com/fribidi/fribidi/issues/new")
  set(FRIBIDI_VERSION 1.0.8)
  set(FRIBIDI_MAJOR_VERSION 1)
  set(FRIBIDI_MINOR_VERSION 0)
  set(FRIBIDI_MICRO_VERSION 8)
  set(FRIBIDI_INTERFACE_VERSION 4)
  set(SIZEOF_INT 4)
  set(FRIBIDI_MSVC_BUILD_PLACEHOLDER "#undef FRIBIDI_BUILT_WITH_MSVC")
  configure_file("${_fribidi}/lib/fribidi-config.h.in" "${_fribidi_generated}/fribidi-config.h"
                 @ONLY)
  file(WRITE "${_fribidi_generated}/config.h.new"
       "#define HAVE_STDLIB_H 1\n#define HAVE_STRING_H 1\n#define HAVE_MEMMOVE 1\n"
       "#define HAVE_MEMSET 1\n#define HAVE_STRINGIZE 1\n#define STDC_HEADERS 1\n"
       "#define FRIBIDI_NO_DEPRECATED 1\n")
  file(COPY_FILE "${_fribidi_generated}/config.h.new" "${_fribidi_generated}/config.h"
       ONLY_IF_DIFFERENT)
  add_library(movarin_fribidi_c STATIC
    ${_fribidi}/lib/fribidi.c ${_fribidi}/lib/fribidi-arabic.c ${_fribidi}/lib/fribidi-bidi.c
    ${_fribidi}/lib/fribidi-bidi-types.c ${_fribidi}/lib/fribidi-brackets.c
    ${_fribidi}/lib/fribidi-joining.c ${_fribidi}/lib/fribidi-joining-types.c
    ${_fribidi}/lib/fribidi-mirroring.c ${_fribidi}/lib/fribidi-run.c
    ${_fribidi}/lib/fribidi-shape.c)
  target_include_directories(movarin_fribidi_c SYSTEM PUBLIC "${_fribidi}/lib" "${_fribidi_generated}")
  target_compile_definitions(movarin_fribidi_c PRIVATE HAVE_CONFIG_H)
  target_compile_options(movarin_fribidi_c PRIVATE -w)
  set_target_properties(movarin_fribidi_c PROPERTIES C_STANDARD 99 COMPILE_WARNING_AS_ERROR OFF
                                                     UNITY_BUILD OFF)
  target_link_libraries(movarin_fribidi INTERFACE movarin_fribidi_c)
else()
  pkg_check_modules(FRIBIDI REQUIRED fribidi)
  find_library(MOVARIN_FRIBIDI_STATIC NAMES libfribidi.a HINTS ${FRIBIDI_LIBRARY_DIRS} REQUIRED)
  target_link_libraries(movarin_fribidi INTERFACE "${MOVARIN_FRIBIDI_STATIC}")
  target_include_directories(movarin_fribidi SYSTEM INTERFACE ${FRIBIDI_INCLUDE_DIRS})
endif()
