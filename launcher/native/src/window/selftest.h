// The window's self-check, for the tests that run the real window; linked only into the
// test build (tolvarinde-launcher-selftest), never into the program players run. With
// TOL_WINDOW_SELFTEST naming a folder, the window runs the folder's check.js (the body of
// an async function) in the first document that finishes loading and writes what it
// returns to result.json there, with the navigations the window refused and the time the
// first message of the page arrived. An again.js beside it runs likewise in the next
// document that finishes loading (the page loaded anew), its result in again.json. A
// page.url file in the folder names a page to open instead of the embedded one (the check
// that another origin reaches no command). Only
// in this mode the table gains selftest_echo, selftest_emit, selftest_exists,
// selftest_refused, selftest_restart and selftest_close.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "window/page_view.h"

namespace window {

struct SelfTest {
  std::filesystem::path dir;
  std::string check;                      // check.js
  std::optional<std::string> again;       // again.js
  std::optional<std::string> page_url;    // page.url
  std::vector<std::string> refused;       // main thread
  std::optional<std::int64_t> first_message_ns;  // Unix time in nanoseconds
  int runs = 0;                           // of check.js and again.js
};

// Set up from the environment; none when the variable is unset or empty.
std::shared_ptr<SelfTest> selftest_from_env();

void add_selftest_commands(const std::shared_ptr<SelfTest>& test, tol::CommandTable& table);

// What the page view tells the self-check.
PageWatch selftest_watch(const std::shared_ptr<SelfTest>& test);

// The test build's window hooks (window::TestHooks): all of the above when
// TOL_WINDOW_SELFTEST is set, nothing otherwise.
void selftest_hooks(tol::CommandTable& commands, std::string& start_url, PageWatch& watch);

}  // namespace window
