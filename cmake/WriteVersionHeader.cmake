# Run at every build (cmake -P): writes intlzr_version.h from the project
# version and, where the source is a git checkout and git is there, from
# `git describe`. The file is rewritten only when its text changes, so a
# build with nothing new recompiles nothing.
#
# In: VERSION (the project version), SOURCE_DIR, OUTPUT, TEMPLATE.
set(DESCRIBE "")
if(EXISTS "${SOURCE_DIR}/.git")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --dirty --always
      WORKING_DIRECTORY "${SOURCE_DIR}"
      OUTPUT_VARIABLE DESCRIBE OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE GIT_RESULT ERROR_QUIET)
    if(NOT GIT_RESULT EQUAL 0)
      set(DESCRIBE "")
    endif()
  endif()
endif()
# A tag naming the version itself (1.0.0 or v1.0.0) says nothing more.
if(DESCRIBE STREQUAL "${VERSION}" OR DESCRIBE STREQUAL "v${VERSION}")
  set(DESCRIBE "")
endif()
# Only characters that can stand in a C string literal as they are.
string(REGEX REPLACE "[^A-Za-z0-9._+~-]" "_" DESCRIBE "${DESCRIBE}")
if(DESCRIBE STREQUAL "")
  set(INTLZR_VERSION_TEXT "${VERSION}")
else()
  set(INTLZR_VERSION_TEXT "${VERSION} (${DESCRIBE})")
endif()
set(INTLZR_VERSION "${VERSION}")
set(INTLZR_GIT_DESCRIBE "${DESCRIBE}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
