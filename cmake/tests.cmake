# The test programs of both editions, declared once for both. Linux builds every test file under
# tests/ but the desktop program's (tests/desktop/, run from hosts/desktop) and the Windows ones;
# the Windows edition builds the same files but those named below as staying on Linux, each for
# its reason, together with the Windows layer's own tests (tests/windows/, with a small child
# program of their own), and runs them under Wine (CMAKE_CROSSCOMPILING_EMULATOR), as it runs the
# Windows desktop program's (tests/windows_desktop/).
file(GLOB_RECURSE HALVORNS_TEST_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} tests/*.cpp)
list(FILTER HALVORNS_TEST_SOURCES EXCLUDE REGEX "^tests/(fixtures|desktop|windows|windows_desktop)/")
# Whole runs of the real harness programs from npm: a test program of their own (below).
set(HALVORNS_REAL_HARNESS_TEST_SOURCES
  tests/local_agent/real_harness_test.cpp
  tests/local_agent/command_line_npm_test.cpp
  tests/local_agent/npm_programs.cpp
  tests/support/driver_client.cpp
)
list(REMOVE_ITEM HALVORNS_TEST_SOURCES tests/local_agent/real_harness_test.cpp
     tests/local_agent/command_line_npm_test.cpp)

# The test files that stay on Linux, each for its reason (the README's test section tells the
# cases inside the other files that do).
set(HALVORNS_LINUX_ONLY_TEST_SOURCES
  # No git for Windows here: no Debian package carries one.
  tests/local_agent/workspace/git_repos.cpp
  tests/local_agent/workspace/git_runner_test.cpp
  tests/local_agent/workspace/validate_repo_test.cpp
  tests/local_agent/workspace/worktrees_test.cpp
  # Their fake harnesses, fake programs and fake Claude Code are shell scripts.
  tests/local_agent/claude_accounts/commands_test.cpp
  tests/local_agent/claude_accounts/usage_test.cpp
  tests/local_agent/detection_memory_test.cpp
  tests/local_agent/detection_test.cpp
  tests/local_agent/program_lookup_test.cpp
  tests/local_agent/run_start_flow_test.cpp
  # POSIX processes, descriptors and errno: the launcher, the run guard and the life of a run
  # (the Windows layer's own tests cover its jobs and handles).
  tests/local_agent/lifecycle_test.cpp
  tests/platform/bounded_run_test.cpp
  tests/platform/errors_test.cpp
  tests/platform/launcher_test.cpp
  tests/shell/log_and_panic_test.cpp
  # Symbolic links, which mingw's std::filesystem cannot make.
  tests/local_agent/run_policy_rules_test.cpp
  # The download mark as an extended attribute (the Windows layer's tests read its stream).
  tests/platform/zone_identifier_test.cpp
  # A stand-in logind on a private D-Bus.
  tests/remote_access/keep_awake_test.cpp
  # Signs with the real minisign and serves its feed from Python.
  tests/shell/updates_test.cpp
  # Node, and agents or harness programs from npm.
  tests/interop/acp/acp_interop_test.cpp
  tests/local_agent/detection_npm_test.cpp
  tests/local_agent/npm_programs.cpp
  tests/shell/page_api_test.cpp
)

# Tests that start processor hogs or weigh a child's time against the machine's load run alone:
# beside the other half of `ctest -j` they would measure that instead. The Windows edition runs
# its one test program alone for the same reason.
set(HALVORNS_SERIAL_TESTS
  BoundedRun.PatientRunOutlastsItsLimitOnlyWhileAtWork
  BoundedRun.PatientRunGivesBackTheWaitsOfHelpersThatEnded
  DetectionMemory.ProgramsThatNeedProcessorTimeToStartAllAnswer
  DetectionMemory.AHangingProbeEndsAtItsLimitAndIsNotRemembered
  DetectionMemory.HangingProbesDoNotWaitForEachOther
  DetectCommands.MisbehavingHarnessesYieldFalseNullOrEmpty
  DetectionNpm.ClineAnswersOnABusyMachine
  HarnessVersion.HangingOrMissingProgramGivesNoneWithinTheLimit)

# The stand-in for harnesses, Ollama and git (tests/fixtures/fake_program), beside the tests.
add_executable(halvorns_fake_program tests/fixtures/fake_program/fake_program.cpp)
target_link_libraries(halvorns_fake_program PRIVATE nlohmann_json::nlohmann_json)
target_compile_options(halvorns_fake_program PRIVATE ${HALVORNS_WARNINGS})

if(HALVORNS_WINDOWS)
  list(REMOVE_ITEM HALVORNS_TEST_SOURCES ${HALVORNS_LINUX_ONLY_TEST_SOURCES})
  file(GLOB _windows_layer_tests CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} tests/windows/*.cpp)
  add_executable(halvorns_tests ${HALVORNS_TEST_SOURCES} ${_windows_layer_tests})
  target_link_libraries(halvorns_tests PRIVATE halvorns_core GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_include_directories(halvorns_tests PRIVATE tests)
  target_compile_options(halvorns_tests PRIVATE ${HALVORNS_WARNINGS})
  target_compile_definitions(halvorns_tests PRIVATE HALVORNS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(halvorns_tests halvorns_windows_child halvorns-driver halvorns_fake_program)
  # Windows starts no scripts: the fake program plays every harness there.
  target_link_options(halvorns_fake_program PRIVATE -municode)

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

  # The desktop program's tests (hosts/windows): the window, the host and the bridge with a
  # stand-in web view; the single-instance hand-over between processes (second_launch.exe);
  # halvorns.exe itself where no runtime is.
  file(GLOB _desktop_tests CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
       tests/windows_desktop/*_test.cpp)
  add_executable(halvorns_desktop_tests ${_desktop_tests} tests/support/files.cpp
                 tests/windows/test_watchdog.cpp)
  target_link_libraries(halvorns_desktop_tests PRIVATE halvorns_windows_host GTest::gtest
                        GTest::gtest_main)
  target_include_directories(halvorns_desktop_tests PRIVATE tests)
  target_compile_options(halvorns_desktop_tests PRIVATE ${HALVORNS_WARNINGS})
  add_dependencies(halvorns_desktop_tests halvorns halvorns_second_launch halvorns_fake_runtime)

  # A stand-in for the WebView2 runtime's library, with a version resource, beside the tests.
  add_library(halvorns_fake_runtime SHARED tests/windows_desktop/fixture/fake_runtime.cpp
              tests/windows_desktop/fixture/fake_runtime.rc)
  set_target_properties(halvorns_fake_runtime PROPERTIES PREFIX "" OUTPUT_NAME fake_runtime)
  target_link_options(halvorns_fake_runtime PRIVATE -static-libgcc -static-libstdc++)
  target_compile_options(halvorns_fake_runtime PRIVATE ${HALVORNS_WARNINGS})

  add_executable(halvorns_second_launch tests/windows_desktop/fixture/second_launch.cpp)
  target_link_libraries(halvorns_second_launch PRIVATE halvorns_platform halvorns_core)
  target_compile_options(halvorns_second_launch PRIVATE ${HALVORNS_WARNINGS})

  # Windows need a display: Wine draws them on a virtual X server.
  find_program(HALVORNS_XVFB_RUN xvfb-run)
  if(HALVORNS_WINE AND HALVORNS_XVFB_RUN)
    add_test(NAME windows_desktop
             COMMAND ${CMAKE_SOURCE_DIR}/tests/windows_desktop/run_with_display.sh ${HALVORNS_WINE}
                     $<TARGET_FILE:halvorns_desktop_tests> --gtest_brief=1)
    # About 10 s on a quiet machine and under two minutes on a busy one; each test has a minute
    # of its own (tests/windows/test_watchdog.cpp).
    set_tests_properties(windows_desktop PROPERTIES TIMEOUT 240 ENVIRONMENT
      "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  endif()

  # The installer (hosts/windows packs it), installed and uninstalled silently under Wine.
  if(HALVORNS_WINDOWS_INSTALLER AND HALVORNS_WINE)
    add_test(NAME windows_installer
             COMMAND ${CMAKE_SOURCE_DIR}/tests/windows_desktop/installer_test.sh
                     ${HALVORNS_WINDOWS_INSTALLER} ${HALVORNS_IDENTIFIER})
    # Over two minutes on a busy machine; each Wine command has a minute of its own.
    set_tests_properties(windows_installer PROPERTIES TIMEOUT 300 ENVIRONMENT
      "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  endif()
else()
  # A test program of the Linux edition: the tests' own headers, the driver beside it and the
  # folder its npm programs are installed into once.
  function(halvorns_linux_test_program target)
    add_executable(${target} ${ARGN})
    target_link_libraries(${target} PRIVATE halvorns_core GTest::gtest GTest::gmock
                          GTest::gtest_main)
    target_include_directories(${target} PRIVATE tests)
    target_compile_options(${target} PRIVATE ${HALVORNS_WARNINGS})
    target_compile_definitions(${target} PRIVATE
      HALVORNS_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      HALVORNS_DRIVER_PATH="$<TARGET_FILE:halvorns-driver>"
      HALVORNS_NPM_CACHE_DIR="${CMAKE_BINARY_DIR}/npm-programs")
    add_dependencies(${target} halvorns-driver)
  endfunction()

  halvorns_linux_test_program(halvorns_tests ${HALVORNS_TEST_SOURCES})
  add_dependencies(halvorns_tests halvorns_fake_program)
  target_precompile_headers(halvorns_tests PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>)
  include(GoogleTest)
  list(JOIN HALVORNS_SERIAL_TESTS ":" _serial_tests)
  gtest_discover_tests(halvorns_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "-${_serial_tests}"
                       PROPERTIES TIMEOUT 900)
  gtest_discover_tests(halvorns_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "${_serial_tests}"
                       PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)

  # Slow (the first one installs the programs), and one at a time, since they share the fixed
  # local model port of their stand-in model server. The npm install is kept in the build folder
  # for later runs.
  halvorns_linux_test_program(halvorns_real_harness_tests ${HALVORNS_REAL_HARNESS_TEST_SOURCES})
  gtest_discover_tests(halvorns_real_harness_tests DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 2400 RESOURCE_LOCK local_model_port LABELS real_harness)
endif()

add_test(NAME layering COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layering ${CMAKE_SOURCE_DIR})
