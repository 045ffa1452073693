# Turns the PowerShell scripts into a C++ source at build time:
#   cmake -DOUT=scripts.cpp -DSCRIPTS="a.ps1;b.ps1" -P embed_scripts.cmake
# scripts/disk_health.ps1 becomes tarvo::scripts::kDiskHealth, a std::string_view of the file's
# text without its leading and trailing white space. The bytes are written as character
# arrays, so no text in a script can break the source.
set(body "")
foreach(script IN LISTS SCRIPTS)
  get_filename_component(stem "${script}" NAME_WE)
  string(REPLACE "_" ";" parts "${stem}")
  set(id "k")
  foreach(part IN LISTS parts)
    string(SUBSTRING "${part}" 0 1 first)
    string(SUBSTRING "${part}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND id "${first}${rest}")
  endforeach()

  file(READ "${script}" text)
  string(STRIP "${text}" text)
  file(WRITE "${OUT}.text" "${text}")
  file(READ "${OUT}.text" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('[^']*',){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "
namespace {
const char ${id}Text[${size} + 1] = {
${bytes}0};
}  // namespace
const std::string_view ${id}(${id}Text, ${size});
")
endforeach()
file(REMOVE "${OUT}.text")
file(WRITE "${OUT}.tmp" "// Generated from probes/windows/scripts/*.ps1 by embed_scripts.cmake; do not edit.
#include \"probes/windows/scripts.h\"

namespace tarvo::scripts {
${body}
}  // namespace tarvo::scripts
")
# Rewrite the source only when it changed, so unchanged scripts recompile nothing.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
