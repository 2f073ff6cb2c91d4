# The Win32 client zvtrader.exe, the Win32 UI library it shares with its tests, and those tests
# (GoogleTest compiled here with MinGW from Debian's sources, run under Wine).
enable_language(RC)

file(GLOB ZV_WIN32_UI_SOURCES CONFIGURE_DEPENDS ui/win32/*.cpp)
add_library(zvwin32 STATIC ${ZV_WIN32_UI_SOURCES} app/startup.cpp)
target_link_libraries(zvwin32 PUBLIC zvapp comctl32 gdi32 user32 shell32 ws2_32)
target_compile_definitions(zvwin32 PUBLIC NOMINMAX WIN32_LEAN_AND_MEAN)

add_executable(zvtrader WIN32 app/main.cpp resources/zvtrader.rc)
target_include_directories(zvtrader PRIVATE ${CMAKE_SOURCE_DIR}/resources)
target_link_libraries(zvtrader PRIVATE zvwin32 zvplatform)
target_link_options(zvtrader PRIVATE -s)  # no symbols in the shipped program

# ---- Win32 UI tests ----
set(ZV_GTEST_ROOT /usr/src/googletest/googletest)
if(NOT EXISTS ${ZV_GTEST_ROOT}/src/gtest-all.cc)
  message(FATAL_ERROR "The Win32 tests build GoogleTest from ${ZV_GTEST_ROOT}: install googletest")
endif()
add_library(zv_gtest_win32 STATIC ${ZV_GTEST_ROOT}/src/gtest-all.cc)
target_include_directories(zv_gtest_win32 SYSTEM PUBLIC ${ZV_GTEST_ROOT}/include
                           PRIVATE ${ZV_GTEST_ROOT})

# The real windows, built by the real start-up routine, driven with window messages.
add_executable(zv_win32_tests tests/win32/win32_ui_test.cpp tests/win32/test_main.cpp
               resources/zvtrader.rc)
target_include_directories(zv_win32_tests PRIVATE ${CMAKE_SOURCE_DIR}/resources)
target_link_libraries(zv_win32_tests PRIVATE zvwin32 zvtesthooks zv_gtest_win32)
add_test(NAME zv_win32_tests COMMAND ${ZV_WINE_RUN} $<TARGET_FILE:zv_win32_tests>)

# The same start-up in a program whose resources lack the quote board headings.
add_executable(zv_win32_noheadings_tests tests/win32/missing_headings_test.cpp
               resources/zvtrader_noheadings.rc)
target_include_directories(zv_win32_noheadings_tests PRIVATE ${CMAKE_SOURCE_DIR}/resources)
target_link_libraries(zv_win32_noheadings_tests PRIVATE zvwin32 zvtesthooks zv_gtest_win32)
add_test(NAME zv_win32_noheadings_tests
         COMMAND ${ZV_WINE_RUN} $<TARGET_FILE:zv_win32_noheadings_tests>)

# Not a test: shows the windows, filled or as started, for the README's screenshots.
add_executable(zv_win32_screens WIN32 tests/win32/screens_main.cpp resources/zvtrader.rc)
target_include_directories(zv_win32_screens PRIVATE ${CMAKE_SOURCE_DIR}/resources)
target_link_libraries(zv_win32_screens PRIVATE zvwin32 zvplatform)
