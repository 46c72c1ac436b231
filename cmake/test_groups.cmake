# Groups of tests that CTest can run alone (ctest -L namespace) or leave out (ctest -LE process).
# The labels:
#   process    the test starts another process: the service, a fixture server, a bus, a tool
#   namespace  it makes network namespaces with WireGuard peers of its own (needs root)
#   window     it starts a private X server (Xvfb) and the real window
#   page       it drives the built-in page in headless Chromium
#
# vornik_test_group(<target> [SUITES <suite>...] [LABELS <label>...] [ENVIRONMENT <NAME=value>...])
#
# Gives the tests that gtest_discover_tests found in <target> (only those of the named suites, when
# SUITES is given) these labels and this environment. The properties are set when CTest reads the
# test list, after the discovered tests are defined; unlike gtest_discover_tests' own PROPERTIES,
# this keeps a value that is a list whole (gtest_discover_tests keeps only a list's first item).
# A test in two groups takes the last group's properties.
function(vornik_test_group target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SUITES;LABELS;ENVIRONMENT")
  get_property(count TARGET ${target} PROPERTY VORNIK_TEST_GROUPS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY VORNIK_TEST_GROUPS ${count})

  set(properties "")
  if(arg_LABELS)
    string(APPEND properties " LABELS [==[${arg_LABELS}]==]")
  endif()
  if(arg_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
  endif()
  # A test's name is "Suite.Test".
  set(suites ".*")
  if(arg_SUITES)
    list(JOIN arg_SUITES "|" suites)
  endif()

  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_group_${count}.cmake")
  file(WRITE "${file}"
    "foreach(test IN LISTS ${target}_TESTS)\n"
    "  if(\"\${test}\" MATCHES [==[^(${suites})\\.]==])\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES${properties})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
