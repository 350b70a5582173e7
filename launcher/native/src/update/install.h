// The self-update commands: install_update (an async worker) has the updater service
// download, verify and install the newer release behind its guards, sends throttled
// "update-progress" events, and records the install in app-updated.json and in the shared
// state; restart_app (main thread) restarts into the installed launcher. The service is a
// record of functions (update/service.h makes the real one), so the guards and events are
// tested with a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/json.h"

namespace tol::update {

// The refusal while another install of the update runs, in this process or another.
inline constexpr std::string_view kUpdateBusy = "the update is already being installed";

// The payload of "update-progress".
struct Progress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::string phase;  // "download", then "install"
  bool operator==(const Progress&) const = default;
};
void to_json(Json& j, const Progress& p);

// A newer release the check found, with what its install needs.
struct Release {
  std::string version;    // as the manifest gives it
  std::string url;        // the archive for this system
  std::string signature;  // the archive's signature
  bool operator==(const Release&) const = default;
};

// A chunk of the download arrived: its length and the announced length, if any.
using OnChunk = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

// The updater service as install_update uses it.
struct Updater {
  // A release newer than the running version for this system, none, or the failure.
  std::function<Result<std::optional<Release>>()> check;
  // Downloads (on_chunk per chunk, on_downloaded once after the last), verifies the
  // signature, and replaces the installed launcher. The running process goes on unchanged.
  std::function<Result<void>(const Release&, const OnChunk& on_chunk, const std::function<void()>& on_downloaded)>
      download_and_install;
};

// Makes the service for the running version with a time limit for each network request.
using MakeUpdater = std::function<Result<Updater>(const std::string& current, std::chrono::seconds limit)>;

// Turns chunk lengths into "update-progress" events: the first chunk, then at most one per
// 100 ms of `now`, and the chunk that completes the announced length; `downloaded` ends
// with one "install" event.
class ProgressEvents {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ProgressEvents(std::function<void(const Progress&)> send, Clock now);
  void chunk(std::uint64_t length, std::optional<std::uint64_t> total);
  void downloaded();

 private:
  std::function<void(const Progress&)> send_;
  Clock now_;
  std::uint64_t bytes_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// The body of install_update: the installed version text, or the first refusal of its
// guards, or the service's own error text. `blocker` is update::blocker but for tests.
Result<std::string> install_update(App& app, const MakeUpdater& make, const ProgressEvents::Clock& now,
                                   const std::function<std::optional<std::string>()>& blocker);

// The body of restart_app: waits its turn behind a change to the game's files or a game
// being prepared (core/activity.h), refuses while an update is being installed or a slot
// is set, otherwise asks the window to
// restart (main thread). `reply` is called only with a refusal or when the restart fails;
// a restart that works never answers.
void restart_app(App& app, Reply reply);

void register_install_commands(CommandTable& table);

}  // namespace tol::update
