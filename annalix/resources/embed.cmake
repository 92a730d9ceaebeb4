# Compiles a resource file into a C++ source as bytes: cmake -DINPUT=file
# -DOUTPUT=file.cpp -DFUNCTION=name -DNAMESPACE=ns -P embed.cmake gives
# `std::string_view ns::name()`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
  "// Made from ${INPUT} by embed.cmake; do not edit.\n"
  "#include <string_view>\n"
  "namespace ${NAMESPACE} {\n"
  "namespace { const char kBytes[${size} + 1] = {${bytes} 0}; }\n"
  "std::string_view ${FUNCTION}() { return {kBytes, ${size}}; }\n"
  "}\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
