# Run after each build of a window test (add_kind_tests): writes `output`, one CTest test `prefix`.<kind> for each
# screen kind the test lists with --list-kinds, and fails unless those tests and the cases run apart (the filter
# `elsewhere`) run every case of the test exactly once.
file(REMOVE "${output}")

# The number of cases of the test that a GoogleTest filter selects.
function(count_cases filter result)
  execute_process(COMMAND "${test}" --gtest_list_tests "--gtest_filter=${filter}" OUTPUT_VARIABLE listed
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${prefix}: --gtest_list_tests failed (${status})")
  endif()
  # GoogleTest lists each suite at the start of a line and each of its cases indented by two spaces.
  string(REGEX MATCHALL "\n  [^ \n]+" cases "\n${listed}")
  list(LENGTH cases count)
  set(${result} ${count} PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${test}" --list-kinds OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${prefix}: --list-kinds failed (${status})")
endif()
string(REGEX REPLACE "\n$" "" listed "${listed}")
string(REPLACE "\n" ";" kinds "${listed}")
if(kinds STREQUAL "")
  message(FATAL_ERROR "${prefix}: --list-kinds lists no kind")
endif()

set(tests "")
set(filters "")
set(covered 0)
foreach(kind IN LISTS kinds)
  # A case of a kind is named after it, alone or before an underscore and the rest of its parameters.
  set(filter "*/${kind}:*/${kind}_*")
  count_cases("${filter}" count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${prefix}: no case of the kind ${kind}")
  endif()
  math(EXPR covered "${covered} + ${count}")
  list(APPEND filters "${filter}")
  string(APPEND tests "add_test(\"${prefix}.${kind}\" \"${test}\" \"--gtest_filter=${filter}\")\n"
         "set_tests_properties(\"${prefix}.${kind}\" PROPERTIES LABELS window TIMEOUT ${timeout})\n")
endforeach()
if(NOT elsewhere STREQUAL "")
  count_cases("${elsewhere}" count)
  math(EXPR covered "${covered} + ${count}")
  list(APPEND filters "${elsewhere}")
endif()

count_cases("*" all)
if(NOT covered EQUAL all)
  list(JOIN filters ":" excluded)
  list(JOIN kinds ", " listed)
  execute_process(COMMAND "${test}" --gtest_list_tests "--gtest_filter=-${excluded}" OUTPUT_VARIABLE unrun)
  message(FATAL_ERROR "${prefix}: the tests of the kinds it lists (${listed}) and of the filter '${elsewhere}' "
                      "run ${covered} cases of its ${all}; these are of none of them:\n${unrun}")
endif()
file(WRITE "${output}" "${tests}")
