#pragma once
// The login item on Linux: an XDG autostart entry, <folder>/<id>.desktop, whose Exec line
// starts this program's executable with "--background". Registering writes the entry
// atomically; unregistering removes it. An entry the desktop has switched off (Hidden, or
// GNOME's X-GNOME-Autostart-enabled=false) reads as waiting for the user's approval. An entry
// naming this executable through a link is this program's. TryExec names the executable too,
// so once the program is removed the desktop starts nothing at login.
#include "Platform/Files/InstalledLayout.h"
#include "Platform/System/LoginItem.h"

#include <filesystem>
#include <optional>
#include <string>

namespace veviva {

class XdgAutostartLoginItem final : public LoginItem {
public:
    // The application entry's name: the desktop tells the two apart by their folders.
    static constexpr const char* defaultIdentifier = installedlayout::desktopIdentifier;

    XdgAutostartLoginItem(std::filesystem::path folder, std::filesystem::path executable,
                          std::string identifier = defaultIdentifier);

    // $XDG_CONFIG_HOME/autostart when that is absolute, else <home>/.config/autostart
    // (null pointers are unset variables); nothing without either.
    static std::optional<std::filesystem::path> defaultFolder(const char* xdgConfigHome, const char* home);
    // This process's executable, links resolved.
    static std::optional<std::filesystem::path> currentExecutable();
    // The item of the running program; null when its folder or executable cannot be told.
    static std::shared_ptr<XdgAutostartLoginItem> forCurrentProgram();

    std::filesystem::path file() const { return folder_ / (identifier_ + ".desktop"); }
    const std::filesystem::path& executable() const { return executable_; }

    // At start: an entry of this identifier whose program is gone (the program moved, was
    // removed and installed elsewhere, or was installed under its former name) is written again
    // for this executable, and so is this program's own entry written before it had TryExec;
    // either stays switched off if the desktop had switched it off. Nothing when it was mended
    // or had nothing to mend, else what went wrong.
    std::optional<std::string> mendMovedProgram();

    LoginItemStatus status() const override;
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;
    std::optional<std::filesystem::path> location() const override { return file(); }

    // The entry's text, and the Exec line's quoting of one argument.
    static std::string entryText(const std::filesystem::path& executable);
    static std::string execArgument(const std::string& argument);
    // The program an Exec line starts, its escapes undone; nothing for a malformed line.
    static std::optional<std::string> execProgram(const std::string& value);

private:
    // `named`: the program the text starts, refused with a control character in its path.
    std::optional<std::string> writeEntry(const std::filesystem::path& named, const std::string& text);

    std::filesystem::path folder_;
    std::filesystem::path executable_;
    std::string identifier_;
};

}  // namespace veviva
