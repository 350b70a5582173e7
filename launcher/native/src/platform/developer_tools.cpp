#include "platform/developer_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "platform/tool_run.h"

namespace platform {

namespace mac {

bool clt_installed() {
  auto run = run_tool("xcode-select", "xcode-select", {"-p"});
  if (!run || run->code != 0) return false;
  struct stat st {};
  std::string folder = tol::trim(tol::s(run->out));
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

tol::Result<void> install_clt() {
  auto started = tol::spawn_detached(
      {.program = "xcode-select", .args = {"--install"}, .out = tol::Stream::Null, .err = tol::Stream::Null});
  if (!started) return std::unexpected(std::move(started.error()));  // "xcode-select: {system error}"
  return {};
}

ToolsNeeded developer_tools_needed(bool installer_started) {
  return {installer_started
              ? "Install Apple's Command Line Tools in the window that opened, then run the setup again"
              : "Install Apple's Command Line Tools (xcode-select --install in Terminal), then run the setup again",
          "Apple's Command Line Tools are not installed: their installer needs you (it was opened); run the setup again "
          "when it has finished"};
}

ToolsRow tools_row() { return {"cltMissing", "not installed (Apple's installer: the compiler and git)", ""}; }

}  // namespace mac

namespace on_linux {

namespace {
bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  return tol::find_on_path(name, path ? path : "").has_value();
}

bool compiler_on_path() { return on_path("c++") || on_path("g++") || on_path("clang++"); }
}  // namespace

std::string missing_developer_tools() {
  bool compiler = compiler_on_path();
  bool git = on_path("git");
  if (!compiler && !git) return "a C++ compiler and git";
  if (!compiler) return "a C++ compiler";
  if (!git) return "git";
  return "";
}

std::string missing_tool_names(bool compiler, bool git) {
  std::string out = compiler ? "" : "g++/clang++";
  if (!git) out += out.empty() ? "git" : ", git";
  return out;
}

ToolsRow tools_row(const std::string& names) { return {"toolsMissing", "not installed: " + names, names}; }

ToolsNeeded developer_tools_needed(const std::string& installer_text) {
  return {"Install the developer tools (a C++ compiler and git), then run the setup again",
          installer_text + "; then run the setup again"};
}

}  // namespace on_linux

#if defined(__APPLE__)
bool developer_tools_installed() { return mac::clt_installed(); }
tol::Result<void> start_developer_tools_installer() { return mac::install_clt(); }
ToolsNeeded developer_tools_needed(const tol::Result<void>& installer) {
  return mac::developer_tools_needed(installer.has_value());
}
std::optional<ToolsRow> developer_tools_row() {
  if (mac::clt_installed()) return std::nullopt;
  return mac::tools_row();
}
std::string developer_tools_missing() { return std::string(mac::kToolsMissing); }
std::string developer_tools_check() { return std::string(mac::kToolsCheck); }
#else
bool developer_tools_installed() { return on_linux::missing_developer_tools().empty(); }

tol::Result<void> start_developer_tools_installer() {
  std::string missing = on_linux::missing_developer_tools();
  if (missing.empty()) return {};
  // The page words the kind with the programs' names, which read the same in every language.
  return std::unexpected(
      tol::Error(tol::ErrorKind::NoDeveloperTools,
                 fmt::format("the developer tools are missing ({}): install them with the system's package manager (on "
                             "Debian or Ubuntu: sudo apt install build-essential git)",
                             missing))
          .with_subject(on_linux::missing_tool_names(on_linux::compiler_on_path(), on_linux::on_path("git"))));
}

ToolsNeeded developer_tools_needed(const tol::Result<void>& installer) {
  return on_linux::developer_tools_needed(installer ? std::string(on_linux::kToolsMissing) : installer.error().text());
}

std::optional<ToolsRow> developer_tools_row() {
  std::string names = on_linux::missing_tool_names(on_linux::compiler_on_path(), on_linux::on_path("git"));
  if (names.empty()) return std::nullopt;
  return on_linux::tools_row(names);
}
std::string developer_tools_missing() { return std::string(on_linux::kToolsMissing); }
std::string developer_tools_check() { return std::string(on_linux::kToolsCheck); }
#endif

}  // namespace platform
