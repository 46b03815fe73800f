# Writes a C++ file that registers the bytes of INPUT as the resource NAME.
# The assembler includes the file itself (.incbin), so a large resource costs
# no compile time; a zero byte follows the data.
string(MAKE_C_IDENTIFIER "tirlo_resource_${NAME}" symbol)
file(SIZE ${INPUT} size)
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.
#include \"platform/embedded_resource.h\"
asm(\".section .rodata\\n\"
    \".balign 16\\n\"
    \"${symbol}:\\n\"
    \".incbin \\\"${INPUT}\\\"\\n\"
    \".byte 0\\n\"
    \".previous\\n\");
extern \"C\" const unsigned char ${symbol}[];
namespace {
const tirlo::TEmbeddedResourceRegistration kRegistration{\"${NAME}\", ${symbol}, ${size}};
}
")
