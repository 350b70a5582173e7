// What the job starters' tests share: a data root with a home that holds no checkout,
// the settings they write and the lines a job sent.
#pragma once

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/settings_testing.h"
#include "testkit.h"

namespace testkit {

struct JobBench : DataRoot {
  ScopedEnv home{"HOME", (tmp / "home").string()};
  ScopedEnv tol_root{"TOL_ROOT", std::nullopt};
  ScopedEnv deps{"TOL_DEPS", std::nullopt};
  // A disc root (its PARAM.SFO is all that is looked at) whose name would run code if it
  // were ever pasted into a script.
  fs::path disc = tmp / "disc '$(touch pwned)' \"`touch pwned`\"";

  JobBench() {
    fs::create_directories(tmp / "home");
    write_file(disc / "PS3_GAME/PARAM.SFO", "sfo");
  }
  void settings(const std::string& port, bool with_disc = false, std::uint32_t jobs = 0) {
    tol::Settings st;
    st.portDir = port;
    st.discPath = with_disc ? disc.string() : "";
    st.jobs = jobs;
    if (!tol::write_settings(st)) throw std::runtime_error("settings not written");
  }
  std::vector<std::string> lines(const std::string& event = "rebuild-line") {
    std::vector<std::string> out;
    for (auto& e : fake.events_named(event)) out.push_back(e.payload.get<std::string>());
    return out;
  }
};

}  // namespace testkit
