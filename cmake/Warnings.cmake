# Warnings apply to our own targets only (not to third-party headers pulled in as SYSTEM).
function(zadadizu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false positives inside libstdc++ at -O2 with these.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict -Wno-stringop-overflow)
  endif()
endfunction()

# A shared library must resolve every symbol it uses: this is what keeps
# the one-way dependency rule (Platform <- VevivaCore <- ZizediZezi) honest.
function(zadadizu_shared_library target)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()
