#pragma once
// A registrar whose chords live in a service that several registrars share (the desktop
// portal's one session, sway's bindings): each call goes on to the service, which hands the
// presses it hears back to the registrar that holds the chord. `Service` has
// bind(registrar, id, keyCode, modifiers) and unbind(registrar, id or nothing for all).
#include "Platform/Desktop/HotKeyRegistrar.h"

#include <memory>
#include <optional>
#include <utility>

namespace veviva {

template <class Service>
class ServiceRegistrar final : public desktop::HotKeyRegistrar {
public:
    explicit ServiceRegistrar(std::shared_ptr<Service> service) : service_(std::move(service)) {}
    ~ServiceRegistrar() override { service_->unbind(this, std::nullopt); }

    bool isAvailable() const override { return true; }
    int installationStatus() const override { return 0; }
    desktop::HotKeyRegistration registerChord(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        return service_->bind(this, id, keyCode, modifiers);
    }
    void unregisterChord(std::uint32_t id) override { service_->unbind(this, id); }
    void unregisterAll() override { service_->unbind(this, std::nullopt); }
    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    void deliver(std::uint32_t id, bool pressed) {
        if (handler_) handler_(id, pressed);
    }

private:
    std::shared_ptr<Service> service_;
    Handler handler_;
};

}  // namespace veviva
