#pragma once
// The one symbol the entry looks up after it opens the application library.
namespace veviva {
class ConfigStore;
}

extern "C" {
// Runs the Qt application until it terminates; returns the process status.
typedef int (*ZizediZeziRunApplicationFunction)(int argc, char** argv, const veviva::ConfigStore* store);
int zizediZeziRunApplication(int argc, char** argv, const veviva::ConfigStore* store);
}

#define ZIZEDIZEZI_LIBRARY_NAME "libZizediZezi.so"
#define ZIZEDIZEZI_RUN_SYMBOL "zizediZeziRunApplication"
