// Files held inside the executable, compressed with zlib when the launcher is built: the
// page's files (served to the web view) and the bundle icons. The build's embed step
// writes the tables; lookups match the exact path and nothing else. No locks: the tables
// are constant.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tol {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-3F2A1B.js", ...
  const unsigned char* data;
  std::size_t size;       // compressed
  std::size_t raw_size;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

// The file whose path is exactly `path`; none for anything else ("/", "/index.html/",
// "/INDEX.HTML", "/./index.html").
const EmbeddedFile* find_embedded(EmbeddedFiles files, std::string_view path);

// The file's bytes as they were before compression.
Result<std::string> inflate_embedded(const EmbeddedFile& file);

// zlib's format at its best compression (what the embed step stores).
std::string deflate_bytes(std::string_view raw);

// The media type a page file is served with, from its extension.
std::string_view content_type(std::string_view path);

}  // namespace tol
