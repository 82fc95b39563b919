#pragma once
// Whether the web view composites with the GPU. WebKit composites in OpenGL whatever the machine
// has; on a machine with only a software renderer (llvmpipe, softpipe) that re-draws the whole
// window on the CPU at every frame, which costs several cores, while WebKit's own non-composited
// drawing costs a fraction of one. So the choice is made once at start-up from what the machine
// has, cheaply: the render nodes and their kernel drivers, read from the file system, with no GL
// context made.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// A GPU render node (/dev/dri/renderD*) as the start-up probe found it.
struct RenderNode {
  std::string name;   // "renderD128"
  std::string driver; // its kernel driver ("i915", "amdgpu", "vgem"); empty when unknown
  bool usable = false; // this user may open it for reading and writing
};

struct GraphicsFacts {
  std::vector<RenderNode> render_nodes;
  // Mesa told to render in software (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER=llvmpipe, ...).
  bool software_forced = false;
};

enum class Compositing { accelerated, software };

// `override_value` is KELVARA_WEBVIEW_HW_ACCEL: "never" forces software, "always" (or the older
// "default") forces acceleration; unset, empty or "auto" leave the choice to `facts`.
Compositing choose_compositing(std::optional<std::string_view> override_value, const GraphicsFacts& facts);

// Reads the render nodes under `dev_dri` and their drivers under `sys_class_drm`, and Mesa's
// variables from the environment.
GraphicsFacts probe_graphics(const std::filesystem::path& dev_dri = "/dev/dri",
                             const std::filesystem::path& sys_class_drm = "/sys/class/drm");

// The probe and the choice together, from the process's own environment.
Compositing compositing_for_this_machine();

} // namespace webshell
