# The data-protection tests that need a real Secret Service: a private session bus with a fresh,
# unlocked gnome-keyring, so that neither the developer's keyring nor a missing one matters.
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
find_program(GNOME_KEYRING_DAEMON gnome-keyring-daemon REQUIRED)
add_test(NAME fennex_platform_tests.secret_service
         COMMAND ${DBUS_RUN_SESSION} -- sh ${CMAKE_CURRENT_LIST_DIR}/../support/keyring_session.sh
                 $<TARGET_FILE:fennex_platform_tests> --gtest_filter=SecretServiceProtection.*)
set_tests_properties(fennex_platform_tests.secret_service PROPERTIES LABELS "unit;keyring;threads"
                     TIMEOUT 120)
