/*
 * Registers commands, writes and reads answers, and routes calls. The add_* helpers store one
 * Command per name, replacing any earlier one. dispatch picks a path by which body is set:
 * replying bodies get the reply, Main bodies run inline under a catch, and the rest go to a pool,
 * where staged results return to the main thread through run_main and turn bodies wait on the
 * activity first. answer_text and read_answer_text are the wire pair, and decode_json backs arg
 * and opt_arg.
 */
#include "core/commands.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/pools.h"
#include "core/text.h"

namespace tol {

void add_command(CommandTable& table, std::string name, RunOn on, Body body, std::optional<Json> fault_answer) {
  table[std::move(name)] = Command{on, std::move(body), std::move(fault_answer)};
}

void add_replying_command(CommandTable& table, std::string name, ReplyingBody body) {
  // dispatch checks `replying` before `on`, so RunOn::Main here matters only to
  // main_thread_strays, which counts it as a main-thread command.
  table[std::move(name)] = Command{.on = RunOn::Main, .replying = std::move(body)};
}

void add_staged_command(CommandTable& table, std::string name, StagedBody body) {
  table[std::move(name)] = Command{.on = RunOn::Pool, .staged = std::move(body)};
}

void add_turn_command(CommandTable& table, std::string name, RunOn on, TurnBody body) {
  table[std::move(name)] = Command{.on = on, .turn = std::move(body)};
}

void add_staged_turn_command(CommandTable& table, std::string name, StagedTurnBody body) {
  table[std::move(name)] = Command{.on = RunOn::Pool, .staged_turn = std::move(body)};
}

std::string answer_text(const Answer& answer) {
  // Written around the value rather than copying it into a new object: a value may be
  // megabytes (a game log, a picture).
  if (!answer) return dump(error_json(answer.error()));
  // For example, an answer of 5 becomes {"ok":5}; the value is dumped straight into the output
  // text.
  std::string out = "{\"ok\":";
  dump_to(out, *answer);
  out += '}';
  return out;
}

Json error_json(const Error& error) {
  Json out = Json::object();
  // Text and subject are each cut to kErrorTextMost, and "kind" is left out for Other.
  out["err"] = shortened(error.text(), kErrorTextMost);
  if (error.kind() != ErrorKind::Other) out["kind"] = kind_name(error.kind());
  if (!error.subject().empty()) out["subject"] = shortened(error.subject(), kErrorTextMost);
  return out;
}

Answer read_answer_text(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return err("not an answer: {}", parsed.error());
  // An "ok" key wins even when "err" is also present, and its value, null included, is the answer.
  if (auto ok = parsed->find("ok"); ok != parsed->end()) return std::move(*ok);
  auto e = parsed->find("err");
  // Without a string "err", the error quotes at most the first 80 bytes of the text.
  if (e == parsed->end() || !e->is_string()) return err("not an answer: {}", text.substr(0, 80));
  Error error(e->get<std::string>());
  if (auto kind = parsed->find("kind"); kind != parsed->end() && kind->is_string())
    error = Error(kind_named(kind->get<std::string>()), error.text());
  if (auto subject = parsed->find("subject"); subject != parsed->end() && subject->is_string())
    error = std::move(error).with_subject(subject->get<std::string>());
  return std::unexpected(std::move(error));
}

// For example, a table with Main "a" and Pool "b" and cheap {"b","c"} gives ["a","b","c"]. "a" is
// unlisted, "b" is not Main, and "c" is not in the table. Table names come first in map order,
// then cheap's in its order.
std::vector<std::string> main_thread_strays(const CommandTable& table, std::span<const std::string_view> cheap) {
  auto listed = [&](std::string_view name) { return std::ranges::find(cheap, name) != cheap.end(); };
  std::vector<std::string> strays;
  for (const auto& [name, cmd] : table)
    if (cmd.on == RunOn::Main && !listed(name)) strays.push_back(name);
  for (std::string_view name : cheap) {
    auto it = table.find(name);
    if (it == table.end() || it->second.on != RunOn::Main) strays.emplace_back(name);
  }
  return strays;
}

namespace {

// A main-thread step that throws must not take the window down: its fault is its answer.
template <class Step>
Answer run_on_main(const std::string& name, Step&& step) {
  // Only throws derived from std::exception are turned into an answer.
  try {
    return step();
  } catch (const std::exception& e) {
    log_line(fmt::format("command {} failed: {}", name, e.what()));
    return err("command {} failed: {}", name, e.what());
  }
}

// Everything but Pool, Main included, maps to the worker pool.
TaskPool& pool_of(const App& app, RunOn on) { return on == RunOn::Pool ? app.pools->blocking : app.pools->worker; }

// Queues a turn command's take; once the activity answers, the rest runs on the command's
// pool and `done` gets its result, the holding (unless the rest moved it on) freed after.
template <class T, class Done>
void queue_turn(const App& app, RunOn on, Turn<T> turn, Done done, std::function<void(std::string)> fault) {
  // The move-only rest sits behind a shared pointer so that the lambdas capturing it stay
  // copyable.
  auto then = std::make_shared<std::move_only_function<T(Held&)>>(std::move(turn.then));
  app.state->activity.take_queued(
      turn.work, std::move(turn.rules), [app, on, then, done, fault](Result<Held> held) {
        auto taken = std::make_shared<Result<Held>>(std::move(held));
        pool_of(app, on).submit(
            [taken, then, done]() mutable {
              // A failed take is forwarded as the answer, and `then` never runs.
              if (!*taken) return done(std::unexpected(std::move(taken->error())));
              done((*then)(**taken));
              // This task's reference to the holding is released only after done has answered, so
              // what waits for the slot comes after that answer.
              taken.reset();
            },
            fault);
      });
}

}  // namespace

void dispatch(App& app, const CommandTable& table, const std::string& name, Json args, Reply reply) {
  auto it = table.find(name);
  if (it == table.end()) {
    reply(err("Command {} not found", name));
    return;
  }
  const Command& cmd = it->second;
  // A replying body gets the reply itself, may never call it, and ignores `on`.
  if (cmd.replying) return cmd.replying(app, args, std::move(reply));
  if (cmd.on == RunOn::Main) {
    // The answer is given before dispatch returns.
    reply(run_on_main(name, [&] { return cmd.body(app, args); }));
    return;
  }
  // The reply must be given exactly once, from whichever path finishes the task.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  // The task and the pool's fault callback can both reach `answer`. call_once lets the first one
  // through and drops any later one.
  auto answered = std::make_shared<std::once_flag>();
  auto answer = [shared_reply, answered](Answer a) {
    std::call_once(*answered, [&] { (*shared_reply)(std::move(a)); });
  };
  App handle = app;  // the task keeps its own copy of the handle
  // When the command has a fault_answer, it is sent in place of the fault text.
  std::function<void(std::string)> fault = [answer, fault = cmd.fault_answer](std::string text) {
    if (fault) answer(*fault);
    else answer(std::unexpected(std::move(text)));
  };
  // A staged command's last step: on the main thread.
  auto last_step = [handle, name, answer](Result<MainStep> step) {
    // An error from the pool work is answered from the pool thread; only a successful step goes to
    // the main thread.
    if (!step) return answer(std::unexpected(std::move(step.error())));
    // run_main takes a copyable function: the step travels behind a shared pointer.
    auto last = std::make_shared<MainStep>(std::move(*step));
    handle.run_main([name, last, answer] { answer(run_on_main(name, *last)); });
  };
  pool_of(app, cmd.on).submit(
      [handle, cmd, args = std::move(args), answer, last_step, fault]() mutable {
        // The first body set wins, checked in this order: turn, staged_turn, staged, then plain
        // body.
        if (cmd.turn) {
          auto turn = cmd.turn(handle, args);
          if (!turn) return answer(std::unexpected(std::move(turn.error())));
          // queue_turn returns at once; the answer comes later from the pool, after the activity
          // answers.
          return queue_turn(handle, cmd.on, std::move(*turn), answer, fault);
        }
        if (cmd.staged_turn) {
          auto turn = cmd.staged_turn(handle, args);
          if (!turn) return answer(std::unexpected(std::move(turn.error())));
          return queue_turn(handle, cmd.on, std::move(*turn), last_step, fault);
        }
        if (cmd.staged) return last_step(cmd.staged(handle, args));
        answer(cmd.body(handle, args));
      },
      fault);
}

// ---- argument decoding ---------------------------------------------------------------

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string what;
  switch (value.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = fmt::format("boolean `{}`", value.get<bool>()); break;
    // Strings are quoted as they are, e.g. "invalid type: string \"x\", expected u64".
    case Json::value_t::string: what = fmt::format("string \"{}\"", value.get<std::string>()); break;
    case Json::value_t::number_integer: what = fmt::format("integer `{}`", value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: what = fmt::format("integer `{}`", value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: what = fmt::format("floating point `{}`", value.get<double>()); break;
    case Json::value_t::object: what = "map"; break;
    case Json::value_t::array: what = "sequence"; break;
    default: what = "value"; break;
  }
  return fmt::format("invalid type: {}, expected {}", what, expected);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

template <>
Result<std::string> decode_json<std::string>(const Json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

template <>
Result<bool> decode_json<bool>(const Json& v) {
  if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

template <>
Result<std::uint64_t> decode_json<std::uint64_t>(const Json& v) {
  // Only non-negative integers pass; a float fails as an invalid type even when it is whole.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) return v.get<std::uint64_t>();
  // A negative integer gives "invalid value: integer `-1`, expected u64".
  if (v.is_number_integer()) return err("invalid value: integer `{}`, expected u64", v.get<std::int64_t>());
  return err(invalid_type(v, "u64"));
}

template <>
Result<std::uint32_t> decode_json<std::uint32_t>(const Json& v) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    // For example, 4294967296 passes the sign check but fails here.
    if (n > std::numeric_limits<std::uint32_t>::max()) return err("invalid value: integer `{}`, expected u32", n);
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return err("invalid value: integer `{}`, expected u32", v.get<std::int64_t>());
  return err(invalid_type(v, "u32"));
}

template <>
Result<std::vector<std::string>> decode_json<std::vector<std::string>>(const Json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // The first non-string element fails the whole list, and the message does not name its index.
    if (!e.is_string()) return err(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace tol
