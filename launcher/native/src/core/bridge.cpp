#include "core/bridge.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/app_config.h"
#include "core/text.h"

namespace tol {

// ---- messages ---------------------------------------------------------------------------

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at text[i] (the backslash), or -1.
int escape_unit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool is_high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

Result<std::optional<std::string>> opt_text(const Json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return err("invalid dialog options `{}`: {}", key, invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> opt_flag(const Json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_boolean()) return err("invalid dialog options `{}`: {}", key, invalid_type(*it, "a boolean"));
  return it->get<bool>();
}

Result<std::vector<FileFilter>> read_filters(const Json& o) {
  std::vector<FileFilter> out;
  auto it = o.find("filters");
  if (it == o.end() || it->is_null()) return out;
  if (!it->is_array()) return err("invalid dialog options `filters`: {}", invalid_type(*it, "a sequence"));
  for (const auto& f : *it) {
    if (!f.is_object()) return err("invalid dialog options `filters`: {}", invalid_type(f, "a filter"));
    FileFilter filter;
    filter.name = TRY(opt_text(f, "name")).value_or("");
    auto ext = f.find("extensions");
    if (ext != f.end()) {
      auto list = decode_json<std::vector<std::string>>(*ext);
      if (!list) return err("invalid dialog options `extensions`: {}", list.error());
      filter.extensions = std::move(*list);
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// The page's words for the title and the two buttons where the options named none.
Result<void> read_labels(DialogRequest& r, const Json& labels) {
  if (labels.is_null()) return {};
  if (!labels.is_object()) return err("invalid dialog labels: {}", invalid_type(labels, "a map"));
  auto title = TRY(opt_text(labels, "title"));
  auto accept = TRY(opt_text(labels, "accept"));
  auto cancel = TRY(opt_text(labels, "cancel"));
  if (r.title.empty() && title) r.title = *title;
  if (!r.ok_label && accept && cancel) {
    r.ok_label = std::move(accept);
    r.cancel_label = std::move(cancel);
  }
  return {};
}

Result<DialogRequest> read_dialog(const std::string& kind, const Json& options) {
  DialogRequest r;
  if (kind == "open") r.kind = DialogKind::Open;
  else if (kind == "save") r.kind = DialogKind::Save;
  else if (kind == "ask") r.kind = DialogKind::Ask;
  else return err("no dialog {}", quoted_name(kind));
  if (options.is_null()) {
    if (r.kind == DialogKind::Ask) return err("invalid dialog options `message`: missing");
    return r;
  }
  if (!options.is_object()) return err("invalid dialog options: {}", invalid_type(options, "a map"));
  r.title = TRY(opt_text(options, "title")).value_or("");
  if (r.kind == DialogKind::Ask) {
    auto message = TRY(opt_text(options, "message"));
    if (!message) return err("invalid dialog options `message`: missing");
    r.message = *message;
    auto kind_text = TRY(opt_text(options, "kind")).value_or("info");
    if (kind_text != "info" && kind_text != "warning")
      return err("invalid dialog options `kind`: {} is neither info nor warning", quoted_name(kind_text));
    r.warning = kind_text == "warning";
    r.destructive = TRY(opt_flag(options, "destructive"));
    // Two labels, or the stock Yes and No.
    auto ok = TRY(opt_text(options, "okLabel"));
    auto cancel = TRY(opt_text(options, "cancelLabel"));
    if (ok && cancel) {
      r.ok_label = std::move(ok);
      r.cancel_label = std::move(cancel);
    }
    return r;
  }
  r.directory = r.kind == DialogKind::Open && TRY(opt_flag(options, "directory"));
  r.default_path = TRY(opt_text(options, "defaultPath"));
  r.filters = TRY(read_filters(options));
  return r;
}

}  // namespace

std::string mend_surrogates(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < json.size()) {
    char c = json[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= json.size()) {
      out += c;
      ++i;
      continue;
    }
    int unit = escape_unit(json, i);
    if (unit < 0) {  // \" \\ \n ... or a broken escape: copy both characters
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high(unit) && is_low(escape_unit(json, i + 6))) {
      out.append(json.substr(i, 12));
      i += 12;
      continue;
    }
    if (is_high(unit) || is_low(unit)) out += "\\ufffd";
    else out.append(json.substr(i, 6));
    i += 6;
  }
  return out;
}

Result<PageMessage> parse_page_message(std::string_view text) {
  auto parsed = parse_strict(mend_surrogates(s(text)));
  if (!parsed) return err("not a message of the launcher's page: {}", parsed.error());
  const Json& m = *parsed;
  if (m.is_object() && m.size() <= 3) {
    if (auto call = m.find("call"); call != m.end() && call->is_string() && m.size() <= 2) {
      auto args = m.find("args");
      if (m.size() == 1 || args != m.end())
        return CommandCall{call->get<std::string>(), args == m.end() || args->is_null() ? Json::object() : *args};
    }
    if (auto dialog = m.find("dialog"); dialog != m.end() && dialog->is_string()) {
      auto options = m.find("options");
      auto labels = m.find("labels");
      std::size_t known = 1 + (options != m.end()) + (labels != m.end());
      if (m.size() == known) {
        auto req = read_dialog(dialog->get<std::string>(), options == m.end() ? Json(nullptr) : *options);
        if (!req) return std::unexpected(req.error());
        if (labels != m.end()) TRY(read_labels(*req, *labels));
        return std::move(*req);
      }
    }
    if (m.size() == 1 && m.contains("ready")) return PageReady{};
  }
  return err("not a message of the launcher's page");
}

bool is_page_origin(std::string_view uri) {
  return uri.size() > app_config::kPageOrigin.size() && uri.starts_with(app_config::kPageOrigin) &&
         uri[app_config::kPageOrigin.size()] == '/';
}

// ---- the bridge -------------------------------------------------------------------------

Bridge::Bridge(CommandTable table, BridgeHooks hooks)
    : table_(std::move(table)), hooks_(std::move(hooks)), main_(std::this_thread::get_id()) {}

std::shared_ptr<Bridge> Bridge::make(CommandTable table, BridgeHooks hooks) {
  return std::make_shared<Bridge>(std::move(table), std::move(hooks));
}

void Bridge::receive(App& app, std::string_view text, bool from_page, Respond respond) {
  if (!from_page) {
    respond(answer_text(err(std::string(kRefusedText))));
    return;
  }
  if (text.size() > kMessageMost) {
    respond(answer_text(err("a message of the launcher's page may hold {} bytes at most; this one holds {}",
                            kMessageMost, text.size())));
    return;
  }
  auto message = parse_page_message(text);
  if (!message) {
    respond(answer_text(std::unexpected(message.error())));
    return;
  }
  if (std::holds_alternative<PageReady>(*message)) {
    ready_ = true;
    respond(answer_text(Json(nullptr)));
    pump();
    return;
  }
  std::uint64_t id = ++next_id_;
  pending_.emplace(id, std::move(respond));
  std::weak_ptr<Bridge> self = weak_from_this();
  auto reply = [self, id](Answer answer) {
    if (auto b = self.lock()) b->answer_later(id, std::move(answer));
  };
  if (auto* call = std::get_if<CommandCall>(&*message)) {
    dispatch(app, table_, call->name, std::move(call->args), reply);
  } else if (hooks_.dialog) {
    hooks_.dialog(std::get<DialogRequest>(std::move(*message)), reply);
  } else {
    finish(id, answer_text(err("dialogs are not available")));
  }
}

// Pool commands answer on their own thread: the answer is written there (a long one, a
// picture or a game log, costs the window nothing but taking the text) and the text
// travels to the main thread.
void Bridge::answer_later(std::uint64_t id, Answer answer) {
  std::string text = answer_text(answer);
  if (std::this_thread::get_id() == main_) {
    finish(id, std::move(text));
    return;
  }
  std::weak_ptr<Bridge> self = weak_from_this();
  hooks_.post_main([self, id, text = std::move(text)]() mutable {
    if (auto b = self.lock()) b->finish(id, std::move(text));
  });
}

void Bridge::finish(std::uint64_t id, std::string text) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;  // answered already, or the page was replaced
  Respond respond = std::move(it->second);
  pending_.erase(it);
  respond(text);
}

void Bridge::page_replaced() {
  pending_.clear();
  ++generation_;
  ready_ = false;
  in_flight_ = 0;
}

void Bridge::page_lost() {
  const std::size_t lost = pending_.size();
  page_replaced();
  if (lost > 0) emit("page-lost", Json{{"calls", lost}});
}

// ---- events ----------------------------------------------------------------------------

namespace {
// The largest room one spare text may keep. All of them together keep at most the queue's
// size: enough that new batches of a flood reuse the texts of those handed over or made
// way, and never more than a full queue holds anyway.
constexpr std::size_t kSpareRoom = 2 * Bridge::kBatchBytes;
}  // namespace

void Bridge::keep_spare(std::string&& text) {
  const std::size_t room = text.capacity();
  if (room > kSpareRoom || spare_room_ + room > kQueueBytes) return;
  spare_room_ += room;
  spare_.push_back(std::move(text));
}

std::size_t Bridge::queued_bytes() {
  std::lock_guard g(events_mutex_);
  return queued_;
}

Bridge::Queued& Bridge::batch_for(bool droppable) {
  if (!events_.empty()) {
    Queued& back = events_.back();
    // Lines that may make way share a batch only with their like, so that a mark never
    // stands for anything else.
    if (!back.mark && back.droppable == droppable && back.events < kBatchEvents && back.text.size() < kBatchBytes)
      return back;
  }
  Queued& q = events_.emplace_back();
  q.droppable = droppable;
  // A batch's text grows as it fills (one of a few events stays small); spares keep
  // their room.
  if (!spare_.empty()) {
    spare_room_ -= spare_.back().capacity();
    q.text = std::move(spare_.back());
    spare_.pop_back();
  }
  q.text = '[';
  queued_ += 1;
  if (!droppable) kept_ += 1;
  return q;
}

// Appends one serialised event; the bytes it adds.
std::size_t Bridge::append(Queued& q, std::string_view items, std::size_t count) {
  const bool comma = q.events > 0;
  if (comma) q.text += ',';
  q.text += items;
  q.events += count;
  return items.size() + (comma ? 1 : 0);
}

// The page is behind: the oldest batches of lines that may make way become marks (next
// to a mark, they join it) until the queue is back within its size. The newest batch
// stays: it is being filled.
void Bridge::make_way() {
  std::size_t i = 0;
  while (queued_ > kQueueBytes && i + 1 < events_.size()) {
    Queued& q = events_[i];
    if (q.mark || !q.droppable) {
      ++i;
      continue;
    }
    queued_ -= q.text.size();
    keep_spare(std::move(q.text));
    q.text = std::string();
    q.mark = true;
    q.events = 0;
    auto join = [](Queued& into, const Queued& from) {
      for (const auto& [name, n] : from.lines) {
        auto it = std::find_if(into.lines.begin(), into.lines.end(), [&](const auto& l) { return l.first == name; });
        if (it == into.lines.end()) into.lines.emplace_back(name, n);
        else it->second += n;
      }
    };
    if (i > 0 && events_[i - 1].mark) {
      join(events_[i - 1], q);
      events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
    }
    if (i + 1 < events_.size() && events_[i + 1].mark) {
      join(events_[i], events_[i + 1]);
      events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
    ++i;
  }
}

void Bridge::wake(bool needed) {
  if (!needed) return;
  std::weak_ptr<Bridge> self = weak_from_this();
  hooks_.post_main([self] {
    if (auto b = self.lock()) b->pump();
  });
}

void Bridge::emit(std::string_view name, const Json& payload) {
  thread_local std::string item;
  item.clear();
  item += '[';
  dump_string_to(item, name);
  item += ',';
  dump_to(item, payload);
  item += ']';
  bool wake_needed = false;
  {
    std::lock_guard g(events_mutex_);
    std::size_t added = append(batch_for(false), item);
    queued_ += added;
    kept_ += added;
    wake_needed = !std::exchange(armed_, true);
  }
  wake(wake_needed);
}

void Bridge::emit_lines(std::string_view name, std::span<const PageLine> lines) {
  // Written outside the lock: the events one after the other, each followed by a comma, and
  // where each begins; every one begins with the same name, written once. Under the lock,
  // runs of lines go into a batch at once.
  thread_local std::string head, items;
  thread_local std::vector<std::size_t> starts;
  head.assign(1, '[');
  dump_string_to(head, name);
  head += ',';
  items.clear();
  starts.clear();
  for (const PageLine& line : lines) {
    starts.push_back(items.size());
    items += head;
    dump_string_to(items, line.text);
    items += "],";
  }
  starts.push_back(items.size());
  // Line i's event, without its comma, and that of lines [i, j) joined by commas.
  auto events = [&](std::size_t i, std::size_t j) {
    return std::string_view(items).substr(starts[i], starts[j] - starts[i] - 1);
  };
  bool wake_needed = false;
  {
    std::lock_guard g(events_mutex_);
    for (std::size_t i = 0; i < lines.size();) {
      if (lines[i].keep && kept_ < kKeptBytes) {
        Queued& q = batch_for(false);
        const std::size_t added = append(q, events(i, i + 1));
        queued_ += added;
        kept_ += added;
        ++i;
        continue;
      }
      // The lines up to the next kept one that the batch still takes: it takes another
      // while it holds fewer than kBatchEvents events and kBatchBytes bytes.
      Queued& q = batch_for(true);
      const std::size_t at = q.text.size() + (q.events ? 1 : 0);
      std::size_t j = i + 1;
      while (j < lines.size() && q.events + (j - i) < kBatchEvents && at + events(i, j).size() < kBatchBytes &&
             !(lines[j].keep && kept_ < kKeptBytes))
        ++j;
      queued_ += append(q, events(i, j), j - i);
      if (q.lines.empty() || q.lines.back().first != name) q.lines.emplace_back(std::string(name), 0);
      q.lines.back().second += j - i;
      i = j;
    }
    if (queued_ > kQueueBytes) make_way();
    wake_needed = !std::exchange(armed_, true);
  }
  wake(wake_needed);
}

// Hands batches to the page while it has room for them. Left with the page not ready or
// its window full, the queue stays armed: readiness or the next acknowledgement pumps.
// The batch texts go back to the spares once handed over (the page has its own copy).
void Bridge::pump() {
  while (ready_ && in_flight_ < kInFlight) {
    std::string text;
    {
      std::lock_guard g(events_mutex_);
      if (events_.empty()) {
        armed_ = false;  // the next event schedules a pump again
        return;
      }
      Queued& q = events_.front();
      if (q.mark) {
        text.push_back('[');  // empty until here
        for (const auto& [name, n] : q.lines) {
          if (text.size() > 1) text += ',';
          text += '[';
          dump_string_to(text, name);
          fmt::format_to(std::back_inserter(text), ",{{\"notShown\":{}}}]", n);
        }
      } else {
        queued_ -= q.text.size();
        if (!q.droppable) kept_ -= q.text.size();
        text = std::move(q.text);
      }
      events_.pop_front();
    }
    text += ']';
    ++in_flight_;
    std::weak_ptr<Bridge> self = weak_from_this();
    hooks_.deliver(text, [self, generation = generation_] {
      if (auto b = self.lock()) b->delivered(generation);
    });
    std::lock_guard g(events_mutex_);
    keep_spare(std::move(text));
  }
}

void Bridge::delivered(std::uint64_t generation) {
  if (generation != generation_) return;  // a batch for a page that is gone
  --in_flight_;
  pump();
}

}  // namespace tol
