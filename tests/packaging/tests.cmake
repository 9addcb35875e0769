# Tests of what is installed: man pages against --help, the bash completion,
# one version everywhere, the README's opening and its settings table. Included from tests/CMakeLists.txt; the package
# itself is built and checked by scripts/package.sh --check.
set(PACKAGING_PYTHON /usr/bin/python3)
set(PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME packaging_manpages_match_help
  COMMAND ${INTLZR_LAUNCH} ${PACKAGING_PYTHON} ${PACKAGING_DIR}/test_manpages.py
          $<TARGET_FILE:intlzr> $<TARGET_FILE:zembrel-bench> $<TARGET_FILE:intlzr-report> ${PROJECT_SOURCE_DIR}/man
          $<$<TARGET_EXISTS:intlzr-station>:$<TARGET_FILE:intlzr-station>>)
add_test(NAME packaging_completion
  COMMAND ${INTLZR_LAUNCH} ${PACKAGING_PYTHON} ${PACKAGING_DIR}/test_completion.py ${PROJECT_SOURCE_DIR}/completion/intlzr
          $<TARGET_FILE:intlzr> $<TARGET_FILE:zembrel-bench> ${PROJECT_SOURCE_DIR}/bench/bench.h
          $<TARGET_FILE:intlzr-report>)
add_test(NAME packaging_version
  COMMAND ${INTLZR_LAUNCH} ${PACKAGING_PYTHON} ${PACKAGING_DIR}/test_version.py ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}
          $<TARGET_FILE:intlzr> $<TARGET_FILE:zembrel-bench> $<TARGET_FILE:intlzr-report>)
if(TARGET intlzr-station)
  add_test(NAME packaging_station_file_keys
    COMMAND ${INTLZR_LAUNCH} ${PACKAGING_PYTHON} ${PACKAGING_DIR}/test_station_keys.py ${PROJECT_SOURCE_DIR}/station/station_file.cpp
            ${PROJECT_SOURCE_DIR}/man/intlzr-station.1)
  set_tests_properties(packaging_station_file_keys PROPERTIES TIMEOUT 60)
endif()
add_test(NAME packaging_readme
  COMMAND ${INTLZR_LAUNCH} ${PACKAGING_PYTHON} ${PACKAGING_DIR}/test_readme.py ${PROJECT_SOURCE_DIR}/README.md $<TARGET_FILE:intlzr>)
set_tests_properties(packaging_manpages_match_help packaging_completion packaging_version packaging_readme PROPERTIES
  TIMEOUT 60 ENVIRONMENT "ZEMBREL_DEVICE=sim")
if(TARGET intlzr-records)
  add_test(NAME packaging_records_cli
    COMMAND ${INTLZR_LAUNCH} ${PACKAGING_PYTHON} ${PACKAGING_DIR}/test_records_cli.py ${PROJECT_VERSION} $<TARGET_FILE:intlzr-records>
            ${PROJECT_SOURCE_DIR}/man/intlzr-records.1 ${PROJECT_SOURCE_DIR}/completion/intlzr-records)
  set_tests_properties(packaging_records_cli PROPERTIES TIMEOUT 60 ENVIRONMENT "ZEMBREL_DEVICE=sim")
endif()
