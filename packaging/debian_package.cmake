# The Debian packages, one per install component, from the one source: `cpack -G DEB` in a
# build tree gives
#   kestrovin-native-host      both programs in /usr/bin and the files of package_files.cmake
#                              (manual pages, completion, copyright, changelog);
#   libkestrovin-desktop0      the desktop application's library, its symbols file and the
#                              ldconfig trigger;
#   libkestrovin-desktop-dev   its header, the unversioned link, the CMake package and the
#                              pkg-config file.
# Dependencies on other packages come from the binaries themselves (dpkg-shlibdeps, in
# dpkg-dev), so they follow whatever the build links. Debian's hardening comes with the
# compiler and linker flags of the build (scripts/package_test.sh takes dpkg-buildflags').
set(KV_PACKAGE_MAINTAINER "Kestrovin maintainers <maintainers@kestrovin.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrovin-native-host)
set(CPACK_PACKAGE_VENDOR Kestrovin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL host library dev)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS library)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrovin-native-host)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Modes as Debian expects them whatever the packager's umask: directories 0755, control
# files 0644 (scripts 0755).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Each description: its summary line, then lines of at most 80 columns, as dpkg and apt
# show them.
set(CPACK_DEBIAN_HOST_PACKAGE_NAME kestrovin-native-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION web)
set(CPACK_DEBIAN_HOST_DESCRIPTION
    "Kestrovin browser native-messaging host and its troubleshooting tool
kestrovin-native-host is the program that Chromium-family browsers (Google
Chrome, Chromium, Brave, Microsoft Edge) start for the Kestrovin browser
extension: it relays the extension's requests to the Kestrovin desktop
application and registers the extension with the browsers.
kestrovin-host-tool registers the host for installers, talks to it by hand,
and explains what stops a browser from reaching it (doctor).")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkestrovin-desktop0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "Kestrovin desktop application's side of the native-messaging host
libkestrovin-desktop gives the Kestrovin desktop application what the browser
native-messaging host kestrovin-native-host relies on, from the host's own
code: the bridge's port and bearer token, the path files, the registration of
the host with the browsers, and the checks its loopback HTTP bridge makes of
every caller. It has a C interface.")
# The ABI record (every exported symbol and the version that brought it), and ldconfig run
# by trigger once the library is in place.
configure_file(${CMAKE_CURRENT_LIST_DIR}/libkestrovin-desktop0.symbols
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/library/symbols COPYONLY)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/library/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/library/symbols
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/library/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_ldconfig_by_trigger.cmake)
# The shlibs file, for packages built against it that have no symbols file to read.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkestrovin-desktop-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "Kestrovin desktop application's side of the host - development files
libkestrovin-desktop gives the Kestrovin desktop application what the browser
native-messaging host kestrovin-native-host relies on, from the host's own
code: the bridge's port and bearer token, the path files, the registration of
the host with the browsers, and the checks its loopback HTTP bridge makes of
every caller.
This package holds the C header <kestrovin/desktop.h>, the library to link,
the CMake package KestrovinDesktop and the pkg-config file kestrovin-desktop.")

include(CPack)
