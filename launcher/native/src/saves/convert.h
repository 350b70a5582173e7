// The save metadata of the two sides and the conversion between them. The port lists a
// slot's protected files in a plain-text PARAM.PFD (one name a line); RPCS3 keeps them in
// the slot's PARAM.SFO: "RPCS3_BLIST" names every top-level file, and one flag entry per
// file ("*" and the name, a 32-bit number) marks it protected. fill_slot assembles a slot
// with its metadata converted; the slot writer (transfer.h) is its one caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "saves/fileops.h"
#include "saves/locations.h"
#include "formats/psf.h"

namespace saves {

// The port's text PFD: the names, or the empty list when the file is missing, not UTF-8,
// or holds one name that is not a safe component shorter than 64 bytes.
std::vector<std::string> text_pfd(const fs::path& file);
std::vector<std::string> parse_text_pfd(std::string_view bytes);
// The names joined with "\n", then one "\n".
std::string text_pfd_bytes(const std::vector<std::string>& names);
// A name the text PFD reader gives back unchanged and accepts.
bool text_pfd_name(std::string_view name);

// The files named by RPCS3's flag entries, in entry order, with their protected flag.
std::vector<std::pair<std::string, bool>> rpcs3_secure_files(const std::vector<PsfEntry>& entries);

PsfEntry blist_entry(const std::vector<std::string>& names);
PsfEntry flag_entry(std::string_view name, bool is_protected);

// The entries of the RPCS3 PARAM.SFO for a slot coming from the port: the target's own
// entries with the source's titles when the target had a PARAM.SFO that parses, else the
// source's entries with a fresh "RPCS3_BLIST"; then a flag entry for each file the list
// does not hold yet. `files` are the slot's top-level files with their protected flag.
// Flag entries are dropped (unprotected ones first, last ones first) until the file has
// at most 512 entries and its key table fits the 16-bit key offsets, so that the reader
// still sees every entry, the titles included.
std::vector<PsfEntry> rpcs3_entries(const std::vector<PsfEntry>& source,
                                    const std::optional<std::vector<PsfEntry>>& old_target,
                                    const std::vector<std::pair<std::string, bool>>& files);

// The port's PARAM.PFD for a slot coming from RPCS3: its protected files as a text PFD,
// leaving out names the text PFD reader would refuse (one such name would void the whole
// list on the next copy); nothing when no file is left.
std::optional<std::string> port_pfd(const std::vector<PsfEntry>& rpcs3);

// Puts the slot at `source` (in the format of side `from`) into the empty folder
// `incoming` in the format of side `to`. `old_target_sfo` is the PARAM.SFO the target slot
// holds now, if any. Failures: the copy's error, or "{incoming}: {error}" for a metadata
// file that cannot be written.
tol::Result<void> fill_slot(const fs::path& incoming, const fs::path& source, Side from, Side to,
                            const std::optional<std::string>& old_target_sfo, const FileOps& ops);

}  // namespace saves
