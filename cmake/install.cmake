# What `cmake --install build [--prefix DIR]` puts where (GNUInstallDirs):
#   bin/mthell
#   share/man/man1/mthell.1.gz                       the manual page
#   share/bash-completion/completions/mthell         options, commands, device names
#   share/doc/mthell/                                README, example settings file,
#                                                    example udev rules, copyright, changelog
include(GNUInstallDirs)

# The manual page: scdoc turns its source into roff at build time; gzip -n
# packs it without a time stamp, so a rebuild gives the same bytes.
find_program(SCDOC_EXECUTABLE scdoc)
if(SCDOC_EXECUTABLE)
  set(mthell_man ${CMAKE_BINARY_DIR}/mthell.1)
  set(mthell_man_source ${CMAKE_SOURCE_DIR}/doc/mthell.1.scd)
  add_custom_command(OUTPUT ${mthell_man} ${mthell_man}.gz
    COMMAND sh -c "'${SCDOC_EXECUTABLE}' < '${mthell_man_source}' > '${mthell_man}' && gzip -9nc '${mthell_man}' > '${mthell_man}.gz'"
    DEPENDS ${mthell_man_source}
    COMMENT "Manual page mthell.1 from doc/mthell.1.scd"
    VERBATIM)
  add_custom_target(man ALL DEPENDS ${mthell_man} ${mthell_man}.gz)
  install(FILES ${mthell_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "scdoc not found: no manual page is built or installed (apt-get install scdoc)")
endif()

install(TARGETS mthell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/bash-completion/mthell
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Documents, beside the README: the example settings file, the example udev
# rules for keying PTT through a sound card's GPIO (not installed as live rules:
# which group gets the device is the owner's choice), and the package's
# copyright and changelog (Debian's names; the changelog packed as policy asks).
set(mthell_udev_rules_dir ${CMAKE_SOURCE_DIR}/data/udev)
file(GLOB mthell_udev_rules CONFIGURE_DEPENDS ${mthell_udev_rules_dir}/*.rules)
set(mthell_changelog_gz ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${mthell_changelog_gz}
  COMMAND sh -c "gzip -9nc '${CMAKE_SOURCE_DIR}/data/debian/changelog' > '${mthell_changelog_gz}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/data/debian/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${mthell_changelog_gz})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/data/mthell.conf.example ${mthell_udev_rules}
              ${CMAKE_SOURCE_DIR}/data/debian/copyright ${mthell_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
