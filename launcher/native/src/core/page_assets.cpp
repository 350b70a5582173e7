/*
 * Looks up embedded files by exact path and restores each with zlib's uncompress into a buffer of
 * its recorded raw size. deflate_bytes compresses bytes at zlib's best level, and content_type
 * maps a path's extension to a media type.
 */
#include "core/page_assets.h"

#include <zlib.h>

#include <array>
#include <utility>

namespace tol {

const EmbeddedFile* find_embedded(EmbeddedFiles files, std::string_view path) {
  // A linear scan; if two entries share a path, the first one wins.
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

Result<std::string> inflate_embedded(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  uLongf out_len = static_cast<uLongf>(out.size());
  int rc = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, file.data, static_cast<uLong>(file.size));
  // Any zlib error, or output shorter than raw_size, is reported as damage.
  if (rc != Z_OK || out_len != file.raw_size) return err("{}: damaged in the executable", file.path);
  return out;
}

std::string deflate_bytes(std::string_view raw) {
  uLongf len = ::compressBound(static_cast<uLong>(raw.size()));
  // compressBound gives room for the worst case; len then shrinks to the bytes compress2 actually
  // wrote.
  std::string out(len, '\0');
  ::compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  out.resize(len);
  return out;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  }};
  // The first suffix that matches wins: "app.js.map" does not end with ".js", so it falls through
  // to ".map" and is served as application/json.
  for (auto [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace tol
