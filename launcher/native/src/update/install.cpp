#include "update/install.h"

#include <system_error>

#include "core/fileio.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/state.h"
#include "core/text.h"
#include "core/times.h"
#include "update/release.h"
#include "update/service.h"

namespace fs = std::filesystem;

namespace tol::update {

namespace {

constexpr std::chrono::seconds kNetworkLimit{300};
constexpr std::chrono::milliseconds kProgressEvery{100};

// While this process installs the update.
Refusal installing_already() { return {Slot::Update, std::string(kUpdateBusy), ErrorKind::UpdateBusy}; }

// A refusal the page words by its kind alone: its text is the kind's wire name.
Refusal blocked(std::optional<Slot> slot, ErrorKind kind) { return {slot, std::string(kind_name(kind)), kind}; }

void emit_progress(App& app, const Progress& p) {
  try {
    app.emit("update-progress", Json(p));
  } catch (...) {
    // The page may be gone; the install goes on.
  }
}

}  // namespace

void to_json(Json& j, const Progress& p) {
  j = Json{{"downloaded", p.downloaded}, {"total", or_null(p.total)}, {"phase", p.phase}};
}

ProgressEvents::ProgressEvents(std::function<void(const Progress&)> send, Clock now)
    : send_(std::move(send)), now_(std::move(now)) {}

void ProgressEvents::chunk(std::uint64_t length, std::optional<std::uint64_t> total) {
  bytes_ += length;
  auto t = now_();
  bool due = !last_ || t - *last_ >= kProgressEvery || (total && bytes_ == *total);
  if (!due) return;
  last_ = t;
  send_(Progress{bytes_, total, "download"});
}

void ProgressEvents::downloaded() { send_(Progress{0, std::nullopt, "install"}); }

Result<std::string> install_update(App& app, const MakeUpdater& make, const ProgressEvents::Clock& now,
                                   const std::function<std::optional<std::string>()>& blocker) {
  AppState& st = *app.state;
  if (checks_disabled()) return err("updates are turned off (TOL_NO_UPDATE_CHECK)");
  if (auto why = blocker()) return err_kind(blocked_kind(*why));
  auto installed = [&]() -> Result<void> {
    if (auto pending = *lock(st.installed_update))
      return err("version {} is already installed: restart the app to finish", *pending);
    return {};
  };
  TRY(installed());
  // A game started outside this launcher, or another launcher's hold on it, counts like
  // its own; looked for before the activity is taken, since the search reads /proc.
  const bool outside_game = !game_free();
  // Checked and taken in one step, so of two overlapping calls exactly one passes, and no
  // game or job starts between the check and the take. Freed on every way out.
  // Never waits: a game being prepared answers "blocked:game" at once.
  Held updating = TRY(st.activity.take(Work::Update, {installing_already(),
                                                      outside_game ? blocked(std::nullopt, ErrorKind::BlockedGame) : found({}),
                                                      blocked(Slot::Game, ErrorKind::BlockedGame),
                                                      blocked(Slot::Job, ErrorKind::BlockedRebuild),
                                                      blocked(Slot::Setup, ErrorKind::BlockedRebuild)}));
  // An install that ended just before this one took the activity.
  TRY(installed());

  const std::string current = app.version;
  Updater updater = TRY(make(current, kNetworkLimit));
  auto release = TRY(updater.check());
  if (!release) return err("there is no newer version");
  ProgressEvents events([&app](const Progress& p) { emit_progress(app, p); }, now);
  TRY(updater.download_and_install(
      *release, [&](std::uint64_t length, std::optional<std::uint64_t> total) { events.chunk(length, total); },
      [&] { events.downloaded(); }));

  (void)make_dirs(data_root());
  (void)write_marker(marker_path(), Updated{current, release->version, now_secs()});
  *lock(st.installed_update) = release->version;
  return release->version;
}

namespace {

std::vector<Refusal> restart_rules() {
  // Not while the installed folder is being replaced: the new process could start a
  // half-installed launcher.
  return {installing_already(), blocked(Slot::Game, ErrorKind::BlockedGame), blocked(Slot::Job, ErrorKind::BlockedRebuild),
          blocked(Slot::Setup, ErrorKind::BlockedRebuild)};
}

}  // namespace

void restart_app(App& app, Reply reply) {
  // The restart holds the game slot as a change to the game's files does, from its answer
  // to the end of this process: it waits its turn behind a change running (which has
  // answered by then) or a game being prepared, and no change starts after it. The hold
  // keeps the state it points into alive, whoever keeps the restart's callback last.
  struct Hold {
    std::shared_ptr<AppState> state;
    Result<Held> held;  // dropped before `state`
  };
  app.state->activity.take_queued(
      Work::GameFiles, restart_rules(), [app, reply = std::move(reply)](Result<Held> taken) mutable {
        auto hold = std::make_shared<Hold>(Hold{app.state, std::move(taken)});
        app.run_main([app, reply = std::move(reply), hold]() mutable {
          if (!hold->held) return reply(std::unexpected(hold->held.error()));
          // A restart that works ends this process: the call stays unanswered.
          app.restart([reply = std::move(reply), hold](std::string why) {
            hold->held->release();
            reply(std::unexpected(std::move(why)));
          });
        });
      });
}

void register_install_commands(CommandTable& t) {
  add_command(t, "install_update", RunOn::Worker, [](App& app, const Json&) -> Answer {
    return Json(TRY(install_update(app, service_updater, std::chrono::steady_clock::now, blocker)));
  });
  add_replying_command(t, "restart_app", [](App& app, const Json&, Reply reply) { restart_app(app, std::move(reply)); });
}

}  // namespace tol::update
