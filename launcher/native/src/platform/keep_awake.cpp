#include "platform/keep_awake.h"

#include "core/fileio.h"

namespace platform {

namespace mac {
std::vector<std::string> keep_awake_words(bool caffeinate_is_file) {
  if (!caffeinate_is_file) return {};
  return {std::string(kCaffeinate), "-i"};
}
std::vector<std::string> keep_awake_watch(bool caffeinate_is_file, int pid) {
  if (!caffeinate_is_file) return {};
  return {std::string(kCaffeinate), "-i", "-w", std::to_string(pid)};
}
}  // namespace mac

namespace on_linux {
std::vector<std::string> keep_awake_words(bool inhibit_is_file, bool systemd_booted) {
  if (!inhibit_is_file || !systemd_booted) return {};
  return {std::string(kInhibit), "--what=idle", "--who=Tolvarinde launcher",
          "--why=Tolvarinde: Kestrune is running", "--mode=block"};
}
std::vector<std::string> keep_awake_watch(bool inhibit_is_file, bool systemd_booted, int pid) {
  auto words = keep_awake_words(inhibit_is_file, systemd_booted);
  if (words.empty()) return {};
  words.insert(words.end(), {"tail", "--pid=" + std::to_string(pid), "-f", "/dev/null"});
  return words;
}
}  // namespace on_linux

std::vector<std::string> keep_awake_words() {
#if defined(__APPLE__)
  return mac::keep_awake_words(tol::is_file(mac::kCaffeinate));
#else
  return on_linux::keep_awake_words(tol::is_file(on_linux::kInhibit), tol::is_dir("/run/systemd/system"));
#endif
}

std::vector<std::string> keep_awake_watch(int pid) {
#if defined(__APPLE__)
  return mac::keep_awake_watch(tol::is_file(mac::kCaffeinate), pid);
#else
  return on_linux::keep_awake_watch(tol::is_file(on_linux::kInhibit), tol::is_dir("/run/systemd/system"), pid);
#endif
}

}  // namespace platform
