# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS). CPack 3.25 gives
# every package that holds a shared library under /usr/lib maintainer scripts that call
# ldconfig; Debian runs ldconfig by the trigger the library package declares instead
# (its control file "triggers"), so those scripts are taken out of that package again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "/libkestrovin-desktop0_[^/]*\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-by-trigger)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
