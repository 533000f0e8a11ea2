# Runs the fuzzer for a bounded time on a fresh working corpus seeded with the
# test fixtures; any crash, hang or sanitizer report fails the run.
file(REMOVE_RECURSE "${CORPUS}")
file(MAKE_DIRECTORY "${CORPUS}")
execute_process(
  COMMAND "${FUZZER}" "${CORPUS}" "${SEEDS}"
          -dict=${DICTIONARY} -max_total_time=20 -runs=2000000 -timeout=5 -rss_limit_mb=2048 -max_len=8192
          -artifact_prefix=${CORPUS}/
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "metalmsl front-end fuzzer failed (status ${status}); see the artifact in ${CORPUS}")
endif()
