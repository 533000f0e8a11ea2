# One bounded fuzz run (see TarvoFuzz.cmake): a fresh working corpus seeded from SEEDS.
file(REMOVE_RECURSE "${CORPUS}")
file(MAKE_DIRECTORY "${CORPUS}")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1")
execute_process(
  COMMAND "${FUZZER}" "${CORPUS}" ${SEEDS}
          -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
          -artifact_prefix=${CORPUS}/ ${ARGS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (status ${status}); the input is kept in ${CORPUS}")
endif()
message(STATUS "fuzzer ${FUZZER}: no crash, hang or sanitizer report in ${SECONDS} s")
