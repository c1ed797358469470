# The installable package and the Windows resources, each proved by a script of its own. The
# package test configures and builds a release tree of its own, so it takes minutes on 2 cores;
# run it alone with `ctest -L package`.
find_program(BASH bash REQUIRED)
add_test(NAME package
         COMMAND ${BASH} ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${PROJECT_SOURCE_DIR})
# Started first (ctest runs the costliest first), so that the other tests run beside its build
# instead of it running alone at the end.
set_tests_properties(package PROPERTIES LABELS package TIMEOUT 1200 COST 10000)
add_test(NAME windows_resources
         COMMAND ${BASH} ${CMAKE_CURRENT_LIST_DIR}/windows_resources_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(windows_resources PROPERTIES LABELS unit TIMEOUT 60)

# The icon compiled into the executable.
if(TARGET fennex_resources)
  add_executable(fennex_resources_tests ${CMAKE_CURRENT_LIST_DIR}/app_icon_test.cpp)
  target_compile_definitions(fennex_resources_tests
                             PRIVATE FENNEX_APP_ICON_FILE="${PROJECT_SOURCE_DIR}/resources/fennex.png")
  target_link_libraries(fennex_resources_tests PRIVATE fennex_resources GTest::gtest
                        GTest::gtest_main fennex_warnings)
  gtest_discover_tests(fennex_resources_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endif()
