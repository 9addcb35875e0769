# Network serial port (RFC 2217) tests of the built programs, with pyserial
# as the peer we did not write; included from tests/CMakeLists.txt. Every
# one runs with ZEMBREL_DEVICE set, talks on 127.0.0.1 only and is bounded.
set(RFC2217_PYTHON /usr/bin/python3)

# pyserial's client drives zembrel-bench through a fixture and card exchange;
# a second client is turned away, the next one served, SIGTERM ends it.
add_test(NAME rfc2217_pyserial_client_drives_bench
  COMMAND ${INTLZR_LAUNCH} ${RFC2217_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/rfc2217/pyserial_drives_bench.py
          $<TARGET_FILE:zembrel-bench>)
set_tests_properties(rfc2217_pyserial_client_drives_bench PROPERTIES
  TIMEOUT 60 ENVIRONMENT "ZEMBREL_DEVICE=sim")

# intlzr over RFC 2217 against zembrel-bench, several cards, in real time.
add_test(NAME rfc2217_intlzr_against_bench
  COMMAND ${INTLZR_LAUNCH} ${RFC2217_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/rfc2217/intlzr_against_bench.py
          $<TARGET_FILE:intlzr> $<TARGET_FILE:zembrel-bench>)
set_tests_properties(rfc2217_intlzr_against_bench PROPERTIES
  TIMEOUT 90 ENVIRONMENT "ZEMBREL_DEVICE=sim")

# Hostile clients against zembrel-bench over real sockets (digits in every
# state, floods of card codes, absurd rates, an idle client, a cut-off
# subnegotiation), each followed by a client that is served; under the
# sanitizer build the same binary is the sanitized one.
add_test(NAME rfc2217_attacks_on_bench
  COMMAND ${INTLZR_LAUNCH} ${RFC2217_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/rfc2217/attack_bench.py
          $<TARGET_FILE:zembrel-bench>)
set_tests_properties(rfc2217_attacks_on_bench PROPERTIES
  TIMEOUT 120 ENVIRONMENT "ZEMBREL_DEVICE=sim")
