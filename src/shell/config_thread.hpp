// Building the application context on its own thread with an 8 MiB stack, as start-up does
// before the shell is built. Plain C++, so start-up's failure paths are testable without a
// display.
#pragma once

#include <cstddef>

#include "config/app_context.hpp"

namespace tolvasse {

inline constexpr std::size_t kConfigThreadStackSize = 0x800000;

// Runs context_thread_body(assets) on a new thread named for its job, waits for it and
// returns the context. If the thread cannot be created, writes "unable to create thread with
// 8MiB stack: {cause}" to standard error and exits with code 101. If building fails on the
// thread, writes the failure and "failed to create the generated application context" to
// standard error and exits with code 101. No partial context ever comes back.
AppContext build_context_on_config_thread(EmbeddedAssets assets);

// The same with another thread body, so tests can reach the failure path.
using ContextThreadBody = AppContext (*)(EmbeddedAssets);
AppContext build_context_on_config_thread(EmbeddedAssets assets, ContextThreadBody body);

}  // namespace tolvasse
