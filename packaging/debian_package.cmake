# The Debian package: `cpack -G DEB` in a build tree gives a .deb with both programs in
# /usr/bin and the files of package_files.cmake (manual pages, completion, copyright,
# changelog). Its dependencies come from the binaries themselves (dpkg-shlibdeps, in
# dpkg-dev), so they follow whatever the build links. Debian's hardening comes with the
# compiler and linker flags of the build (scripts/package_test.sh takes dpkg-buildflags').
set(KV_PACKAGE_MAINTAINER "Kestrovin maintainers <maintainers@kestrovin.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrovin-native-host)
set(CPACK_PACKAGE_VENDOR Kestrovin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Kestrovin browser native-messaging host and its troubleshooting tool")
# The extended description: lines of at most 80 columns, as dpkg and apt show them.
set(CPACK_PACKAGE_DESCRIPTION
    "kestrovin-native-host is the program that Chromium-family browsers (Google
Chrome, Chromium, Brave, Microsoft Edge) start for the Kestrovin browser
extension: it relays the extension's requests to the Kestrovin desktop
application and registers the extension with the browsers.
kestrovin-host-tool registers the host for installers, talks to it by hand,
and explains what stops a browser from reaching it (doctor).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Modes as Debian expects them whatever the packager's umask: directories 0755, control
# files 0644 (scripts 0755).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
