// Linux openers: xdg-open for links and folders, the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1) to show a file selected, and to open a folder where
// xdg-open is missing. A file is never handed to xdg-open: that would run or open it
// instead of showing it. A failure says what is missing by its kind, which the page
// words: NoOpener (no xdg-open to start), NoFileManager
// (no file manager on the bus and no opener for the folder).

#include "core/errors.h"
#include "core/process.h"
#include "core/text.h"
#include "platform/platform.h"

namespace platform {

namespace {
// xdg-open that could not be started is missing for the player, whatever the errno.
tol::Result<void> started(tol::Result<void> r) {
  if (r) return r;
  return tol::err_kind(tol::ErrorKind::NoOpener);
}

std::string file_uri(const std::filesystem::path& p) { return "file://" + uri_path(p); }
// Asks the desktop's file manager over D-Bus to show one item ("ShowItems": a file
// selected in its folder; "ShowFolders": a folder opened); true when it answered.
bool file_manager(const char* method, const std::filesystem::path& path) {
  // gdbus quoting: a GVariant array of one string; the URI is percent-encoded, so it
  // holds no quote.
  std::string items = "['" + file_uri(path) + "']";
  auto shown = tol::capture({.program = "gdbus",
                             .args = {"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                                      "--object-path", "/org/freedesktop/FileManager1", "--method",
                                      std::string("org.freedesktop.FileManager1.") + method, items, ""},
                             .out = tol::Stream::Null, .err = tol::Stream::Null});
  return shown && shown->code == 0;
}
}  // namespace

std::string uri_path(const std::filesystem::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) out += static_cast<char>(c);
    else { out += '%'; out += hex[c >> 4]; out += hex[c & 15]; }
  }
  return out;
}

tol::Result<void> open_link(const std::string& url) {
  return started(tol::spawn_detached({.program = "xdg-open", .args = {url}, .out = tol::Stream::Null, .err = tol::Stream::Null}));
}

tol::Result<void> open_folder(const std::filesystem::path& folder) {
  auto opened = started(tol::spawn_detached({.program = "xdg-open", .args = {folder.string()}, .out = tol::Stream::Null, .err = tol::Stream::Null}));
  if (opened || file_manager("ShowFolders", folder)) return {};
  return opened;
}

tol::Result<void> show_in_folder(const std::filesystem::path& path) {
  if (file_manager("ShowItems", path)) return {};
  // Without a file manager on the bus (or gdbus), its folder is opened instead.
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
  if (open_folder(folder)) return {};
  return tol::err_kind(tol::ErrorKind::NoFileManager);
}

}  // namespace platform
