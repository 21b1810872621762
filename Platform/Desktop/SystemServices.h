#pragma once
// Small desktop services: the reduce-motion setting, the system beep and the clipboard.
#include "Platform/Published.h"

#include <optional>
#include <string>

namespace veviva::desktop {

// The desktop's "reduce motion" accessibility setting; off unless the desktop says on.
class ReduceMotion {
public:
    virtual ~ReduceMotion() = default;
    virtual const Published<bool>& enabled() const = 0;
};

// ZADADIZU_REDUCE_MOTION: "1", "true", "yes" or "on" (any case) turns it on.
class EnvironmentReduceMotion final : public ReduceMotion {
public:
    EnvironmentReduceMotion();
    const Published<bool>& enabled() const override { return enabled_; }
    static bool parse(const char* value);

private:
    Published<bool> enabled_{false};
};

class SimulatedReduceMotion final : public ReduceMotion {
public:
    const Published<bool>& enabled() const override { return enabled_; }
    void set(bool on) { enabled_.set(on); }

private:
    Published<bool> enabled_{false};
};

class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void beep() = 0;
};

class SimulatedBeeper final : public Beeper {
public:
    void beep() override { ++count_; }
    int count() const { return count_; }

private:
    int count_ = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const std::string& text) = 0;
    // Nothing when the clipboard holds no text.
    virtual std::optional<std::string> text() const = 0;
};

class SimulatedClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override { text_ = text; }
    std::optional<std::string> text() const override { return text_; }

private:
    std::optional<std::string> text_;
};

}  // namespace veviva::desktop
