#pragma once

#include "support/plugin_library.h"

namespace support {

// The plug-in of this build tree, loaded on first use and kept for the
// process's life: what the tests and benchmarks drive.
const PluginLibrary& built_plugin();

} // namespace support
