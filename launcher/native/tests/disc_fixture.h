// Small disc trees for the disc, image and prerequisite tests: PS3_GAME/PARAM.SFO with the
// given values, the icons and USRDIR/game.self, written into a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "formats/psf.h"
#include "platform/tool_run.h"
#include "platform/volumes.h"
#include "saves/catalogue.h"
#include "testkit.h"

namespace disc_fixture {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> sfo_bytes(const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<saves::PsfEntry> entries;
  for (const auto& [key, value] : values) {
    // A new text entry: the text and a NUL, its room rounded up to 4 bytes.
    saves::PsfEntry e{key, std::vector<std::uint8_t>(value.begin(), value.end()), 0, saves::kPsfText};
    e.data.push_back(0);
    e.max_len = static_cast<std::uint32_t>((e.data.size() + 3) / 4 * 4);
    entries.push_back(std::move(e));
  }
  auto bytes = saves::psf_write(entries);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes.value_or(std::vector<std::uint8_t>{});
}

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  testkit::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct Disc {
  std::string title_id = "ZQPL36052";
  std::string title = "Tolvarinde: Kestrune";
  std::string app_ver = "01.00";  // not written when empty
  std::string version;            // VERSION, written when not empty
  bool game_self = true;
};

// Writes a disc tree at `root`; returns `root`.
inline fs::path make_disc(const fs::path& root, const Disc& d = {}) {
  std::vector<std::pair<std::string, std::string>> values = {{"TITLE", d.title}, {"TITLE_ID", d.title_id}};
  if (!d.app_ver.empty()) values.emplace_back("APP_VER", d.app_ver);
  if (!d.version.empty()) values.emplace_back("VERSION", d.version);
  write_bytes(root / "PS3_GAME/PARAM.SFO", sfo_bytes(values));
  testkit::write_file(root / "PS3_GAME/ICON0.PNG", "\x89PNG\r\n\x1a\n icon");
  testkit::write_file(root / "PS3_GAME/PIC1.PNG", "\x89PNG\r\n\x1a\n picture");
  if (d.game_self) testkit::write_file(root / "PS3_GAME/USRDIR/game.self", std::string_view("SCE\0 game", 9));
  return root;
}

// A real ISO 9660 image at `iso` of a disc tree written beside it (make_disc), made by
// genisoimage with Rock Ridge and Joliet names unless `names` says otherwise (none: ISO
// 9660's own alone); returns `iso`.
inline fs::path make_image(const fs::path& iso, const Disc& d = {}, std::vector<std::string> names = {"-R", "-J"}) {
  const fs::path tree = make_disc(iso.parent_path() / (iso.filename().string() + ".tree"), d);
  std::vector<std::string> args{"-quiet", "-l", "-V", "DISC"};
  args.insert(args.end(), names.begin(), names.end());
  args.insert(args.end(), {"-o", iso.string(), tree.string()});
  auto run = platform::run_tool("genisoimage", "genisoimage", args);
  EXPECT_TRUE(run && run->code == 0) << (run ? run->err : run.error());
  return iso;
}

// Stand-ins for udisksctl, losetup and findmnt, first on PATH, sharing one state folder:
// loop-setup records the image (by its canonical path, as the kernel does) as /dev/loop7,
// mount copies `content` into <volumes>/ZQPL36052 and reports it mounted there, unmount
// removes it, loop-delete forgets the image. A file fail-<verb> in the state folder makes
// that verb fail with the file's text on standard error; `automount` makes mount fail
// because the desktop mounted the device first; hold(verb) keeps that verb waiting until
// release(verb) (20 s at most, so a launcher that waits for it on the test's own thread
// fails instead of hanging; `holder` is the waiting call's process id, and `waited_out`
// tells that a held call went on after its wait), and with `early_loop` a held loop-setup
// has made its device before it waits. Every udisksctl call is logged in `calls`.
// The volumes folders are replaced by `volumes` for the scope.
struct FakeUdisks {
  testkit::TempDir tmp;
  fs::path bin = tmp / "bin";
  fs::path state = tmp / "state";
  fs::path volumes = tmp / "media";
  fs::path content = tmp / "content";
  fs::path target = volumes / "ZQPL36052";
  testkit::PathFirst path{bin};

  FakeUdisks() {
    fs::create_directories(state);
    fs::create_directories(volumes);
    platform::set_volumes_dirs(std::vector<fs::path>{volumes});
    std::string s = state.string(), t = target.string(), c = content.string();
    testkit::write_script(bin, "udisksctl", R"SH(#!/bin/sh
S=')SH" + s + R"SH('
echo "$*" >> "$S/calls"
if [ "$1" = loop-setup ] && [ -f "$S/early-loop" ]; then readlink -f "$4" > "$S/loop"; fi
if [ -f "$S/hold-$1" ]; then
  echo $$ > "$S/held-$1.new"; mv "$S/held-$1.new" "$S/held-$1"; i=0
  while [ -f "$S/hold-$1" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done
  : > "$S/waited-$1"
fi
if [ -f "$S/fail-$1" ]; then cat "$S/fail-$1" >&2; exit 1; fi
case "$1" in
  loop-setup) readlink -f "$4" > "$S/loop"; echo "Mapped file $4 as /dev/loop7." ;;
  mount)
    mkdir -p ')SH" + t + R"SH('; cp -R ')SH" + c + R"SH('/. ')SH" + t + R"SH('/
    echo ')SH" + t + R"SH(' > "$S/mounted"
    if [ -f "$S/automount" ]; then echo "Error mounting /dev/loop7: already mounted" >&2; exit 1; fi
    echo "Mounted /dev/loop7 at )SH" + t + R"SH(" ;;
  unmount) rm -rf ')SH" + t + R"SH('; rm -f "$S/mounted" ;;
  loop-delete) rm -f "$S/loop" ;;
esac
)SH");
    testkit::write_script(bin, "losetup", R"SH(#!/bin/sh
S=')SH" + s + R"SH('
[ -f "$S/loop" ] || exit 0
printf '{"loopdevices": [{"name": "/dev/loop3", "back-file": "/srv/other.img"}, {"name": "/dev/loop7", "back-file": "%s"}]}\n' "$(cat "$S/loop")"
)SH");
    testkit::write_script(bin, "findmnt", R"SH(#!/bin/sh
S=')SH" + s + R"SH('
printf '{"filesystems": [{"source": "/dev/sda1", "target": "/"}'
[ -f "$S/also-mounted" ] && printf ', {"source": "/dev/loop7", "target": "%s"}' "$(cat "$S/also-mounted")"
[ -f "$S/mounted" ] && printf ', {"source": "/dev/loop7", "target": "%s"}' "$(cat "$S/mounted")"
printf ']}\n'
)SH");
  }
  ~FakeUdisks() { platform::set_volumes_dirs(std::nullopt); }

  // An image file whose disc is the supported one (what mount puts on the volume).
  fs::path image() {
    make_disc(content);
    fs::create_directories(tmp / "images");
    return make_image(tmp / "images/disc.iso");
  }
  void fail(const std::string& verb, const std::string& text) { testkit::write_file(state / ("fail-" + verb), text); }
  void hold(const std::string& verb) { testkit::write_file(state / ("hold-" + verb), ""); }
  bool holding(const std::string& verb) const { return fs::exists(state / ("held-" + verb)); }
  int holder(const std::string& verb) const { return std::stoi(testkit::read_file(state / ("held-" + verb))); }
  bool waited_out(const std::string& verb) const { return fs::exists(state / ("waited-" + verb)); }
  void early_loop() { testkit::write_file(state / "early-loop", ""); }
  void release(const std::string& verb) { fs::remove(state / ("hold-" + verb)); }
  std::string calls() const { return fs::exists(state / "calls") ? testkit::read_file(state / "calls") : ""; }
  bool attached() const { return fs::exists(state / "loop"); }
};

}  // namespace disc_fixture
