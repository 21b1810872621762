// Sanitizer options built into every test program. CTest's per-test environment list does
// not survive test discovery (only its first variable arrives), so without these the leak
// suppressions for system libraries were never read. Options in the environment still win.
#define ZADADIZU_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char*

ZADADIZU_SANITIZER_HOOK __lsan_default_options() {
    return "suppressions=" ZADADIZU_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}
ZADADIZU_SANITIZER_HOOK __asan_default_options() { return "detect_leaks=1:abort_on_error=0"; }
ZADADIZU_SANITIZER_HOOK __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
