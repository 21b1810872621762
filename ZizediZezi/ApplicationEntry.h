#pragma once
// The one symbol the entry looks up after it opens the application library. Only C
// types cross: the entry may carry its own copy of the C++ runtime.
extern "C" {
// Runs the Qt application with the configuration folder `configRoot` until it
// terminates; returns the process status.
typedef int (*ZizediZeziRunApplicationFunction)(int argc, char** argv, const char* configRoot);
int zizediZeziRunApplication(int argc, char** argv, const char* configRoot);
}

#define ZIZEDIZEZI_LIBRARY_NAME "libZizediZezi.so"
#define ZIZEDIZEZI_RUN_SYMBOL "zizediZeziRunApplication"
