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

# GUI: GLFW, Dear ImGui (with its GLFW and OpenGL 3 backends) and OpenGL. Linux takes
# Debian's packages; the Windows build compiles the same versions from their Debian source
# packages, which scripts/setup unpacks into a cache outside the repository, and links them
# statically.
add_library(movarin_gui_thirdparty INTERFACE)
if(WIN32)
  enable_language(C)
  set(MOVARIN_DEPS_DIR "$ENV{HOME}/.cache/movarin-deps" CACHE PATH
      "Folder into which scripts/setup unpacked the sources of imgui and glfw3")
  if(DEFINED ENV{MOVARIN_DEPS_DIR})
    set(MOVARIN_DEPS_DIR "$ENV{MOVARIN_DEPS_DIR}" CACHE PATH "" FORCE)
  endif()
  set(_imgui "${MOVARIN_DEPS_DIR}/imgui")
  set(_glfw "${MOVARIN_DEPS_DIR}/glfw3")
  foreach(_dir "${_imgui}" "${_glfw}")
    if(NOT EXISTS "${_dir}/.complete")
      message(FATAL_ERROR "${_dir} is missing: run scripts/setup first")
    endif()
  endforeach()

  add_library(movarin_glfw STATIC
    ${_glfw}/src/context.c ${_glfw}/src/init.c ${_glfw}/src/input.c ${_glfw}/src/monitor.c
    ${_glfw}/src/vulkan.c ${_glfw}/src/window.c
    ${_glfw}/src/win32_init.c ${_glfw}/src/win32_joystick.c ${_glfw}/src/win32_monitor.c
    ${_glfw}/src/win32_time.c ${_glfw}/src/win32_thread.c ${_glfw}/src/win32_window.c
    ${_glfw}/src/wgl_context.c ${_glfw}/src/egl_context.c ${_glfw}/src/osmesa_context.c)
  target_compile_definitions(movarin_glfw PRIVATE _GLFW_WIN32 UNICODE _UNICODE)
  # The window class name comes from a variable that the shell sets before each start.
  target_compile_options(movarin_glfw PRIVATE -w
    -include "${PROJECT_SOURCE_DIR}/src/gui/win32/glfw_window_class.h")
  target_include_directories(movarin_glfw SYSTEM PUBLIC "${_glfw}/include")
  set_target_properties(movarin_glfw PROPERTIES C_STANDARD 99 COMPILE_WARNING_AS_ERROR OFF)
  target_link_libraries(movarin_glfw PUBLIC gdi32)

  add_library(movarin_imgui STATIC
    ${_imgui}/imgui.cpp ${_imgui}/imgui_draw.cpp ${_imgui}/imgui_tables.cpp
    ${_imgui}/imgui_widgets.cpp ${_imgui}/misc/cpp/imgui_stdlib.cpp
    ${_imgui}/backends/imgui_impl_glfw.cpp ${_imgui}/backends/imgui_impl_opengl3.cpp)
  target_include_directories(movarin_imgui SYSTEM PUBLIC
    "${_imgui}" "${_imgui}/backends" "${_imgui}/misc/cpp")
  target_compile_options(movarin_imgui PRIVATE -w)
  set_target_properties(movarin_imgui PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  target_link_libraries(movarin_imgui PUBLIC movarin_glfw opengl32 gdi32 imm32)
  target_link_libraries(movarin_gui_thirdparty INTERFACE movarin_imgui movarin_glfw opengl32)
else()
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
  # The tray icon: GTK 3's status icon docks in the freedesktop system tray.
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  find_package(OpenGL REQUIRED)
  # The backends' headers sit in a folder of their own below the library's.
  target_include_directories(movarin_gui_thirdparty SYSTEM INTERFACE "${IMGUI_INCLUDEDIR}/backends")
  target_link_libraries(movarin_gui_thirdparty INTERFACE PkgConfig::IMGUI PkgConfig::GLFW OpenGL::GL)
endif()

set(MOVARIN_FONT_DIR "/usr/share/fonts/truetype/dejavu" CACHE PATH "Folder of the DejaVu fonts")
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
