# Tests of the real-port backends, against fake kernels and fake /proc trees;
# none of them touches a real port.
add_executable(lptmenu_real_port_tests
  platform/real_port/parport_discovery_test.cpp
  platform/real_port/pnp_declaration_test.cpp
  platform/real_port/ioport_claims_test.cpp
  platform/real_port/port_lock_test.cpp
  platform/real_port/ppdev_port_test.cpp
  platform/real_port/open_real_port_test.cpp
  platform/real_port/kernel_file_test.cpp
  platform/real_port/port_watcher_test.cpp
  platform/port_registers_test.cpp)
target_link_libraries(lptmenu_real_port_tests PRIVATE lptmenu_real_port lptmenu_bench
                                                      GTest::gtest_main)
lptmenu_warnings(lptmenu_real_port_tests)
# Named by the cases' names, as the unit tests (see CMakeLists.txt).
gtest_discover_tests(lptmenu_real_port_tests TEST_PREFIX "real_port." NO_PRETTY_VALUES
                     PROPERTIES LABELS unit)
