// The text of a debug session's system.txt: the machine, the launcher, the disc, the port
// build, then the game's exact command line and environment (the values of the
// launcher's own variables; of any other, its name alone), with the home folder shown as
// "~" and the user's name as "<user>". Made once per debug launch on its one-shot thread; reads no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_facts.h"

namespace tol {

struct Builds;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Everything system.txt shows, gathered.
struct SystemInputs {
  platform::SystemFacts facts;
  std::map<std::string, std::string> disc;  // the disc's PARAM.SFO entries (empty when unreadable)
  std::string port_root;
  std::uint64_t built_at = 0;
  bool v17 = false;
  std::string commit;
  EnvPairs env;
  std::vector<std::string> command;
  std::uint64_t start = 0;
  std::optional<std::string> home;  // $HOME
  std::string user;                 // the account's name
};

// The text from gathered inputs.
std::string system_text(const SystemInputs& in);

// Gathers the facts (runs the system's tools and git) and makes the text; never fails.
std::string system_info(const Builds& build, const std::filesystem::path& disc_root, const EnvPairs& env,
                        const std::vector<std::string>& command, std::uint64_t start);

}  // namespace tol
