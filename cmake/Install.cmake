# The installed program, the Linux form of an application bundle, and its Debian package:
#   bin/Zadadizu                                the executable (Entry/)
#   lib/zadadizu/                               its libraries (ZizediZezi/)
#   share/zadadizu/                             the sounds and the editor extension
#   share/applications/zadadizu.desktop         the application entry a desktop's menu shows
#   share/icons/hicolor/<size>/apps/zadadizu.*  its icon, PNGs and an SVG (tools/make-icons.cpp)
# The build tree lays out share/zadadizu beside bin/ the same way, so the program finds its own
# files (Platform/Files/InstalledLayout.h) wherever it runs from.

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
add_custom_target(SoundResources ALL DEPENDS ${ZADADIZU_SOUNDS_COPIED})
if(TARGET ZizediZezi)
  add_dependencies(ZizediZezi SoundResources)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/sounds DESTINATION share/zadadizu)

if(ZADADIZU_BUILD_APP)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION share/icons)
  # The entry starts the executable where this install puts it (the prefix is known only when
  # installing: `cmake --install --prefix`, the package's /usr). StartupWMClass is the class
  # Qt gives our windows: the application's name.
  install(CODE [==[
    set(program "${CMAKE_INSTALL_PREFIX}/bin/Zadadizu")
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
Comment=Watch every AI coding agent session and answer what blocks it
Comment[zh_CN]=同时看住每个 AI 编程代理的会话，回答卡住它的请求
Exec=${program}
Icon=zadadizu
Terminal=false
Categories=Development;
Keywords=AI;agent;Claude;Codex;Gemini;Cursor;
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
set(CPACK_PACKAGE_VENDOR Zadadizu)
set(CPACK_PACKAGE_CONTACT "Zadadizu developers")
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
