# Compressed copies of files, as Debian wants man pages and changelogs:
# gzip -9n (best compression, no name or time stamp, so the same input always
# gives the same bytes).
#   intlzr_gzip(OUT_VAR FILE...)  OUT_VAR: the .gz files in the build tree,
#                                 built with the default target
find_program(INTLZR_GZIP gzip)
if(NOT INTLZR_GZIP)
  message(FATAL_ERROR "gzip not found; install it (apt-get install gzip)")
endif()

function(intlzr_gzip out_var)
  set(outputs "")
  foreach(file IN LISTS ARGN)
    get_filename_component(name "${file}" NAME)
    set(output "${PROJECT_BINARY_DIR}/compressed/${name}.gz")
    add_custom_command(OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/compressed"
      COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh "${INTLZR_GZIP}" "${CMAKE_CURRENT_SOURCE_DIR}/${file}" "${output}"
      DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${file}"
      COMMENT "Compressing ${file}"
      VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()
  string(MAKE_C_IDENTIFIER "${out_var}" target)
  add_custom_target(gzip_${target} ALL DEPENDS ${outputs})
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
