// The system's build tools and libraries for the tests that look for them: a tree of the
// test's own that the lookups read instead of "/", empty unless the test fills it.
#pragma once

#include <filesystem>

#include "platform/system_deps.h"
#include "testkit.h"

namespace testkit {

// Points the system's tool and library lookups (platform/system_deps.h) at `root` for its life.
struct ScopedSystemRoot {
  explicit ScopedSystemRoot(const std::filesystem::path& root) { platform::set_system_root(root); }
  ~ScopedSystemRoot() { platform::set_system_root(std::nullopt); }
  ScopedSystemRoot(const ScopedSystemRoot&) = delete;
  ScopedSystemRoot& operator=(const ScopedSystemRoot&) = delete;
};

// Lays under `root` every build tool and development library the Linux lookup wants.
inline void lay_system_deps(const std::filesystem::path& root) {
  for (const char* item : {"usr/bin/cmake", "usr/bin/ninja", "usr/lib/libSDL2.so", "usr/bin/glslangValidator",
                           "usr/bin/spirv-cross", "usr/bin/spirv-opt", "usr/lib/libavcodec.so", "usr/bin/python3"})
    write_file(root / item, "");
}

}  // namespace testkit
