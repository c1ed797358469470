# A graph with one include of an unlinked library and one link that nothing includes.
set(INCLUDE_ROOTS "app;codec;net")
set(CHECKED_UNITS "fixture_net;fixture_app")
set(UNIT_fixture_net_SOURCES "${CMAKE_CURRENT_LIST_DIR}/net/*.hpp")
set(UNIT_fixture_net_OWN "net")
set(UNIT_fixture_net_LINKS "codec")
set(UNIT_fixture_app_SOURCES "${CMAKE_CURRENT_LIST_DIR}/app/*.cpp")
set(UNIT_fixture_app_OWN "app")
set(UNIT_fixture_app_LINKS "net;codec")
