#pragma once
// Test builds and the benchmarks' bare window only: a probe in the page that reports when the
// loaded document was first drawn, and when the application's first screen was drawn whole, so
// that start-up is measured the same way in both programs.
#include <webkit2/webkit2.h>

#include <string_view>

namespace webshell::test_build {

// The file the probe's reports are appended to; without it the probe is not installed.
inline constexpr const char* kPaintLogVariable = "KELVARA_TEST_PAINT_LOG";

// Adds the probe to the top frame of `view`'s pages when KELVARA_TEST_PAINT_LOG is set. It
// appends JSON lines, times in milliseconds since the epoch (on the page, performance.timeOrigin
// plus the entry's time):
//   {"paint": ms, "fcp": ms or null, "url": "...", "received": ms, "scriptsRun": ms} once per
//     document: "paint" is the second animation frame after the load event (the first frame drawn
//     with the loaded document), "fcp" the engine's first-contentful-paint entry (null where the
//     engine has no paint entries), "received" the end of the document's response and
//     "scriptsRun" the start of DOMContentLoaded (its deferred and module scripts have run), null
//     where the engine has no navigation entry; written once paint and fcp are known;
//   {"firstScreen": ms, "screen": "signed-out" or "signed-in", "marked": ms, "frame": ms, "url": "..."}
//     once per document that marks its first screen whole (the page sets `data-first-screen` on its
//     root): the second animation frame after the mark, the mark itself and the first frame after
//     it (the one that draws the marked screen);
//   {"step": "view made" | "window shown" | "load committed" | "load finished", "at": ms} from the
//     native side: this call, the window's first map event, and the view's load events.
void install_paint_probe(WebKitWebView* view);

// Appends one line to the probe's log, from any thread; nothing without KELVARA_TEST_PAINT_LOG.
void append_to_paint_log(std::string_view line);

// Now, in milliseconds since the epoch, as the probe's reports give it.
double epoch_ms();

} // namespace webshell::test_build
