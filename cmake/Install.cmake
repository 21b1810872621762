# The installed program, the Linux form of an application bundle, and its Debian package:
#   bin/zadadizu                                the executable (Entry/)
#   lib/zadadizu/                               its libraries (ZizediZezi/)
#   share/zadadizu/                             the sounds and the editor extension
#   share/applications/zadadizu.desktop         the application entry a desktop's menu shows
#   share/icons/hicolor/<size>/apps/zadadizu.*  its icon, PNGs and an SVG (tools/make-icons.cpp)
#   share/metainfo/<id>.metainfo.xml            what software centres show of it (AppStream)
#   share/man/man1/zadadizu.1.gz                its manual page
#   share/doc/zadadizu/                         copyright, and the changelog of this version
# The build tree lays out share/zadadizu and share/icons beside bin/ the same way, so the
# program finds its own files (Platform/Files/InstalledLayout.h) wherever it runs from.

# The sounds, copied into the build tree's share/zadadizu.
file(GLOB_RECURSE ZADADIZU_SOUND_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/sounds/*)
set(ZADADIZU_SOUNDS_COPIED ${CMAKE_BINARY_DIR}/CMakeFiles/sounds.copied)
add_custom_command(
  OUTPUT ${ZADADIZU_SOUNDS_COPIED}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/share/zadadizu/sounds
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/sounds ${CMAKE_BINARY_DIR}/share/zadadizu/sounds
  COMMAND ${CMAKE_COMMAND} -E touch ${ZADADIZU_SOUNDS_COPIED}
  DEPENDS ${ZADADIZU_SOUND_FILES}
  COMMENT "Laying out the sounds in the build tree")
# The icon too: every window of the program carries it.
file(GLOB_RECURSE ZADADIZU_ICON_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/*)
set(ZADADIZU_ICONS_COPIED ${CMAKE_BINARY_DIR}/CMakeFiles/icons.copied)
add_custom_command(
  OUTPUT ${ZADADIZU_ICONS_COPIED}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/share/icons/hicolor
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/icons/hicolor ${CMAKE_BINARY_DIR}/share/icons/hicolor
  COMMAND ${CMAKE_COMMAND} -E touch ${ZADADIZU_ICONS_COPIED}
  DEPENDS ${ZADADIZU_ICON_FILES}
  COMMENT "Laying out the icon in the build tree")
add_custom_target(SoundResources ALL DEPENDS ${ZADADIZU_SOUNDS_COPIED} ${ZADADIZU_ICONS_COPIED})
if(TARGET ZizediZezi)
  add_dependencies(ZizediZezi SoundResources)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/sounds DESTINATION share/zadadizu)

# Debian's documentation: the copyright as it is, the manual page and the changelog compressed
# without a name or time inside, so the same sources give the same files.
set(ZADADIZU_MANUAL ${ZADADIZU_GENERATED}/zadadizu.1.gz)
add_custom_command(
  OUTPUT ${ZADADIZU_MANUAL}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/package/zadadizu.1 > ${ZADADIZU_MANUAL}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/package/zadadizu.1
  COMMENT "Compressing the manual page")
add_custom_target(PackageDocuments ALL DEPENDS ${ZADADIZU_MANUAL} VersionStamp)
install(FILES ${ZADADIZU_MANUAL} DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright ${ZADADIZU_GENERATED}/changelog.gz
        DESTINATION share/doc/zadadizu)

if(ZADADIZU_BUILD_APP)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION share/icons)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/package/localhost.zadadizu.zadadizu.metainfo.xml DESTINATION share/metainfo)
  # The entry starts the executable where this install puts it (the prefix is known only when
  # installing: `cmake --install --prefix`, the package's /usr). StartupWMClass is the class
  # Qt gives our windows: the application's name.
  install(CODE [==[
    set(program "${CMAKE_INSTALL_PREFIX}/bin/zadadizu")
    # Exec quoting: a word with a reserved character is double-quoted, with " ` $ \ escaped
    # inside; then the value's own escapes (\ doubled) and % doubled for the field codes.
    if(program MATCHES "[^A-Za-z0-9/._+-]")
      string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" program "${program}")
      set(program "\"${program}\"")
    endif()
    string(REPLACE "\\" "\\\\" program "${program}")
    string(REPLACE "%" "%%" program "${program}")
    set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/zadadizu.desktop")
    message(STATUS "Installing: ${entry}")
    file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Name=Zadadizu
Name[zh_CN]=Zadadizu
GenericName=AI Coding Agent Companion
GenericName[zh_CN]=AI 编程代理助手
Comment=Watch every AI coding agent session and answer what blocks it
Comment[zh_CN]=同时看住每个 AI 编程代理的会话，回答卡住它的请求
Exec=${program}
Icon=zadadizu
Terminal=false
Categories=Development;
Keywords=AI;agent;assistant;island;Claude;Codex;Gemini;Cursor;
Keywords[zh_CN]=代理;编程代理;灵动岛;助手;编程;人工智能;AI;Claude;Codex;Gemini;Cursor;
StartupNotify=false
StartupWMClass=Zadadizu
")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/share/applications/zadadizu.desktop")
  ]==])
endif()

# The Debian package (scripts/package): the installed tree under /usr. It depends on the shared
# libraries its programs link (dpkg-shlibdeps) and on the run-time package list, nothing else.
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/packages/run.txt ZADADIZU_RUN_PACKAGES REGEX "^[^#]")
list(TRANSFORM ZADADIZU_RUN_PACKAGES STRIP)
list(REMOVE_ITEM ZADADIZU_RUN_PACKAGES "")
list(JOIN ZADADIZU_RUN_PACKAGES ", " ZADADIZU_RUN_DEPENDS)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zadadizu)
set(CPACK_PACKAGE_VENDOR "Zadadizu developers")
set(CPACK_PACKAGE_CONTACT "Zadadizu developers <zadadizu@localhost>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zadadizu.localhost/")
# The version of the tree the package is made from (cmake/Version.cmake stamps it at every
# build), read when the package is made rather than when the build was configured.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackVersion.cmake)
# The DEB generator is CMake's own, without its ldconfig calls (cmake/cpack/).
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "file(STRINGS \"${ZADADIZU_GENERATED}/version.txt\" CPACK_PACKAGE_VERSION LIMIT_COUNT 1)\n"
  "list(PREPEND CMAKE_MODULE_PATH \"${PROJECT_SOURCE_DIR}/cmake/cpack\")\n")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for AI coding agents")
# The long description, below the summary line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zadadizu watches every Claude Code, Codex, Gemini CLI and Cursor session on
this computer at once, shows them in a small panel that hangs from the top
edge of the screen, and answers whatever blocks an agent (a permission, a
question, a plan) by keyboard or mouse. Its interface is in Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ZADADIZU_RUN_DEPENDS}")
set(CPACK_STRIP_FILES ON)
include(CPack)
