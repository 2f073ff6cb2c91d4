# Windows targets, cross-built with MinGW-w64 and run under Wine by ./test: the client, the link
# smoke program and the Win32 UI tests (GoogleTest built here from Debian's googletest sources).
set(ZV_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)

include(cmake/client.cmake)

file(GLOB ZV_SMOKE_SOURCES CONFIGURE_DEPENDS tests/smoke/*.cpp)
add_executable(zv_smoke ${ZV_SMOKE_SOURCES})
target_link_libraries(zv_smoke PRIVATE zvheadless zvtesthooks)
add_test(NAME zv_smoke COMMAND ${ZV_WINE_RUN} $<TARGET_FILE:zv_smoke>)
set_tests_properties(zv_smoke PROPERTIES RESOURCE_LOCK client_ports)
