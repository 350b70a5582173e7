#include "reports/outputs.h"

#include "platform/system_facts.h"

namespace tol {

void register_outputs_commands(CommandTable& t) {
  add_command(
      t, "list_audio_outputs", RunOn::Pool, [](App&, const Json&) -> Answer { return Json(platform::audio_outputs()); },
      Json::array());
  add_command(
      t, "list_screens", RunOn::Pool, [](App&, const Json&) -> Answer { return Json(platform::screens()); },
      Json::array());
}

}  // namespace tol
