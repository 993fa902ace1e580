# Installed files and the Debian package (cpack -G DEB, or the `package`
# target). Everything here works without the tests (-DVARDMOL_TESTS=OFF).

# Debian keeps manual pages and changelogs compressed; gzip -n leaves the
# name and time out, so the same sources give the same bytes.
find_program(VARDMOL_GZIP gzip REQUIRED)
set(vardmol_gz_dir ${CMAKE_CURRENT_BINARY_DIR}/gz)
set(vardmol_gz_files "")
foreach(pair "doc/vardmol.1|vardmol.1.gz" "doc/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(
    OUTPUT ${vardmol_gz_dir}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vardmol_gz_dir}
    COMMAND ${VARDMOL_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${vardmol_gz_dir}/${target}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND vardmol_gz_files ${vardmol_gz_dir}/${target})
endforeach()
add_custom_target(vardmol_docs ALL DEPENDS ${vardmol_gz_files})

# Directories the install creates are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(vardmol_doc_perms OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS vardmol RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${vardmol_gz_dir}/vardmol.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        PERMISSIONS ${vardmol_doc_perms})
install(FILES README.md doc/VARDMOL.CFG.example doc/copyright ${vardmol_gz_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${vardmol_doc_perms})
# The binkd hook is read by binkd, not run: an ordinary data file.
install(FILES contrib/binkd/vardmol-hook.pl DESTINATION ${CMAKE_INSTALL_DATADIR}/vardmol
        PERMISSIONS ${vardmol_doc_perms})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardmol)
set(CPACK_PACKAGE_VERSION ${VARDMOL_VERSION_TEXT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hide and show FidoNet flow files around a TIC processor run")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VARDMOL maintainers <maintainers@vardmol.example>"
    CACHE STRING "Maintainer field of the Debian package")
# CPack puts the summary first and indents the rest; an empty line becomes " .".
set(CPACK_PACKAGE_DESCRIPTION
    "vardmol works on the Binkley-style outbound (BSO) of a FidoNet mailer such
as binkd. It holds file attaches back by renaming flow files from their
flavour extension (.hlo, .flo, ...) to a hiding extension that the mailer
ignores, and shows them again by renaming them back.

Toss mode shows the hidden flow files named in its control file, runs the
TIC processor while they are visible and hides them again. Release mode,
called from the mailer's session hook, shows the held files of the remote
that has connected. A binkd Perl hook for release mode is included.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
