#include "install/discs.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "core/fileio.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "core/threads.h"
#include "formats/iso9660.h"
#include "formats/psf.h"
#include "platform/volumes.h"

namespace tol {

namespace fs = std::filesystem;

namespace {

std::string value_or_empty(const std::map<std::string, std::string>& sfo, const std::string& key) {
  auto it = sfo.find(key);
  return it == sfo.end() ? std::string() : it->second;
}

bool on_volume(const fs::path& root) { return platform::under_dirs(root, platform::volumes_dirs()); }

// The first mount point that is a disc root.
std::optional<fs::path> first_disc_root(const std::vector<std::string>& mount_points) {
  for (const auto& point : mount_points)
    if (auto root = disc_root_of(point)) return root;
  return std::nullopt;
}

// Linux's iso9660 mount option that looks names up whatever their case.
constexpr std::string_view kAnyCaseLookups = "check=relaxed";

// An attach's hold: shared with the other attaches. A tidy holds the lock a moment: the
// attach waits for its end, 2 s at most (then goes on without), and not past its stop.
UniqueFd hold_for_attach(const std::stop_token& stop) {
  using namespace std::chrono_literals;
  for (int tries = 0; tries < 100 && !stop.stop_requested(); ++tries) {
    auto held = try_lock_file(attaches_lock(), LockKind::Shared);
    if (!held) break;  // no lock to be had (an unwritable data folder)
    if (*held) return std::move(**held);
    if (!pause_thread(20ms)) break;
  }
  return {};
}

// Detaches what a stopped attach of `image` left attached and not mounted, unless an
// attach runs, here or in another launcher: what it made is asked for.
void tidy_unmounted(const fs::path& image) {
  auto held = try_lock_file(attaches_lock());
  if (!held || !*held) return;
  platform::detach_unmounted(image);
}

// An image mounted at `mount_point` that holds no disc: unmounted and detached again, so
// nothing of it stays and the next try starts afresh.
std::unexpected<Error> not_a_disc(const std::string& image, const std::string& mount_point) {
  auto detached = mount_point.empty() ? Result<void>{} : platform::detach(mount_point);
  std::string text = detached ? fmt::format("{}: it holds no PS3_GAME folder (not a PS3 disc image?): detached again", image)
                              : fmt::format("{}: it holds no PS3_GAME folder (not a PS3 disc image?), and it could not "
                                            "be detached again: {}",
                                            image, detached.error().text());
  return std::unexpected(Error(ErrorKind::NotPs3Image, std::move(text)).with_subject(image));
}

// Another game's disc: the path and the title ID found ("" when none) are the subjects.
std::unexpected<Error> other_disc(const std::string& path, const std::string& title_id, std::string text) {
  return std::unexpected(Error(ErrorKind::WrongDisc, std::move(text)).with_subjects({path, title_id}));
}

// An image whose names are ISO 9660's alone, which this system's udisks will not mount
// so that the game finds them.
Error plain_names_refused(const std::string& image) {
  return Error(ErrorKind::PlainNames,
               fmt::format("{}: its names are ISO 9660's alone, which Linux shows in lower case, and udisks does not "
                           "allow the mount option {} that lets the game find them",
                           image, kAnyCaseLookups))
      .with_subject(image);
}

// The images refused once attached, in this run, by path: what a direct read cannot tell
// (no disc on the volume, another game's there, names this system's udisks will not mount
// for the game). Such an image is not offered as the disc again (disc_info) until an
// attach of it succeeds.
struct RefusedImages {
  std::mutex lock;
  std::map<std::string, Error> by_image;
};
RefusedImages& refused_images() {
  static RefusedImages refused;
  return refused;
}

std::optional<Error> refusal_of(const std::string& image) {
  auto& r = refused_images();
  std::lock_guard held(r.lock);
  auto it = r.by_image.find(image);
  return it == r.by_image.end() ? std::nullopt : std::optional<Error>(it->second);
}

// Keeps or forgets what an attach of `image` ended with.
void note_attach(const std::string& image, const Result<fs::path>& attached) {
  const bool refused = !attached && (attached.error().kind() == ErrorKind::NotPs3Image ||
                                     attached.error().kind() == ErrorKind::WrongDisc ||
                                     attached.error().kind() == ErrorKind::PlainNames);
  auto& r = refused_images();
  std::lock_guard held(r.lock);
  if (refused) r.by_image.insert_or_assign(image, attached.error());
  else if (attached) r.by_image.erase(image);
}

// The disc root named by the discPath setting, when it names one.
std::optional<fs::path> chosen_root(const Settings& settings) {
  std::string chosen = trim(settings.discPath);
  return chosen.empty() ? std::nullopt : disc_root_of(chosen);
}

}  // namespace

fs::path attaches_lock() {
  const fs::path dir = user_lock_dir();
  (void)make_dirs(dir);
  return dir / "disc.lock";
}

void to_json(Json& j, const DiscInfo& d) {
  j = Json{{"root", or_null(d.root)},   {"title", d.title}, {"titleId", d.title_id}, {"appVer", d.app_ver},
           {"image", or_null(d.image)}, {"ours", d.ours},   {"mounted", d.mounted},
           {"imageGone", d.image_gone},
           {"imageRefused", d.image_refused ? error_json(*d.image_refused) : Json(nullptr)}};
}

ImageRead read_image(const fs::path& image) {
  if (!is_file(image)) return {ImageRead::What::Gone, std::nullopt};
  auto sfo = iso9660::read_param_sfo(image);
  if (!sfo) return {iso9660::cut_short_in(image) ? ImageRead::What::Cut : ImageRead::What::NotADisc, std::nullopt};
  auto values = saves::sfo_values(*sfo);
  auto id = values.find("TITLE_ID");
  return {ImageRead::What::Disc, id == values.end() ? std::nullopt : std::optional<std::string>(id->second)};
}

Result<void> check_image(const fs::path& image) {
  const std::string text = s(image);
  auto refused = [&](ErrorKind kind, std::string why) {
    return std::unexpected(Error(kind, fmt::format("{}: {}", text, why)).with_subject(text));
  };
  ImageRead read = read_image(image);
  switch (read.what) {
    case ImageRead::What::Gone: return refused(ErrorKind::ImageGone, "no such file");
    case ImageRead::What::Cut:
      return refused(ErrorKind::ImageCut, "shorter than its volume descriptor says (a copy or download that stopped)");
    case ImageRead::What::NotADisc:
      return refused(ErrorKind::NotPs3Image, "not a PS3 disc image this can read (a plain, uncompressed .iso of the disc)");
    case ImageRead::What::Disc: break;
  }
  if (!read.title_id) return refused(ErrorKind::NotPs3Image, "its PARAM.SFO has no title ID");
  if (*read.title_id != kTitleId)
    return other_disc(text, *read.title_id, fmt::format("{}: that is {}, not {}", text, *read.title_id, kTitleId));
  return {};
}

fs::path on_disc(const fs::path& root, std::string_view rel) {
  fs::path at = root;
  for (const auto& part : fs::path(rel)) {
    const std::string name = part.string();
    std::error_code ec;
    if (fs::exists(at / name, ec)) {
      at /= name;
      continue;
    }
    std::string actual = name;
    if (auto entries = list_dir(at)) {
      auto found = std::ranges::find_if(*entries, [&](const DirEntry& e) { return same_ignoring_case(e.name, name); });
      if (found != entries->end()) actual = found->name;
    }
    at /= actual;
  }
  return at;
}

std::optional<fs::path> disc_root_of(const fs::path& path) {
  if (is_file(on_disc(path, "PS3_GAME/PARAM.SFO"))) return path;
  fs::path folder = path;
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // a trailing "/"
  if (same_ignoring_case(folder.filename().string(), "PS3_GAME") && is_file(on_disc(folder, "PARAM.SFO")))
    return folder.parent_path();
  return std::nullopt;
}

std::optional<std::string> disc_title_id(const fs::path& root) {
  auto sfo = saves::read_sfo(on_disc(root, "PS3_GAME/PARAM.SFO"));
  if (!sfo) return std::nullopt;
  auto it = sfo->find("TITLE_ID");
  if (it == sfo->end()) return std::nullopt;
  return it->second;
}

std::vector<fs::path> volume_roots() {
  std::vector<fs::path> roots;
  for (const auto& dir : platform::volumes_dirs()) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) roots.push_back(it->path());
  }
  return roots;
}

std::vector<fs::path> mounted_discs() {
  std::vector<fs::path> discs;
  for (auto& root : volume_roots())
    if (is_file(on_disc(root, "PS3_GAME/USRDIR/game.self")) && disc_title_id(root) == kTitleId) discs.push_back(root);
  std::sort(discs.begin(), discs.end());  // component by component, byte order
  return discs;
}

std::optional<fs::path> find_disc(const Settings& settings) {
  if (auto root = chosen_root(settings)) return root;
  auto discs = mounted_discs();
  if (discs.empty()) return std::nullopt;
  return discs.front();
}

DiscInfo disc_info(const Settings& settings) {
  DiscInfo info;
  auto discs = mounted_discs();
  for (const auto& d : discs) info.mounted.push_back(s(d));
  const std::string image = trim(settings.discImage);
  info.image_gone = !image.empty() && !is_file(image);
  auto root = chosen_root(settings);
  if (!root && !discs.empty()) root = discs.front();
  if (!root) {
    // The image Play would mount: said when it cannot be the disc, so it is not offered.
    if (!image.empty() && !info.image_gone) {
      if (auto checked = check_image(image); !checked) info.image_refused = checked.error();
      else info.image_refused = refusal_of(image);
    }
    return info;
  }
  auto sfo = saves::read_sfo(on_disc(*root, "PS3_GAME/PARAM.SFO")).value_or(std::map<std::string, std::string>{});
  info.title = value_or_empty(sfo, "TITLE");
  info.title_id = value_or_empty(sfo, "TITLE_ID");
  info.app_ver = sfo.contains("APP_VER") ? sfo["APP_VER"] : value_or_empty(sfo, "VERSION");
  info.ours = info.title_id == kTitleId;
  if (on_volume(*root)) info.image = image_of(*root);
  info.root = s(*root);
  return info;
}

std::vector<platform::AttachedImage> attached_images() { return platform::attached_images(); }

std::optional<std::string> image_of(const fs::path& root) {
  std::string text = s(root);
  for (const auto& image : attached_images())
    if (std::ranges::find(image.mount_points, text) != image.mount_points.end()) return image.image;
  return std::nullopt;
}

namespace {

// attach_image once the image passed its check.
Result<fs::path> attach_checked(const fs::path& image, std::stop_token stop) {
  const std::string text = s(image);
  // An image already attached is used where it is mounted. The system may list it by its
  // canonical path (Linux lists the loop device's file that way).
  std::error_code ec;
  fs::path canonical = fs::canonical(image, ec);
  std::string canonical_text = ec ? text : s(canonical);
  auto images = attached_images();
  auto same = std::ranges::find_if(images, [&](const auto& a) { return a.image == text || a.image == canonical_text; });
  if (same != images.end()) {
    if (auto root = first_disc_root(same->mount_points)) {
      if (is_file(*root / "PS3_GAME/PARAM.SFO")) return *root;
      // Mounted elsewhere (the desktop's own mount of a plain ISO 9660 image) with its
      // names in lower case and looked up only so: the game would not find its files.
      // Taken down and mounted again as below.
      if (auto detached = platform::detach(s(*root)); !detached) return std::unexpected(std::move(detached.error()));
    } else if (!same->mount_points.empty()) {
      // Mounted, with no disc there: taken down, never attached a second time.
      return not_a_disc(text, same->mount_points.front());
    } else {
      tidy_unmounted(image);  // what a stopped attach left, unless an attach runs
    }
  }
  UniqueFd hold = hold_for_attach(stop);
  // Names in ISO 9660's form alone show in lower case on Linux: looked up in any case, the
  // game finds PS3_GAME and its files as it spells them.
  const bool plain = iso9660::plain_names_in(image);
  // A failed mount leaves nothing attached (platform::attach).
  auto mount_points = platform::attach(image, std::move(stop), plain ? std::string(kAnyCaseLookups) : std::string());
  if (!mount_points && plain && mount_points.error().text().find("OptionNotPermitted") != std::string::npos)
    return std::unexpected(plain_names_refused(text));
  if (!mount_points) return std::unexpected(std::move(mount_points.error()));
  auto root = first_disc_root(*mount_points);
  if (!root) return not_a_disc(text, mount_points->empty() ? std::string() : mount_points->front());
  // What is mounted is read again: another game's disc is let go as a non-disc is.
  if (auto id = disc_title_id(*root); id != kTitleId) {
    auto detached = platform::detach(s(*root));
    return other_disc(text, id.value_or(""),
                      detached ? fmt::format("{}: that is {}, not {}: detached again", text, id.value_or("?"), kTitleId)
                               : fmt::format("{}: that is {}, not {}, and it could not be detached again: {}", text,
                                             id.value_or("?"), kTitleId, detached.error().text()));
  }
  return *root;
}

}  // namespace

Result<fs::path> attach_image(const fs::path& image, std::stop_token stop) {
  // Looked at as the command line looks at it: what cannot be the disc udisks never sees.
  TRY(check_image(image));
  auto attached = attach_checked(image, std::move(stop));
  note_attach(s(image), attached);
  return attached;
}

void detach_strays(const Settings& settings) {
  const std::string image = trim(settings.discImage);
  if (image.empty() || !is_file(image)) return;
  tidy_unmounted(image);
}

Result<DiscInfo> mount_image(const std::string& path) {
  std::string trimmed = trim(path);
  auto root = TRY(attach_image(trimmed));
  // Stored once the image is mounted, merged into the settings as they are then: a change
  // the page made during a slow mount stays.
  Settings disc;
  disc.discImage = trimmed;
  disc.discPath = s(root);
  return disc_info(TRY(change_settings_strictly(disc, {"discImage", "discPath"})));
}

Turn<Result<DiscInfo>> eject_disc(Settings settings) {
  static constexpr std::string_view kRunning = "the game is running: close it first";
  // Held until the disc is gone, so no game starts from it meanwhile, here or elsewhere.
  return {Work::GameFiles, {while_game(std::string(kRunning))},
          [settings = std::move(settings)](Held&) -> Result<DiscInfo> {
            GameHold hold = TRY(hold_game(GameUse::Files, kRunning));
            auto root = find_disc(settings);
            if (!root) return err("no disc mounted");
            if (!on_volume(*root) || !image_of(*root)) return err("{}: not a mounted disc image", s(*root));
            TRY(platform::detach(s(*root)));
            return disc_info(settings);
          }};
}

void register_discs_commands(CommandTable& t) {
  add_command(
      t, "disc_status", RunOn::Pool,
      [](App&, const Json&) -> Answer { return Json(disc_info(load_settings_file())); }, Json(DiscInfo{}));
  add_command(t, "mount_image", RunOn::Pool, [](App&, const Json& args) -> Answer {
    auto path = TRY(arg<std::string>(args, "mount_image", "path"));
    return Json(TRY(mount_image(path)));
  });
  add_turn_command(t, "eject_disc", RunOn::Pool, [](App&, const Json&) -> Result<Turn<Answer>> {
    return map_turn(eject_disc(load_settings_file()), answer_of<DiscInfo>);
  });
}

}  // namespace tol
