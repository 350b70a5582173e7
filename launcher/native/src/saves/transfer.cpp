#include "saves/transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/errors.h"
#include "core/text.h"
#include "core/times.h"
#include "platform/files.h"
#include "saves/catalogue.h"
#include "saves/convert.h"

namespace saves {

namespace {


// The hidden working sibling ".<name><suffix>" of `target`.
fs::path sibling(const fs::path& dir, const fs::path& name, std::string_view suffix) {
  return platform::hidden_sibling(dir / name, suffix);
}

// ".<name>.incoming": the first name of the folders where a new slot or checkpoint is built.
std::string incoming_name(const fs::path& name) { return "." + name.string() + ".incoming"; }

}  // namespace

tol::Result<void> write_slot(const Locations& loc, Side target, std::string_view user, const SlotName& slot,
                             const fs::path& source, Side source_side, const FileOps& ops) {
  if (slot.checkpoint()) {
    auto bytes = tol::read_bytes(source, tol::kNoLimit, tol::Links::Refuse);
    if (!bytes && bytes.error().code() == ELOOP)  // a link is never followed: said plainly
      return tol::err("{}: the checkpoint is a link and was not copied", tol::s(source));
    if (!bytes) return tol::file_err(source, bytes.error().code());
    return write_checkpoint(loc.usrdir(target), *bytes, mtime(source), ops);
  }
  fs::path dest = TRY(loc.savedata(target, user)) / slot.str();
  std::optional<std::string> old_sfo;
  if (auto bytes = tol::read_limited(dest / "PARAM.SFO", kSfoLimit, tol::Links::Refuse)) old_sfo = std::move(*bytes);
  return replace_dir(
      dest, [&](const fs::path& incoming) { return fill_slot(incoming, source, source_side, target, old_sfo, ops); },
      ops);
}

tol::Result<void> replace_dir(const fs::path& target, const Fill& fill, const FileOps& ops) {
  if (target.empty() || target == target.root_path()) return tol::err("no parent folder");
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return tol::err("no folder name");
  const fs::path parent = target.parent_path();
  const fs::path dir = parent.empty() ? fs::path(".") : parent;
  TRY(make_dirs(parent, ops));

  // A swap by two renames that stopped between them left the old slot aside and the name
  // free: the old slot goes back before anything else happens.
  if (int e = platform::settle_replace(target, swap_steps(ops))) return tol::file_err(target, e);

  // The new slot is built in an incoming folder of this run's own, so that nothing an
  // interrupted run left, or another run is building, mixes in; what an interrupted
  // removal left is cleared as well.
  const std::string base = incoming_name(name);
  remove_abandoned(dir, [&](std::string_view entry) { return is_numbered(entry, base); }, ops);
  (void)ops.remove_tree(sibling(dir, name, ".deleted"));
  WorkFolder claimed = TRY(claim_folder(dir, [&](unsigned n) { return numbered(base, n); }, ops));
  const fs::path& incoming = claimed.path;
  auto filled = fill(incoming);
  // Every byte of the new slot reaches the disk before its name is published.
  if (filled)
    if (int e = ops.flush_tree(incoming)) filled = tol::file_err(incoming, e);
  if (!filled) {
    (void)ops.remove_tree(incoming);
    return filled;
  }

  if (int e = platform::replace_folder(target, incoming, swap_steps(ops))) {
    (void)ops.remove_tree(incoming);
    return tol::file_err(target, e);
  }
  return {};
}

tol::Result<void> write_checkpoint(const fs::path& usrdir, std::string_view bytes, std::uint64_t mtime,
                                   const FileOps& ops) {
  TRY(make_dirs(usrdir, ops));
  // The working folders an earlier version's interrupted write left go first.
  const std::string base = incoming_name(fs::path(kCheckpoint));
  remove_abandoned(usrdir, [&](std::string_view entry) { return is_numbered(entry, base); }, ops);
  const fs::path target = usrdir / kCheckpoint;
  if (auto written = tol::replace_file(target, bytes, {.mtime = mtime}); !written)
    return tol::err_at(tol::s(target), written.error());
  return {};
}

namespace {
void restore_set_aside_in(const fs::path& savedata, const FileOps& ops) {
  for (auto& [name, folder] : set_aside_slots(savedata)) (void)platform::settle_replace(savedata / name, swap_steps(ops));
}
}  // namespace

void restore_set_aside(const Locations& loc, const FileOps& ops) {
  restore_set_aside_in(loc.port_savedata, ops);
  for (const auto& user : rpcs3_users(loc)) restore_set_aside_in(loc.rpcs3_savedata(user), ops);
}

tol::Result<fs::path> slot_path(const Locations& loc, Side side, std::string_view user, const SlotName& slot) {
  if (slot.checkpoint()) return loc.usrdir(side) / kCheckpoint;
  return TRY(loc.savedata(side, user)) / slot.str();
}

tol::Result<fs::path> copy_source(const Locations& loc, Side from, Side to, std::string_view user,
                                  const SlotName& slot) {
  if (from == to) return tol::err("copy to the same side");
  if ((from == Side::Rpcs3 || to == Side::Rpcs3) && !valid_user(user))
    return tol::err("{}: not an RPCS3 user folder", tol::quoted_name(user));
  fs::path source = TRY(slot_path(loc, from, user, slot));
  if (!tol::present(source)) return tol::err("{}: not there", tol::s(source));
  return source;
}

tol::Result<void> remove_slot(const Locations& loc, Side side, std::string_view user, const SlotName& slot,
                              const FileOps& ops) {
  fs::path path = TRY(slot_path(loc, side, user, slot));
  if (slot.checkpoint()) {
    if (int e = ops.remove_tree(path)) return tol::file_err(path, e);
    return {};
  }
  const fs::path dir = path.parent_path(), name = path.filename();
  restore_set_aside_in(dir, ops);
  const fs::path deleted = sibling(dir, name, ".deleted");
  (void)ops.remove_tree(deleted);
  if (int e = ops.rename(path, deleted)) return tol::file_err(path, e);
  (void)ops.sync(dir);
  if (int e = ops.remove_tree(deleted)) return tol::file_err(path, e);
  // Left-over working folders go with the slot; one another run is filling stays.
  (void)ops.remove_tree(sibling(dir, name, ".previous"));
  const std::string base = incoming_name(name);
  remove_abandoned(dir, [&](std::string_view entry) { return is_numbered(entry, base); }, ops);
  return {};
}

}  // namespace saves
