#pragma once
// This build's folders and files, known at run time: only tests/Support/TestSupport.cpp is
// compiled with them. Every test source sees this header (the test targets include it first),
// names them through the ZADADIZU_… macros below and so compiles to the same text in every
// checkout, whose compiled objects the compiler cache then shares.

namespace testsupport {

enum class BuildPath { source, fixtures, bin, executable, editorExtension, endToEndArtifacts, trayPeer, statusPeers };
const char* buildPath(BuildPath which);

}  // namespace testsupport

// The checkout, its test fixtures and the build's programs (benchmarks that compile a support
// file give their own). ZADADIZU_EXECUTABLE and the others below exist in the test programs
// whose build names them (tests/CMakeLists.txt).
#ifndef ZADADIZU_SOURCE_DIR
#define ZADADIZU_SOURCE_DIR (::testsupport::buildPath(::testsupport::BuildPath::source))
#endif
#ifndef ZADADIZU_FIXTURES
#define ZADADIZU_FIXTURES (::testsupport::buildPath(::testsupport::BuildPath::fixtures))
#endif
#ifndef ZADADIZU_BIN_DIR
#define ZADADIZU_BIN_DIR (::testsupport::buildPath(::testsupport::BuildPath::bin))
#endif
#define ZADADIZU_BUILT_EXECUTABLE (::testsupport::buildPath(::testsupport::BuildPath::executable))
#define ZADADIZU_BUILT_EDITOR_EXTENSION (::testsupport::buildPath(::testsupport::BuildPath::editorExtension))
#define ZADADIZU_BUILT_E2E_ARTIFACTS (::testsupport::buildPath(::testsupport::BuildPath::endToEndArtifacts))
#define ZADADIZU_BUILT_TRAY_PEER (::testsupport::buildPath(::testsupport::BuildPath::trayPeer))
#define ZADADIZU_BUILT_STATUS_PEERS (::testsupport::buildPath(::testsupport::BuildPath::statusPeers))
