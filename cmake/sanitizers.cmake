# The sanitizers' options for every test ctest runs in this build, and so for the programs the
# tests start: reports stop the test, and leaks inside third-party libraries (GTK, WebKit, GLib,
# fontconfig...) are passed over by the suppression files in tests/sanitizers/. The project's own
# code is never suppressed there.
set(CV_SANITIZER_DIR ${PROJECT_SOURCE_DIR}/tests/sanitizers)
set(CV_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${CV_SANITIZER_DIR}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CV_SANITIZER_DIR}/ubsan.supp")
# ctest reads this file before it runs a test: the variables it sets reach every test process.
set(CV_SANITIZER_CTEST_FILE ${CMAKE_BINARY_DIR}/sanitizer_environment.cmake)
set(CV_SANITIZER_CTEST_TEXT "")
foreach(entry IN LISTS CV_SANITIZER_ENVIRONMENT)
  string(REGEX MATCH "^[A-Z_]+" name "${entry}")
  string(LENGTH "${name}=" prefix)
  string(SUBSTRING "${entry}" ${prefix} -1 value)
  string(APPEND CV_SANITIZER_CTEST_TEXT "set(ENV{${name}} \"${value}\")\n")
endforeach()
file(WRITE ${CV_SANITIZER_CTEST_FILE} "${CV_SANITIZER_CTEST_TEXT}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
  ${CV_SANITIZER_CTEST_FILE})

# GCC's flow analysis of instrumented code reports uninitialised members inside the standard
# library's <regex> that are not there; the tests that use it are spared that warning.
if(CV_BUILD_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/unit/shell/page_policy_test.cpp
    DIRECTORY ${PROJECT_SOURCE_DIR}/tests/unit PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/gui/media_window_test.cpp
    DIRECTORY ${PROJECT_SOURCE_DIR}/tests/gui PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
endif()
