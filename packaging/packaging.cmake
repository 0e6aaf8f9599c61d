# Installation and the Debian package: the program, the trial server, the
# manual pages, the message catalogues (po/), the systemd user unit and the
# README; scripts/package.sh makes the .deb with CPack.
include(GNUInstallDirs)
install(TARGETS hostvolume vesmo-trial-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/hostvolume@.service.in
               ${CMAKE_BINARY_DIR}/packaging/hostvolume@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/hostvolume@.service
        DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/user)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hostvolume)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hostvolume developers")
set(CPACK_PACKAGE_CONTACT "hostvolume developers <hostvolume@vesmo.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mounts the document store of a Vesmo server through FUSE")
set(CPACK_PACKAGE_DESCRIPTION
    "hostvolume mounts the files and folders of a Vesmo server as a local file system\n"
    "through FUSE, with a transfer cache, profiles, a login dialog on the terminal,\n"
    "fstab and systemd support. The package also holds vesmo-trial-server, a\n"
    "server over a local folder for trials.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from dpkg-shlibdeps; the mount helpers
# (fusermount3, mount.fuse3) are programs of fuse3.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
include(CPack)
