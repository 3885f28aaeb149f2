# install.cmake - what `cmake --install` puts where: the header, the shared
# library with its SONAME links, pkg-config and CMake package files, the
# tool, the demos and the man pages.
include(CMakePackageConfigHelpers)

set(CORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/corvex)
set(CORVEX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The header's directory is already in corvex's install interface.
install(TARGETS corvex EXPORT corvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/corvex.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT corvexTargets NAMESPACE corvex::
  DESTINATION ${CORVEX_CMAKE_DIR} FILE corvexTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/corvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/corvexConfig.cmake
  INSTALL_DESTINATION ${CORVEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/corvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/corvexConfig.cmake
              ${PROJECT_BINARY_DIR}/corvexConfigVersion.cmake
  DESTINATION ${CORVEX_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so an install with
# --prefix at install time (not the configured one) still points right.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR
   IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(CORVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH corvex_pc_up "/root/${CORVEX_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" corvex_pc_up "${corvex_pc_up}")
  set(CORVEX_PC_PREFIX "\${pcfiledir}/${corvex_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/corvex.pc.in
  ${PROJECT_BINARY_DIR}/corvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/corvex.pc
  DESTINATION ${CORVEX_PKGCONFIG_DIR})

# Programs find libcorvex next to them in the prefix, wherever it lies.
# corvex-sim and its preload shim are installed by sim/ itself, the shim
# in lib/corvex/, where the installed simulator looks for it.
foreach(program IN ITEMS corvex_tool LISTS CORVEX_DEMO_PROGRAMS)
  corvex_install_with_runpath(${program} RUNTIME ${CMAKE_INSTALL_BINDIR}
                              "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/corvex.1
              ${PROJECT_SOURCE_DIR}/docs/corvex-sim.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The udev rule template, inactive until the administrator fills it in
# (corvex doctor prints it filled in).
install(FILES ${PROJECT_SOURCE_DIR}/tools/udev/70-corvex-reader.rules
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/libcorvex.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# The unit that runs one watch per reader, where the watch can publish: in
# the system's unit directory for a /usr install (Debian 12 looks in
# /lib/systemd/system), else under the prefix, with the path to this
# install's corvex written in when it is installed.
if(CORVEX_HAVE_MQTT)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(corvex_unit_dir /lib/systemd/system)
  else()
    set(corvex_unit_dir lib/systemd/system)
  endif()
  set(corvex_unit ${PROJECT_SOURCE_DIR}/tools/systemd/corvex-watch@.service)
  install(CODE "
    file(READ \"${corvex_unit}\" corvex_unit_text)
    string(REPLACE \"ExecStart=/usr/bin/corvex \"
           \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvex \"
           corvex_unit_text \"\${corvex_unit_text}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/corvex-watch@.service\"
         \"\${corvex_unit_text}\")")
  install(FILES ${PROJECT_BINARY_DIR}/corvex-watch@.service
    DESTINATION ${corvex_unit_dir})
endif()
