#include "app/command_table.h"

#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/settings_commands.h"
#include "app/shell.h"
#include "app/status.h"
#include "desktop/app_icon.h"
#include "desktop/play_shortcut.h"
#include "desktop/steam.h"
#include "install/discs.h"
#include "install/install_job.h"
#include "install/ports.h"
#include "install/prereqs.h"
#include "install/rebuild.h"
#include "launch/game_env.h"
#include "launch/game_log.h"
#include "launch/input_file.h"
#include "launch/mods.h"
#include "launch/online.h"
#include "launch/online_menus.h"
#include "launch/play.h"
#include "launch/session.h"
#include "launch/shader_cache.h"
#include "launch/update_files.h"
#include "reports/info.h"
#include "reports/outputs.h"
#include "saves/save_commands.h"
#include "update/install.h"
#include "update/sources.h"

namespace tol {

CommandTable command_table() {
  CommandTable t;
  register_shell_commands(t);
  register_settings_commands(t);
  register_game_log_commands(t);
  register_shader_cache_commands(t);
  register_update_files_commands(t);
  register_input_file_commands(t);
  register_mods_commands(t);
  register_ports_commands(t);
  register_discs_commands(t);
  register_prereqs_commands(t);
  register_rebuild_commands(t);
  register_install_job_commands(t);
  register_update_commands(t);
  update::register_install_commands(t);
  register_saves_commands(t);
  register_app_icon_commands(t);
  register_steam_commands(t);
  register_play_shortcut_commands(t);
  register_reports_commands(t);
  register_outputs_commands(t);
  register_status_commands(t);
  register_game_env_commands(t);
  register_play_commands(t);
  register_session_commands(t);
  register_online_commands(t);
  register_online_menus_commands(t);
  if (auto strays = main_thread_strays(t, kMainThreadCommands); !strays.empty())
    throw std::logic_error(fmt::format("the main thread's list of commands does not match the table: {}",
                                       fmt::join(strays, ", ")));
  return t;
}

}  // namespace tol
