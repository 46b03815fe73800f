# Writes a C++ file that registers the bytes of INPUT as the resource NAME.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.
#include \"platform/embedded_resource.h\"
namespace {
const unsigned char kData[${size} + 1] = {
${bytes}0};
const tirlo::TEmbeddedResourceRegistration kRegistration{\"${NAME}\", kData, ${size}};
}
")
