# Writes the sample module's bytes as a C++ array: cmake -DINPUT=... -DOUTPUT=... -P EmbedModule.cmake
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.new" "// Generated from the sample module by EmbedModule.cmake.\n#include <cstddef>\n\nnamespace devservice\n{\nextern const unsigned char sampleModuleBytes[] = {\n    ${bytes}\n};\nextern const std::size_t sampleModuleSize = ${size};\n} // namespace devservice\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
