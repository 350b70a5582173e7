// The web view that shows the embedded page: the page's files served from a secure
// custom scheme with the content security policy as a header, and on that origin the
// pictures the listings named (the save slots', the disc's: core/pictures.h, read on the
// blocking pool); navigation kept on that origin (no other page, no new window), the
// script message channel that feeds the bridge, and the delivery of event batches. Main
// thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/app.h"
#include "core/bridge.h"

namespace window {

// What the self-check of the tests watches; unset members do nothing.
struct PageWatch {
  std::function<void(const std::string& uri)> refused;  // a navigation or window refused
  std::function<void()> message;                        // a message arrived
  std::function<void(WebKitWebView*)> loaded;           // a document finished loading
  std::string document_start_script;                    // runs first in every document
};

struct PageView {
  WebKitWebView* view = nullptr;
  tol::App app;
  std::shared_ptr<tol::Bridge> bridge;
  std::string start_url;  // the embedded page, or the one page the self-check opens instead
  bool ours = false;      // the document shown is the embedded page
  bool delivery_failed_told = false;
  // The key presses handed to the document shown: a closing page takes them all first.
  // A press the page did not take comes back through the web view once more: the last
  // few counted (time and key code) tell it from a new one.
  unsigned keys_handed = 0;
  std::array<std::pair<guint32, guint16>, 32> keys_seen{};
  PageWatch watch;
};

// Makes the web view (not yet loading anything).
std::shared_ptr<PageView> make_page_view(std::string start_url, PageWatch watch);

// Hands a batch of events to the page; `done` runs once the page has taken it.
void deliver_events(PageView& page, std::string_view batch, std::function<void()> done);

// Loads the start page.
void load_start_page(PageView& page);

// Asks the embedded page to store what it has not stored yet (its autosave waits after a
// change), once it has taken the keys handed to it (the web view hands them on one at a
// time: a busy page may not have them yet); `done` runs once the page has answered, at
// once when the page shown is not ours. The page's store travels through the bridge, so the main loop must keep running
// until then: the caller bounds the wait.
void flush_page(PageView& page, std::function<void()> done);

}  // namespace window
