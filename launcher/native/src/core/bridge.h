// The command bridge between the page and the core, without the window: the page's
// messages (one JSON text each), the calls waiting for their answers, and the one ordered
// queue of events that the main loop hands to the page in batches. The GTK shell feeds it
// the page's messages and says how a batch reaches the page; tests drive it directly.
// Threads: emit() from any thread; everything else on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/json.h"

namespace tol {

// ---- what the page sends ----------------------------------------------------------------
// {"call": name, "args": {...}};
// {"dialog": "open" | "save" | "ask", "options": {...}, "labels": {"title", "accept", "cancel"}},
// the labels being the page's words in its language for what the options leave out;
// {"ready": true} once its event receiver exists.
struct CommandCall {
  std::string name;
  Json args;
};

enum class DialogKind { Open, Save, Ask };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  std::string title;
  bool directory = false;                   // open: choose a folder
  std::optional<std::string> default_path;  // open: where to start; save: the proposed file
  std::vector<FileFilter> filters;
  std::string message;                      // ask
  bool warning = false;                     // ask: the "warning" kind
  bool destructive = false;                 // ask: true removes, overwrites or stops work under way; Enter answers false
  std::optional<std::string> ok_label;      // the button that answers true, or opens or saves
  std::optional<std::string> cancel_label;
};

struct PageReady {};

using PageMessage = std::variant<CommandCall, DialogRequest, PageReady>;

// Reads one message. Invalid UTF-8 and unpaired UTF-16 surrogate escapes (which the page's
// JSON.stringify writes for broken strings) become U+FFFD instead of failing the call.
Result<PageMessage> parse_page_message(std::string_view text);

// The JSON text with every unpaired \uD800-\uDFFF escape inside its strings made \uFFFD.
std::string mend_surrogates(std::string_view json);

// Whether a document address belongs to the embedded page's origin.
bool is_page_origin(std::string_view uri);

// The answer to every message from a document of another origin.
inline constexpr std::string_view kRefusedText = "this page may not call the launcher";

// The longest message the page may send; a longer one is refused unread. The page's
// largest, the settings or the control bindings, hold a few kilobytes.
inline constexpr std::size_t kMessageMost = 1 << 20;

// ---- the bridge -------------------------------------------------------------------------
struct BridgeHooks {
  // Queues work for the main thread (called from any thread).
  std::function<void(std::function<void()>)> post_main;
  // Hands a batch of events to the page: a JSON array of [name, payload] pairs, the text
  // valid during the call only. `done` must be called (on the main thread) once the page
  // has taken it, or the delivery failed.
  std::function<void(std::string_view batch, std::function<void()> done)> deliver;
  // Shows a native dialog; `answer` is called once on the main thread.
  std::function<void(DialogRequest request, std::function<void(Answer)> answer)> dialog;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Most events handed to the page at once, and the size after which a batch closes.
  static constexpr std::size_t kBatchEvents = 1000;
  static constexpr std::size_t kBatchBytes = 256 * 1024;
  // Batches on their way to the page at once: the page takes the next while it draws the
  // last, and never holds more than these.
  static constexpr std::size_t kInFlight = 4;
  // The queue's size (its batches' bytes) beyond which the page is behind: the oldest
  // queued lines are then replaced by a mark that counts them, so whatever a job prints,
  // the queue holds about this much and the page gets the newest lines.
  static constexpr std::size_t kQueueBytes = 2 << 20;
  // Lines marked `keep` (emit_lines) are kept while the queue holds fewer
  // bytes of them than this; beyond, they are counted like the others.
  static constexpr std::size_t kKeptBytes = 256 * 1024;

  // Made on the main thread, which it remembers.
  static std::shared_ptr<Bridge> make(CommandTable table, BridgeHooks hooks);

  // Hands an answer text back to the message it belongs to; the text is valid during the
  // call only.
  using Respond = std::function<void(const std::string& answer)>;

  // One message of the page. `from_page` says that the document sending it is the embedded
  // page; any other document is answered kRefusedText and reaches nothing. Each call is
  // answered exactly once, unless the page is replaced first.
  void receive(App& app, std::string_view text, bool from_page, Respond respond);

  // A new document replaced the page: calls still running are answered to nobody, and
  // events wait until the new page says it is ready.
  void page_replaced();
  // The page's process ended (crashed) and the page is being loaded again: as
  // page_replaced, and when calls were waiting, their answers lost, the page loaded next is
  // told how many: the event "page-lost" {"calls": n}, after the events queued before it.
  void page_lost();

  // Queues an event for the page (any thread); order is kept across threads.
  void emit(std::string_view name, const Json& payload);
  // Queues lines of a job's output, each as the event `name` with its text (any thread;
  // invalid UTF-8 replaced). While the page is behind, lines it has not taken make way for
  // newer ones: each run of them becomes one event `name` whose payload is
  // {"notShown": count}. A line marked `keep` (the page's view of the job reads it: a step
  // marker, an error) makes way only when such lines alone fill kKeptBytes.
  void emit_lines(std::string_view name, std::span<const PageLine> lines);

  std::size_t pending_calls() const { return pending_.size(); }
  // The bytes of events queued and not yet handed to the page.
  std::size_t queued_bytes();

  Bridge(CommandTable table, BridgeHooks hooks);

 private:
  // A batch of queued events: "[" and the events joined by ","; or a mark standing for
  // lines the page was too slow to take.
  struct Queued {
    std::string text;
    std::size_t events = 0;
    // Lines only, none of them kept: the batch may make way. How many of each event.
    bool droppable = true;
    bool mark = false;
    std::vector<std::pair<std::string, std::uint64_t>> lines;
  };

  void finish(std::uint64_t id, std::string text);
  void answer_later(std::uint64_t id, Answer answer);
  void pump();
  void delivered(std::uint64_t generation);
  // With events_mutex_ held: the batch the next event goes into; appending `count` events
  // to it (`items`: their texts joined by commas), which gives the bytes added.
  Queued& batch_for(bool droppable);
  static std::size_t append(Queued& q, std::string_view items, std::size_t count = 1);
  // With events_mutex_ held: keeps an emptied batch text's room for a later batch.
  void keep_spare(std::string&& text);
  void make_way();
  void wake(bool needed);

  CommandTable table_;
  BridgeHooks hooks_;
  std::thread::id main_;
  std::map<std::uint64_t, Respond> pending_;
  std::uint64_t next_id_ = 0;
  std::uint64_t generation_ = 0;  // of the page; bumped when it is replaced
  bool ready_ = false;
  std::size_t in_flight_ = 0;  // batches handed to the page and not yet taken

  std::mutex events_mutex_;
  std::deque<Queued> events_;         // the queue, cut into batches as it fills
  std::size_t queued_ = 0;            // bytes of its batches
  std::size_t kept_ = 0;              // ... of the batches that may not make way
  std::vector<std::string> spare_;    // emptied batch texts, their room kept for reuse
  std::size_t spare_room_ = 0;        // ... the room they keep
  bool armed_ = false;                // a pump is scheduled or a batch is on its way
};

}  // namespace tol
