# The real-port program and its backends: ppdev, and direct port I/O on x86.
add_library(lptmenu_real_port STATIC
  platform/real_port/kernel_file.cpp
  platform/real_port/parport_discovery.cpp
  platform/real_port/ioport_claims.cpp
  platform/real_port/pnp_declaration.cpp
  platform/real_port/port_lock.cpp
  platform/real_port/ppdev_port.cpp
  platform/real_port/direct_io_port.cpp
  platform/real_port/port_facts.cpp
  platform/real_port/port_backends.cpp
  platform/real_port/port_refusals.cpp
  platform/real_port/open_real_port.cpp
  platform/real_port/port_watcher.cpp)
target_include_directories(lptmenu_real_port PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lptmenu_real_port PUBLIC lptmenu_platform)
lptmenu_warnings(lptmenu_real_port)

add_executable(lptmenu lptmenu.cpp)
target_link_libraries(lptmenu PRIVATE lptmenu_session lptmenu_real_port)
lptmenu_warnings(lptmenu)

install(TARGETS lptmenu lptmenu-sim RUNTIME DESTINATION bin)
