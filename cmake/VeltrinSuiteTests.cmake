# Read by ctest (see veltrin_test in cmake/VeltrinModule.cmake): adds one ctest test per GoogleTest
# suite of a test program, which runs the suite's tests in one process (a sanitizer test program
# takes 0.2-0.7 s to start). GoogleTest's own output names each failing test.
# Set by the including file: veltrin_program, veltrin_cmake, veltrin_environment.
if(NOT EXISTS "${veltrin_program}")
  get_filename_component(veltrin_missing "${veltrin_program}" NAME)
  add_test("${veltrin_missing}_NOT_BUILT" "${veltrin_program}")
  return()
endif()

# The suite list is read again only when the program is newer than it.
set(veltrin_listing "${veltrin_program}.suites")
if(NOT EXISTS "${veltrin_listing}" OR "${veltrin_program}" IS_NEWER_THAN "${veltrin_listing}")
  execute_process(COMMAND "${veltrin_cmake}" -E env ${veltrin_environment} "${veltrin_program}" --gtest_list_tests
    OUTPUT_VARIABLE veltrin_output RESULT_VARIABLE veltrin_result TIMEOUT 60)
  if(NOT veltrin_result EQUAL 0)
    get_filename_component(veltrin_missing "${veltrin_program}" NAME)
    add_test("${veltrin_missing}_NOT_LISTED" "${veltrin_program}" --gtest_list_tests)
    return()
  endif()
  # "Suite." (a type-parameterised suite adds "  # TypeParam = ..."), then "  Test" per test.
  string(REPLACE ";" "\\;" veltrin_output "${veltrin_output}")
  string(REPLACE "\n" ";" veltrin_lines "${veltrin_output}")
  set(veltrin_suites "")
  set(veltrin_suite "")
  set(veltrin_count 0)
  foreach(veltrin_line IN LISTS veltrin_lines)
    if(veltrin_line MATCHES "^([^ #.][^ #]*)\\.")
      if(veltrin_suite AND veltrin_count GREATER 0)
        list(APPEND veltrin_suites "${veltrin_suite}=${veltrin_count}")
      endif()
      set(veltrin_suite "${CMAKE_MATCH_1}")
      set(veltrin_count 0)
      if(veltrin_suite MATCHES "(^|/)DISABLED_")
        set(veltrin_suite "")
      endif()
    elseif(veltrin_line MATCHES "^  [^ ]" AND NOT veltrin_line MATCHES "^  DISABLED_")
      math(EXPR veltrin_count "${veltrin_count} + 1")
    endif()
  endforeach()
  if(veltrin_suite AND veltrin_count GREATER 0)
    list(APPEND veltrin_suites "${veltrin_suite}=${veltrin_count}")
  endif()
  file(WRITE "${veltrin_listing}" "${veltrin_suites}")
endif()

file(READ "${veltrin_listing}" veltrin_suites)
foreach(veltrin_entry IN LISTS veltrin_suites)
  string(REGEX MATCH "^(.*)=([0-9]+)$" veltrin_parts "${veltrin_entry}")
  set(veltrin_suite "${CMAKE_MATCH_1}")
  set(veltrin_count "${CMAKE_MATCH_2}")
  add_test("${veltrin_suite}" "${veltrin_program}" "--gtest_filter=${veltrin_suite}.*")
  # A test of the suite had 300 s on its own; the suite gets that and 30 s for each further test.
  # Until ctest has timings of its own, the suites with more tests start first.
  math(EXPR veltrin_timeout "300 + 30 * (${veltrin_count} - 1)")
  set_tests_properties("${veltrin_suite}" PROPERTIES ENVIRONMENT "${veltrin_environment}"
    TIMEOUT ${veltrin_timeout} COST ${veltrin_count})
endforeach()
