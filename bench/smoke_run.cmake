# One benchmark's smoke run (ctest -L bench): runs BENCH_COMMAND (a list) with BENCH_SMOKE=1,
# shows what it printed, and fails unless it ended with 0 and printed at least one judged line
# with a figure ("ok", "missed" or "MISSED" at the start of a line, a digit after it). The
# figures' values are not judged.
#   cmake -DBENCH_COMMAND="prog;arg" [-DBENCH_DIR=dir] -P smoke_run.cmake
if(NOT BENCH_COMMAND)
  message(FATAL_ERROR "BENCH_COMMAND is not set")
endif()
if(NOT BENCH_DIR)
  set(BENCH_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
set(ENV{BENCH_SMOKE} 1)
execute_process(COMMAND ${BENCH_COMMAND}
  WORKING_DIRECTORY ${BENCH_DIR}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
message("${output}")
if(errors)
  message("${errors}")
endif()
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the benchmark ended with ${status}")
endif()
if(NOT output MATCHES "(^|\n)(ok|missed|MISSED) [^\n]*[0-9]")
  message(FATAL_ERROR "the benchmark printed no judged figure")
endif()
