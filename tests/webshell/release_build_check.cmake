# The released program carries none of the test build's hooks, which the test build does carry
# (so the check would see them). Usage: cmake -DRELEASE=... -DTEST_BUILD=... -P release_build_check.cmake
set(markers test_emit_events KELVARA_TEST_PAINT_LOG ktPaint KELVARA_TEST_DEEP_LINK_LOG KELVARA_TEST_UPDATE_FEED_URL
            --automation)
file(STRINGS ${RELEASE} release_strings REGEX "test_emit_events|KELVARA_TEST_|ktPaint|--automation")
file(STRINGS ${TEST_BUILD} test_strings REGEX "test_emit_events|KELVARA_TEST_|ktPaint|--automation")
foreach(marker ${markers})
  string(FIND "${test_strings}" "${marker}" in_test)
  if(in_test EQUAL -1)
    message(FATAL_ERROR "the test build lacks ${marker}: the check cannot see it")
  endif()
  string(FIND "${release_strings}" "${marker}" in_release)
  if(NOT in_release EQUAL -1)
    message(FATAL_ERROR "the released program carries the test build's ${marker}")
  endif()
endforeach()
message(STATUS "release build: none of ${markers}")
