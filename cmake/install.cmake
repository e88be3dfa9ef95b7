# Installation and packages. `cmake --install` puts the programs, the
# completion scripts, the manual pages and the README in the GNU layout;
# `cpack` makes a Debian package here and, in a Windows build, a zip with
# ravlo-upload.exe, the README and a PowerShell profile snippet.

set(CPACK_PACKAGE_NAME ravlo-upload)
set(CPACK_PACKAGE_VENDOR "The ravlo-upload developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console client of a remote file service")
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Directories made by the install are 0755 whatever the umask, as packages
# want them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # One flat folder: unzip it anywhere and run the program from there.
  install(TARGETS ravlo-upload RUNTIME DESTINATION .)
  install(FILES README.md packaging/ravlo-upload-profile.ps1 DESTINATION .)
  message(STATUS "Windows build: no bash, zsh or fish completion scripts are made; "
                 "ravlo-upload-profile.ps1 loads the PowerShell completion at run time")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
set(RAVLO_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit of ravlo-file-server goes, relative to the prefix")
set(RAVLO_COMPLETION_PROGRAM "" CACHE FILEPATH
    "In a cross build: a ravlo-upload that runs here, to write the completion scripts")

install(TARGETS ravlo-upload)
install(FILES README.md packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The completion scripts come from the program itself, so they always match
# its commands and flags.
if(NOT CMAKE_CROSSCOMPILING)
  set(program $<TARGET_FILE:ravlo-upload>)
elseif(RAVLO_COMPLETION_PROGRAM)
  set(program ${RAVLO_COMPLETION_PROGRAM})
else()
  set(program "")
  message(STATUS "Cross build: the bash, zsh and fish completion scripts are skipped; "
                 "set RAVLO_COMPLETION_PROGRAM to a native ravlo-upload to make them")
endif()
if(program)
  set(scripts)
  foreach(entry "bash;bash-completion/completions;ravlo-upload"
                "zsh;zsh/site-functions;_ravlo-upload"
                "fish;fish/vendor_completions.d;ravlo-upload.fish")
    list(GET entry 0 shell)
    list(GET entry 1 dir)
    list(GET entry 2 name)
    set(out ${CMAKE_BINARY_DIR}/completions/${shell}/${name})
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DSHELL_NAME=${shell} -DOUTPUT=${out}
              -P ${CMAKE_SOURCE_DIR}/cmake/write-completion.cmake
      DEPENDS ravlo-upload ${CMAKE_SOURCE_DIR}/cmake/write-completion.cmake
      COMMENT "Writing the ${shell} completion script"
      VERBATIM)
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/${dir})
    list(APPEND scripts ${out})
  endforeach()
  add_custom_target(completion-scripts ALL DEPENDS ${scripts})
endif()

# Manual pages, with the version and the built-in default server filled in.
# Each one is checked against its program's --help (every flag and command
# must be in it) and must format without a warning.
string(TIMESTAMP RAVLO_MAN_DATE "%Y-%m-%d" UTC)
function(ravlo_man_page program)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  configure_file(man/${program}.1.in ${page} @ONLY)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  add_test(NAME ManPage.${program}
           COMMAND ${CMAKE_SOURCE_DIR}/man/check-man-page $<TARGET_FILE:${program}> ${page})
endfunction()
ravlo_man_page(ravlo-upload)

# The reference service is defined further on (server/), so its part runs
# once the whole tree has been read.
function(ravlo_install_server)
  if(NOT TARGET ravlo-file-server)
    return()
  endif()
  install(TARGETS ravlo-file-server)
  ravlo_man_page(ravlo-file-server)
  # The unit names the program by its full path under the prefix the install
  # actually uses (cpack's is /usr), so it is written at install time.
  set(unit ${CMAKE_BINARY_DIR}/packaging/ravlo-file-server.service)
  install(CODE "
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${bindir}\")
      set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
    endif()
    set(RAVLO_INSTALL_BINDIR \"\${bindir}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/ravlo-file-server.service.in\" \"${unit}\" @ONLY)")
  install(FILES ${unit} DESTINATION ${RAVLO_SYSTEMD_UNIT_DIR})
endfunction()
cmake_language(DEFER CALL ravlo_install_server)

# The Debian package. cmake/deb-finish.cmake strips its programs and
# compresses its manual pages and changelog in the staging folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ravlo-upload maintainers <maintainers@ravlo.example>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ravlo-upload uploads local files, whole directory trees and files fetched
from HTTP(S) URLs to a remote file service, at most five at a time, and
prints the public address of every stored file. It pages through the files
the service holds as a numbered table, and deletes files by name or by
picking their numbers from that table.
.
The package also holds ravlo-file-server, a small reference file service,
with a systemd unit that is not enabled on installation.")
string(TIMESTAMP RAVLO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(CPACK_RAVLO_STRIP ${CMAKE_STRIP})
set(CPACK_RAVLO_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_RAVLO_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
set(CPACK_RAVLO_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_RAVLO_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb-finish.cmake)
include(CPack)
