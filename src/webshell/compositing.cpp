/*
 * Chooses between GPU and CPU compositing by gathering facts first and judging them second.
 * probe_graphics reads the device nodes, driver links and Mesa's variables, while
 * choose_compositing depends on nothing but its arguments, so it can be tried with invented
 * machines. compositing_for_this_machine joins the two and probes even when the override settles
 * the answer.
 */
#include "webshell/compositing.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

namespace webshell {
namespace {

namespace fs = std::filesystem;

// Kernel drivers that make a render node without a GPU behind it.
constexpr std::array<std::string_view, 2> kSoftwareDrivers = {"vgem", "vkms"};

// A node whose driver could not be read counts as software, so doubt ends in CPU drawing.
bool renders_in_hardware(const RenderNode& node) {
  if (!node.usable || node.driver.empty())
    return false;
  return std::find(kSoftwareDrivers.begin(), kSoftwareDrivers.end(), node.driver) == kSoftwareDrivers.end();
}

// The driver entry is a symlink whose last component names the driver: a target ending in
// "/drivers/i915" gives "i915".
std::string driver_of(const fs::path& sys_class_drm, const std::string& node) {
  std::error_code error;
  const fs::path target = fs::read_symlink(sys_class_drm / node / "device" / "driver", error);
  return error ? std::string() : target.filename().string();
}

std::string_view env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

bool mesa_told_to_use_software() {
  const std::string_view always = env_or_empty("LIBGL_ALWAYS_SOFTWARE");
  if (!always.empty() && always != "0" && always != "false")
    return true;
  const std::string_view gallium = env_or_empty("GALLIUM_DRIVER");
  return gallium == "llvmpipe" || gallium == "softpipe" || gallium == "swrast";
}

} // namespace

Compositing choose_compositing(std::optional<std::string_view> override_value, const GraphicsFacts& facts) {
  const std::string_view value = override_value.value_or("");
  // The override outranks the facts, even Mesa's own software switch. Any other value, "auto"
  // included, falls through to them.
  if (value == "never")
    return Compositing::software;
  if (value == "always" || value == "default")
    return Compositing::accelerated;
  if (facts.software_forced)
    return Compositing::software;
  const bool gpu = std::any_of(facts.render_nodes.begin(), facts.render_nodes.end(), renders_in_hardware);
  return gpu ? Compositing::accelerated : Compositing::software;
}

GraphicsFacts probe_graphics(const fs::path& dev_dri, const fs::path& sys_class_drm) {
  GraphicsFacts facts;
  facts.software_forced = mesa_told_to_use_software();
  std::error_code error;
  // The error_code overloads turn a missing directory into an empty list instead of an exception,
  // and with no nodes the choice is software.
  for (fs::directory_iterator it(dev_dri, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("renderD"))
      continue;
    facts.render_nodes.push_back({name, driver_of(sys_class_drm, name), access(it->path().c_str(), R_OK | W_OK) == 0});
  }
  // Directory order is unspecified; sorting makes the facts the same from run to run.
  std::sort(facts.render_nodes.begin(), facts.render_nodes.end(),
            [](const RenderNode& a, const RenderNode& b) { return a.name < b.name; });
  return facts;
}

Compositing compositing_for_this_machine() {
  const char* value = std::getenv("KELVARA_WEBVIEW_HW_ACCEL");
  return choose_compositing(value == nullptr ? std::nullopt : std::optional<std::string_view>(value), probe_graphics());
}

} // namespace webshell
