# Writes version.h: the project's version and, when the source is a git
# checkout of its own, the commit it was built from ("411cfcd", "-dirty" with
# uncommitted changes). Runs at every build, so the commit is never stale; the
# file is rewritten only when its text changes, so nothing rebuilds for nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=.../version.h -DPROJECT_VERSION=0.1.0 -P version.cmake
set(MTHELL_COMMIT "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  # A source tree unpacked inside some other repository is not a checkout.
  if(NOT failed AND top)
    file(REAL_PATH ${top} top)
    file(REAL_PATH ${SOURCE_DIR} source)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE MTHELL_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(MTHELL_COMMIT AND changes)
      string(APPEND MTHELL_COMMIT "-dirty")
    endif()
  endif()
endif()
configure_file(${SOURCE_DIR}/platform/version.h.in ${OUTPUT} @ONLY)
