#pragma once
// Test builds and the benchmarks' bare window only: a probe in the page that reports when the
// loaded document was first drawn, so that start-up is measured the same way in both programs.
#include <webkit2/webkit2.h>

namespace webshell::test_build {

// The file the probe's reports are appended to; without it the probe is not installed.
inline constexpr const char* kPaintLogVariable = "KELVARA_TEST_PAINT_LOG";

// Adds the probe to the top frame of `view`'s pages when KELVARA_TEST_PAINT_LOG is set. For each
// document it appends one JSON line: {"paint": ms, "fcp": ms or null, "url": "..."}, times on the
// page's clock (performance.timeOrigin + the entry's time, so milliseconds since the epoch).
// "paint" is the second animation frame after the load event (the first frame drawn with the
// loaded document), "fcp" the engine's first-contentful-paint entry (null where the engine has
// no paint entries); the line is written once both are known.
void install_paint_probe(WebKitWebView* view);

} // namespace webshell::test_build
