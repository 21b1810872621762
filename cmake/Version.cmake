# The package version, from the project's version and the commits that led to this tree:
# <project version>+git<commit count>.g<short hash>, so a package built from a later commit
# upgrades one built from an earlier commit (dpkg orders the count as a number). Without git
# (an unpacked archive) it is the project's version alone. Run at every build, by
#   cmake -DSOURCE=<checkout> -DBASE=<x.y.z> -DOUT=<folder> -P Version.cmake
# and writes <OUT>/ZadadizuVersion.h, <OUT>/version.txt and the package's changelog (its
# latest changes, <OUT>/changelog.gz) only when they change, so an unchanged tree rebuilds
# nothing.
set(version "${BASE}")
set(changes "")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
find_program(GIT git)
if(GIT)
  # Only the history of this checkout: sources unpacked inside another repository have none.
  execute_process(COMMAND ${GIT} -C "${SOURCE}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(GIT AND top AND EXISTS "${top}" AND EXISTS "${SOURCE}")
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE}" source)
endif()
if(GIT AND top STREQUAL source)
  execute_process(COMMAND ${GIT} -C "${SOURCE}" rev-list --count HEAD
                  OUTPUT_VARIABLE count RESULT_VARIABLE countFailed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT} -C "${SOURCE}" rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE hash RESULT_VARIABLE hashFailed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT countFailed AND NOT hashFailed AND count MATCHES "^[0-9]+$" AND hash MATCHES "^[0-9a-f]+$")
    set(version "${BASE}+git${count}.g${hash}")
    execute_process(COMMAND ${GIT} -C "${SOURCE}" log -1 --format=%aD
                    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT} -C "${SOURCE}" log --no-merges -20 --format=%s
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()

function(write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

file(MAKE_DIRECTORY "${OUT}")
write_if_changed("${OUT}/ZadadizuVersion.h" "#pragma once\n#define ZADADIZU_VERSION \"${version}\"\n")
write_if_changed("${OUT}/version.txt" "${version}\n")

# Debian's changelog form: one entry for this version, its changes one a line.
if(changes STREQUAL "")
  set(changes "Built from the sources of version ${BASE}.")
endif()
string(REPLACE "\n" "\n  * " changes "${changes}")
set(changelog "zadadizu (${version}) unstable; urgency=medium\n\n  * ${changes}\n\n -- Zadadizu developers <zadadizu@localhost>  ${date}\n")
set(old "")
if(EXISTS "${OUT}/changelog" AND EXISTS "${OUT}/changelog.gz")
  file(READ "${OUT}/changelog" old)
endif()
if(NOT old STREQUAL changelog)
  file(WRITE "${OUT}/changelog" "${changelog}")
  execute_process(COMMAND gzip -9nc "${OUT}/changelog" OUTPUT_FILE "${OUT}/changelog.gz" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on the changelog")
  endif()
endif()
