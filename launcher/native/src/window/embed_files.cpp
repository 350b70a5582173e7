// Build tool: writes a C++ source holding files compressed with zlib, as a table of
// tol::EmbeddedFile named `name` in namespace embedded.
//   embed_files <out.cpp> <name> <folder>            every file below the folder, sorted
//   embed_files <out.cpp> <name> <folder> <file>...  these files of the folder, in order
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/page_assets.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: embed_files <out.cpp> <name> <folder> [file...]\n");
    return 2;
  }
  fs::path out = argv[1], folder = argv[3];
  std::string name = argv[2];
  std::vector<fs::path> files;
  if (argc > 4) {
    for (int i = 4; i < argc; ++i) files.push_back(folder / argv[i]);
  } else {
    for (auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
  }
  if (files.empty()) {
    std::fprintf(stderr, "embed_files: nothing to embed in %s\n", folder.c_str());
    return 1;
  }

  std::ostringstream src;
  src << "// Made by the build from " << folder.filename().string() << "/; not to be edited.\n"
      << "#include \"core/page_assets.h\"\n\nnamespace {\n";
  std::ostringstream table;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "embed_files: cannot read %s\n", files[i].c_str());
      return 1;
    }
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string packed = tol::deflate_bytes(raw);
    src << "const unsigned char f" << i << "[] = {";
    for (std::size_t k = 0; k < packed.size(); ++k) {
      if (k % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(packed[k])) << ',';
    }
    src << "\n};\n";
    std::string path = "/" + fs::relative(files[i], folder).generic_string();
    table << "    {\"" << path << "\", f" << i << ", sizeof f" << i << ", " << raw.size() << "},\n";
  }
  src << "const tol::EmbeddedFile files[] = {\n" << table.str() << "};\n}  // namespace\n\n"
      << "namespace embedded {\nextern const tol::EmbeddedFiles " << name << "(files);\n}\n";

  // Rewrite only on a change, so that the compiler runs only when the files changed.
  std::string text = src.str();
  std::ifstream old(out, std::ios::binary);
  std::string before((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (before == text) return 0;
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o << text;
  return o ? 0 : 1;
}
