// The save commands of the page's saves manager: the overview and its slices (blocking
// pool, no lock) and seven commands that change saves or backups (worker pool), each
// inside the saves guard `with_saves`, which holds the game slot of the shared state and the game between
// the launcher's processes (hold_game, core/activity.h) for the whole operation and
// refuses while the game runs or another process holds it. A change asked for while a
// game is being prepared, or while another change runs, waits its turn in the activity's
// queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/pictures.h"
#include "core/process.h"
#include "core/state.h"
#include "saves/backups.h"
#include "saves/catalogue.h"
#include "saves/locations.h"

namespace tol {
// "port" or "rpcs3"; any other value is an argument error.
template <> Result<saves::Side> decode_json<saves::Side>(const Json& value);
}  // namespace tol

namespace saves {

inline constexpr std::string_view kGameRunning = "the game is running: close it before changing saves";

// Whether a process of exactly this name runs (tol::process_running; tests pass a stand-in).
using ProcessCheck = std::function<bool(const std::string& name)>;

// The saves guard as a turn: the game slot for the whole operation (after another change
// to the game's files, or a game being prepared, has ended) and the game's hold for a
// change to its files (hold_game); it refuses while the slot holds the game (kGameRunning,
// kind GameRunning), or as hold_game does (another launcher's start or change, a game
// process of this user: kGameRunning again), else runs `op` with the save folders of the
// current settings and the time now.
using SavesOp = std::function<tol::Answer(const Locations&, std::uint64_t now)>;
tol::Turn<tol::Answer> with_saves(SavesOp op);

// The slots of one overview, both sides, each with its twin's digest (the slot of its name
// on the other side) when there is one. The window keeps the latest listing, so that the
// page takes a long list in slices (saves_slots) after the overview's first: no answer
// holds more than kSlice slots a side, whatever the count.
inline constexpr std::size_t kSlice = 500;
struct Listing {
  Listing(std::uint64_t id, std::vector<Slot> port, std::vector<Slot> rpcs3, tol::PictureShelf::Hold pictures = {});
  std::uint64_t id;  // 0 in a listing no window keeps
  std::vector<Slot> port;
  std::vector<Slot> rpcs3;
  // The slots' pictures, every address in the listing served while it is kept, whatever
  // its count: the page asks for a card's picture whenever it draws the card.
  tol::PictureShelf::Hold pictures;
  // Up to kSlice slots of a side from `from` (none past its end), each as to_json(Slot)
  // gives it with "twin": the other side's slot's hash, or null.
  tol::Json slice(Side side, std::size_t from) const;
  // The same slots on both sides, whatever the ids.
  bool same_slots(const Listing& other) const { return port == other.port && rpcs3 == other.rpcs3; }

 private:
  std::vector<std::optional<std::size_t>> port_twin_, rpcs3_twin_;  // the twin's index on the other side
};

struct SavesOverview {
  std::shared_ptr<const Listing> slots = std::make_shared<const Listing>(0, std::vector<Slot>{}, std::vector<Slot>{});
  std::vector<std::string> rpcs3Users;
  std::string rpcs3User;
  std::vector<BackupMeta> backups;
  std::string portDir;
  std::string portUsrdir;
  std::string rpcs3Dir;
  std::string rpcs3Home;  // the RPCS3 folder whose dev_hdd0 is used (the native one or the Flatpak's)
  std::string backupsDir;
  bool gameRunning = false;
  bool rpcs3Running = false;
  bool gameStarting = false;  // a game is being prepared: a change made now waits for it
};
// The overview as the page takes it: the first slice of each side under "port" and
// "rpcs3", each side's count ("portCount", "rpcs3Count") and the listing's id ("listing").
void to_json(tol::Json& j, const SavesOverview& overview);

// `listing`: the id its slots' listing carries.
SavesOverview saves_overview(const Locations& loc, const std::optional<std::string>& user, bool game_running,
                             const ProcessCheck& running = tol::process_running, bool game_starting = false,
                             std::uint64_t listing = 0);

// The archive path of an export: trimmed, ".zip" appended unless the extension is zip in
// any case; "no file chosen" when blank.
tol::Result<fs::path> export_destination(std::string_view dest);

}  // namespace saves

namespace tol {
void register_saves_commands(CommandTable& t);
}  // namespace tol
