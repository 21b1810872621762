#pragma once
// The --run-cli mode as the entry reaches it: the entry opens the core library at run
// time for this mode only, so the hook relay never loads what the launcher needs.
// Only C types cross: the entry may carry its own copy of the C++ runtime.
extern "C" {
typedef int (*VevivaRunCLIHelperFunction)(const char* requestID, const char* configRoot);
// CLIHelper::run with the store at `configRoot`; any exception counts as a request that
// could not be run (status 1).
int vevivaRunCLIHelper(const char* requestID, const char* configRoot);
}

#define VEVIVA_CORE_LIBRARY_NAME "libVevivaCore.so"
#define VEVIVA_RUN_CLI_SYMBOL "vevivaRunCLIHelper"
