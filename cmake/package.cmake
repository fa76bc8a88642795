# The Debian package: cmake --build build --target package gives
# build/mthell_VERSION_ARCH.deb with what `cmake --install` installs, under
# /usr, the binary stripped, its dependencies read off the shared libraries
# it links (dpkg-shlibdeps, from dpkg-dev).
set(MTHELL_MAINTAINER "mthell maintainers <maintainers@users.noreply.c-seed-c7b2f9eb.example>"
    CACHE STRING "Maintainer field of the Debian package")

# The changelog's newest entry must be this version: one place for the number.
file(STRINGS ${CMAKE_SOURCE_DIR}/data/debian/changelog mthell_changelog_top LIMIT_COUNT 1)
if(NOT mthell_changelog_top MATCHES "^mthell \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "data/debian/changelog begins '${mthell_changelog_top}'; its newest entry "
                      "must be mthell (${PROJECT_VERSION}), the version in CMakeLists.txt")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mthell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-to-air Concurrent MT Hell transmitter")
# The long description, below the summary line; a blank line parts paragraphs.
set(CPACK_PACKAGE_DESCRIPTION
"Text typed at the keyboard leaves as a Concurrent MT Hell signal: every
character is a glyph on nine tone rows, every lit row of a column sounds as
its own steady tone, so a receiving station's waterfall paints the text.
The tones come from an emulated OPL2 FM chip and play on the sound card that
feeds an SSB transmitter, or go to WAV, VGM and PNG files.

The transmitter is keyed by VOX, by CAT through Hamlib, by a serial port's
RTS or DTR line, by a GPIO pin of a CM108-family USB sound card or by a GPIO
line of the computer. The 80x25 console works over SSH.")
set(CPACK_PACKAGE_CONTACT "${MTHELL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MTHELL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build (tools/cross_test.sh) packages for its target, not for this machine.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The example udev rules, the completion and the manual page need these only to be used.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libhamlib-utils, bash-completion")
set(CPACK_STRIP_FILES ON)
# Directories as Debian has them (CPack would take the umask of the build).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
