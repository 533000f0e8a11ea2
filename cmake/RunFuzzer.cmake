# One bounded fuzz run (see TarvoFuzz.cmake): a fresh working corpus seeded from SEEDS.
# TARVO_FUZZ_SECONDS in the environment (tools/run-fuzzers, `make fuzz`) makes it a longer run
# of that many seconds, with no cap on the number of inputs; TARVO_FUZZ_TIMEOUT raises the
# 10 s an input may take (for a machine so loaded that a process stalls that long).
file(REMOVE_RECURSE "${CORPUS}")
file(MAKE_DIRECTORY "${CORPUS}")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1")
set(LONGER)
set(TIMEOUT 10)
if(DEFINED ENV{TARVO_FUZZ_TIMEOUT})
  set(TIMEOUT "$ENV{TARVO_FUZZ_TIMEOUT}")
endif()
if(DEFINED ENV{TARVO_FUZZ_SECONDS})
  set(SECONDS "$ENV{TARVO_FUZZ_SECONDS}")
  set(LONGER -runs=-1)
endif()
execute_process(
  COMMAND "${FUZZER}" "${CORPUS}" ${SEEDS}
          -max_total_time=${SECONDS} -timeout=${TIMEOUT} -rss_limit_mb=2048
          -artifact_prefix=${CORPUS}/ ${ARGS} ${LONGER}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (status ${status}); the input is kept in ${CORPUS}")
endif()
message(STATUS "fuzzer ${FUZZER}: no crash, hang or sanitizer report in ${SECONDS} s")
