# Turns the report page's stylesheet into a C++ source at build time:
#   cmake -DSTYLE=report.css -DOUT=embedded_style.cpp -P embed_style.cmake
# Besides the bytes it records their SHA-256, which the page's Content-Security-Policy names so
# that this one inline style, and nothing else, may apply.
file(READ "${STYLE}" hex HEX)
file(SHA256 "${STYLE}" digest)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from site/page/report.css by site/embed_style.cmake; do not edit.
#include \"site/embedded_style.h\"

namespace tarvo {
namespace {
const char kStyle[${size} + 1] = {
${bytes}0};
}  // namespace

std::string_view reportStyle() { return std::string_view(kStyle, ${size}); }
std::string_view reportStyleSha256() { return \"${digest}\"; }

}  // namespace tarvo
")
# Rewrite the source only when it changed, so an unchanged stylesheet recompiles nothing.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
