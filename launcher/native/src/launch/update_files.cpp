#include "launch/update_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "core/times.h"

namespace tol {

namespace fs = std::filesystem;

std::vector<fs::path> update_files(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(game_data_dir(root) / "USRDIR/data", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = s(it->path().filename());
    if (!name.starts_with("patch_") || !name.ends_with(".bin")) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

fs::path online_update_eboot(const Settings& s) { return game_data_dir(online_dir(s)) / "USRDIR/EBOOT.BIN"; }

namespace {

Result<std::string> move_files(const Settings& settings) {
  fs::path play = play_dir(settings);
  auto files = update_files(play);
  if (files.empty()) return std::string();
  fs::path target = play / "update-files-aside" / utc_stamp(now_secs());
  if (auto made = make_dirs(target); !made) return err_at(s(target), made.error());
  std::error_code ec;
  for (auto& f : files) {
    fs::rename(f, target / f.filename(), ec);
    if (ec) return err(file_error(f, ec));
  }
  return s(target);
}

}  // namespace

Turn<Result<std::string>> move_update_files(Settings settings) {
  // Held until the files are moved, so no game starts with half of them, here or elsewhere.
  return {Work::GameFiles, {while_game("the game is running")},
          [settings = std::move(settings)](Held&) -> Result<std::string> {
            GameHold hold = TRY(hold_game(GameUse::Files, "the game is running"));
            return move_files(settings);
          }};
}

void register_update_files_commands(CommandTable& t) {
  add_turn_command(t, "move_update_files", RunOn::Pool, [](App&, const Json&) -> Result<Turn<Answer>> {
    return map_turn(move_update_files(load_settings_file()), answer_of<std::string>);
  });
}

}  // namespace tol
