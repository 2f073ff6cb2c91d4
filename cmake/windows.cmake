# Windows targets, cross-built with MinGW-w64 and run under Wine by ./test: the client, the link
# smoke program, the Win32 UI tests and the end-to-end test's window reader (GoogleTest built here from Debian's googletest sources).
set(ZV_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)

include(cmake/client.cmake)

file(GLOB ZV_SMOKE_SOURCES CONFIGURE_DEPENDS tests/smoke/*.cpp)
add_executable(zv_smoke ${ZV_SMOKE_SOURCES})
target_link_libraries(zv_smoke PRIVATE zvheadless zvtesthooks)
add_test(NAME zv_smoke COMMAND ${ZV_WINE_RUN} $<TARGET_FILE:zv_smoke>)
set_tests_properties(zv_smoke PROPERTIES RESOURCE_LOCK client_ports)

# The end-to-end test's window reader: a console program that runs beside the client under Wine.
add_executable(zvinspect tests/e2e/zvinspect.cpp)
target_compile_definitions(zvinspect PRIVATE NOMINMAX WIN32_LEAN_AND_MEAN)
