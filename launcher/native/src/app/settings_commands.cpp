#include "app/settings_commands.h"

#include "core/settings.h"
#include "desktop/app_icon.h"

namespace tol {

void register_settings_commands(CommandTable& t) {
  add_command(t, "get_settings", RunOn::Main, [](App&, const Json&) -> Answer {
    return settings_to_json(load_settings_file());
  });
  // The values of launcher.json the reader could not use (each costs its key only): the
  // page names them once at its start.
  add_command(t, "settings_refused", RunOn::Pool, [](App&, const Json&) -> Answer {
    return Json(read_settings_file().refused);
  });
  // The page's whole record, and the keys it changed since its last save: those are
  // merged into the file as it is now (the file written and synced on the blocking pool);
  // the icon follows on the main thread. Null when every value was stored, else the
  // values refused, each keeping what the file held, and the copy kept of a file that
  // could not be read whole.
  add_staged_command(t, "save_settings", [](App& app, const Json& args) -> Result<MainStep> {
    Settings page = TRY(arg<Settings>(args, "save_settings", "settings"));
    auto changed = TRY(opt_arg<std::vector<std::string>>(args, "save_settings", "changed"));
    std::vector<SettingRefusal> refused = TRY(change_settings(page, changed)).refused;
    return MainStep([app, refused = std::move(refused)]() mutable -> Answer {
      sync_app_icon(app);
      if (refused.empty()) return Json(nullptr);
      return Json{{"refused", refused}};
    });
  });
}

}  // namespace tol
