# The shell's own host for the bridge tests in the real web view (driven by tests/e2e).
add_executable(fennex_bridge_host ${CMAKE_CURRENT_LIST_DIR}/bridge_host.cpp)
target_link_libraries(fennex_bridge_host PRIVATE fennex_shell fennex_warnings)
