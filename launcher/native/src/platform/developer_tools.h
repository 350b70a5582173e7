// The developer tools the build needs (a C++ compiler and git): whether they are there,
// their installer, and the texts the setup shows about them. macOS asks xcode-select
// for Apple's Command Line Tools; Linux looks for a compiler and git on PATH and has no
// installer to start. The macOS program runs build and are tested everywhere. Every
// operation blocks on child processes; nothing here holds a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace platform {

// Whether the compiler and git the build needs are installed.
bool developer_tools_installed();

// Starts the system's installer of the developer tools and does not wait for it; fails
// with a text naming the way to install them when there is none to start, of kind
// NoDeveloperTools whose subject names the programs missing (missing_tool_names).
tol::Result<void> start_developer_tools_installer();

// What the command-line setup says when the developer tools are missing: its progress
// record and its failure's message, after their installer was started (`installer` holds
// nothing) or could not be (`installer` holds why).
struct ToolsNeeded {
  std::string record;
  std::string message;
};
ToolsNeeded developer_tools_needed(const tol::Result<void>& installer);
// The prerequisite row of missing developer tools: its message key, English message and
// what is missing by program name ("" where the key names it itself).
struct ToolsRow {
  std::string_view key;
  std::string message;
  std::string missing;
};
// Nothing when the tools are installed.
std::optional<ToolsRow> developer_tools_row();

// An install's refusal when they are missing.
std::string developer_tools_missing();
// The command-line setup's record while it looks for them.
std::string developer_tools_check();

namespace mac {

// `xcode-select -p` names an existing folder (run on our PATH; exit status 0).
bool clt_installed();
// Starts `xcode-select --install`; "xcode-select: {}" when it cannot start.
tol::Result<void> install_clt();

inline constexpr std::string_view kToolsMissing = "Apple's Command Line Tools are not installed";
ToolsRow tools_row();
inline constexpr std::string_view kToolsCheck = "Checking Apple's Command Line Tools";
ToolsNeeded developer_tools_needed(bool installer_started);

}  // namespace mac

namespace on_linux {

// What to install, by name, when a compiler or git is missing from our PATH; "" when
// both are there.
std::string missing_developer_tools();
// The programs missing, as the page shows them in every language: "g++/clang++", "git",
// or both joined by ", "; "" when none is.
std::string missing_tool_names(bool compiler, bool git);
ToolsRow tools_row(const std::string& names);

inline constexpr std::string_view kToolsMissing = "the developer tools (a C++ compiler and git) are not installed";
inline constexpr std::string_view kToolsCheck = "Checking the developer tools (a C++ compiler and git)";
// There is no installer to start: the record asks for the tools, the message is the
// installer's text, which names what to install and how.
ToolsNeeded developer_tools_needed(const std::string& installer_text);

}  // namespace on_linux

}  // namespace platform
