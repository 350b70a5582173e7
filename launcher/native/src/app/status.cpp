#include "app/status.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/app.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/pools.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "desktop/app_icon.h"
#include "desktop/disc_art.h"
#include "install/features.h"
#include "launch/update_files.h"

namespace tol {

namespace fs = std::filesystem;

namespace {

Json url_or_null(const DataUrl& url) { return url ? Json(*url) : Json(nullptr); }

}  // namespace

// The pictures are copied into the Json: the answer itself is written by write_status.
void to_json(Json& j, const Status& st) {
  j = Json::object();
  // Room for every key at once: the object is a vector that copies (not moves) its entries
  // when it grows, pictures and all.
  j.get_ref<Json::object_t&>().reserve(24);
  j["builds"] = st.builds ? Json(*st.builds) : Json(nullptr);
  j["disc"] = st.disc;
  j["icon"] = url_or_null(st.icon);
  j["background"] = url_or_null(st.background);
  j["lastSave"] = st.lastSave ? Json(*st.lastSave) : Json(nullptr);
  j["gameRunning"] = st.gameRunning;
  j["otherGameRunning"] = st.otherGameRunning;
  j["rebuildRunning"] = st.rebuildRunning;
  j["playDir"] = st.playDir;
  j["dataRoot"] = st.dataRoot;
  j["firstBoot"] = st.firstBoot;
  j["updateFiles"] = st.updateFiles;
  j["onlineDir"] = st.onlineDir;
  j["onlineUpdate"] = st.onlineUpdate;
  j["onlineMenus"] = st.onlineMenus;
  j["hostSupported"] = st.hostSupported;
  j["experimental"] = st.experimental;
  j["os"] = st.os;
  j["appBundle"] = or_null(st.appBundle);
  j["finderIcon"] = st.finderIcon;
  j["version"] = st.version;
  j["features"] = st.features;
}

void write_status(std::string& out, const Status& st) {
  // The record without its pictures (cheap to copy: they are shared) as a Json; each
  // picture's text goes in its place.
  Status rest = st;
  rest.icon = rest.background = nullptr;
  const Json j(rest);
  const std::size_t hint = dump_size_hint(j);
  const auto size = [](const DataUrl& url) { return url ? url->size() + 2 : 0; };
  out.reserve(out.size() + hint + hint / 16 + size(st.icon) + size(st.background));
  out += '{';
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it != j.begin()) out += ',';
    dump_string_to(out, it.key());
    out += ':';
    const DataUrl& url = it.key() == "icon" ? st.icon : it.key() == "background" ? st.background : nullptr;
    if (url) dump_string_to(out, *url);
    else dump_to(out, it.value());
  }
  out += '}';
}

namespace {

DataUrl png_url(const std::optional<fs::path>& path) {
  if (!path) return nullptr;
  return data_url(*path, "image/png");
}

// Whether prepare_status's task runs.
struct Preparing {
  std::mutex mutex;
  std::condition_variable done;
  bool running = false;
};
Preparing preparing;

}  // namespace

Status read_status(App& app, const Settings& settings, bool game_running, bool rebuild_running) {
  Status st;
  st.version = app.version;
  if (auto root = port_root(settings)) {
    st.builds = resolve_builds(*root);
    st.features = build_features(*app.state, *st.builds);
  }
  DiscArt art = disc_art(settings);
  fs::path play = play_dir(settings);
  auto bundle = app_icon::app_bundle();

  st.disc = disc_info(settings);
  st.icon = png_url(art.icon);
  st.background = png_url(art.background);
  st.lastSave = last_save(settings);
  st.gameRunning = game_running;
  // A game started elsewhere is looked for only when ours is not running.
  st.otherGameRunning = !game_running && any_process_running({kGameExe, kGenericExe});
  st.rebuildRunning = rebuild_running;
  st.firstBoot = first_boot(play);
  for (const auto& f : update_files(play)) st.updateFiles.push_back(s(f));
  st.onlineDir = s(online_dir(settings));
  st.onlineUpdate = is_file(online_update_eboot(settings));
  st.playDir = s(play);
  st.dataRoot = s(data_root());
  if (bundle) {
    st.appBundle = s(*bundle);
    st.finderIcon = app_icon::has_finder_icon(*bundle);
  }
  st.onlineMenus = st.builds && st.builds->ebootV17.has_value();
  return st;
}

Status get_status(App& app) {
  Settings settings = load_settings_file();
  bool game = app.state->activity.busy(Slot::Game);
  bool job = app.state->activity.busy(Slot::Job);
  return read_status(app, settings, game, job);
}

namespace {

std::string write_answer(App& app) {
  const Status st = get_status(app);
  return ok_answer_text(take_answer_room(), [&](std::string& out) { write_status(out, st); });
}

}  // namespace

void prepare_status(App& app) {
  if (!app.pools) return;
  {
    std::lock_guard hold(preparing.mutex);
    if (preparing.running) return;
    preparing.running = true;
  }
  app.pools->blocking.submit([app]() mutable {
    // Whatever happens, a get_status waiting for it goes on.
    struct Done {
      ~Done() {
        {
          std::lock_guard hold(preparing.mutex);
          preparing.running = false;
        }
        preparing.done.notify_all();
      }
    } done;
    // One answer written and thrown away: the pictures are then in their cache, the room
    // for the next answer touched, and the code and folders it reads were read once.
    give_answer_room(write_answer(app));
  });
}

std::string status_answer(App& app) {
  sync_app_icon(app);
  {
    std::unique_lock hold(preparing.mutex);
    preparing.done.wait(hold, [] { return !preparing.running; });
  }
  return write_answer(app);
}

void register_status_commands(CommandTable& t) {
  add_written_command(t, "get_status", [](App& app, const Json&) -> Result<std::string> { return status_answer(app); });
}

}  // namespace tol
