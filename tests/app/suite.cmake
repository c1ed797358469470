# The program's start-up and shut-down hooks without a window: a real loopback proxy for the
# browser playback test in tests/e2e.
add_executable(fennex_proxy_host ${CMAKE_CURRENT_LIST_DIR}/proxy_host.cpp)
target_link_libraries(fennex_proxy_host PRIVATE fennex_app fennex_platform fennex_warnings)
