// Linux openers: xdg-open for links and folders, the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) to show a file selected. A file is never handed
// to xdg-open: that would run or open it instead of showing it.
#include <memory>

#include "core/process.h"
#include "core/text.h"
#include "core/threads.h"
#include "platform/platform.h"

namespace platform {

namespace {
// The start error alone, without the program name spawn puts in front.
tol::Result<void> started(tol::Result<void> r) {
  if (r) return r;
  return tol::sys_err(r.error().code());
}

std::string file_uri(const std::filesystem::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : p.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) out += static_cast<char>(c);
    else { out += '%'; out += hex[c >> 4]; out += hex[c & 15]; }
  }
  return out;
}
}  // namespace

tol::Result<void> open_link(const std::string& url) {
  return started(tol::spawn_detached({.program = "xdg-open", .args = {url}, .out = tol::Stream::Null, .err = tol::Stream::Null}));
}

tol::Result<void> open_folder(const std::filesystem::path& folder) {
  return started(tol::spawn_detached({.program = "xdg-open", .args = {folder.string()}, .out = tol::Stream::Null, .err = tol::Stream::Null}));
}

tol::Result<void> show_in_folder(const std::filesystem::path& path) {
  // gdbus quoting: a GVariant array of one string; the URI is percent-encoded, so it
  // holds no quote.
  std::string items = "['" + file_uri(path) + "']";
  auto child = tol::spawn({.program = "gdbus",
                           .args = {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                                    "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                                    items, ""},
                           .out = tol::Stream::Null, .err = tol::Stream::Null});
  if (!child) return open_folder(path.has_parent_path() ? path.parent_path() : path);
  // Without a file manager on the bus, fall back to opening the folder, off this thread.
  auto manager = std::make_shared<tol::Child>(std::move(*child));
  tol::start_thread("file manager", [manager, folder = path.parent_path()] {
    if (manager->wait_exit() != 0 && !folder.empty()) (void)open_folder(folder);
  });
  return {};
}

}  // namespace platform
