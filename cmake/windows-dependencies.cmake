# The target's dependencies for the Windows edition, from the folder scripts/build-windows fills
# (HALVORNS_WINDOWS_DEPS): staged nlohmann/json and Boost headers, libsodium and GoogleTest built
# for the target. They take the names the Linux build finds, so the targets below link the same.
set(HALVORNS_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps/prefix" CACHE PATH
    "Headers and libraries built for the target by scripts/build-windows")
set(_deps ${HALVORNS_WINDOWS_DEPS})
foreach(_need include/nlohmann/json.hpp include/boost/url/src.hpp lib/libsodium.a lib/libgtest.a)
  if(NOT EXISTS ${_deps}/${_need})
    message(FATAL_ERROR "${_deps}/${_need} is missing: build the Windows edition with scripts/build-windows")
  endif()
endforeach()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_deps}/include)

# Boost.URL header-only: its sources compile once, into a library of their own under the name
# the Linux build finds.
add_library(halvorns_boost_url STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_url.cpp)
target_include_directories(halvorns_boost_url SYSTEM PUBLIC ${_deps}/include)
target_compile_definitions(halvorns_boost_url PUBLIC BOOST_URL_NO_LIB BOOST_ALL_NO_LIB)
add_library(Boost::url ALIAS halvorns_boost_url)

add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES IMPORTED_LOCATION ${_deps}/lib/libsodium.a)
target_include_directories(PkgConfig::SODIUM SYSTEM INTERFACE ${_deps}/include)
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
target_link_libraries(PkgConfig::SODIUM INTERFACE advapi32)

foreach(_lib gtest gmock gtest_main)
  add_library(GTest::${_lib} STATIC IMPORTED)
  set_target_properties(GTest::${_lib} PROPERTIES IMPORTED_LOCATION ${_deps}/lib/lib${_lib}.a)
  target_include_directories(GTest::${_lib} SYSTEM INTERFACE ${_deps}/include)
endforeach()
target_link_libraries(GTest::gmock INTERFACE GTest::gtest)
target_link_libraries(GTest::gtest_main INTERFACE GTest::gtest)

# The updater's HTTP is WinHTTP in place of libcurl.
set(HALVORNS_HTTP_LIBRARY winhttp)
# Unicode forms of the Windows functions; nothing older than Windows 10.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# mingw's GCC 12 warns of a memchr bound of SIZE_MAX in string_view::find after inlining a
# substr(0, npos) there, which is a valid call; the Linux build keeps the warning.
set_source_files_properties(src/local_agent/workspace/report.cpp PROPERTIES
                            COMPILE_OPTIONS -Wno-stringop-overread)
