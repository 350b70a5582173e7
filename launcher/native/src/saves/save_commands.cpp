#include "saves/save_commands.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/times.h"
#include "saves/archive.h"
#include "saves/catalogue.h"
#include "saves/transfer.h"
#include "system/memory.h"

namespace tol {

template <>
Result<saves::Side> decode_json<saves::Side>(const Json& value) {
  if (!value.is_string()) return err(invalid_type(value, "a string"));
  auto text = value.get<std::string>();
  if (auto side = saves::side_from_text(text)) return *side;
  return err("unknown variant `{}`, expected `port` or `rpcs3`", text);
}

}  // namespace tol

namespace saves {

tol::Turn<tol::Answer> with_saves(SavesOp op) {
  return {tol::Work::GameFiles, {tol::while_game(std::string(kGameRunning))},
          [op = std::move(op)](tol::Held&) -> tol::Answer {
            // The game between the launcher's processes, and one started anywhere: held
            // for the whole change.
            tol::GameHold hold = TRY(tol::hold_game(tol::GameUse::Files, kGameRunning));
            Locations loc = tol::save_locations(tol::load_settings_file());
            restore_set_aside(loc);
            return op(loc, tol::now_secs());
          }};
}

Listing::Listing(std::uint64_t id, std::vector<Slot> port, std::vector<Slot> rpcs3, tol::PictureShelf::Hold pictures)
    : id(id), port(std::move(port)), rpcs3(std::move(rpcs3)), pictures(std::move(pictures)) {
  std::unordered_map<std::string_view, std::size_t> at;
  for (std::size_t i = 0; i < this->rpcs3.size(); ++i) at.emplace(this->rpcs3[i].name, i);
  port_twin_.resize(this->port.size());
  rpcs3_twin_.resize(this->rpcs3.size());
  for (std::size_t i = 0; i < this->port.size(); ++i)
    if (auto found = at.find(this->port[i].name); found != at.end()) {
      port_twin_[i] = found->second;
      rpcs3_twin_[found->second] = i;
    }
}

tol::Json Listing::slice(Side side, std::size_t from) const {
  const bool is_port = side == Side::Port;
  const auto& mine = is_port ? port : rpcs3;
  const auto& other = is_port ? rpcs3 : port;
  const auto& twins = is_port ? port_twin_ : rpcs3_twin_;
  tol::Json out = tol::Json::array();
  for (std::size_t i = from; i < mine.size() && i - from < kSlice; ++i) {
    tol::Json row = mine[i];
    row["twin"] = twins[i] ? tol::Json(other[*twins[i]].hash) : tol::Json(nullptr);
    out.push_back(std::move(row));
  }
  return out;
}

void to_json(tol::Json& j, const SavesOverview& o) {
  j = tol::Json::object();
  j["port"] = o.slots->slice(Side::Port, 0);
  j["rpcs3"] = o.slots->slice(Side::Rpcs3, 0);
  j["portCount"] = o.slots->port.size();
  j["rpcs3Count"] = o.slots->rpcs3.size();
  j["listing"] = o.slots->id;
  j["rpcs3Users"] = o.rpcs3Users;
  j["rpcs3User"] = o.rpcs3User;
  j["backups"] = o.backups;
  j["portDir"] = o.portDir;
  j["portUsrdir"] = o.portUsrdir;
  j["rpcs3Dir"] = o.rpcs3Dir;
  j["rpcs3Home"] = o.rpcs3Home;
  j["backupsDir"] = o.backupsDir;
  j["gameRunning"] = o.gameRunning;
  j["rpcs3Running"] = o.rpcs3Running;
  j["gameStarting"] = o.gameStarting;
}

SavesOverview saves_overview(const Locations& loc, const std::optional<std::string>& user, bool game_running,
                             const ProcessCheck& running, bool game_starting, std::uint64_t listing) {
  SavesOverview o;
  o.gameRunning = game_running;
  o.gameStarting = game_starting;
  o.rpcs3Users = rpcs3_users(loc);
  if (user && std::find(o.rpcs3Users.begin(), o.rpcs3Users.end(), *user) != o.rpcs3Users.end()) o.rpcs3User = *user;
  else if (!o.rpcs3Users.empty()) o.rpcs3User = o.rpcs3Users.front();
  else o.rpcs3User = "00000001";
  tol::PictureShelf::Hold pictures;
  std::vector<Slot> rpcs3;
  if (!o.rpcs3Users.empty()) rpcs3 = list_slots(loc, Side::Rpcs3, o.rpcs3User, true, &pictures);
  auto port = list_slots(loc, Side::Port, "", true, &pictures);
  o.slots = std::make_shared<const Listing>(listing, std::move(port), std::move(rpcs3), std::move(pictures));
  o.backups = list_backups(loc);
  o.portDir = tol::s(loc.port_savedata);
  o.portUsrdir = tol::s(loc.port_usrdir);
  o.rpcs3Dir = tol::s(loc.rpcs3_savedata(o.rpcs3User));
  o.rpcs3Home = tol::s(loc.rpcs3_hdd0.parent_path());
  o.backupsDir = tol::s(loc.backups_dir);
  o.rpcs3Running = running("rpcs3") || running("RPCS3");
  return o;
}

tol::Result<fs::path> export_destination(std::string_view dest) {
  std::string path = tol::trim(dest);
  if (path.empty()) return tol::err("no file chosen");
  if (!tol::same_ignoring_case(fs::path(path).extension().native(), ".zip")) path += ".zip";
  return fs::path(path);
}

}  // namespace saves

namespace tol {

namespace {

using saves::Locations;
using Op = std::function<Answer(const Locations&, std::uint64_t)>;

// A changing command: its arguments decoded first, then the work inside the saves guard,
// and what its copies and archives freed handed back to the system.
void add_guarded(CommandTable& t, std::string name,
                 std::function<Result<Op>(const Json&)> prepare) {
  add_turn_command(t, std::move(name), RunOn::Worker,
                   [prepare = std::move(prepare)](App&, const Json& args) -> Result<Turn<Answer>> {
                     return saves::with_saves([op = TRY(prepare(args))](const Locations& loc, std::uint64_t now) {
                       Answer answer = op(loc, now);
                       sys::give_back_free_memory();
                       return answer;
                     });
                   });
}

}  // namespace

void register_saves_commands(CommandTable& t) {
  // The overview keeps its listing for the slices that follow, unless a later overview's
  // is kept already (two overviews may end in either order). `listing`, the one the page
  // holds: when it is the one kept and its slots are still those on disk, the answer names
  // it again and the page keeps what it holds, with no slice asked for.
  add_command(t, "saves_overview", RunOn::Pool, [](App& app, const Json& args) -> Answer {
    static std::atomic<std::uint64_t> listings{0};
    auto user = TRY(opt_arg<std::string>(args, "saves_overview", "user"));
    auto holds = TRY(opt_arg<std::uint64_t>(args, "saves_overview", "listing"));
    const std::uint64_t id = ++listings;
    bool starting = app.state->activity.starting(Slot::Game);
    bool running = game_runs(app.state->activity);
    auto overview = saves::saves_overview(save_locations(load_settings_file()), user, running, process_running, starting, id);
    std::shared_ptr<const saves::Listing> unused;  // let go of after the lock
    {
      auto kept = lock(app.state->saves_listing);
      if (*kept && holds == (*kept)->id && (*kept)->same_slots(*overview.slots)) unused = std::exchange(overview.slots, *kept);
      else if (!*kept || (*kept)->id < id) unused = std::exchange(*kept, overview.slots);
    }
    return Json(overview);
  });

  // The next slice of a side of the listing kept; null when a later overview's listing
  // took its place (the page that asked for that one takes its slices).
  add_command(t, "saves_slots", RunOn::Pool, [](App& app, const Json& args) -> Answer {
    auto id = TRY(arg<std::uint64_t>(args, "saves_slots", "listing"));
    auto side = TRY(arg<saves::Side>(args, "saves_slots", "side"));
    auto from = TRY(arg<std::uint64_t>(args, "saves_slots", "from"));
    std::shared_ptr<const saves::Listing> listing = *lock(app.state->saves_listing);
    if (!listing || listing->id != id) return Json(nullptr);
    return listing->slice(side, from);
  });

  add_guarded(t, "saves_backup", [](const Json& args) -> Result<Op> {
    auto side = TRY(arg<saves::Side>(args, "saves_backup", "side"));
    auto user = TRY(arg<std::string>(args, "saves_backup", "user"));
    auto slot = TRY(opt_arg<std::string>(args, "saves_backup", "slot"));
    return [=](const Locations& loc, std::uint64_t now) -> Answer {
      // A backup records its user: an RPCS3 one must name a real user folder, even when
      // only the shared checkpoint would be copied.
      TRY(loc.savedata(side, user));
      std::optional<std::vector<std::string>> slots;
      if (slot) slots = std::vector<std::string>{*slot};
      return or_null(TRY(saves::create_backup(loc, side, user, slots, "manual", now)));
    };
  });

  add_guarded(t, "saves_restore", [](const Json& args) -> Result<Op> {
    auto id = TRY(arg<std::string>(args, "saves_restore", "id"));
    auto slot = TRY(opt_arg<std::string>(args, "saves_restore", "slot"));
    return [=](const Locations& loc, std::uint64_t now) -> Answer {
      return Json(TRY(saves::restore_backup(loc, id, slot, now)));
    };
  });

  add_guarded(t, "saves_delete_backup",
              [](const Json& args) -> Result<Op> {
                auto id = TRY(arg<std::string>(args, "saves_delete_backup", "id"));
                return [=](const Locations& loc, std::uint64_t) -> Answer {
                  TRY(saves::delete_backup(loc, id));
                  return Json(nullptr);
                };
              });

  add_guarded(t, "saves_copy", [](const Json& args) -> Result<Op> {
    auto from = TRY(arg<saves::Side>(args, "saves_copy", "from"));
    auto to = TRY(arg<saves::Side>(args, "saves_copy", "to"));
    auto user = TRY(arg<std::string>(args, "saves_copy", "user"));
    auto slot = TRY(arg<std::string>(args, "saves_copy", "slot"));
    return [=](const Locations& loc, std::uint64_t now) -> Answer {
      return Json(TRY(saves::copy_slot(loc, from, to, user, slot, now)));
    };
  });

  add_guarded(t, "saves_delete_slot",
              [](const Json& args) -> Result<Op> {
                auto side = TRY(arg<saves::Side>(args, "saves_delete_slot", "side"));
                auto user = TRY(arg<std::string>(args, "saves_delete_slot", "user"));
                auto slot = TRY(arg<std::string>(args, "saves_delete_slot", "slot"));
                return [=](const Locations& loc, std::uint64_t now) -> Answer {
                  return Json(TRY(saves::delete_slot(loc, side, user, slot, now)));
                };
              });

  add_guarded(t, "saves_export_zip",
              [](const Json& args) -> Result<Op> {
                auto slots = TRY(opt_arg<std::vector<std::string>>(args, "saves_export_zip", "slots"));
                auto dest = TRY(arg<std::string>(args, "saves_export_zip", "dest"));
                auto path = TRY(saves::export_destination(dest));
                return [=](const Locations& loc, std::uint64_t now) -> Answer {
                  TRY(saves::export_zip(loc, slots, path, now));
                  return Json(s(path));
                };
              });

  // Asked before the file chooser opens: an export with nothing to take says so first.
  add_guarded(t, "saves_export_check", [](const Json&) -> Result<Op> {
    return [](const Locations& loc, std::uint64_t) -> Answer { return Json(TRY(saves::exportable(loc))); };
  });

  // Asked before the import's question: a file that is no archive of saves says so first.
  add_command(t, "saves_import_check", RunOn::Pool, [](App&, const Json& args) -> Answer {
    auto path = TRY(arg<std::string>(args, "saves_import_check", "path"));
    return Json(TRY(saves::import_look(trim(path))));
  });

  add_guarded(t, "saves_import_zip",
              [](const Json& args) -> Result<Op> {
                auto path = TRY(arg<std::string>(args, "saves_import_zip", "path"));
                return [path = trim(path)](const Locations& loc, std::uint64_t now) -> Answer {
                  return Json(TRY(saves::import_zip(loc, path, now)));
                };
              });
}

}  // namespace tol
