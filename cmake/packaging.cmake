include_guard(GLOBAL)

# The Debian package, made with `cpack -G DEB` in a build tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/check-package.sh does it all). The
# link's compiled-in plugin folder comes from CMAKE_INSTALL_FULL_LIBDIR at
# configure time, so a package built under any other prefix would look for its
# plugin where the package never puts it.
set(ZARVO_PACKAGE_PREFIX /usr)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvo-lumo-client)
set(CPACK_PACKAGE_VENDOR Zarvo)
set(CPACK_PACKAGE_CONTACT "Zarvo <dev@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for a building-automation controller")
# Lines under 80 columns for the control file; CPack indents each one.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A small single-window program to exercise a building-automation controller"
    "on a serial port, one operation at a time: open and close the port, read and"
    "set I/O points, send and read IR codes, read variables and timers, read and"
    "set the real-time clock. It speaks Modbus RTU through a separately loaded"
    "link plugin."
    ""
    "Also included: zarvo-ctl, one controller operation from the command line,"
    "and zarvo-sim, a controller simulator serving the same register map on a"
    "pseudo-terminal or a serial device.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZARVO_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zarvo <dev@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps derives Depends from every binary and the plugin (libqt6widgets6,
# libmodbus5, libc6...) and adds them to these: the window's face, which the
# client finds through fontconfig at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories the package shares with the system stay root-owned 0755.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Checked when cpack runs rather than at configure time, so ordinary builds
# under /usr/local are not nagged.
set(ZARVO_PACKAGE_CHECKS ${CMAKE_BINARY_DIR}/ZarvoPackageChecks.cmake)
file(WRITE ${ZARVO_PACKAGE_CHECKS}
    "if(NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"${ZARVO_PACKAGE_PREFIX}\")\n"
    "    message(FATAL_ERROR \"this tree was configured with CMAKE_INSTALL_PREFIX="
    "${CMAKE_INSTALL_PREFIX}; the package installs under ${ZARVO_PACKAGE_PREFIX}, so "
    "configure it with -DCMAKE_INSTALL_PREFIX=${ZARVO_PACKAGE_PREFIX} (the link finds its "
    "plugin through the configured library folder)\")\n"
    "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${ZARVO_PACKAGE_CHECKS})

include(CPack)
