# The version header (intlzr_version.h in the build tree), regenerated at
# every build so that `git describe` follows the checkout.
#   intlzr_use_version(TARGET)  lets TARGET include "intlzr_version.h"
set(INTLZR_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
add_custom_target(intlzr_version_header ALL
  COMMAND "${CMAKE_COMMAND}" -DVERSION=${PROJECT_VERSION} "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "-DOUTPUT=${INTLZR_GENERATED_DIR}/intlzr_version.h"
          "-DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/intlzr_version.h.in"
          -P "${CMAKE_CURRENT_LIST_DIR}/WriteVersionHeader.cmake"
  BYPRODUCTS "${INTLZR_GENERATED_DIR}/intlzr_version.h"
  COMMENT "Version header"
  VERBATIM)

function(intlzr_use_version target)
  target_include_directories(${target} PRIVATE "${INTLZR_GENERATED_DIR}")
  add_dependencies(${target} intlzr_version_header)
endfunction()
