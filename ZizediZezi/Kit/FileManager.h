#pragma once
// Showing files in the desktop's file manager: the common D-Bus interface of file managers
// (org.freedesktop.FileManager1.ShowItems) selects them in a window of their folder; where
// no file manager answers it, the folders that hold them are opened instead. Nothing waits for
// the file manager.
#include <QDBusConnection>

#include <filesystem>
#include <functional>
#include <vector>

namespace veviva::kit::FileManager {

inline constexpr int callTimeoutMilliseconds = 3000;

// Asks a file manager on `bus` to show the files; `done` gets whether one took the request
// within the limit, on the main thread.
void showItems(const std::vector<std::filesystem::path>& files, const QDBusConnection& bus,
               std::function<void(bool taken)> done);
// showItems on the session bus, else the folders open in the desktop's default program.
void reveal(const std::vector<std::filesystem::path>& files);

}  // namespace veviva::kit::FileManager
