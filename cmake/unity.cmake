# Unity builds (CMAKE_UNITY_BUILD, set by the presets that scripts/test builds): our targets
# compile their sources a batch at a time, so that the heavy headers (the standard library,
# GoogleTest, nlohmann json, spdlog and fmt, CLI11) are parsed once per batch rather than
# once per file.
#
# A source that includes a system's own headers (windows.h, Xlib, GTK, GLFW's native access,
# the GL loader) compiles alone: their macros (min, max, None, Status, ERROR ...) would
# otherwise reach the portable files that follow it in its batch. So does one that defines
# macros before its includes (spdlog's compiled part sets the library's options that way):
# in a batch, the files before it would have included those headers already. So does all of the
# platform code in posix/ and win32/ folders, where such headers are at home. The GUI
# libraries' own sources are not written for it and keep one file per unit.
function(movarin_unity_for_targets)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cpp|cc)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE path)
      set(alone FALSE)
      if(path MATCHES "/(posix|win32)/")
        set(alone TRUE)
      elseif(EXISTS "${path}")
        file(STRINGS "${path}" system_includes LIMIT_COUNT 1 REGEX
             "^#include [<\"](windows\\.h|X11/|gtk/|gdk/|GLFW/|imgui_impl_)|^#define ")
        if(system_includes)
          set(alone TRUE)
        endif()
      endif()
      if(alone)
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES
                                    SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

get_property(_folder_libraries GLOBAL PROPERTY MOVARIN_FOLDER_LIBRARIES)
movarin_unity_for_targets(${_folder_libraries} movarin_tests movarin_e2e_tests
  movarin_upload_memory_tests movarin_devserver movarin_devserver_tests)
foreach(target movarin_glfw movarin_imgui)
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
endforeach()
