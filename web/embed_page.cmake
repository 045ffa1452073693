# Turns the page into a C++ source at build time:
#   cmake -DPAGE=index.html -DOUT=embedded_page.cpp -DSITE=https://site.example -P embed_page.cmake
# "@TARVO_SITE@" in the page becomes the site's base URL and "@TARVO_SITE_HOST@" its host name.
# The bytes are written as a character array, so no text in the page can break the source.
file(READ "${PAGE}" page)
set(host "")
if(SITE MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*@)?(\\[[^/?#]*\\]|[^/?#:]*)")
  set(host "${CMAKE_MATCH_2}")
endif()
string(REPLACE "@TARVO_SITE_HOST@" "${host}" page "${page}")
string(REPLACE "@TARVO_SITE@" "${SITE}" page "${page}")
file(WRITE "${OUT}.page" "${page}")
file(READ "${OUT}.page" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){24})" "\\1\n" bytes "${bytes}")
string(REPLACE "\\" "\\\\" site_escaped "${SITE}")
string(REPLACE "\"" "\\\"" site_escaped "${site_escaped}")
file(WRITE "${OUT}.tmp" "// Generated from web/page/index.html by web/embed_page.cmake; do not edit.
#include \"web/embedded.h\"

namespace tarvo {
namespace {
const char kPage[${size} + 1] = {
${bytes}0};
}  // namespace

std::string_view embeddedPage() { return std::string_view(kPage, ${size}); }
std::string_view buildSite() { return \"${site_escaped}\"; }

}  // namespace tarvo
")
file(REMOVE "${OUT}.page")
# Rewrite the source only when it changed, so an unchanged page recompiles nothing.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
