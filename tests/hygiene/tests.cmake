# The launcher every test runs under, against a test gone wrong; and every
# test of the suite under it. Included from tests/CMakeLists.txt.
add_executable(hygiene_runaway ${CMAKE_CURRENT_LIST_DIR}/runaway.cpp)
add_executable(test_launcher_itself ${CMAKE_CURRENT_LIST_DIR}/test_launcher.cpp)
target_link_libraries(test_launcher_itself PRIVATE GTest::gtest_main)
target_compile_definitions(test_launcher_itself PRIVATE LAUNCHER="${INTLZR_LAUNCH}"
  RUNAWAY="$<TARGET_FILE:hygiene_runaway>" CTEST="${CMAKE_CTEST_COMMAND}")
add_dependencies(test_launcher_itself hygiene_runaway test_launcher)
gtest_discover_tests(test_launcher_itself PROPERTIES TIMEOUT 60 ENVIRONMENT "ZEMBREL_DEVICE=sim")

add_test(NAME tests_run_in_launcher
  COMMAND ${INTLZR_LAUNCH} /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/every_test_launched.py
          ${CMAKE_CTEST_COMMAND} ${PROJECT_BINARY_DIR} ${INTLZR_LAUNCH})
set_tests_properties(tests_run_in_launcher PROPERTIES TIMEOUT 60 ENVIRONMENT "ZEMBREL_DEVICE=sim")

# ctest killed while a test's own PostgreSQL server runs: nothing left.
add_test(NAME killed_run_leaves_no_server
  COMMAND ${INTLZR_LAUNCH} /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/killed_run_leaves_no_server.py
          ${CMAKE_CTEST_COMMAND} ${INTLZR_LAUNCH} ${PROJECT_SOURCE_DIR}/tests/records_db/pg_server.sh)
set_tests_properties(killed_run_leaves_no_server PROPERTIES TIMEOUT 120 ENVIRONMENT "ZEMBREL_DEVICE=sim")
