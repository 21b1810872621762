# CMake's own DEB generator, less the ldconfig calls it adds for any library below /usr/lib:
# ours lie in a folder of their own (lib/zadadizu), found through the run path, which the
# linker's cache never reads, so the package has no scripts to run.
include(${CMAKE_ROOT}/Modules/Internal/CPack/CPackDeb.cmake)
set(GEN_CPACK_DEBIAN_GENERATE_POSTINST 0)
set(GEN_CPACK_DEBIAN_GENERATE_POSTRM 0)
