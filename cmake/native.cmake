# Native Linux targets: unit tests, the tests that need ports 455 and 80, benchmarks, the server,
# the starter bots.
find_package(GTest REQUIRED)
include(GoogleTest)

# Tests whose file name ends in _net_test.cpp listen on the client's fixed ports 455 and 80, so they
# run one binary at a time under a shared lock; every other test file goes into zv_tests.
file(GLOB_RECURSE ZV_TEST_SOURCES CONFIGURE_DEPENDS
  tests/app/*.cpp tests/link/*.cpp tests/market/*.cpp tests/trading/*.cpp tests/platform/*.cpp tests/ui/*.cpp
  tests/support/*.cpp)
set(ZV_NET_TEST_SOURCES ${ZV_TEST_SOURCES})
list(FILTER ZV_NET_TEST_SOURCES INCLUDE REGEX "_net_test\\.cpp$")
list(FILTER ZV_TEST_SOURCES EXCLUDE REGEX "_net_test\\.cpp$")
file(GLOB ZV_TEST_SUPPORT CONFIGURE_DEPENDS tests/support/*.cpp)

add_executable(zv_tests ${ZV_TEST_SOURCES})
target_link_libraries(zv_tests PRIVATE zvheadless zvtesthooks GTest::gtest_main GTest::gmock)
gtest_discover_tests(zv_tests DISCOVERY_TIMEOUT 60)

add_executable(zv_net_tests ${ZV_NET_TEST_SOURCES} ${ZV_TEST_SUPPORT})
target_link_libraries(zv_net_tests PRIVATE zvheadless zvtesthooks GTest::gtest_main GTest::gmock)
gtest_discover_tests(zv_net_tests DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK client_ports)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  file(GLOB ZV_BENCH_SOURCES CONFIGURE_DEPENDS bench/*.cpp)
  foreach(src ${ZV_BENCH_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE zvheadless zvtesthooks benchmark::benchmark)
  endforeach()
endif()

add_subdirectory(server)
# The students' starter bots and their runs against the server.
add_subdirectory(examples/bots)
