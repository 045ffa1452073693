# Reads the resource section of the built .exe and checks what Windows will show and obey: the
# version block (fixed numbers and the texts Explorer lists) and the application manifest.
#   cmake -DEXE=... -DOBJCOPY=... -DVERSION=0.1.0+... -DVERSION_QUAD=0.1.0.0 -P this file
foreach(_var EXE OBJCOPY VERSION VERSION_QUAD)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_exe_resources: ${_var} is not set")
  endif()
endforeach()

get_filename_component(_name "${EXE}" NAME)
set(_rsrc "${EXE}.rsrc")
execute_process(COMMAND "${OBJCOPY}" -O binary --only-section=.rsrc "${EXE}" "${_rsrc}"
                RESULT_VARIABLE _status ERROR_VARIABLE _err)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "objcopy could not read ${EXE}: ${_err}")
endif()
file(READ "${_rsrc}" _hex HEX)
file(REMOVE "${_rsrc}")
if(_hex STREQUAL "")
  message(FATAL_ERROR "${_name} has no resource section")
endif()

set(_failures "")

# Hex of a text as the version block stores it (UTF-16LE), or as the manifest does (UTF-8).
function(_utf16_hex text out)
  string(HEX "${text}" _h)
  string(REGEX REPLACE "(..)" "\\100" _h "${_h}")
  set(${out} "${_h}" PARENT_SCOPE)
endfunction()

macro(_expect what hex)
  string(FIND "${_hex}" "${hex}" _at)
  if(_at EQUAL -1)
    list(APPEND _failures "${what}")
  endif()
endmacro()

# A version text entry: its key, the padding to a 32-bit boundary and then its value.
macro(_expect_text key value)
  _utf16_hex("${key}" _k)
  _utf16_hex("${value}" _v)
  string(REGEX MATCH "${_k}0000(0000)?${_v}0000" _found "${_hex}")
  if(_found STREQUAL "")
    list(APPEND _failures "${key} \"${value}\"")
  endif()
endmacro()

_expect_text("ProductName" "Tarvo Deep Scan")
_expect_text("FileDescription" "Tarvo Deep Scan hardware diagnostic")
_expect_text("ProductVersion" "${VERSION}")
_expect_text("FileVersion" "${VERSION}")
_expect_text("OriginalFilename" "tarvo-deep-scan.exe")

# VS_FIXEDFILEINFO: the signature 0xFEEF04BD, the structure version 1.0, then the file and the
# product version as two pairs of 16-bit numbers each, little-endian.
string(REPLACE "." ";" _parts "${VERSION_QUAD}")
list(GET _parts 0 _major)
list(GET _parts 1 _minor)
list(GET _parts 2 _patch)
list(GET _parts 3 _build)
function(_le16 number out)
  math(EXPR _lo "${number} % 256" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR _hi "${number} / 256" OUTPUT_FORMAT HEXADECIMAL)
  foreach(_b _lo _hi)
    string(REGEX REPLACE "^0x" "" ${_b} "${${_b}}")
    string(LENGTH "${${_b}}" _len)
    if(_len EQUAL 1)
      set(${_b} "0${${_b}}")
    endif()
  endforeach()
  string(TOLOWER "${_lo}${_hi}" _r)
  set(${out} "${_r}" PARENT_SCOPE)
endfunction()
_le16(${_major} _h_major)
_le16(${_minor} _h_minor)
_le16(${_patch} _h_patch)
_le16(${_build} _h_build)
set(_quad "${_h_minor}${_h_major}${_h_build}${_h_patch}")
_expect("fixed version ${VERSION_QUAD}" "bd04effe00000100${_quad}${_quad}")

# The manifest: plain UTF-8 text.
foreach(_text "level=\"asInvoker\"" "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")
  string(HEX "${_text}" _h)
  _expect("manifest ${_text}" "${_h}")
endforeach()

if(_failures)
  list(JOIN _failures "\n  " _list)
  message(FATAL_ERROR "${_name} lacks in its resources:\n  ${_list}")
endif()
message(STATUS "${_name}: version ${VERSION}, manifest asInvoker for Windows 10/11")
