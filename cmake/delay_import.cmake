# Delay-load import libraries for the Windows executable.
#
# movarin_delay_import_libraries(FOLDER dll...) builds, for each DLL, an import library named
# like the toolchain's own (libuser32.a) into FOLDER, whose functions load their DLL on the
# first call (mingw's delay-load helper from libdelayimp) instead of at process start.
# movarin_use_delay_imports(TARGET) makes TARGET search FOLDER first, so that these stand in
# for every -luser32 on its link line, the toolchain's default libraries included. The export list is read from
# the usual import library, so no .def file is kept by hand.
#
# Run as a script (cmake -P) it makes one such library: NM, DLLTOOL, IMPORT, DLL, OUTPUT.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${NM}" -g "${IMPORT}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  # Every function the DLL exports has an import-table slot named __imp_<name>.
  string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@?$]+" slots "${symbols}")
  if(NOT slots)
    message(FATAL_ERROR "No exports found in ${IMPORT}")
  endif()
  list(REMOVE_DUPLICATES slots)
  set(def "LIBRARY ${DLL}.dll\nEXPORTS\n")
  foreach(slot IN LISTS slots)
    string(REPLACE " I __imp_" "" name "${slot}")
    string(APPEND def "${name}\n")
  endforeach()
  file(WRITE "${OUTPUT}.def" "${def}")
  execute_process(COMMAND "${DLLTOOL}" --input-def "${OUTPUT}.def" --dllname ${DLL}.dll
                          --output-delaylib "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()

function(movarin_delay_import_libraries folder)
  find_program(MOVARIN_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  find_program(MOVARIN_MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
  set(outputs)
  foreach(dll IN LISTS ARGN)
    unset(import)
    find_library(import NAMES lib${dll}.a NO_CACHE REQUIRED)
    add_custom_command(
      OUTPUT "${folder}/lib${dll}.a"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
      COMMAND ${CMAKE_COMMAND} -DNM=${MOVARIN_MINGW_NM} -DDLLTOOL=${MOVARIN_DLLTOOL}
              -DIMPORT=${import} -DDLL=${dll} -DOUTPUT=${folder}/lib${dll}.a
              -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
      DEPENDS "${import}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
      COMMENT "Delay-load import library of ${dll}.dll"
      VERBATIM)
    list(APPEND outputs "${folder}/lib${dll}.a")
  endforeach()
  add_custom_target(movarin_delay_imports DEPENDS ${outputs})
  set_target_properties(movarin_delay_imports PROPERTIES FOLDER_PATH "${folder}" LIBRARIES
                        "${outputs}")
endfunction()

# Links `target` with the libraries that movarin_delay_import_libraries made.
function(movarin_use_delay_imports target)
  get_target_property(folder movarin_delay_imports FOLDER_PATH)
  get_target_property(libraries movarin_delay_imports LIBRARIES)
  add_dependencies(${target} movarin_delay_imports)
  target_link_directories(${target} BEFORE PRIVATE "${folder}")
  # A change of these libraries relinks the target.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libraries})
  # The helper that the thunks call, pulled in wherever libdelayimp stands on the line: it is
  # asked for from the start, before any import library is read.
  target_link_options(${target} PRIVATE "LINKER:--undefined=__delayLoadHelper2")
  target_link_libraries(${target} PRIVATE delayimp)
endfunction()
