# The one version of both programs: the project's x.y.z, plus where the tree stands against the
# release tag when it is a git checkout. Computed when CMake configures the build folder.
#   tag v0.1.0 checked out, clean   -> 0.1.0
#   three commits past v0.1.0       -> 0.1.0+3-g1a2b3c4
#   no tag yet, local changes       -> 0.1.0+g1a2b3c4-dirty
#   no git (a source tarball)       -> 0.1.0
set(TARVO_VERSION "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" describe --tags --match "v[0-9]*" --always --dirty
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE _describe
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _describe_status
    ERROR_QUIET)
  if(_describe_status EQUAL 0 AND NOT _describe STREQUAL "")
    if(_describe MATCHES "^v${PROJECT_VERSION}$")
      # Exactly the release tag.
    elseif(_describe MATCHES "^v${PROJECT_VERSION}-(.+)$")
      set(TARVO_VERSION "${PROJECT_VERSION}+${CMAKE_MATCH_1}")
    elseif(_describe MATCHES "^v[0-9]")
      # A tag of another version: keep the project's number, name the tag in the build part.
      string(REGEX REPLACE "[^0-9A-Za-z.-]" "-" _describe "${_describe}")
      set(TARVO_VERSION "${PROJECT_VERSION}+${_describe}")
    else()
      set(TARVO_VERSION "${PROJECT_VERSION}+g${_describe}")
    endif()
  endif()
endif()
message(STATUS "Tarvo version ${TARVO_VERSION}")
