#include "app/settings_commands.h"

#include <cstdlib>

#include "core/settings.h"
#include "desktop/app_icon.h"

namespace tol {

void register_settings_commands(CommandTable& t) {
  add_command(t, "get_settings", RunOn::Main, [](App&, const Json&) -> Answer {
    return settings_to_json(load_settings_file());
  });
  add_command(t, "save_settings", RunOn::Main, [](App& app, const Json& args) -> Answer {
    const char* home = std::getenv("HOME");
    auto s = TRY(typed_paths(TRY(arg<Settings>(args, "save_settings", "settings")),
                             home && *home ? std::optional<std::string>(home) : std::nullopt));
    TRY(write_settings(s));
    sync_app_icon(app);
    return Json(nullptr);
  });
}

}  // namespace tol
