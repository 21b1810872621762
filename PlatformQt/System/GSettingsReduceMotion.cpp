/*
 * Publishes whether motion should be reduced, taken from the desktop's enable-animations setting
 * and updated through its change signal. Without that schema or key, the environment-based
 * implementation is returned instead.
 */
#include "Platform/Desktop/SystemServices.h"

#include <gio/gio.h>

#include <memory>

namespace veviva {

namespace {

class GSettingsReduceMotion final : public desktop::ReduceMotion {
public:
    explicit GSettingsReduceMotion(GSettings* settings) : settings_(settings) {
        read();
        handler_ = g_signal_connect(settings_, "changed::enable-animations", G_CALLBACK(&changed), this);
    }
    ~GSettingsReduceMotion() override {
        // The handler holds a bare `this`, so it is disconnected before the settings object is
        // released.
        g_signal_handler_disconnect(settings_, handler_);
        g_object_unref(settings_);
    }
    const Published<bool>& enabled() const override { return enabled_; }

private:
    static void changed(GSettings*, const char*, gpointer self) { static_cast<GSettingsReduceMotion*>(self)->read(); }
    // The meaning is inverted: enable-animations false publishes true.
    void read() { enabled_.set(!g_settings_get_boolean(settings_, "enable-animations")); }

    GSettings* settings_;
    gulong handler_ = 0;
    Published<bool> enabled_{false};
};

}  // namespace

std::shared_ptr<desktop::ReduceMotion> makeReduceMotion() {
    const char* schemaID = "org.gnome.desktop.interface";
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
        // g_settings_new aborts the process when the schema is not installed, so the schema and
        // key are looked up first.
        if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaID, TRUE)) {
            const bool hasKey = g_settings_schema_has_key(schema, "enable-animations");
            g_settings_schema_unref(schema);
            if (hasKey) return std::make_shared<GSettingsReduceMotion>(g_settings_new(schemaID));
        }
    }
    return std::make_shared<desktop::EnvironmentReduceMotion>();
}

}  // namespace veviva
