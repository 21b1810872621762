#pragma once
// Qt-free: the entry looks this symbol up in the application library before it runs the
// application, so that end-to-end tests can see where the program's widgets are.
extern "C" {
// When `file` is not null, the application started afterwards keeps `file` up to date with the
// frames of its named, visible widgets (see ZizediZezi/Kit/UiProbe.h).
typedef void (*ZizediZeziInstallUiProbeFunction)(const char* file);
void zizediZeziInstallUiProbe(const char* file);
}

#define ZIZEDIZEZI_UI_PROBE_SYMBOL "zizediZeziInstallUiProbe"
#define ZIZEDIZEZI_UI_PROBE_VARIABLE "ZADADIZU_UI_PROBE"
