#pragma once
#include <QApplication>

namespace apptest {

// One offscreen application object for the whole test program.
inline QApplication& application() {
    static int argc = 1;
    static char name[] = "ZizediZeziTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace apptest
