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
# The README as installed opens with what the installed files are, not
# with the source tree's build and test commands.
set(vardmol_readme ${CMAKE_CURRENT_BINARY_DIR}/installed/README.md)
add_custom_command(
  OUTPUT ${vardmol_readme}
  COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_CURRENT_SOURCE_DIR}/README.md
          -DTOP=${CMAKE_CURRENT_SOURCE_DIR}/doc/installed-readme-top.md -DOUT=${vardmol_readme}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/installed_readme.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md
          ${CMAKE_CURRENT_SOURCE_DIR}/doc/installed-readme-top.md
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/installed_readme.cmake
  VERBATIM)
add_custom_target(vardmol_docs ALL DEPENDS ${vardmol_gz_files} ${vardmol_readme})

# Directories the install creates are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(vardmol_doc_perms OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS vardmol RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${vardmol_gz_dir}/vardmol.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        PERMISSIONS ${vardmol_doc_perms})
install(FILES ${vardmol_readme} doc/VARDMOL.CFG.example doc/copyright ${vardmol_gz_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${vardmol_doc_perms})
# The binkd hook is read by binkd, not run: an ordinary data file. The
# example control file also lives there, for the postinst: /usr/share/doc
# may be left out of an installation (dpkg path-exclude).
install(FILES contrib/binkd/vardmol-hook.pl doc/VARDMOL.CFG.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vardmol PERMISSIONS ${vardmol_doc_perms})
# ifcico has no hook at handshake: the poll script (a release run, then the
# call) is an example for the sysop to copy, as the README shows.
install(FILES contrib/ifcico/vardmol-poll.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PERMISSIONS ${vardmol_doc_perms})
install(FILES packaging/vardmol.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vardmol PERMISSIONS ${vardmol_doc_perms})
# The files of the Debian package outside the prefix: the log rotation and
# the recovery unit name the package's paths. Only an install into /usr (the
# package's, or `cmake --install build --prefix /usr`) gets them.
set(vardmol_packaging ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(INSTALL ${vardmol_packaging}/vardmol.logrotate DESTINATION /etc/logrotate.d
         RENAME vardmol PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(INSTALL ${vardmol_packaging}/vardmol-recover.service DESTINATION /lib/systemd/system
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()")

# A package build compiles and links with Debian's hardening flags as
# dpkg-buildflags gives them (fortify, stack protector, relro, bindnow; PIE
# is the compiler's default).
option(VARDMOL_DEB_BUILDFLAGS "Build with the flags of dpkg-buildflags (hardening=+all)"
       ${VARDMOL_PACKAGE_PATHS})
if(VARDMOL_DEB_BUILDFLAGS)
  find_program(VARDMOL_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${VARDMOL_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(vardmol_deb_${kind} UNIX_COMMAND "${flags}")
  endforeach()
  # Level 3 (GCC 12 and later) also checks buffers whose size is known only
  # at run time, which is most of this program's: level 2 finds none to check.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    list(TRANSFORM vardmol_deb_CPPFLAGS REPLACE "^-D_FORTIFY_SOURCE=2$" "-D_FORTIFY_SOURCE=3")
  endif()
  foreach(target IN LISTS VARDMOL_AREAS)
    target_compile_options(obj_${target} PRIVATE ${vardmol_deb_CPPFLAGS} ${vardmol_deb_CXXFLAGS})
  endforeach()
  target_compile_options(vardmol PRIVATE ${vardmol_deb_CPPFLAGS} ${vardmol_deb_CXXFLAGS})
  target_link_options(vardmol PRIVATE ${vardmol_deb_LDFLAGS})
endif()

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
# The maintainer scripts (the instance directory on the first install, the
# count of what stays hidden on removal, the word on purge) and the conffile
# in /etc.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${vardmol_packaging}/postinst ${vardmol_packaging}/prerm ${vardmol_packaging}/postrm
    ${vardmol_packaging}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
