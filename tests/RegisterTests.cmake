# Run by CTest before it runs anything (TEST_INCLUDE_FILES, see zadadizu_register_tests): lists
# the tests of one test program whenever the program is newer than the last listing, and
# registers one case per test suite, its tests run in one process, except for the tests that
# need a process of their own (zadadizu_own_process: "Suite.Test" or "Suite.*"; all of them with
# zadadizu_each_test), which get a case each, named "Suite.Test". The cases run the program with
# --rerun-after-crash (tests/Support/TestMain.cpp). The including file (zadadizu_settings) sets
# zadadizu_program, zadadizu_name, zadadizu_cmake, zadadizu_cases (the listing's cache),
# zadadizu_each_test, zadadizu_own_process, zadadizu_filter, zadadizu_label, zadadizu_timeout,
# zadadizu_cost and zadadizu_environment.

# CTest reads this with the oldest policies; include() keeps the setting to this file.
cmake_policy(VERSION 3.25)

if(NOT EXISTS "${zadadizu_program}")
  # CTest reports the case as not run ("Could not find executable"), naming the program.
  add_test("${zadadizu_name}_NOT_BUILT" "${zadadizu_name}_NOT_BUILT")
  return()
endif()

set(_stale TRUE)
if(EXISTS "${zadadizu_cases}")
  set(_stale FALSE)
  foreach(_source "${zadadizu_program}" "${CMAKE_CURRENT_LIST_FILE}" "${zadadizu_settings}")
    if("${_source}" IS_NEWER_THAN "${zadadizu_cases}")
      set(_stale TRUE)
    endif()
  endforeach()
endif()

if(_stale)
  set(_arguments --gtest_list_tests)
  if(zadadizu_filter)
    list(APPEND _arguments "--gtest_filter=${zadadizu_filter}")
  endif()
  # Listing a sanitized program can take seconds on a loaded machine; leaks do not matter here.
  execute_process(COMMAND "${zadadizu_cmake}" -E env ASAN_OPTIONS=detect_leaks=0 "${zadadizu_program}" ${_arguments}
    OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result TIMEOUT 300)
  if(NOT _result EQUAL 0)
    message(WARNING "${zadadizu_name} could not list its tests (${_result}):\n${_errors}")
    add_test("${zadadizu_name}_NOT_LISTED" "${zadadizu_program}" --gtest_list_tests)
    return()
  endif()

  # "Suite." lines (typed suites add "  # TypeParam = …"), each followed by its "  Test" lines
  # (value-parameterized ones add "  # GetParam() = …").
  set(_suites "")
  set(_count 0)
  string(REPLACE "\n" ";" _lines "${_listing}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE " *#.*" "" _line "${_line}")
    if(_line MATCHES "^([^ ].*)\\.$")
      set(_index ${_count})
      math(EXPR _count "${_count} + 1")
      set(_suite_${_index} "${CMAKE_MATCH_1}")
      set(_tests_${_index} "")
    elseif(_line MATCHES "^  ([^ ]+)$" AND DEFINED _index)
      list(APPEND _tests_${_index} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(_properties "LABELS;${zadadizu_label};TIMEOUT;${zadadizu_timeout};SKIP_RETURN_CODE;77")
  if(zadadizu_cost)
    list(APPEND _properties COST ${zadadizu_cost})
  endif()
  set(_content "")
  macro(_register name filter)
    string(APPEND _content
      "add_test([==[${name}]==] [==[${zadadizu_program}]==] --rerun-after-crash [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES")
    foreach(_property IN LISTS _properties)
      string(APPEND _content " [==[${_property}]==]")
    endforeach()
    # One argument holding every variable (a list), as CTest expects it.
    string(APPEND _content " ENVIRONMENT [==[${zadadizu_environment}]==])\n")
  endmacro()

  if(_count GREATER 0)
    math(EXPR _last "${_count} - 1")
    foreach(_index RANGE ${_last})
      set(_suite "${_suite_${_index}}")
      set(_own "")
      set(_shared FALSE)
      foreach(_test IN LISTS _tests_${_index})
        set(_full "${_suite}.${_test}")
        if(zadadizu_each_test OR "${_full}" IN_LIST zadadizu_own_process OR "${_suite}.*" IN_LIST zadadizu_own_process)
          list(APPEND _own "${_full}")
          _register("${_full}" "${_full}")
        else()
          set(_shared TRUE)
        endif()
      endforeach()
      if(_shared)
        set(_filter "${_suite}.*")
        if(_own)
          list(JOIN _own ":" _excluded)
          string(APPEND _filter "-${_excluded}")
        endif()
        _register("${_suite}" "${_filter}")
      endif()
    endforeach()
  endif()
  file(WRITE "${zadadizu_cases}" "${_content}")
endif()
include("${zadadizu_cases}")
