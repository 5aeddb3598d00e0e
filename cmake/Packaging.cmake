# Installation of both programs with their manual pages, and the Debian package that
# `cmake --build <build> --target package` makes from it. Nothing here runs in the normal
# build but the compression of the manual pages.
include(GNUInstallDirs)

install(TARGETS molvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Batch script templates for one video in parts on a Slurm cluster.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/docs/slurm/parts.sbatch
                 ${PROJECT_SOURCE_DIR}/docs/slurm/merge.sbatch
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/molvane/slurm)

# Manual pages and the changelog go in compressed without a time stamp, as Debian wants.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(MOLVANE_MAN_PAGES molvane-cli)
if(TARGET molvane)
    list(APPEND MOLVANE_MAN_PAGES molvane)
endif()
set(MOLVANE_COMPRESSED_DOCS)
foreach(page ${MOLVANE_MAN_PAGES})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1.in ${source} @ONLY)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${compressed}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
                       COMMAND ${GZIP_PROGRAM} -9nc ${source} > ${compressed}
                       DEPENDS ${source} VERBATIM)
    list(APPEND MOLVANE_COMPRESSED_DOCS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# A native package's changelog, signed by whoever the package names as its maintainer.
set(MOLVANE_PACKAGE_MAINTAINER "The Molvane developers <packaging@molvane.invalid>"
    CACHE STRING "Maintainer of the Debian package (name <address>)")
configure_file(${PROJECT_SOURCE_DIR}/docs/debian/changelog.in
               ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog @ONLY)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${changelog}
                   COMMAND ${GZIP_PROGRAM} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog VERBATIM)
list(APPEND MOLVANE_COMPRESSED_DOCS ${changelog})
add_custom_target(molvane_docs ALL DEPENDS ${MOLVANE_COMPRESSED_DOCS})
install(FILES ${PROJECT_SOURCE_DIR}/docs/debian/copyright ${changelog}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/molvane)

# The Debian package. Its dependencies come from the libraries the programs link
# (dpkg-shlibdeps), so they follow whatever this system's FFmpeg and wxWidgets are.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME molvane)
set(CPACK_PACKAGE_VENDOR "The Molvane developers")
set(CPACK_PACKAGE_CONTACT "${MOLVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look at a video frame by frame and convert its frames")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/docs/debian/description.txt)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The desktop's icon cache and MIME database are refreshed by dpkg triggers of the
# packages that own them; the package needs no scripts of its own.
include(CPack)
