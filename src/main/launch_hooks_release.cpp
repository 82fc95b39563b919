#include "main/launch_hooks.hpp"

// The released program: no test hook.
app::LaunchHooks app::launch_hooks(int, char**) { return {}; }
