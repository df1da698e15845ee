/*
 * Loads the plug-in through a function-local static; a load that throws is tried again at the next
 * call.
 */
#include "support/built_plugin.h"

namespace support {

const PluginLibrary& built_plugin()
{
    static const PluginLibrary library(MIRNAK_PLUGIN_PATH);
    return library;
}

} // namespace support
