#include "app/shell.h"

#include "app/command_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/pools.h"
#include "core/process.h"
#include "core/text.h"
#include "core/settings.h"
#include "desktop/app_icon.h"
#include "install/discs.h"
#include "desktop/play_shortcut.h"
#include "platform/platform.h"
#include "update/service.h"

namespace tol {

namespace fs = std::filesystem;

namespace {

// A start's requests as one window hands them to another: what the page takes at start-up
// (take_game_failure, take_play_request, take_online_request, take_start_view) and
// whether a disc was given. One writer and one reader, both below.
constexpr std::size_t kHandedLimit = 64 * 1024;

Json failure_json(const GameFailure& f) {
  return Json{{"path", f.path}, {"why", f.why}, {"detail", f.detail}, {"text", f.text}, {"kind", f.kind}};
}

std::string handed_text(AppState& state, bool disc) {
  Json out = Json::object();
  if (disc) out["disc"] = true;
  if (auto f = *lock(state.game_failure)) out["failure"] = failure_json(*f);
  if (*lock(state.play_request)) out["play"] = true;
  if (*lock(state.online_request)) out["online"] = true;
  if (auto view = *lock(state.start_view)) out["view"] = *view;
  return out.empty() ? std::string() : dump(out);
}

}  // namespace

int open_window(const std::vector<std::string>& args, bool online, const WindowRunner& window,
                std::function<std::optional<GameFailure>()> use_disc) {
  auto state = std::make_shared<AppState>();
  *lock(state->online_request) = online;
  const bool disc = static_cast<bool>(use_disc);
  auto first = [state, args, use_disc = std::move(use_disc)] {
    if (use_disc) *lock(state->game_failure) = use_disc();
    record_start_requests(*state, args);
  };
  auto handed = [state, disc] { return handed_text(*state, disc); };
  return window(WindowStart{args, state, command_table(), std::move(first), std::move(handed)});
}

void record_start_requests(AppState& st, const std::vector<std::string>& args) {
  bool online = *lock(st.online_request);
  bool play = play_shortcut::requested(args);
  *lock(st.play_request) = !online && play;
  bool exit_flag = false;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--exit-with-game") exit_flag = true;
  *lock(st.exit_with_game) = play && exit_flag;
  *lock(st.start_view) = play_shortcut::start_view(args);
}

void take_handed_requests(App& app, std::string_view text) {
  if (text.empty()) return;
  auto parsed = text.size() <= kHandedLimit ? parse_strict(text) : Result<Json>(err("more than {} bytes", kHandedLimit));
  const Json* j = parsed ? &*parsed : nullptr;
  auto text_at = [](const Json& o, const char* key) -> const std::string* {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto flag = [j](const char* key) { return j->contains(key) && (*j)[key] == true; };
  if (!j || !j->is_object()) {
    log_line(fmt::format("a later start's requests were not read: {}", parsed ? "not an object" : parsed.error().text()));
    return;
  }
  AppState& st = *app.state;
  if (auto f = j->find("failure"); f != j->end() && f->is_object()) {
    GameFailure failure;
    for (auto [key, field] : {std::pair{"path", &failure.path}, {"why", &failure.why}, {"detail", &failure.detail},
                              {"text", &failure.text}, {"kind", &failure.kind}})
      if (const std::string* v = text_at(*f, key)) *field = *v;
    *lock(st.game_failure) = std::move(failure);
  }
  *lock(st.play_request) = flag("play");
  *lock(st.online_request) = flag("online");
  const std::string* view = text_at(*j, "view");
  *lock(st.start_view) = view ? std::optional<std::string>(*view) : std::nullopt;
  app.emit("start-requests", Json{{"disc", flag("disc")}});
}

void startup_hook(App& app) {
  // A self-update of this launcher's own folder that a kill stopped halfway is completed
  // or rolled back; on a worker, as it may remove a whole tree.
  if (auto own = app_icon::app_bundle(); own && app.pools)
    app.pools->blocking.submit([own = *own] { update::settle_installed(own); });
  // What an attach stopped in an earlier run left (udisks may attach after the launcher
  // has gone), found and undone.
  if (app.pools) app.pools->blocking.submit([] { detach_strays(load_settings_file()); });
  sync_app_icon(app);
}

void closing_hook(App& app) { app.state->activity.stop_start(); }

bool start_ending(App& app) { return app.state->activity.starting(Slot::Game); }

void exit_hook(App& app) {
  AppState& st = *app.state;
  st.activity.signal(Slot::Job, false);
  st.activity.signal(Slot::Setup, false);
}

Result<std::string> restart_program() {
  auto own = platform::own_program();
  if (!own) return err("cannot find this program's file");
  std::string program = own->string();
  if (::access(program.c_str(), X_OK) != 0) return err(file_error(program, errno));
  return program;
}

Result<void> finish_restart(App& app, const std::string& program) {
  exit_hook(app);
  SpawnOptions opts;
  opts.program = program;
  auto child = TRY(spawn(opts));
  (void)child;  // the new launcher outlives this process
  return {};
}

bool take_play_request(AppState& state) { return std::exchange(*lock(state.play_request), false); }
bool take_online_request(AppState& state) { return std::exchange(*lock(state.online_request), false); }
std::optional<std::string> take_start_view(AppState& state) {
  return std::exchange(*lock(state.start_view), std::nullopt);
}
std::optional<GameFailure> take_game_failure(AppState& state) {
  return std::exchange(*lock(state.game_failure), std::nullopt);
}

namespace {
// The sites the page may open: the emulator's, the package manager's, the port's and the
// recompiler toolkit's repositories, and the online service's. A prefix that does not end
// in "/" (a repository's address) ends at a boundary: the link is the address itself, or
// goes on with "/", "?" or "#".
constexpr std::array<std::string_view, 5> kLinkPrefixes = {
    "https://rpcs3.net/",
    "https://brew.sh/",
    "https://github.com/tolvarinde-recomp/tolvarinde-recomp",
    "https://github.com/tolvarinde-recomp/ps3recomp",
    "https://rewired.tolvarinde.net/",
};

// The links the page opens, by name: the page holds no address of its own.
constexpr PageLink kPageLinks[] = {
    {"online", "https://rewired.tolvarinde.net/"},
    {"issue", "https://github.com/tolvarinde-recomp/tolvarinde-recomp/issues/new"},
};

bool listed_link(std::string_view url, std::string_view prefix) {
  if (!url.starts_with(prefix)) return false;
  std::string_view rest = url.substr(prefix.size());
  return prefix.ends_with('/') || rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// A "." or ".." segment (written plainly or as %2E) or a backslash, which browsers read as
// "/", in the part before the query: the opener would resolve it out of the listed site.
bool leaves_its_path(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.find('\\') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view seg = path.substr(start, end - start);
    int dots = 0;
    while (!seg.empty() && dots <= 2) {
      if (seg.front() == '.') seg.remove_prefix(1);
      else if (seg.starts_with("%2e") || seg.starts_with("%2E")) seg.remove_prefix(3);
      else break;
      ++dots;
    }
    if (seg.empty() && (dots == 1 || dots == 2)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool allowed_link(std::string_view url) {
  bool listed = false;
  for (auto p : kLinkPrefixes)
    if (listed_link(url, p)) listed = true;
  return listed && url.find('"') == std::string_view::npos && !has_unicode_space(url) && !leaves_its_path(url);
}

std::span<const PageLink> page_links() { return kPageLinks; }

Result<std::string_view> link_address(std::string_view name) {
  for (const auto& link : kPageLinks)
    if (link.name == name) return link.address;
  return err("{}: not a link this app opens", name);
}

Result<void> open_url(const std::string& url) {
  if (!allowed_link(url)) return err("{}: not a link this app opens", url);
  return platform::open_link(url);
}

Result<void> reveal(const std::string& path) {
  if (!path.starts_with('/')) return err("{}: not a path on this computer", path);
  // Links are resolved first; the opener gets exactly the folder that was checked, and a
  // file only ever goes to the file manager to be shown.
  auto real = [](const fs::path& p) -> std::optional<fs::path> {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return std::nullopt;
    fs::path out(r);
    std::free(r);
    return out;
  };
  struct stat st {};
  if (auto p = real(path); p && ::stat(p->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) && p->extension() != ".app") return platform::open_folder(*p);
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) return platform::show_in_folder(*p);
    return err("{}: not a file or folder", path);
  }
  auto parent = real(fs::path(path).parent_path());
  if (!parent || ::stat(parent->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(Error(ErrorKind::NoFolder, fmt::format("{}: no such folder", s(fs::path(path).parent_path())))
                               .with_subject(s(fs::path(path).parent_path())));
  return platform::open_folder(*parent);
}

void register_shell_commands(CommandTable& t) {
  add_command(t, "take_play_request", RunOn::Main, [](App& app, const Json&) -> Answer {
    return Json(take_play_request(*app.state));
  });
  add_command(t, "take_online_request", RunOn::Main, [](App& app, const Json&) -> Answer {
    return Json(take_online_request(*app.state));
  });
  add_command(t, "take_game_failure", RunOn::Main, [](App& app, const Json&) -> Answer {
    auto failure = take_game_failure(*app.state);
    return failure ? failure_json(*failure) : Json(nullptr);
  });
  add_command(t, "take_start_view", RunOn::Main, [](App& app, const Json&) -> Answer {
    return or_null(take_start_view(*app.state));
  });
  // A link of the page by its name (`link`), or an address the core handed the page
  // itself (`url`: a release's page), which must be allow-listed.
  add_command(t, "open_url", RunOn::Main, [](App&, const Json& args) -> Answer {
    auto name = TRY(opt_arg<std::string>(args, "open_url", "link"));
    if (name) {
      auto address = TRY(link_address(*name));
      TRY(open_url(std::string(address)));
      return Json(nullptr);
    }
    auto url = TRY(arg<std::string>(args, "open_url", "url"));
    TRY(open_url(url));
    return Json(nullptr);
  });
  // Showing a file waits for the file manager's answer.
  add_command(t, "reveal", RunOn::Pool, [](App&, const Json& args) -> Answer {
    auto path = TRY(arg<std::string>(args, "reveal", "path"));
    TRY(reveal(path));
    return Json(nullptr);
  });
}

}  // namespace tol
