# The Debian package, made by `cpack` from the same install rules as `cmake --install`, below
# /usr. Its maintainer scripts run the installation tools: the installed copy's installation
# check before unpacking, the agent's login item and the service after, and the uninstaller's
# steps (service stopped, programs quit, login item removed; the state too when purged) on
# removal.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravlo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ravlo")
set(CPACK_PACKAGE_CONTACT "Ravlo developers <developers@ravlo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "continuous personal backup service")
set(CPACK_PACKAGE_DESCRIPTION "Backs up chosen folders continuously to disks, network shares,
FTP and WebDAV servers and photo services, with older versions kept.
A root daemon watches the file system; a desktop application and a
tray agent set up plans, show progress and restore files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus, pkexec, polkitd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The edition the tools act for and the version list the installation check compares.
set(RAVLO_EDITION KXHE)
set(RAVLO_BUILD_NUMBER ${PROJECT_VERSION_PATCH} CACHE STRING "Build number recorded in the installed version list")
set(RAVLO_PACKAGE_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
set(_ravlo_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set(_ravlo_debian_out ${PROJECT_BINARY_DIR}/packaging/debian)
configure_file(${_ravlo_debian}/version.plist.in ${_ravlo_debian_out}/version.plist @ONLY)
file(READ ${_ravlo_debian_out}/version.plist RAVLO_PACKAGE_VERSION_LIST)
string(STRIP "${RAVLO_PACKAGE_VERSION_LIST}" RAVLO_PACKAGE_VERSION_LIST)
set(_ravlo_scripts "")
foreach(_ravlo_script preinst postinst prerm postrm)
  configure_file(${_ravlo_debian}/${_ravlo_script}.in ${_ravlo_debian_out}/${_ravlo_script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND _ravlo_scripts ${_ravlo_debian_out}/${_ravlo_script})
endforeach()
# The package's own libraries are found again once installed or removed.
file(WRITE ${_ravlo_debian_out}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_ravlo_scripts} ${_ravlo_debian_out}/triggers)

# The package's documents: its copyright and its changelog, compressed as Debian wants them.
configure_file(${_ravlo_debian}/changelog.in ${_ravlo_debian_out}/changelog @ONLY)
add_custom_command(OUTPUT ${_ravlo_debian_out}/changelog.gz
  COMMAND sh -c "gzip -9 -n -c '${_ravlo_debian_out}/changelog' > '${_ravlo_debian_out}/changelog.gz'"
  DEPENDS ${_ravlo_debian_out}/changelog VERBATIM)
add_custom_target(RavloPackageDocs ALL DEPENDS ${_ravlo_debian_out}/changelog.gz)
install(FILES ${_ravlo_debian}/copyright ${_ravlo_debian_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ravlo)
install(FILES ${_ravlo_debian}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ravlo)

include(CPack)
