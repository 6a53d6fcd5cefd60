# Installation of the agent and its Debian package.
#
# cmake --install puts, under the prefix (default /usr/local):
#   bin/vantrel                                   the agent (the simulated service is a development tool
#                                                 and is not installed)
#   share/applications/vantrel.desktop            the menu entry
#   share/icons/hicolor/64x64/apps/vantrel.png    its icon
#   share/vantrel/vantrel.ini.example             the commented settings prepare-root copies
#   libexec/vantrel/prepare-root                  makes an install root's folders and Config/vantrel.ini
#   libexec/vantrel/vantrel-session               starts the agent for the desktop session
#   share/doc/vantrel/README.md, vantrel.ini.example, copyright, changelog.gz
#   share/man/man1/vantrel.1.gz                   the manual page
# and the session autostart entry vantrel.desktop, in /etc/xdg/autostart when the prefix is /usr (so
# always in the package), else in <prefix>/etc/xdg/autostart, where a desktop session finds it only
# when XDG_CONFIG_DIRS names <prefix>/etc/xdg. The choice is made when installing, so that
# `cmake --install build --prefix /usr` gets the system folder too.
#
# and the systemd unit vantrel.service (not enabled), in /lib/systemd/system when the prefix is /usr,
# else in <prefix>/lib/systemd/system, its ExecStart naming <prefix>/bin/vantrel; and the user unit
# vantrel-session.service, in /usr/lib/systemd/user (<prefix>/lib/systemd/user), which the
# autostart entry's launcher starts where a systemd user manager runs.
#
# The Debian package (debian/, built by scripts/package with dpkg-buildpackage) installs under /usr;
# its maintainer scripts prepare the default install root /opt/norva/despachante and take back on
# purge what they made and nobody changed.

include(GNUInstallDirs)

set(VANTREL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# The group whose members may run the agent on the default root, and the unprivileged user the
# systemd unit runs the agent as, a member of that group (debian/vantrel.sysusers makes both).
set(VANTREL_GROUP vantrel)
set(VANTREL_SERVICE_USER vantrel)
# The application icon is drawn at 64 pixels; no larger rendering exists to install beside it.
set(VANTREL_ICON ${PROJECT_SOURCE_DIR}/resources/icons/app.png)
set(VANTREL_ICON_SIZE 64x64)

install(TARGETS vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VANTREL_PACKAGING_DIR}/vantrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VANTREL_ICON}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${VANTREL_ICON_SIZE}/apps
    RENAME vantrel.png)
install(FILES ${VANTREL_PACKAGING_DIR}/vantrel.ini.example DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel)
install(PROGRAMS ${VANTREL_PACKAGING_DIR}/prepare-root DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vantrel)
install(FILES ${VANTREL_PACKAGING_DIR}/README.md ${VANTREL_PACKAGING_DIR}/vantrel.ini.example
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The copyright file (the license), the changelog and the manual page, the last two compressed as
# Debian wants them (gzip -9n: no name, no time stamp). The package takes them from debian/ with
# debhelper's own tools instead (debian/rules).
find_program(VANTREL_GZIP gzip REQUIRED)
foreach(_doc changelog vantrel.1)
    if(_doc STREQUAL "vantrel.1")
        set(_doc_source ${PROJECT_SOURCE_DIR}/docs/vantrel.1)
    else()
        set(_doc_source ${PROJECT_SOURCE_DIR}/debian/changelog)
    endif()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${_doc}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND ${VANTREL_GZIP} -9n -c ${_doc_source} > ${CMAKE_BINARY_DIR}/packaging/${_doc}.gz
        DEPENDS ${_doc_source} VERBATIM)
    list(APPEND _vantrel_docs_gz ${CMAKE_BINARY_DIR}/packaging/${_doc}.gz)
endforeach()
add_custom_target(vantrel_docs ALL DEPENDS ${_vantrel_docs_gz})
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/vantrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What names installed paths is made at install time, when the prefix in force is known
# (`cmake --install --prefix` may change it after configuring): the session autostart entry and its
# launcher vantrel-session (libexec), the desktop session's user unit vantrel-session.service, and
# the headless unit vantrel.service. file(INSTALL) adds DESTDIR itself.
set(VANTREL_BINDIR @VANTREL_BINDIR@)
set(VANTREL_LIBEXECDIR @VANTREL_LIBEXECDIR@)
set(_vantrel_templates vantrel.service vantrel-session.service vantrel-session)
foreach(_template ${_vantrel_templates})
    configure_file(${VANTREL_PACKAGING_DIR}/${_template}.in ${CMAKE_BINARY_DIR}/packaging/${_template}.in @ONLY)
endforeach()
configure_file(${VANTREL_PACKAGING_DIR}/vantrel-autostart.desktop
    ${CMAKE_BINARY_DIR}/packaging/vantrel-autostart.desktop.in @ONLY)
set(_vantrel_bindir ${CMAKE_INSTALL_BINDIR})
set(_vantrel_libexecdir ${CMAKE_INSTALL_LIBEXECDIR})
set(_vantrel_sysconfdir ${CMAKE_INSTALL_SYSCONFDIR})
string(CONFIGURE [[
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/")
    set(_vantrel_prefix "/usr")
    set(_vantrel_autostart_dir "/etc/xdg/autostart")
    set(_vantrel_unit_dir "/lib/systemd/system")
    set(_vantrel_user_unit_dir "/usr/lib/systemd/user")
else()
    set(_vantrel_prefix "${CMAKE_INSTALL_PREFIX}")
    if(IS_ABSOLUTE "@_vantrel_sysconfdir@")
        set(_vantrel_autostart_dir "@_vantrel_sysconfdir@/xdg/autostart")
    else()
        set(_vantrel_autostart_dir "${CMAKE_INSTALL_PREFIX}/@_vantrel_sysconfdir@/xdg/autostart")
    endif()
    set(_vantrel_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
    set(_vantrel_user_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
endif()
set(VANTREL_BINDIR "${_vantrel_prefix}/@_vantrel_bindir@")
set(VANTREL_LIBEXECDIR "${_vantrel_prefix}/@_vantrel_libexecdir@/vantrel")
# A folder of its own per run: several cmake --install runs may go side by side with other
# prefixes or staging folders.
string(MD5 _vantrel_run "${CMAKE_INSTALL_PREFIX}|$ENV{DESTDIR}")
set(_vantrel_stage "@CMAKE_BINARY_DIR@/packaging/stage-${_vantrel_run}")
foreach(_file vantrel.service vantrel-session.service vantrel-session vantrel-autostart.desktop)
    configure_file("@CMAKE_BINARY_DIR@/packaging/${_file}.in" "${_vantrel_stage}/${_file}" @ONLY)
endforeach()
file(INSTALL DESTINATION "${_vantrel_unit_dir}" TYPE FILE FILES "${_vantrel_stage}/vantrel.service")
file(INSTALL DESTINATION "${_vantrel_user_unit_dir}" TYPE FILE FILES "${_vantrel_stage}/vantrel-session.service")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/@_vantrel_libexecdir@/vantrel" TYPE PROGRAM
    FILES "${_vantrel_stage}/vantrel-session")
file(INSTALL DESTINATION "${_vantrel_autostart_dir}" TYPE FILE
    FILES "${_vantrel_stage}/vantrel-autostart.desktop" RENAME vantrel.desktop)
file(REMOVE_RECURSE "${_vantrel_stage}")
]] _vantrel_install_code @ONLY)
install(CODE "${_vantrel_install_code}")
