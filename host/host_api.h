#pragma once

// Everything the host framework defines keeps default visibility, so that a
// plug-in built with hidden symbols still shares the framework's classes, their
// dispatch tables and type information with the loading process.
#define HOST_API __attribute__((visibility("default")))
