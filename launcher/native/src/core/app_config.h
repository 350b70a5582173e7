// The application configuration, fixed when the launcher is built: the product's names,
// the one window and the page it shows, the page's content security policy and origin,
// and the self-update settings. The core reads the version and the updater settings; the
// window shell reads the rest. Nothing here can fail at run time.
#pragma once

#include <array>
#include <string_view>

namespace tol::app_config {

inline constexpr std::string_view kProductName = "Tolvarinde Launcher";
inline constexpr std::string_view kVersion = TOL_VERSION;
inline constexpr std::string_view kDescription =
    "Launcher for the Tolvarinde: Kestrune static-recompilation port: your disc, the builds, settings, play";
inline constexpr std::string_view kPackageName = "tolvarinde-launcher";
// Reverse-domain identifier; the Play shortcuts derive theirs from it.
inline constexpr std::string_view kIdentifier = "net.tolvarinde.launcher";

// The one window.
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Tolvarinde recomp";
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 740;
inline constexpr int kWindowMinWidth = 880;
inline constexpr int kWindowMinHeight = 600;

// The page is served from the executable under this scheme and host; only documents of
// this origin may call commands.
inline constexpr std::string_view kPageScheme = "tol";
inline constexpr std::string_view kPageOrigin = "tol://app";
inline constexpr std::string_view kPageUrl = "tol://app/index.html";

// Sent with every page file. The page talks only to its own origin: the command bridge is
// a script message channel, not a network address, and there is no development server,
// so no further connect source is needed.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self'";

// Bundle icons (launcher/native/icons), in this order.
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

// Self-update: the release manifests tried in order, the page of each release (followed
// by "/tag/v<version>"), and the key releases are signed with: the Base64 text of a
// minisign public-key file (scripts/release signs with its secret half, which is kept
// outside the repository). A release's signed trusted comment must name its version.
inline constexpr std::array<std::string_view, 2> kUpdateEndpoints = {
    "https://github.com/tolvarinde-recomp/tolvarinde-recomp/releases/download/updater/latest.json",
    "https://github.com/tolvarinde-recomp/tolvarinde-recomp/releases/latest/download/latest.json"};
inline constexpr std::string_view kReleasesPage = "https://github.com/tolvarinde-recomp/tolvarinde-recomp/releases";
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzQ3QjkwNzJCNTNFOTJFRApSV1R0a2o2MWNwQjdOUGNpVVpKZDJpekxOTmNPRVpuNS9LYWF1NTFaajRQY3BVSVVFc1pLSHZMMwo=";
inline constexpr bool kUpdateRequireSignedVersion = true;
static_assert(kUpdatePublicKey.size() == 152);

}  // namespace tol::app_config
