// tol-formats-tool: drives the ZIP and binary VDF modules from the shell, for the peer
// checks and the benchmark in scripts/. Not shipped.
//   zip ARCHIVE FOLDER            every regular file below FOLDER, by relative path
//   unzip ARCHIVE FOLDER [MAX_FILES MAX_FILE_BYTES MAX_TOTAL_BYTES]
//   list ARCHIVE                  one line per member: name, size, mtime (tab-separated)
//   vdf2json FILE                 the tree as JSON (below)
//   json2vdf JSON_FILE OUT        the reverse
// A list is {"end": 8|11|255, "entries": [[key, value], ...]}; a string is a JSON string,
// an Int a number, a Raw {"raw": type, "hex": payload}, a WStr {"wstr": hex}.
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/json.h"
#include "core/text.h"
#include "formats/vdf.h"
#include "formats/zipfile.h"

namespace fs = std::filesystem;
using tol::Json;

namespace {

// Two lowercase digits per byte, so byte 0x0a gives "0a"; used for Raw payloads and WStr bytes in
// the JSON.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Reads digit pairs left to right: "0aff" gives bytes 0x0a and 0xff, while in "abc" the last lone
// digit is dropped; a pair that does not begin with a hex digit makes std::stoi throw, which main
// reports as a failure.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Every entry becomes a two-element [key, value] array, so the order and any repeated keys of the
// list survive the trip to JSON and back.
Json to_json(const vdf::List& list) {
  Json entries = Json::array();
  for (const auto& e : list.entries) {
    Json v = std::visit(
        [](const auto& x) -> Json {
          using T = std::decay_t<decltype(x)>;
          // Nested lists recurse, giving the same {"end", "entries"} object at every depth.
          if constexpr (std::is_same_v<T, vdf::List>) return to_json(x);
          else if constexpr (std::is_same_v<T, vdf::Str>) return x.bytes;
          else if constexpr (std::is_same_v<T, std::int32_t>) return x;
          else if constexpr (std::is_same_v<T, vdf::Raw>) return Json{{"raw", x.type}, {"hex", hex(x.payload)}};
          else return Json{{"wstr", hex(x.bytes)}};
        },
        e.value.v);
    entries.push_back(Json::array({e.key, std::move(v)}));
  }
  // The end marker is kept so json2vdf writes the list back with the same terminator.
  return Json{{"end", list.end}, {"entries", std::move(entries)}};
}

// Picks each value's kind from its JSON shape, tested in this order: string, number, object with
// "entries", object with "raw", else WStr, which needs a "wstr" key or json throws.
vdf::List from_json(const Json& j) {
  vdf::List list;
  // A list without "end" gets vdf::kEnd.
  list.end = j.value("end", vdf::kEnd);
  for (const auto& pair : j.at("entries")) {
    const Json& v = pair.at(1);
    vdf::Value value;
    // Numbers are read as 64-bit and cast to int32_t, so values outside that range are not
    // rejected here.
    if (v.is_string()) value.v = vdf::Str{v.get<std::string>()};
    else if (v.is_number()) value.v = static_cast<std::int32_t>(v.get<std::int64_t>());
    else if (v.contains("entries")) value.v = from_json(v);
    else if (v.contains("raw")) value.v = vdf::Raw{v.at("raw").get<std::uint8_t>(), unhex(v.at("hex"))};
    else value.v = vdf::WStr{unhex(v.at("wstr"))};
    list.entries.push_back({pair.at(0).get<std::string>(), std::move(value)});
  }
  return list;
}

// Exit status 1 marks a failed command; 2 is kept for a usage error.
int fail(const tol::Error& text) {
  std::cerr << text << "\n";
  return 1;
}

// Sorting makes the member order depend only on the paths, not on the order the folder is walked
// in.
int zip(const fs::path& archive, const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<zipfile::Source> sources;
  sources.reserve(files.size());
  for (const auto& f : files) {
    // st starts zeroed, so if stat fails the member's mtime is 0.
    struct stat st {};
    ::stat(f.c_str(), &st);
    // Member names are relative paths with '/' separators; mtimes before 1970 are clamped to 0,
    // and the error callback puts the file's path in front of the message.
    sources.push_back(zipfile::file_source(f.lexically_relative(folder).generic_string(), f,
                                           static_cast<std::uint64_t>(std::max<time_t>(st.st_mtime, 0)), tol::Links::Follow,
                                           [](const fs::path& p, const tol::Error& e) { return e.reworded(p.string() + ": " + e.text()); }));
  }
  auto r = zipfile::write_from(archive, sources);
  return r ? 0 : fail(r.error());
}

// Each member streamed to its file.
int unzip(const fs::path& archive, const fs::path& folder, const zipfile::Limits& limits) {
  auto opened = zipfile::Archive::open(archive, limits);
  if (!opened) return fail(opened.error());
  for (const auto& m : opened->members()) {
    // Refused before anything is written: an absolute name, or any ".." component such as in
    // "a/../b", would land outside FOLDER.
    fs::path rel(m.name);
    if (rel.is_absolute() || std::any_of(rel.begin(), rel.end(), [](const fs::path& p) { return p == ".."; }))
      return fail(m.name + ": outside the folder");
    fs::path out = folder / rel;
    fs::create_directories(out.parent_path());
    // O_TRUNC replaces a file already there.
    tol::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(out.string() + ": " + tol::sys_error(errno));
    // Each piece is written as it arrives, and the first failed write ends the extraction with the
    // output path in its error.
    auto done = opened->extract(m, [&](tol::ByteSpan piece) -> tol::Result<void> {
      if (int e = tol::write_all(fd.get(), tol::as_chars(piece))) return tol::err("{}: {}", out.string(), tol::sys_error(e));
      return {};
    });
    if (!done) return fail(done.error());
    // The close result is checked because a write error can first show up there.
    if (int e = fd.close()) return fail(out.string() + ": " + tol::sys_error(e));
    // Set after closing, so the last writes cannot move the time past the archive's.
    struct utimbuf times {static_cast<time_t>(m.mtime), static_cast<time_t>(m.mtime)};
    ::utime(out.c_str(), &times);
  }
  return 0;
}

}  // namespace

// The command is chosen by its name and argument count; exceptions from number, JSON and
// filesystem parsing all become exit 1.
int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() == 3 && a[0] == "zip") return zip(a[1], a[2]);
    if ((a.size() == 3 || a.size() == 6) && a[0] == "unzip") {
      zipfile::Limits limits = zipfile::kSaveArchiveLimits;
      // The three limits are taken in the order files, bytes per file, total bytes.
      if (a.size() == 6) limits = {std::stoull(a[3]), std::stoull(a[4]), std::stoull(a[5])};
      return unzip(a[1], a[2], limits);
    }
    if (a.size() == 2 && a[0] == "list") {
      // Each member's data is read whole under the save-archive limits, and its size is that
      // data's length.
      auto entries = zipfile::read(a[1], zipfile::kSaveArchiveLimits);
      if (!entries) return fail(entries.error());
      for (const auto& e : *entries) std::cout << e.name << '\t' << e.data.size() << '\t' << e.mtime << '\n';
      return 0;
    }
    if (a.size() == 2 && a[0] == "vdf2json") {
      auto bytes = tol::read_bytes(a[1]);
      if (!bytes) return fail(bytes.error());
      auto list = vdf::parse(tol::as_bytes(*bytes));
      if (!list) return fail(list.error());
      std::cout << tol::dump(to_json(*list)) << '\n';
      return 0;
    }
    if (a.size() == 3 && a[0] == "json2vdf") {
      auto text = tol::read_bytes(a[1]);
      if (!text) return fail(text.error());
      tol::Bytes out;
      vdf::write_list(out, from_json(Json::parse(*text)));
      auto w = tol::write_bytes(a[2], tol::as_chars(out));
      return w ? 0 : fail(w.error());
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::cerr << "usage: tol-formats-tool zip|unzip|list|vdf2json|json2vdf ...\n";
  return 2;
}
