/*
 * Accepts a folder beside the running program once the expected subfolder is found in it, else
 * answers the path compiled in.
 */
#include "ZizediZezi/Alerts/SoundResources.h"

#include <QCoreApplication>

namespace veviva {

std::filesystem::path soundResourceFolder() {
    std::error_code error;
    // applicationDirPath needs an application object; without one the compiled-in path is used.
    if (QCoreApplication::instance()) {
        std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
        for (const auto& candidate : {program / ".." / "share" / "zadadizu" / "sounds", program / "sounds"})
            if (std::filesystem::is_directory(candidate / "zezurizu", error)) return candidate.lexically_normal();
    }
    return ZADADIZU_SOUND_RESOURCES;
}

}  // namespace veviva
