# A desktop file manager stand-in on the session bus, for the journeys in the real window.
add_executable(fennex_fake_file_manager ${CMAKE_CURRENT_LIST_DIR}/fake_file_manager_main.cpp)
target_link_libraries(fennex_fake_file_manager PRIVATE fennex_test_support fennex_warnings)
