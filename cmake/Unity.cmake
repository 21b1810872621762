# Unity builds: a target's sources compile in groups of up to ZADADIZU_UNITY_SIZE files of one
# folder, one compiler run per group. The headers they share, and the inline and template code
# those hold, are then compiled once per group instead of once per file, which takes about 40 %
# off the sanitized build. Files of one group form one translation unit: the names in their
# anonymous namespaces must differ, and a macro a file defines reaches the files after it.
# A file that cannot share its group (a name clash with a neighbour, a file that needs to be
# its own translation unit) is listed in ZADADIZU_UNITY_EXCLUDED, by its path from the source
# root, and compiles alone; a path ending in "/" takes a whole folder out. -DZADADIZU_UNITY=OFF
# compiles every file alone.
option(ZADADIZU_UNITY "Compile each folder's sources in groups" ON)
set(ZADADIZU_UNITY_SIZE 8 CACHE STRING "The largest number of sources in one unity group")
set(ZADADIZU_UNITY_EXCLUDED
  # "tests/VevivaCore/Example/ExampleTests.cpp"
  "ZizediZezi/Settings/"  # each pane has its own helpers of the same names
  "PlatformQt/StatusNotifier/ForeignStatusNotifierItems.cpp"  # its relay's meta-object comes from its own .moc
)

function(zadadizu_unity target)
  if(NOT ZADADIZU_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(base ${target} SOURCE_DIR)
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(file "${source}" ABSOLUTE BASE_DIR "${base}")
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${file}")
    set(excluded OFF)
    foreach(entry IN LISTS ZADADIZU_UNITY_EXCLUDED)
      if(relative STREQUAL entry OR (entry MATCHES "/$" AND relative MATCHES "^${entry}"))
        set(excluded ON)
      endif()
    endforeach()
    if(excluded)
      set_property(SOURCE "${file}" PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${name}" key)
    list(APPEND files_${key} "${file}")
    list(APPEND folders ${key})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(key IN LISTS folders)
    # Groups of one folder, filled evenly (nine files make groups of five and four), so a file
    # added to a folder changes the groups of that folder only.
    list(SORT files_${key})
    list(LENGTH files_${key} count)
    math(EXPR groups "(${count} + ${ZADADIZU_UNITY_SIZE} - 1) / ${ZADADIZU_UNITY_SIZE}")
    set(index 0)
    foreach(file IN LISTS files_${key})
      math(EXPR group "${index} * ${groups} / ${count}")
      set_property(SOURCE "${file}" PROPERTY UNITY_GROUP "${key}_${group}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
