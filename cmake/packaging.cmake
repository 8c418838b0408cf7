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
set(ZARVO_PACKAGE_MAINTAINER "Zarvo Lumo Client developers <zarvo-lumo@lists.zarvo.org>")
set(CPACK_PACKAGE_CONTACT ${ZARVO_PACKAGE_MAINTAINER})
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
    "Also included: zarvo-ctl, controller operations and a search for the"
    "controller's line settings from the command line; zarvo-link-settings, a"
    "window to set up, test and find the link's ports; zarvo-monitor, a window"
    "that reads values at an interval, tables and plots them and exports them"
    "to CSV; and zarvo-sim, a controller simulator serving the same register"
    "map on a pseudo-terminal or a serial device.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZARVO_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZARVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps derives Depends from every binary and the plugin (libqt6widgets6,
# libmodbus5, libc6...) and adds them to these: the window's face, which the
# client finds through fontconfig at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories the package shares with the system stay root-owned 0755.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The manual pages and the documents Debian wants under /usr/share/doc: the
# copyright in the clear, the changelog and the longer documents compressed
# with gzip -9n (no name or time stamp, so the same sources give the same
# bytes). The example settings file stays plain, ready to copy.
find_program(ZARVO_GZIP gzip REQUIRED)
set(ZARVO_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
set(ZARVO_COMPRESSED_DIR ${CMAKE_BINARY_DIR}/compressed)
set(ZARVO_COMPRESSED)
# zarvo_compressed(SOURCE NAME DESTINATION): SOURCE gzipped at build time as
# NAME.gz, installed into DESTINATION.
function(zarvo_compressed source name destination)
    set(plain ${ZARVO_COMPRESSED_DIR}/${destination}/${name})
    add_custom_command(OUTPUT ${plain}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
        COMMAND ${ZARVO_GZIP} -9nf ${plain}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
    install(FILES ${plain}.gz DESTINATION ${destination})
    set(ZARVO_COMPRESSED ${ZARVO_COMPRESSED} ${plain}.gz PARENT_SCOPE)
endfunction()

set(ZARVO_MAN1DIR ${CMAKE_INSTALL_MANDIR}/man1)
zarvo_compressed(${PROJECT_SOURCE_DIR}/app/zarvo-client.1 zarvo-client.1 ${ZARVO_MAN1DIR})
zarvo_compressed(${PROJECT_SOURCE_DIR}/ctl/zarvo-ctl.1 zarvo-ctl.1 ${ZARVO_MAN1DIR})
# The simulator's page is installed when sim/ has it, so that a tree without
# it still builds; scripts/check-package.sh fails a package that lacks it.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/zarvo-sim.1)
    zarvo_compressed(${PROJECT_SOURCE_DIR}/sim/zarvo-sim.1 zarvo-sim.1 ${ZARVO_MAN1DIR})
endif()
zarvo_compressed(${PROJECT_SOURCE_DIR}/packaging/changelog changelog.Debian
    ${ZARVO_PACKAGE_DOCDIR})
zarvo_compressed(${PROJECT_SOURCE_DIR}/README.md README.md ${ZARVO_PACKAGE_DOCDIR})
zarvo_compressed(${PROJECT_SOURCE_DIR}/docs/errors.md errors.md ${ZARVO_PACKAGE_DOCDIR})
add_custom_target(zarvo-compressed-docs ALL DEPENDS ${ZARVO_COMPRESSED})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${ZARVO_PACKAGE_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${CPACK_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/docs/link.ini.example
    DESTINATION ${ZARVO_PACKAGE_DOCDIR}/examples
    RENAME link.ini)

# The changelog's newest entry names the version the package gets.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog ZARVO_CHANGELOG_HEAD LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)]*)\\)" ZARVO_CHANGELOG_VERSION "${ZARVO_CHANGELOG_HEAD}")
set(ZARVO_CHANGELOG_VERSION "${CMAKE_MATCH_1}")
set(ZARVO_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

# What CPack's strip leaves and Debian's tools take out of every binary: the
# compilers' names and versions.
set(ZARVO_PACKAGE_STRIP ${CMAKE_BINARY_DIR}/ZarvoPackageStrip.cmake)
file(WRITE ${ZARVO_PACKAGE_STRIP}
    "file(GLOB_RECURSE zarvo_files LIST_DIRECTORIES false \"\${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*\")\n"
    "foreach(zarvo_file IN LISTS zarvo_files)\n"
    "    file(READ \"\${zarvo_file}\" zarvo_magic LIMIT 4 HEX)\n"
    "    if(zarvo_magic STREQUAL \"7f454c46\")\n"
    "        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment\n"
    "            --remove-section=.note \"\${zarvo_file}\" COMMAND_ERROR_IS_FATAL ANY)\n"
    "    endif()\n"
    "endforeach()\n")
set(CPACK_PRE_BUILD_SCRIPTS ${ZARVO_PACKAGE_STRIP})

# Checked when cpack runs rather than at configure time, so ordinary builds
# under /usr/local are not nagged.
set(ZARVO_PACKAGE_CHECKS ${CMAKE_BINARY_DIR}/ZarvoPackageChecks.cmake)
file(WRITE ${ZARVO_PACKAGE_CHECKS}
    "if(NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"${ZARVO_PACKAGE_PREFIX}\")\n"
    "    message(FATAL_ERROR \"this tree was configured with CMAKE_INSTALL_PREFIX="
    "${CMAKE_INSTALL_PREFIX}; the package installs under ${ZARVO_PACKAGE_PREFIX}, so "
    "configure it with -DCMAKE_INSTALL_PREFIX=${ZARVO_PACKAGE_PREFIX} (the link finds its "
    "plugin through the configured library folder)\")\n"
    "endif()\n"
    "if(NOT \"${ZARVO_CHANGELOG_VERSION}\" STREQUAL \"${ZARVO_DEBIAN_VERSION}\")\n"
    "    message(FATAL_ERROR \"packaging/changelog's newest entry is version "
    "${ZARVO_CHANGELOG_VERSION}, the package's ${ZARVO_DEBIAN_VERSION}: add an entry for "
    "it\")\n"
    "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${ZARVO_PACKAGE_CHECKS})

include(CPack)
