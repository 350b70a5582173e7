/*
 * Builds the complete command table by passing one table to each module's registration function in
 * turn, and each function adds its commands by name. Nothing here checks the result;
 * main_thread_strays in commands.cpp compares it with the main thread's list.
 */
#include "core/commands.h"

namespace tol {

// Each module registers its own commands.
void register_shell_commands(CommandTable& t);
void register_settings_commands(CommandTable& t);
void register_game_log_commands(CommandTable& t);
void register_update_files_commands(CommandTable& t);
void register_input_file_commands(CommandTable& t);
void register_mods_commands(CommandTable& t);
void register_ports_commands(CommandTable& t);
void register_discs_commands(CommandTable& t);
void register_prereqs_commands(CommandTable& t);
void register_rebuild_commands(CommandTable& t);
void register_install_job_commands(CommandTable& t);
void register_update_commands(CommandTable& t);
void register_saves_commands(CommandTable& t);
void register_app_icon_commands(CommandTable& t);
void register_steam_commands(CommandTable& t);
void register_play_shortcut_commands(CommandTable& t);
void register_reports_commands(CommandTable& t);
void register_outputs_commands(CommandTable& t);
void register_status_commands(CommandTable& t);
void register_game_env_commands(CommandTable& t);

// The add_* helpers assign through the map's operator[], so a name registered by two modules
// silently keeps the later one. The order of these calls therefore decides duplicates.
CommandTable command_table() {
  CommandTable t;
  register_shell_commands(t);
  register_settings_commands(t);
  register_game_log_commands(t);
  register_update_files_commands(t);
  register_input_file_commands(t);
  register_mods_commands(t);
  register_ports_commands(t);
  register_discs_commands(t);
  register_prereqs_commands(t);
  register_rebuild_commands(t);
  register_install_job_commands(t);
  register_update_commands(t);
  register_saves_commands(t);
  register_app_icon_commands(t);
  register_steam_commands(t);
  register_play_shortcut_commands(t);
  register_reports_commands(t);
  register_outputs_commands(t);
  register_status_commands(t);
  register_game_env_commands(t);
  // Returned by value. dispatch looks each call's name up in it, so a name no module added answers
  // "Command … not found".
  return t;
}

}  // namespace tol
