/*
 * Registers the commands that list audio outputs and screens for the settings pages.
 */
#include "reports/outputs.h"

#include "platform/system_facts.h"

namespace tol {

void register_outputs_commands(CommandTable& t) {
  add_command(t, "list_audio_outputs", RunOn::Pool, [](App&, const Json&) -> Answer {
    auto outputs = platform::audio_outputs();
    if (!outputs) return err_kind(ErrorKind::NoAudioList);
    return Json(*outputs);
  }, Json::array());
  add_command(t, "list_screens", RunOn::Pool, [](App& app, const Json&) -> Answer {
    if (!app.screens) return Json(platform::screens());
    std::vector<std::string> names;
    // The window's own list is read on the main thread, while this pool thread waits for it.
    app.run_main_wait([&] { names = app.screens(); });
    return Json(names);
  }, Json::array());
}

}  // namespace tol
