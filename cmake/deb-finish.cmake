# Run by cpack in the staging folder before the Debian package is made, to
# do what Debian's own package builds do: the programs are stripped of their
# symbols and of the sections nobody needs, and the manual pages and the
# changelog are compressed with gzip -9n (no name or time stamp inside, so
# that builds are reproducible).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}")
  endif()
endfunction()

file(GLOB programs ${root}/${CPACK_RAVLO_BINDIR}/*)
foreach(program ${programs})
  run(${CPACK_RAVLO_STRIP} --remove-section=.comment --remove-section=.note ${program})
endforeach()

file(COPY_FILE ${CPACK_RAVLO_CHANGELOG} ${root}/${CPACK_RAVLO_DOCDIR}/changelog)
file(CHMOD ${root}/${CPACK_RAVLO_DOCDIR}/changelog PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
     WORLD_READ)
file(GLOB pages ${root}/${CPACK_RAVLO_MANDIR}/man*/*.[1-9])
foreach(file ${root}/${CPACK_RAVLO_DOCDIR}/changelog ${pages})
  run(gzip -9nf ${file})
endforeach()
