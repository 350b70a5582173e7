// The updater service on Linux. A release is a gzip-compressed tar of the installed
// folder (its members under one top folder named like the package), signed in minisign's
// format and announced by latest.json with an entry for this system. The service reads
// the manifest as the page's check does (update::fetch_manifest), downloads the archive
// next to the installed folder while hashing it, verifies the signature (and that its
// trusted comment names the release's version) before anything is unpacked, unpacks into
// a hidden sibling (refusing "..", absolute names, links out of the tree and anything but
// files, folders and links), and puts it in the installed folder's place
// (platform::replace_folder), which removes the old tree. Every failure leaves the installed folder as it was.
//
// Several launcher processes may share one installed folder X: an install of a release
// holds the self-update lock, the file .X.lock beside it (flock, never waited for; no
// relation to the game's install.lock), from before its first work name until its end,
// and a second launcher answers "the update is already being installed". The
// work names are this run's own (.X.download-<run>, .X.incoming-<run>); under the lock
// every other one is a left-over of a killed run and is removed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "platform/file_tree.h"
#include "update/http.h"
#include "update/install.h"
#include "update/minisign.h"

namespace tol::update {

struct ServiceConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // the Base64 text of a minisign public-key file
  bool require_signed_version = true;
  std::string platform;    // the manifest's name for this system
  std::string current;     // the running version
  std::chrono::seconds limit{300};
  std::optional<std::filesystem::path> folder;  // the installed folder; none: a development build
  std::optional<std::string> ca_file;           // tests only: a private certificate authority
  platform::SwapSteps swap;                     // tests only: the steps of the folder replacement
};

// The configuration of the running launcher (app_config, app_icon::app_bundle).
ServiceConfig service_config(const std::string& current, std::chrono::seconds limit);

// Fails when the public key is not a minisign public key.
Result<Updater> make_updater(const ServiceConfig& config);

// make_updater(service_config(...)): the MakeUpdater of install_update.
Result<Updater> service_updater(const std::string& current, std::chrono::seconds limit);

// Downloads `url` into `file` (created here, never through a link), hashing each chunk as
// it arrives, calls on_downloaded, then verifies the signature against the key. The file
// is left for the caller to unpack or remove.
Result<void> download_release(const std::string& url, const std::filesystem::path& file, const http::Options& options,
                              const minisign::PublicKey& key, const minisign::Signature& sig, const OnChunk& on_chunk,
                              const std::function<void()>& on_downloaded);

// What a launcher does at its start for its own installed folder `own`, on a worker: an
// install a kill stopped halfway is completed or rolled back (platform::settle_replace)
// and the killed runs' work names are removed, under the self-update lock; nothing while
// another launcher installs. A launcher started from the set-aside copy .X.previous puts
// it back as X when nothing stands there.
void settle_installed(const std::filesystem::path& own, const platform::SwapSteps& steps = {});

// Unpacks a release archive's top folder into `into` (a fresh folder), refusing unsafe
// members before writing them. `into` may be left half-filled on failure.
Result<void> unpack_release(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace tol::update
