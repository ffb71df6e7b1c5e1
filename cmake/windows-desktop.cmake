# The desktop program for Windows, halvorns.exe (Win32 + WebView2), and its tests under Wine.
# Everything but the entry point is a library, so the tests build the same window, host and
# bridge around a stand-in web view (Wine has no WebView2 runtime); the WebView2 and toast code
# is compiled into every build all the same.
enable_language(RC)
file(GLOB _host_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/hosts/windows/*.cpp)
list(FILTER _host_sources EXCLUDE REGEX ".*/hosts/windows/main\\.cpp$")
add_library(halvorns_windows_host STATIC ${_host_sources})
target_include_directories(halvorns_windows_host PUBLIC ${CMAKE_SOURCE_DIR}/hosts/windows)
target_link_libraries(halvorns_windows_host PUBLIC halvorns_core user32 gdi32 dwmapi comctl32
                      ole32 oleaut32 shell32 uuid advapi32 runtimeobject version)
target_compile_options(halvorns_windows_host PRIVATE ${HALVORNS_WARNINGS})

# The window's and the installer's icon, made from the program's picture.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_icon_png ${CMAKE_SOURCE_DIR}/resources/icons/com.halvorns.desktop.png)
set(_icon ${CMAKE_BINARY_DIR}/generated/halvorns.ico)
add_custom_command(OUTPUT ${_icon}
                   COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/hosts/windows/make_icon.py
                           ${_icon_png} ${_icon}
                   DEPENDS ${_icon_png} ${CMAKE_SOURCE_DIR}/hosts/windows/make_icon.py)
add_custom_target(halvorns_icon DEPENDS ${_icon})

add_executable(halvorns WIN32 ${CMAKE_SOURCE_DIR}/hosts/windows/main.cpp
               ${CMAKE_SOURCE_DIR}/hosts/windows/halvorns.rc)
target_link_libraries(halvorns PRIVATE halvorns_windows_host)
target_link_options(halvorns PRIVATE -municode)
target_compile_options(halvorns PRIVATE ${HALVORNS_WARNINGS})
target_include_directories(halvorns PRIVATE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(halvorns halvorns_icon)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/hosts/windows/halvorns.rc APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_SOURCE_DIR}/hosts/windows/halvorns.exe.manifest ${_icon})

# The tests: the window, the host and the bridge with a stand-in web view; the single-instance
# hand-over between processes (second_launch.exe); halvorns.exe itself where no runtime is.
file(GLOB _desktop_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows_desktop/*_test.cpp)
add_executable(halvorns_desktop_tests ${_desktop_tests}
               ${CMAKE_SOURCE_DIR}/tests/support/files.cpp
               ${CMAKE_SOURCE_DIR}/tests/windows/test_watchdog.cpp)
target_link_libraries(halvorns_desktop_tests PRIVATE halvorns_windows_host GTest::gtest
                      GTest::gtest_main)
target_include_directories(halvorns_desktop_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(halvorns_desktop_tests PRIVATE ${HALVORNS_WARNINGS})
add_dependencies(halvorns_desktop_tests halvorns halvorns_second_launch halvorns_fake_runtime)

# A stand-in for the WebView2 runtime's library, with a version resource, beside the tests.
add_library(halvorns_fake_runtime SHARED
            ${CMAKE_SOURCE_DIR}/tests/windows_desktop/fixture/fake_runtime.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows_desktop/fixture/fake_runtime.rc)
set_target_properties(halvorns_fake_runtime PROPERTIES PREFIX "" OUTPUT_NAME fake_runtime)
target_link_options(halvorns_fake_runtime PRIVATE -static-libgcc -static-libstdc++)
target_compile_options(halvorns_fake_runtime PRIVATE ${HALVORNS_WARNINGS})

add_executable(halvorns_second_launch ${CMAKE_SOURCE_DIR}/tests/windows_desktop/fixture/second_launch.cpp)
target_link_libraries(halvorns_second_launch PRIVATE halvorns_platform halvorns_core)
target_compile_options(halvorns_second_launch PRIVATE ${HALVORNS_WARNINGS})

# Windows need a display: Wine draws them on a virtual X server.
find_program(HALVORNS_XVFB_RUN xvfb-run)
if(HALVORNS_WINE AND HALVORNS_XVFB_RUN)
  add_test(NAME windows_desktop
           COMMAND ${CMAKE_SOURCE_DIR}/tests/windows_desktop/run_with_display.sh ${HALVORNS_WINE}
                   $<TARGET_FILE:halvorns_desktop_tests> --gtest_brief=1)
  # About 10 s on a quiet machine and under two minutes on a busy one; each test has a minute of
  # its own (tests/windows/test_watchdog.cpp).
  set_tests_properties(windows_desktop PROPERTIES TIMEOUT 240 ENVIRONMENT
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endif()

# The per-user installer (NSIS): scripts/package-windows builds it; the test installs and
# uninstalls it silently under Wine.
find_program(HALVORNS_MAKENSIS makensis)
if(HALVORNS_MAKENSIS)
  set(_installer ${CMAKE_BINARY_DIR}/halvorns-setup.exe)
  set(_shipped ${CMAKE_BINARY_DIR}/installer/halvorns.exe)
  set(_nsi ${CMAKE_SOURCE_DIR}/installer/windows/halvorns.nsi)
  # The installed program carries no debugging information.
  find_program(HALVORNS_MINGW_STRIP ${HALVORNS_MINGW_TRIPLE}-strip REQUIRED)
  add_custom_command(
    OUTPUT ${_installer}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/installer
    COMMAND ${HALVORNS_MINGW_STRIP} -o ${_shipped} $<TARGET_FILE:halvorns>
    COMMAND ${HALVORNS_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DIDENTIFIER=${HALVORNS_IDENTIFIER}
            -DPROGRAM=${_shipped} -DICON=${_icon} -DOUTFILE=${_installer} ${_nsi}
    DEPENDS halvorns ${_nsi} ${_icon}
    COMMENT "Packing the installer")
  add_custom_target(halvorns_installer ALL DEPENDS ${_installer})
  if(HALVORNS_WINE)
    add_test(NAME windows_installer
             COMMAND ${CMAKE_SOURCE_DIR}/tests/windows_desktop/installer_test.sh ${_installer}
                     ${HALVORNS_IDENTIFIER})
    # Over two minutes on a busy machine; each Wine command has a minute of its own.
    set_tests_properties(windows_installer PROPERTIES TIMEOUT 300 ENVIRONMENT
      "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  endif()
endif()
