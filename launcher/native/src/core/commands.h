// The command table: the named commands the page calls with one JSON object of camelCase
// arguments. A command answers a JSON value or an error text, exactly once. `Main`
// commands run inside the call on the main thread; `Pool` ones on the blocking pool and
// `Worker` ones on the worker pool. A staged command does its work on the blocking pool
// and its last step (starting a child, answering) on the main thread. A turn command
// waits its turn at the activity (core/activity.h) without holding a thread: its first
// part, on its pool, gives its take; the rest runs on that pool again once the activity
// answers, and the slot it took (unless moved on) is freed only after the answer is
// given, so what waited for it comes after that answer. A written command (blocking
// pool) writes the text of its answer itself. Each module
// registers its own commands through its register_*_commands function;
// app/command_table.h assembles the table and keeps the main thread's list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity.h"
#include "core/app.h"
#include "core/expected.h"
#include "core/json.h"

namespace tol {

enum class RunOn { Main, Pool, Worker };

using Answer = Result<Json>;
using Reply = std::function<void(Answer)>;
using Body = std::function<Answer(App& app, const Json& args)>;

// The answer the page receives: {"ok": value}, or {"err": text} with "kind" (its wire
// name, core/expected.h) unless the kind is Other, and "subject" when the error has one;
// invalid UTF-8 replaced. A failure without "kind" is Other.
std::string answer_text(const Answer& answer);
// The object of a failed answer; a text longer than kErrorTextMost bytes is cut there (at
// a character's start) and ends with "…": an error that quotes what it was given (a page's
// message, a file's line) stays a line, whatever it was given.
inline constexpr std::size_t kErrorTextMost = 4096;
Json error_json(const Error& error);
// An answer's text read back into the answer, the error's kind and subject with it.
Answer read_answer_text(std::string_view text);

// A main-thread body that answers through the reply itself, perhaps never.
using ReplyingBody = std::function<void(App& app, const Json& args, Reply reply)>;

// The last step of a staged command, run on the main thread; what it gives is the answer.
// A command that starts a child after long work hands the start to it: the answer then
// reaches the page before anything the child's threads send, as when the whole command
// ran on the main thread. It owns what the work holds (a slot, an open file) until it runs.
using MainStep = std::move_only_function<Answer()>;
// The work of a staged command (blocking pool): its error is the answer, or its last step.
using StagedBody = std::function<Result<MainStep>(App& app, const Json& args)>;
// The first part of a turn command: its arguments read, its take named.
using TurnBody = std::function<Result<Turn<Answer>>(App& app, const Json& args)>;
// ... of a staged one: the rest on the pool gives the last step.
using StagedTurnBody = std::function<Result<Turn<Result<MainStep>>>(App& app, const Json& args)>;

struct Command {
  RunOn on = RunOn::Main;
  Body body;
  // Answered instead of the fault text when the task fails internally (the pool commands
  // that answer their empty record).
  std::optional<Json> fault_answer;
  ReplyingBody replying;  // instead of `body`
  StagedBody staged;      // instead of `body`
  TurnBody turn;          // instead of `body`
  StagedTurnBody staged_turn;  // instead of `body`
};

using CommandTable = std::map<std::string, Command, std::less<>>;

void add_command(CommandTable& table, std::string name, RunOn on, Body body,
                 std::optional<Json> fault_answer = std::nullopt);
// A main-thread command that may leave the call unanswered (a restart that succeeds).
void add_replying_command(CommandTable& table, std::string name, ReplyingBody body);
// A command whose work runs on the blocking pool and whose last step on the main thread.
void add_staged_command(CommandTable& table, std::string name, StagedBody body);
// Commands that wait their turn at the activity: on `on`'s pool; staged ones on the
// blocking pool, their last step on the main thread.
void add_turn_command(CommandTable& table, std::string name, RunOn on, TurnBody body);
void add_staged_turn_command(CommandTable& table, std::string name, StagedTurnBody body);

// The commands that run on the main thread (`Main` and replying ones) but are not among
// `cheap`, then the names of `cheap` that are not such commands of the table; empty when
// the two agree.
std::vector<std::string> main_thread_strays(const CommandTable& table, std::span<const std::string_view> cheap);

// Routes one call. Unknown names answer "Command {} not found". Called on the main thread.
void dispatch(App& app, const CommandTable& table, const std::string& name, Json args, Reply reply);

// ---- argument decoding -------------------------------------------------------------
// decode_json<T> reads one value of a JSON shape; a module that takes a record as an
// argument declares a specialisation for it in its header. The error is the JSON
// reader's description of the mismatch ("invalid type: integer `5`, expected a string").
template <class T>
Result<T> decode_json(const Json& value);

template <> Result<std::string> decode_json<std::string>(const Json& value);
template <> Result<bool> decode_json<bool>(const Json& value);
template <> Result<std::uint32_t> decode_json<std::uint32_t>(const Json& value);
template <> Result<std::uint64_t> decode_json<std::uint64_t>(const Json& value);
template <> Result<std::vector<std::string>> decode_json<std::vector<std::string>>(const Json& value);

// "invalid type: {what the value is}, expected {expected}"
std::string invalid_type(const Json& value, std::string_view expected);

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view why);

// A required argument: the invalid-args text when its key is missing or its value has
// the wrong shape.
template <class T>
Result<T> arg(const Json& args, std::string_view command, std::string_view key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return std::unexpected(invalid_args_text(command, key, missing_key_text(command, key)));
  auto v = decode_json<T>(*it);
  if (!v) return std::unexpected(invalid_args_text(command, key, v.error().text()));
  return v;
}

// An optional argument: a missing key and null both mean "not given".
template <class T>
Result<std::optional<T>> opt_arg(const Json& args, std::string_view command, std::string_view key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) return std::optional<T>{};
  auto v = decode_json<T>(*it);
  if (!v) return std::unexpected(invalid_args_text(command, key, v.error().text()));
  return std::optional<T>(std::move(*v));
}

// A body's result as the command's answer.
template <class T>
Answer answer_of(Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Json(std::move(*r));
}

// Serialises an optional as the value or null.
template <class T>
Json or_null(const std::optional<T>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace tol
