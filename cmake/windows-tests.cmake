# The Windows edition's tests, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR): the Windows
# layer's own tests (tests/windows/, with a small child program of their own), the core's test
# files that run the same on both systems, and those that start harnesses through the fake
# program. The README's test section names the others and why they stay on Linux.
set(HALVORNS_WINDOWS_TEST_SOURCES
  tests/common/common_test.cpp
  tests/common/version_test.cpp
  tests/local_agent/protocols/acp_client_test.cpp
  tests/local_agent/protocols/agent_line_test.cpp
  tests/local_agent/protocols/claude_stream_test.cpp
  tests/local_agent/run_policy_test.cpp
  tests/remote_access/settings_test.cpp
  tests/shell/badge_test.cpp
)
# Tests that start harnesses through the fake program (tests/fixtures/fake_program).
list(APPEND HALVORNS_WINDOWS_TEST_SOURCES
  tests/local_agent/protocols/protocol_runs_test.cpp
  tests/support/driver_client.cpp
  tests/support/fake_program.cpp
  tests/support/files.cpp
)
# Paths from UTF-8 text, with non-ASCII folders made for real.
list(APPEND HALVORNS_WINDOWS_TEST_SOURCES tests/common/utf8_path_test.cpp)
# What the launcher starts, and what a name is found as before it.
list(APPEND HALVORNS_WINDOWS_TEST_SOURCES tests/platform/spawn_program_test.cpp)
# Core rules that start nothing.
list(APPEND HALVORNS_WINDOWS_TEST_SOURCES
  tests/local_agent/protocols/gif_reads_test.cpp
  tests/local_agent/protocols/permission_rules_test.cpp
  tests/common/brace_patterns_test.cpp
  tests/common/decimal_test.cpp
  tests/common/result_test.cpp
  tests/common/json_nesting_test.cpp
  tests/common/url_test.cpp
  tests/local_agent/catalog_test.cpp
  tests/remote_access/orders_test.cpp
  tests/shell/channel_queue_test.cpp
  tests/shell/host_decisions_test.cpp
  tests/shell/post_and_wait_test.cpp
  tests/shell/window_edges_test.cpp
)
# The driver's commands through the JSON-lines protocol, with the Windows forms of paths, and
# the fake program in place of the harnesses they detect.
list(APPEND HALVORNS_WINDOWS_TEST_SOURCES
  tests/local_agent/command_line_test.cpp
  tests/local_agent/detection_commands_test.cpp
  tests/local_agent/detection_models_test.cpp
  tests/local_agent/detection_support.cpp
  tests/local_agent/run_files_test.cpp
  tests/local_agent/run_start_test.cpp
  tests/local_agent/runs_driver_test.cpp
  tests/local_agent/workspace/app_dirs_test.cpp
  tests/local_agent/workspace/folder_rules_test.cpp
  tests/remote_access/commands_test.cpp
  tests/shell/bridge_test.cpp
  tests/shell/command_surface_test.cpp
  tests/shell/downloads_test.cpp
  tests/shell/notifications_test.cpp
)
# Every test that drives halvorns-driver from outside (through tests/support's driver client)
# runs on both editions by default; these stay on Linux, each for its reason:
set(HALVORNS_LINUX_ONLY_DRIVER_TESTS
  # No git for Windows here: no Debian package carries one.
  tests/local_agent/workspace/git_runner_test.cpp
  tests/local_agent/workspace/validate_repo_test.cpp
  tests/local_agent/workspace/worktrees_test.cpp
  # Its fake harnesses and fake Claude Code are shell scripts.
  tests/local_agent/run_start_flow_test.cpp
  tests/local_agent/claude_accounts/commands_test.cpp
  # Linux process facts: /proc, POSIX signals, open descriptors.
  tests/shell/log_and_panic_test.cpp
  # Signs with the real minisign and serves its feed from Python.
  tests/shell/updates_test.cpp
  # Harness programs from npm, run by Node.
  tests/local_agent/real_harness_test.cpp
  tests/local_agent/command_line_npm_test.cpp
)
file(GLOB_RECURSE _test_sources CONFIGURE_DEPENDS tests/*_test.cpp)
foreach(_source ${_test_sources})
  file(RELATIVE_PATH _relative ${CMAKE_SOURCE_DIR} ${_source})
  if(_relative MATCHES "^tests/windows" OR _relative IN_LIST HALVORNS_LINUX_ONLY_DRIVER_TESTS)
    continue()
  endif()
  file(STRINGS ${_source} _drives REGEX "DriverClient")
  if(_drives)
    list(APPEND HALVORNS_WINDOWS_TEST_SOURCES ${_relative})
  endif()
endforeach()
list(REMOVE_DUPLICATES HALVORNS_WINDOWS_TEST_SOURCES)
file(GLOB _windows_layer_tests CONFIGURE_DEPENDS tests/windows/*.cpp)
add_executable(halvorns_tests ${HALVORNS_WINDOWS_TEST_SOURCES} ${_windows_layer_tests})
target_link_libraries(halvorns_tests PRIVATE halvorns_core GTest::gtest GTest::gmock GTest::gtest_main)
target_include_directories(halvorns_tests PRIVATE tests)
target_compile_options(halvorns_tests PRIVATE ${HALVORNS_WARNINGS})
target_compile_definitions(halvorns_tests PRIVATE HALVORNS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(halvorns_tests halvorns_windows_child halvorns-driver halvorns_fake_program)

# The stand-in for harnesses, Ollama and git, beside the test program: Windows starts no scripts.
add_executable(halvorns_fake_program tests/fixtures/fake_program/fake_program.cpp)
target_link_libraries(halvorns_fake_program PRIVATE nlohmann_json::nlohmann_json)
target_link_options(halvorns_fake_program PRIVATE -municode)
target_compile_options(halvorns_fake_program PRIVATE ${HALVORNS_WARNINGS})

# The child program of the process tests, beside the test program.
add_executable(halvorns_windows_child tests/windows/fixture/child.cpp)
target_link_options(halvorns_windows_child PRIVATE -municode)
target_compile_options(halvorns_windows_child PRIVATE ${HALVORNS_WARNINGS})
# One Wine process for the whole binary: starting Wine per test case costs more than the tests.
add_test(NAME windows_unit COMMAND halvorns_tests --gtest_brief=1)
# Wine's own prefix under the build folder (scripts/build-windows makes it), quiet.
# Each test ends within two minutes or the program names it and fails (tests/windows/
# test_watchdog.cpp): the patient probes may take that long on a busy machine.
set_tests_properties(windows_unit PROPERTIES TIMEOUT 300 ENVIRONMENT
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;HALVORNS_TEST_LIMIT=120")
# Its process tests keep a processor busy and read the time it gains: alone, like the Linux ones.
set_tests_properties(windows_unit PROPERTIES RUN_SERIAL TRUE)
add_test(NAME layering COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layering ${CMAKE_SOURCE_DIR})
