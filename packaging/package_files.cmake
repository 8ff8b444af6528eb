# What is installed beside the two programs: their manual pages, the bash completion of
# kestrovin-host-tool, and the copyright file and changelog that each Debian package carries
# in /usr/share/doc. The compressed files are made at build time in the build tree, with
# gzip -9n so that the same sources give the same bytes.
include(GNUInstallDirs)
find_program(KV_GZIP gzip REQUIRED)

set(KV_DOC_PACKAGE kestrovin-native-host)
set(kv_packaging_source ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(kv_packaging_build ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# The changelog's newest entry names the version being packaged; a version bump without
# an entry would ship a changelog that contradicts the package.
file(STRINGS ${kv_packaging_source}/changelog kv_changelog_head LIMIT_COUNT 1)
if(NOT kv_changelog_head MATCHES "^${KV_DOC_PACKAGE} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${kv_changelog_head}': "
                      "add an entry for ${KV_DOC_PACKAGE} ${PROJECT_VERSION}")
endif()

set(kv_compressed)
foreach(page kestrovin-native-host.1 kestrovin-host-tool.1)
  configure_file(${kv_packaging_source}/${page} ${kv_packaging_build}/${page} @ONLY)
  list(APPEND kv_compressed ${page})
endforeach()
configure_file(${kv_packaging_source}/changelog ${kv_packaging_build}/changelog COPYONLY)
list(APPEND kv_compressed changelog)

set(kv_compressed_outputs)
foreach(name IN LISTS kv_compressed)
  add_custom_command(
    OUTPUT ${kv_packaging_build}/${name}.gz
    COMMAND ${KV_GZIP} -9nkf ${name}
    DEPENDS ${kv_packaging_build}/${name}
    WORKING_DIRECTORY ${kv_packaging_build}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND kv_compressed_outputs ${kv_packaging_build}/${name}.gz)
endforeach()
add_custom_target(package_files ALL DEPENDS ${kv_compressed_outputs})

install(FILES ${kv_packaging_build}/kestrovin-native-host.1.gz
              ${kv_packaging_build}/kestrovin-host-tool.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Every package carries the copyright file and the changelog of the one source.
foreach(package_component IN ITEMS "${KV_DOC_PACKAGE}:host" "libkestrovin-desktop0:library"
                                   "libkestrovin-desktop-dev:dev")
  string(REPLACE ":" ";" package_component "${package_component}")
  list(GET package_component 0 package)
  list(GET package_component 1 component)
  install(FILES ${kv_packaging_source}/copyright ${kv_packaging_build}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${kv_packaging_source}/kestrovin-host-tool.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME kestrovin-host-tool)
