#include "app/settings_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "desktop/app_icon.h"

namespace tol {

namespace {

// The texts the page's fields held when the window last closed that were not stored, by
// key (unkept-texts.json in the data folder): noted by the closing window and taken by
// the next start, so each is told once.
std::filesystem::path unkept_file() { return data_root() / "unkept-texts.json"; }

// What can be kept of the page's note: texts of settings keys, each within one setting's
// size (a longer one is left out).
Json unkept_texts(const Json& texts) {
  Json out = Json::object();
  if (!texts.is_object()) return out;
  const Json keys = settings_to_json(Settings{});
  for (auto it = texts.begin(); it != texts.end(); ++it)
    if (keys.contains(it.key()) && it->is_string() && it->get_ref<const std::string&>().size() <= kSettingsValueLimit)
      out[it.key()] = *it;
  return out;
}

// The record is written and taken under one lock, and a note older than the last one
// written (the page numbers its notes, from 1 at each start) is dropped: two notes sent
// one after the other may run on two threads of the pool.
std::mutex unkept_mutex;
std::uint64_t unkept_last = 0;  // the number of the last note written; 0 once taken

}  // namespace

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
  // `texts`, an object of the texts fields hold that are not stored, by key, as they
  // stand (the page notes them as they change, and last as the window closes), and `seq`,
  // the note's number (optional): the record replaced, or removed when none is left.
  add_command(t, "note_unkept_texts", RunOn::Pool, [](App&, const Json& args) -> Answer {
    if (!args.is_object() || !args.contains("texts"))
      return std::unexpected(invalid_args_text("note_unkept_texts", "texts", missing_key_text("note_unkept_texts", "texts")));
    const auto seq = TRY(opt_arg<std::uint64_t>(args, "note_unkept_texts", "seq"));
    Json kept = unkept_texts(args["texts"]);
    std::lock_guard lock(unkept_mutex);
    if (seq) {
      if (*seq <= unkept_last) return Json(nullptr);
      unkept_last = *seq;
    }
    if (kept.empty()) {
      if (::unlink(unkept_file().c_str()) != 0 && errno != ENOENT) return file_err(unkept_file(), errno);
      return Json(nullptr);
    }
    if (auto made = make_dirs(data_root()); !made) return err_at(s(data_root()), made.error());
    if (auto written = replace_file(unkept_file(), dump(kept), {.mode = 0600}); !written)
      return err_at(s(unkept_file()), written.error());
    return Json(nullptr);
  });
  // Starting: the texts the last page noted, by key (an empty object when there are
  // none or the record cannot be read); the record goes, and the next page's notes are
  // numbered anew.
  add_command(t, "take_unkept_texts", RunOn::Pool, [](App&, const Json&) -> Answer {
    std::lock_guard lock(unkept_mutex);
    unkept_last = 0;
    auto bytes = read_limited(unkept_file(), kSettingsFileLimit);
    if (!bytes && bytes.error().code() == ENOENT) return Json::object();
    ::unlink(unkept_file().c_str());
    auto json = bytes ? parse_strict(*bytes) : Result<Json>(Json(nullptr));
    return unkept_texts(json ? *json : Json(nullptr));
  });
}

}  // namespace tol
