#pragma once
// Showing files in the desktop's file manager: the common D-Bus interface of file managers
// (org.freedesktop.FileManager1.ShowItems) selects them in a window of their folder; where
// no file manager answers it, the folders that hold them are opened instead.
#include <QDBusConnection>

#include <filesystem>
#include <vector>

namespace veviva::kit::FileManager {

inline constexpr int callTimeoutMilliseconds = 3000;

// Whether a file manager on `bus` took the request.
bool showItems(const std::vector<std::filesystem::path>& files, const QDBusConnection& bus);
// showItems on the session bus, else the folders open in the desktop's default program.
void reveal(const std::vector<std::filesystem::path>& files);

}  // namespace veviva::kit::FileManager
