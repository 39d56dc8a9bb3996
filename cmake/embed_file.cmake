# Turns one file into a C++ source that defines its bytes and their count:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -DNAMESPACE=ns [-DGZIP=ON] -P embed_file.cmake
# Run at build time, so it works the same for the native and the cross build. With GZIP the
# bytes are the file's gzip stream, for data read once that would otherwise weigh on the
# executable's size.
set(_source "${INPUT}")
if(GZIP)
  set(_source "${OUTPUT}.gz")
  file(ARCHIVE_CREATE OUTPUT "${_source}" PATHS "${INPUT}" FORMAT raw COMPRESSION GZip
       COMPRESSION_LEVEL 9)
endif()
file(READ "${_source}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${name} at build time; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace ${NAMESPACE} {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "const std::size_t ${SYMBOL}_size = ${size};\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
