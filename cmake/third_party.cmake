# Header-only libraries come from Debian packages (nlohmann-json3-dev, libboost1.81-dev).
# The native build finds them in /usr/include. The mingw-w64 build must not see the rest of
# /usr/include (glibc headers), so it gets a folder holding links to just these two.
add_library(tarvo_third_party INTERFACE)

if(CMAKE_CROSSCOMPILING)
  set(_tp_dir "${CMAKE_BINARY_DIR}/third_party/include")
  file(MAKE_DIRECTORY "${_tp_dir}")
  foreach(_lib nlohmann boost)
    if(NOT EXISTS "/usr/include/${_lib}")
      message(FATAL_ERROR "/usr/include/${_lib} is missing; run scripts/setup")
    endif()
    if(NOT EXISTS "${_tp_dir}/${_lib}")
      file(CREATE_LINK "/usr/include/${_lib}" "${_tp_dir}/${_lib}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(tarvo_third_party SYSTEM INTERFACE "${_tp_dir}")

  # GoogleTest is built from Debian's sources for the Windows tests.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  # Recent googletest sources define the GTest:: aliases themselves.
  foreach(_t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_t})
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
  endforeach()
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  target_link_libraries(tarvo_third_party INTERFACE nlohmann_json::nlohmann_json)
endif()
target_compile_definitions(tarvo_third_party INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0)
