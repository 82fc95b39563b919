/*
 * Checks the choice between accelerated and software compositing in two halves. choose_compositing
 * is run from a table of override values and machine facts. probe_graphics gathers such facts from
 * two folders and the environment, so its test builds small folders of its own and sets a variable
 * for the length of the call.
 */
#include "webshell/compositing.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace webshell {
namespace {

namespace fs = std::filesystem;

// An absent override_value means the variable is not set, as opposed to set but empty; both leave
// the choice to the machine.
struct Row {
  const char* what;
  std::optional<std::string_view> override_value;
  GraphicsFacts facts;
  Compositing expected;
};

const RenderNode kIntel{"renderD128", "i915", true};
const RenderNode kAmd{"renderD129", "amdgpu", true};

TEST(Compositing, TheMachineDecidesUnlessTheVariableSays) {
  const Row rows[] = {
      {"no render node: software only (llvmpipe)", std::nullopt, {}, Compositing::software},
      {"a usable node with a GPU driver", std::nullopt, {{kIntel}}, Compositing::accelerated},
      {"an empty variable leaves it to the machine", "", {{kIntel}}, Compositing::accelerated},
      {"\"auto\" leaves it to the machine", "auto", {}, Compositing::software},
      {"a node this user may not open", std::nullopt, {{{"renderD128", "i915", false}}}, Compositing::software},
      {"a node without a GPU behind it (vgem)", std::nullopt, {{{"renderD128", "vgem", true}}}, Compositing::software},
      {"a node whose driver cannot be read", std::nullopt, {{{"renderD128", "", true}}}, Compositing::software},
      {"any one usable GPU node among others", std::nullopt, {{{"renderD128", "vgem", true}, kAmd}}, Compositing::accelerated},
      {"Mesa set to render in software", std::nullopt, {{kIntel}, true}, Compositing::software},
      {"\"never\" wins over a GPU", "never", {{kIntel}}, Compositing::software},
      {"\"always\" wins over no GPU", "always", {}, Compositing::accelerated},
      {"\"default\", as the driver's tests set it, keeps acceleration on", "default", {}, Compositing::accelerated},
      {"\"always\" wins over Mesa's software setting", "always", {{}, true}, Compositing::accelerated},
      {"an unknown value leaves it to the machine", "sometimes", {}, Compositing::software},
  };
  for (const Row& row : rows)
    EXPECT_EQ(choose_compositing(row.override_value, row.facts), row.expected) << row.what;
}

// A /dev/dri and a /sys/class/drm of our own: two render nodes, a card node, one driver link.
TEST(Compositing, TheProbeReadsRenderNodesAndTheirDrivers) {
  // The process id keeps test runs at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("kt-compositing-" + std::to_string(getpid()));
  fs::create_directories(root / "dev");
  fs::create_directories(root / "sys/renderD128/device");
  fs::create_directories(root / "drivers/i915");
  // renderD129 is created before renderD128, yet the result must list renderD128 first and card0
  // not at all.
  for (const char* node : {"card0", "renderD129", "renderD128"})
    std::ofstream(root / "dev" / node) << "";
  // The driver's name is the last part of the link's target. renderD129 gets no link, so its
  // driver reads as empty.
  fs::create_symlink(root / "drivers/i915", root / "sys/renderD128/device/driver");
  // Cleared so that a value from the caller's environment cannot be what sets software_forced.
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);

  const GraphicsFacts facts = probe_graphics(root / "dev", root / "sys");
  // Undone before the assertions, since a failing ASSERT returns at once and would leave the
  // variable and the folders behind.
  unsetenv("GALLIUM_DRIVER");
  fs::remove_all(root);

  ASSERT_EQ(facts.render_nodes.size(), 2u);
  EXPECT_EQ(facts.render_nodes[0].name, "renderD128");
  EXPECT_EQ(facts.render_nodes[0].driver, "i915");
  EXPECT_TRUE(facts.render_nodes[0].usable);
  EXPECT_EQ(facts.render_nodes[1].name, "renderD129");
  EXPECT_EQ(facts.render_nodes[1].driver, "");
  EXPECT_TRUE(facts.software_forced);
}

// Missing folders give an empty list, which the first row of the table above turns into software
// compositing.
TEST(Compositing, NoDriFolderMeansNoRenderNode) {
  EXPECT_TRUE(probe_graphics("/nonexistent/dri", "/nonexistent/drm").render_nodes.empty());
}

} // namespace
} // namespace webshell
