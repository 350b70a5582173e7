#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "core/bridge.h"
#include "core/dialog_plan.h"
#include "core/page_assets.h"
#include "testkit.h"

using namespace tol;

namespace {

Json parsed(const std::string& text) { return *parse_strict(text); }

// A bridge on a fake application: the test thread is the main thread; work posted to it
// waits until drain(); batches handed to the page wait until the test says they arrived.
struct Harness {
  testkit::FakeApp fake;
  std::shared_ptr<Bridge> bridge;
  std::vector<std::string> batches;
  std::vector<std::function<void()>> batch_done;
  std::vector<DialogRequest> dialogs;
  std::vector<std::function<void(Answer)>> dialog_answers;
  std::atomic<int> main_runs{0};
  Json held;  // what held_pool answers

  Harness() {
    CommandTable t;
    add_command(t, "echo_main", RunOn::Main, [this](App&, const Json& args) -> Answer {
      ++main_runs;
      return args;
    });
    add_command(t, "echo_pool", RunOn::Pool, [](App&, const Json& args) -> Answer { return args; });
    add_command(t, "fail_pool", RunOn::Pool, [](App&, const Json&) -> Answer { return err("no-disc"); });
    add_command(t, "held_pool", RunOn::Pool, [this](App&, const Json&) -> Answer { return held; });
    add_command(t, "needs_url", RunOn::Main, [](App&, const Json& args) -> Answer {
      return Json(TRY(arg<std::string>(args, "needs_url", "url")));
    });
    BridgeHooks hooks;
    hooks.post_main = fake.app.run_main;
    hooks.deliver = [this](std::string_view batch, std::function<void()> done) {
      batches.emplace_back(batch);
      batch_done.push_back(std::move(done));
    };
    hooks.dialog = [this](DialogRequest r, std::function<void(Answer)> answer) {
      dialogs.push_back(std::move(r));
      dialog_answers.push_back(std::move(answer));
    };
    bridge = Bridge::make(std::move(t), std::move(hooks));
    auto b = bridge;
    fake.app.emit = [b](const std::string& name, const Json& payload) { b->emit(name, payload); };
    fake.app.emit_lines = [b](const std::string& name, std::span<const PageLine> lines) { b->emit_lines(name, lines); };
  }

  // Sends a message; the answers it gets are appended to `answers`.
  void send(const std::string& text, std::vector<std::string>& answers, bool from_page = true) {
    bridge->receive(fake.app, text, from_page, [&answers](std::string a) { answers.push_back(std::move(a)); });
  }
  std::vector<std::string> call(const std::string& text, bool from_page = true) {
    std::vector<std::string> answers;
    send(text, answers, from_page);
    return answers;
  }
  // Drains the main thread until `cond` holds.
  bool settle(const std::function<bool()>& cond) {
    return testkit::eventually([&] {
      fake.drain();
      return cond();
    });
  }
  void ready() { call(R"({"ready":true})"); }

  // The value of a call's answer, once it has come.
  Json fetch(const std::string& message) {
    std::vector<std::string> first;
    send(message, first);
    EXPECT_TRUE(settle([&] { return !first.empty(); }));
    return parsed(first.at(0))["ok"];
  }
};

}  // namespace

TEST(PageMessage, ReadsCallsDialogsAndReady) {
  struct Case {
    const char* text;
    const char* call;  // expected command name, or null
    const char* args;
  };
  for (auto c : std::initializer_list<Case>{
           {R"({"call":"get_settings"})", "get_settings", "{}"},
           {R"({"call":"play","args":{"diagnostic":null}})", "play", R"({"diagnostic":null})"},
           {R"({"call":"play","args":null})", "play", "{}"},
           {R"( {"args":[1],"call":"x"} )", "x", "[1]"},
       }) {
    auto m = parse_page_message(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    auto* call = std::get_if<CommandCall>(&*m);
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(call->name, c.call);
    EXPECT_EQ(call->args, parsed(c.args)) << c.text;
  }
  auto ready = parse_page_message(R"({"ready":true})");
  ASSERT_TRUE(ready);
  EXPECT_TRUE(std::holds_alternative<PageReady>(*ready));

  auto open = parse_page_message(
      R"({"dialog":"open","options":{"title":"Disc","directory":false,"defaultPath":"/srv",)"
      R"("filters":[{"name":"Disc image","extensions":["iso","ISO"]}]}})");
  ASSERT_TRUE(open) << open.error();
  auto& o = std::get<DialogRequest>(*open);
  EXPECT_EQ(o.kind, DialogKind::Open);
  EXPECT_EQ(o.title, "Disc");
  EXPECT_FALSE(o.directory);
  EXPECT_EQ(o.default_path, "/srv");
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Disc image");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"iso", "ISO"}));

  auto folder = parse_page_message(R"({"dialog":"open","options":{"directory":true}})");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(std::get<DialogRequest>(*folder).directory);

  auto save = parse_page_message(R"({"dialog":"save","options":{"directory":true,"defaultPath":"saves.zip"}})");
  ASSERT_TRUE(save);
  EXPECT_EQ(std::get<DialogRequest>(*save).kind, DialogKind::Save);
  EXPECT_FALSE(std::get<DialogRequest>(*save).directory);  // a save dialog always names a file

  struct Ask {
    const char* text;
    bool warning;
    std::optional<std::string> ok, cancel;
    bool destructive = false;
  };
  for (auto a : std::initializer_list<Ask>{
           {R"({"dialog":"ask","options":{"message":"Eject?"}})", false, {}, {}},
           {R"({"dialog":"ask","options":{"message":"Eject?","kind":"warning","okLabel":"Move","cancelLabel":"Cancel"}})",
            true, "Move", "Cancel"},
           // one label alone: the stock Yes and No
           {R"({"dialog":"ask","options":{"message":"Eject?","okLabel":"Move"}})", false, {}, {}},
           {R"({"dialog":"ask","options":{"message":"Eject?","destructive":true}})", false, {}, {}, true},
       }) {
    auto m = parse_page_message(a.text);
    ASSERT_TRUE(m) << a.text << ": " << m.error();
    auto& r = std::get<DialogRequest>(*m);
    EXPECT_EQ(r.kind, DialogKind::Ask);
    EXPECT_EQ(r.message, "Eject?");
    EXPECT_EQ(r.warning, a.warning) << a.text;
    EXPECT_EQ(r.ok_label, a.ok) << a.text;
    EXPECT_EQ(r.cancel_label, a.cancel) << a.text;
    EXPECT_EQ(r.destructive, a.destructive) << a.text;
  }
  EXPECT_EQ(parse_page_message(R"({"dialog":"ask","options":{"message":"m","destructive":"yes"}})").error(),
            "invalid dialog options `destructive`: invalid type: string \"yes\", expected a boolean");
}

// The page sends its own words for the dialog's title and buttons with each request: the
// dialog gets them where the options named none, so its buttons speak the page's language.
TEST(PageMessage, DialogsTakeThePagesLabels) {
  struct Case {
    std::string text;
    std::string title;
    std::optional<std::string> ok, cancel;
  };
  const std::string pt = R"("labels":{"title":"Abrir","accept":"Abrir","cancel":"Cancelar"})";
  for (const auto& c : std::vector<Case>{
           {std::string(R"({"dialog":"open","options":{"directory":true},)") + pt + "}", "Abrir", "Abrir", "Cancelar"},
           {std::string(R"({"dialog":"save","options":{"title":"Exportar"},)") + pt + "}", "Exportar", "Abrir",
            "Cancelar"},
           {R"({"dialog":"ask","options":{"message":"Ejetar?"},"labels":{"accept":"Sim","cancel":"Não"}})", "",
            "Sim", "Não"},
           // the caller's own buttons win
           {R"({"dialog":"ask","options":{"message":"m","okLabel":"Mover","cancelLabel":"Cancelar"},)"
            R"("labels":{"accept":"Sim","cancel":"Não"}})",
            "", "Mover", "Cancelar"},
           // one label alone is none
           {R"({"dialog":"open","labels":{"accept":"Abrir"}})", "", std::nullopt, std::nullopt},
       }) {
    auto m = parse_page_message(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    auto& r = std::get<DialogRequest>(*m);
    EXPECT_EQ(r.title, c.title) << c.text;
    EXPECT_EQ(r.ok_label, c.ok) << c.text;
    EXPECT_EQ(r.cancel_label, c.cancel) << c.text;
  }
  EXPECT_EQ(parse_page_message(R"({"dialog":"open","labels":5})").error(),
            "invalid dialog labels: invalid type: integer `5`, expected a map");
  EXPECT_EQ(parse_page_message(R"({"dialog":"open","labels":{"accept":1}})").error(),
            "invalid dialog options `accept`: invalid type: integer `1`, expected a string");
  EXPECT_FALSE(parse_page_message(R"({"dialog":"open","options":{},"labels":{},"x":1})"));
  EXPECT_FALSE(parse_page_message(R"({"call":"a","args":{},"labels":{}})"));
}

// Each button of a dialog answers Alt and a letter of its own, in either language.
TEST(DialogPlan, EachButtonGetsAMnemonicOfItsOwn) {
  struct Case {
    std::vector<std::string> labels, marked;
  };
  const Case cases[] = {
      {{"Yes", "No"}, {"_Yes", "_No"}},
      {{"Cancelar", "Continuar instalando"}, {"_Cancelar", "Continuar _instalando"}},
      {{"Copy", "Cancel"}, {"_Copy", "C_ancel"}},
      {{"cancel", "Cancel"}, {"_cancel", "C_ancel"}},  // without regard to case
      {{"Mover a pasta", "Mover"}, {"_Mover a pasta", "M_over"}},
      {{"Não", "Nunca"}, {"_Não", "N_unca"}},  // a letter outside ASCII is never one
      {{"save_as", "x"}, {"_save__as", "_x"}},  // the text's own underscores doubled
      {{"Éé", "A"}, {"Éé", "_A"}},              // nothing free: no mnemonic
      {{"", "Ok"}, {"", "_Ok"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mnemonic_labels(c.labels), c.marked) << c.labels[0];
}

// A file chooser opens where the request points when that place is usable, else on the
// home folder: never on a list of recent files with nothing to choose.
TEST(DialogPlan, AFileChooserOpensOnAFolder) {
  testkit::TempDir tmp;
  const auto home = tmp / "home";
  const auto dir = tmp / "port";
  testkit::write_file(dir / "file.zip", "z");
  auto start = [&](DialogKind kind, std::optional<std::string> path) {
    DialogRequest r;
    r.kind = kind;
    r.directory = kind == DialogKind::Open;
    r.default_path = std::move(path);
    return dialog_start(r, home);
  };
  struct Case {
    const char* what;
    DialogStart got;
    std::filesystem::path folder;
    std::optional<std::filesystem::path> file;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"no path", start(DialogKind::Open, std::nullopt), home, {}, {}},
      {"empty path", start(DialogKind::Open, ""), home, {}, {}},
      {"a folder", start(DialogKind::Open, dir.string()), dir, {}, {}},
      {"a file", start(DialogKind::Open, (dir / "file.zip").string()), dir, dir / "file.zip", {}},
      {"a missing file in a folder", start(DialogKind::Open, (dir / "gone").string()), dir, {}, {}},
      {"nothing there", start(DialogKind::Open, (tmp / "no" / "where").string()), home, {}, {}},
      {"a file where a folder should be", start(DialogKind::Open, (dir / "file.zip" / "x").string()), home, {}, {}},
      {"save into a folder", start(DialogKind::Save, (dir / "saves.zip").string()), dir, {}, "saves.zip"},
      {"save without its folder", start(DialogKind::Save, (tmp / "no" / "saves.zip").string()), home, {}, "saves.zip"},
      {"save without a name", start(DialogKind::Save, std::nullopt), home, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.folder, c.folder) << c.what;
    EXPECT_EQ(c.got.file, c.file) << c.what;
    EXPECT_EQ(c.got.name, c.name) << c.what;
  }
}

// A choice answers its path as text; a path that is not UTF-8 is refused, never sent as
// text that names another file, and never read as a cancel: the player sees the name,
// its bad bytes replaced.
TEST(DialogPlan, AChoiceThatIsNotTextIsRefused) {
  struct Case {
    const char* what;
    const char* name;
    Json path;                 // the answer when it is one
    std::string subject = {};  // else the refusal's subject
  };
  const Case cases[] = {
      {"nothing chosen", nullptr, Json(nullptr)},
      {"a path", "/home/player/discs/Disco 1 (cópia).iso", "/home/player/discs/Disco 1 (cópia).iso"},
      {"a Latin-1 name", "/home/player/discs/c\xf3pia.iso", nullptr, "/home/player/discs/c\uFFFDpia.iso"},
      {"a Latin-1 folder", "/mnt/\xe9t\xe9/discs", nullptr, "/mnt/\uFFFDt\uFFFD/discs"},
  };
  for (const auto& c : cases) {
    Answer got = chosen_path(c.name);
    if (c.subject.empty()) {
      EXPECT_EQ(got, c.path) << c.what;
      continue;
    }
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind(), ErrorKind::NotText) << c.what;
    EXPECT_EQ(got.error().subject(), c.subject) << c.what;
  }
}

TEST(PageMessage, RefusesWhatThePageNeverSends) {
  struct Case {
    const char* text;
    const char* error;  // the whole text, or its beginning when it ends with "..."
  };
  for (auto c : std::initializer_list<Case>{
           {"", "not a message of the launcher's page: ..."},
           {"{\"call\":", "not a message of the launcher's page: ..."},
           {R"({"call":"a","call":"b"})", "not a message of the launcher's page: duplicate field `call`"},
           {"[1]", "not a message of the launcher's page"},
           {R"({"call":5})", "not a message of the launcher's page"},
           {R"({"call":"x","extra":1})", "not a message of the launcher's page"},
           {R"({"ready":true,"call":"x"})", "not a message of the launcher's page"},
           {R"({"dialog":"print"})", "no dialog \"print\""},
           {R"({"dialog":"ask"})", "invalid dialog options `message`: missing"},
           {R"({"dialog":"ask","options":{"message":"m","kind":"error"}})",
            "invalid dialog options `kind`: \"error\" is neither info nor warning"},
           {R"({"dialog":"open","options":{"title":5}})",
            "invalid dialog options `title`: invalid type: integer `5`, expected a string"},
           {R"({"dialog":"open","options":{"directory":"yes"}})",
            "invalid dialog options `directory`: invalid type: string \"yes\", expected a boolean"},
           {R"({"dialog":"save","options":{"filters":[{"name":"ZIP","extensions":"zip"}]}})",
            "invalid dialog options `extensions`: invalid type: string \"zip\", expected a sequence"},
           {R"({"dialog":"save","options":[]})", "invalid dialog options: invalid type: sequence, expected a map"},
       }) {
    auto m = parse_page_message(c.text);
    ASSERT_FALSE(m) << c.text;
    std::string want = c.error;
    if (want.ends_with("..."))
      EXPECT_TRUE(m.error().text().starts_with(want.substr(0, want.size() - 3))) << c.text << ": " << m.error();
    else
      EXPECT_EQ(m.error(), want) << c.text;
  }
}

TEST(PageMessage, RefusesDeepNestingAndTextAfterANul) {
  const std::string deep = "{\"call\":\"x\",\"args\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& text : {deep, std::string("{\"call\":\"x\"}\0{garbage", 21)}) {
    auto m = parse_page_message(text);
    ASSERT_FALSE(m) << text.substr(0, 30);
    EXPECT_TRUE(m.error().text().starts_with("not a message of the launcher's page: ")) << m.error();
  }
}

TEST(PageMessage, BrokenTextBecomesReplacementCharacters) {
  struct Case {
    std::string json, mended;
  };
  for (const auto& c : std::vector<Case>{
           {R"("\ud800")", R"("\ufffd")"},
           {R"("\ude00x")", R"("\ufffdx")"},
           {R"("a\ud800\ud800b")", R"("a\ufffd\ufffdb")"},
           {R"("\ud800\u0041")", R"("\ufffd\u0041")"},
           {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},    // a pair stays
           {R"("\uD83D\uDE00")", R"("\uD83D\uDE00")"},
           {R"("\\ud800")", R"("\\ud800")"},              // an escaped backslash, then text
           {R"("\"\ud800")", R"("\"\ufffd")"},
           {R"({"\ud800":1})", R"({"\ufffd":1})"},
           {R"([1,2,"\n"])", R"([1,2,"\n"])"},
           {R"("\ud80")", R"("\ud80")"},                   // not an escape: left for the reader to refuse
       }) {
    EXPECT_EQ(mend_surrogates(c.json), c.mended) << c.json;
  }

  auto lone = parse_page_message(R"({"call":"x","args":{"text":"a\ud800b"}})");
  ASSERT_TRUE(lone) << lone.error();
  EXPECT_EQ(std::get<CommandCall>(*lone).args["text"], "a\xEF\xBF\xBD" "b");
  auto bytes = parse_page_message("{\"call\":\"x\",\"args\":{\"text\":\"a\xFF\xFE" "b\"}}");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::get<CommandCall>(*bytes).args["text"], "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

TEST(PageMessage, AnswersAreOkOrErrWithValidText) {
  EXPECT_EQ(answer_text(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(answer_text(Json{{"uiLang", "pt-BR"}, {"jobs", 0}}), R"({"ok":{"uiLang":"pt-BR","jobs":0}})");
  EXPECT_EQ(answer_text(err("no-disc")), R"({"err":"no-disc"})");
  EXPECT_EQ(answer_text(Json("/home/a\xFF.iso")), "{\"ok\":\"/home/a\xEF\xBF\xBD.iso\"}");
  EXPECT_EQ(answer_text(err("/srv/\xC3: No such file or directory")),
            "{\"err\":\"/srv/\xEF\xBF\xBD: No such file or directory\"}");
}

TEST(PageMessage, OnlyThePagesOwnOriginCounts) {
  for (auto [uri, ours] : std::initializer_list<std::pair<const char*, bool>>{
           {"tol://app/index.html", true},
           {"tol://app/index.html?x=1#y", true},
           {"tol://app/", true},
           {"tol://app", false},
           {"tol://apps/index.html", false},
           {"tol://app.evil/index.html", false},
           {"tol://app@evil/index.html", false},
           {"tol://other/index.html", false},
           {"TOL://app/index.html", false},
           {"http://127.0.0.1/tol://app/", false},
           {"about:blank", false},
           {"", false},
       })
    EXPECT_EQ(is_page_origin(uri), ours) << uri;
}

TEST(Bridge, EachCallIsAnsweredOnceOnTheMainThread) {
  Harness h;
  // A main-thread command answers inside the call.
  EXPECT_EQ(h.call(R"({"call":"echo_main","args":{"a":1}})"), (std::vector<std::string>{R"({"ok":{"a":1}})"}));
  // Errors of the table and of the argument decoding arrive as the exact texts.
  EXPECT_EQ(h.call(R"({"call":"Echo_main"})"), (std::vector<std::string>{R"({"err":"Command Echo_main not found"})"}));
  EXPECT_EQ(h.call(R"({"call":"needs_url","args":{}})"),
            (std::vector<std::string>{
                R"({"err":"invalid args `url` for command `needs_url`: command needs_url missing required key url"})"}));
  auto broken = h.call("{oops");
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_TRUE(broken[0].starts_with(R"({"err":"not a message of the launcher's page: )")) << broken[0];

  // Pool commands answer on their own thread; the answer reaches the page only through
  // the main thread, and exactly once.
  std::vector<std::string> a1, a2, a3;
  std::vector<std::thread::id> threads;
  auto main_id = std::this_thread::get_id();
  h.bridge->receive(h.fake.app, R"({"call":"echo_pool","args":{"n":1}})", true, [&](std::string a) {
    threads.push_back(std::this_thread::get_id());
    a1.push_back(a);
  });
  h.send(R"({"call":"echo_pool","args":{"n":2}})", a2);
  h.send(R"({"call":"fail_pool"})", a3);
  EXPECT_TRUE(h.settle([&] { return h.bridge->pending_calls() == 0; }));
  EXPECT_EQ(a1, (std::vector<std::string>{R"({"ok":{"n":1}})"}));
  EXPECT_EQ(a2, (std::vector<std::string>{R"({"ok":{"n":2}})"}));
  EXPECT_EQ(a3, (std::vector<std::string>{R"({"err":"no-disc"})"}));
  EXPECT_EQ(threads, (std::vector<std::thread::id>{main_id}));
}

// Bytes the allocator holds in blocks of its own mapping, of every thread: allocations
// of a mebibyte and more, once the threshold is fixed.
std::size_t mapped_bytes() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return mallinfo2().hblkhd;
}

// Long answers come and go: once the page has one, none of its memory stays behind.
TEST(Bridge, ALongAnswerKeepsNoMemoryOnceThePageHasIt) {
  Harness h;
  const std::size_t before = mapped_bytes();
  for (std::size_t n : {std::size_t{4} << 20, std::size_t{9} << 20}) {
    h.held = std::string(n, 'x');
    EXPECT_EQ(h.fetch(R"({"call":"held_pool"})"), h.held);
  }
  h.held = nullptr;
  EXPECT_LT(mapped_bytes(), before + (std::size_t{1} << 20));
}

// A message longer than the page ever sends is refused unread, and the refusal does not
// quote it.
TEST(Bridge, AnOutsizedMessageIsRefusedUnread) {
  Harness h;
  const std::string url(kMessageMost, 'u');
  const std::string fits = R"({"call":"echo_main","args":{"u":")" + url.substr(0, kMessageMost - 40) + R"("}})";
  const std::string over = R"({"call":"echo_main","args":{"u":")" + url + R"("}})";
  ASSERT_LE(fits.size(), kMessageMost);
  EXPECT_EQ(h.fetch(fits), (Json{{"u", url.substr(0, kMessageMost - 40)}}));
  EXPECT_EQ(h.main_runs, 1);
  auto refused = h.call(over);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], fmt::format(R"({{"err":"a message of the launcher's page may hold {} bytes at most; this one holds {}"}})",
                                    kMessageMost, over.size()));
  EXPECT_EQ(h.main_runs, 1);
  // An error quoting what it was given stays short, whatever it was given.
  auto quoted = h.call(R"({"call":")" + url.substr(0, 500000) + R"("})");
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_TRUE(quoted[0].starts_with(R"({"err":"Command uuu)")) << quoted[0].substr(0, 40);
  EXPECT_LE(quoted[0].size(), kErrorTextMost + 16);
}

TEST(Bridge, AnotherOriginReachesNothing) {
  Harness h;
  for (const char* text : {R"({"call":"echo_main"})", R"({"call":"echo_pool"})", R"({"ready":true})",
                           R"({"dialog":"ask","options":{"message":"m"}})", "garbage"}) {
    EXPECT_EQ(h.call(text, /*from_page=*/false),
              (std::vector<std::string>{R"({"err":"this page may not call the launcher"})"}))
        << text;
  }
  h.fake.app.emit("rebuild-line", "secret");
  h.fake.drain();
  EXPECT_EQ(h.main_runs, 0);
  EXPECT_TRUE(h.dialogs.empty());
  EXPECT_TRUE(h.batches.empty());  // its "ready" did not open the event queue
  EXPECT_EQ(h.bridge->pending_calls(), 0u);
}

TEST(Bridge, AnswersForAReplacedPageAreDropped) {
  Harness h;
  std::vector<std::string> old_page, new_page;
  h.send(R"({"call":"echo_pool","args":{"page":1}})", old_page);
  h.send(R"({"dialog":"ask","options":{"message":"m"}})", old_page);
  h.bridge->page_replaced();
  EXPECT_EQ(h.bridge->pending_calls(), 0u);
  h.send(R"({"call":"echo_pool","args":{"page":2}})", new_page);
  EXPECT_TRUE(h.settle([&] { return !new_page.empty(); }));
  ASSERT_EQ(h.dialog_answers.size(), 1u);
  h.dialog_answers[0](Json(true));  // the old page's dialog closes late
  h.fake.drain();
  EXPECT_TRUE(old_page.empty());
  EXPECT_EQ(new_page, (std::vector<std::string>{R"({"ok":{"page":2}})"}));
}

// A page whose process crashed is loaded again; what it was waiting for is lost with it,
// and the next page is told how many answers were lost, after what was queued before.
TEST(Bridge, ALostPagesAnswersAreToldToTheNextPage) {
  Harness h;
  std::vector<std::string> old_page;
  h.ready();
  h.bridge->page_lost();  // nothing was waiting: nothing to tell
  h.send(R"({"call":"echo_pool","args":{"page":1}})", old_page);
  h.send(R"({"dialog":"ask","options":{"message":"m"}})", old_page);
  h.fake.app.emit("rebuild-line", "a");
  h.bridge->page_lost();
  EXPECT_EQ(h.bridge->pending_calls(), 0u);
  h.fake.app.emit("rebuild-line", "b");
  h.ready();
  EXPECT_TRUE(h.settle([&] { return !h.batches.empty(); }));
  h.dialog_answers.at(0)(Json(true));  // the old page's dialog closes late
  h.fake.drain();
  EXPECT_TRUE(old_page.empty());
  ASSERT_EQ(h.batches.size(), 1u);
  EXPECT_EQ(h.batches[0], R"([["rebuild-line","a"],["page-lost",{"calls":2}],["rebuild-line","b"]])");
}

TEST(Bridge, DialogsGoToTheShellAndAnswerOnce) {
  Harness h;
  std::vector<std::string> answers;
  h.send(R"({"dialog":"save","options":{"title":"Export .zip…","defaultPath":"tolvarinde-saves.zip",)"
         R"("filters":[{"name":"ZIP","extensions":["zip"]}]}})",
         answers);
  h.send(R"({"dialog":"ask","options":{"message":"Eject the disc image?"}})", answers);
  ASSERT_EQ(h.dialogs.size(), 2u);
  EXPECT_EQ(h.dialogs[0].kind, DialogKind::Save);
  EXPECT_EQ(h.dialogs[0].title, "Export .zip…");
  EXPECT_EQ(h.dialogs[1].message, "Eject the disc image?");
  h.dialog_answers[1](Json(false));
  h.dialog_answers[0](Json("/home/p/tolvarinde-saves.zip"));
  h.dialog_answers[0](Json(nullptr));  // a second answer goes nowhere
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"ok":false})", R"({"ok":"/home/p/tolvarinde-saves.zip"})"}));
}

TEST(Bridge, EventsWaitForThePageAndKeepTheirOrder) {
  Harness h;
  // Two threads print lines; the end event is sent after both, as a job's end thread does.
  constexpr int kLines = 3000;
  auto printer = [&](const char* who) {
    for (int i = 0; i < kLines; ++i) h.fake.app.emit("rebuild-line", fmt::format("{} {}", who, i));
  };
  std::thread out(printer, "out"), err_(printer, "err");
  out.join();
  err_.join();
  h.fake.app.emit("rebuild-exit", 0);
  h.fake.drain();
  EXPECT_TRUE(h.batches.empty());  // the page has not said it is ready
  h.ready();

  // The page takes the oldest batch on its way; a few are on their way at once, never more.
  std::vector<Json> seen;
  std::size_t taken = 0;
  while (taken < h.batch_done.size()) {
    ASSERT_LE(h.batch_done.size() - taken, Bridge::kInFlight);
    auto batch = parsed(h.batches[taken]);
    EXPECT_LE(batch.size(), Bridge::kBatchEvents);
    for (auto& e : batch) seen.push_back(e);
    h.batch_done[taken++]();
    h.fake.drain();
  }
  ASSERT_EQ(seen.size(), 2u * kLines + 1);
  int next_out = 0, next_err = 0;
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    ASSERT_EQ(seen[i][0], "rebuild-line");
    auto line = seen[i][1].get<std::string>();
    if (line.starts_with("out ")) EXPECT_EQ(line, fmt::format("out {}", next_out++));
    else EXPECT_EQ(line, fmt::format("err {}", next_err++));
  }
  EXPECT_EQ(seen.back(), parsed(R"(["rebuild-exit",0])"));

  // Later events are delivered again without another "ready".
  std::size_t before = h.batches.size();
  h.fake.app.emit("report-changed", nullptr);
  h.fake.drain();
  ASSERT_EQ(h.batches.size(), before + 1);
  EXPECT_EQ(h.batches.back(), R"([["report-changed",null]])");
}

TEST(Bridge, BatchesCloseOnSizeAndCarryValidText) {
  Harness h;
  h.ready();
  std::string big(100 * 1024, 'x');
  for (int i = 0; i < 4; ++i) h.fake.app.emit("rebuild-line", big);
  h.fake.app.emit("setup-line", "bad \xFF byte");
  h.fake.drain();
  std::vector<std::size_t> sizes;
  for (const auto& batch : h.batches) sizes.push_back(parsed(batch).size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 2}));  // a batch closes once it passes its size
  EXPECT_EQ(parsed(h.batches.back())[1], parsed("[\"setup-line\",\"bad \xEF\xBF\xBD byte\"]"));
}

TEST(Bridge, LinesHandedOverTogetherFillBatchesInOrder) {
  // One call's lines: batches close on their count or size, a kept line goes into a batch
  // of its own kind, and every line arrives once, in order.
  struct Case {
    std::string name;
    std::size_t lines, size;
    std::vector<std::size_t> kept;
    std::vector<std::size_t> batches;  // their sizes, in events
  };
  const Case cases[] = {
      {"short lines", 2500, 10, {}, {1000, 1000, 500}},
      {"long lines", 4, 100 * 1024, {}, {3, 1}},
      {"a step marker among them", 10, 10, {5}, {5, 1, 4}},
      {"at the start and the end", 10, 10, {0, 9}, {1, 8, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.ready();
    std::vector<std::string> texts;
    std::vector<PageLine> lines;
    for (std::size_t i = 0; i < c.lines; ++i) texts.push_back(fmt::format("{:0{}}", i, c.size));
    for (std::size_t i = 0; i < c.lines; ++i)
      lines.push_back({texts[i], std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end()});
    h.fake.app.emit_lines("rebuild-line", lines);
    std::vector<std::size_t> sizes;
    std::vector<std::string> seen;
    for (std::size_t taken = 0; h.settle([&] { return taken < h.batches.size(); });) {
      auto batch = parsed(h.batches[taken]);
      sizes.push_back(batch.size());
      for (auto& e : batch) {
        EXPECT_EQ(e[0], "rebuild-line");
        seen.push_back(e[1].get<std::string>());
      }
      h.batch_done[taken++]();
      if (seen.size() == c.lines) break;
    }
    EXPECT_EQ(sizes, c.batches);
    EXPECT_EQ(seen, texts);
  }
}

TEST(Bridge, AReplacedPageGetsTheEventsOnceReady) {
  Harness h;
  h.ready();
  // A full window of batches on their way to the old page.
  std::string big(Bridge::kBatchBytes, 'x');
  for (std::size_t i = 0; i < Bridge::kInFlight; ++i) h.fake.app.emit("rebuild-line", big);
  h.fake.drain();
  ASSERT_EQ(h.batches.size(), Bridge::kInFlight);
  auto old_done = std::move(h.batch_done.back());
  h.bridge->page_replaced();  // the old batches went down with the old page
  h.fake.app.emit("rebuild-line", "b");
  h.fake.drain();
  EXPECT_EQ(h.batches.size(), Bridge::kInFlight);
  h.ready();
  ASSERT_EQ(h.batches.size(), Bridge::kInFlight + 1);
  EXPECT_EQ(h.batches.back(), R"([["rebuild-line","b"]])");
  // The new page's window fills; the old page's late acknowledgement frees no room in it.
  for (std::size_t i = 1; i < Bridge::kInFlight; ++i) h.fake.app.emit("rebuild-line", big);
  h.fake.drain();
  ASSERT_EQ(h.batches.size(), 2 * Bridge::kInFlight);
  old_done();
  h.fake.app.emit("rebuild-line", "c");
  h.fake.drain();
  EXPECT_EQ(h.batches.size(), 2 * Bridge::kInFlight);
  h.batch_done[Bridge::kInFlight]();
  h.fake.drain();
  ASSERT_EQ(h.batches.size(), 2 * Bridge::kInFlight + 1);
  EXPECT_EQ(h.batches.back(), R"([["rebuild-line","c"]])");
}

TEST(PageAssets, ExactPathsOnly) {
  std::string index = deflate_bytes("<!doctype html>"), script = deflate_bytes("main()");
  auto bytes = [](const std::string& z) { return reinterpret_cast<const unsigned char*>(z.data()); };
  const EmbeddedFile files[] = {{"/index.html", bytes(index), index.size(), 15},
                                {"/assets/index-1A2B.js", bytes(script), script.size(), 6}};
  for (auto [path, found] : std::initializer_list<std::pair<const char*, bool>>{
           {"/index.html", true},
           {"/assets/index-1A2B.js", true},
           {"/", false},
           {"", false},
           {"index.html", false},
           {"/index.html/", false},
           {"/INDEX.HTML", false},
           {"/./index.html", false},
           {"/assets/../index.html", false},
           {"/assets/", false},
       })
    EXPECT_EQ(find_embedded(files, path) != nullptr, found) << path;
  auto raw = inflate_embedded(*find_embedded(files, "/index.html"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "<!doctype html>");

  std::string damaged = index.substr(0, index.size() - 3);
  EmbeddedFile broken{"/index.html", bytes(damaged), damaged.size(), 15};
  EXPECT_EQ(inflate_embedded(broken).error(), "/index.html: damaged in the executable");

  for (auto [path, type] : std::initializer_list<std::pair<const char*, const char*>>{
           {"/index.html", "text/html"},
           {"/assets/index-1A2B.js", "text/javascript"},
           {"/assets/index-1A2B.css", "text/css"},
           {"/assets/oswald-latin-wght-normal-9F.woff2", "font/woff2"},
           {"/assets/oswald-OFL.txt", "text/plain"},
           {"/blob", "application/octet-stream"},
       })
    EXPECT_EQ(content_type(path), type) << path;
}
