// Start-up's configuration thread: the context is built on a thread with an 8 MiB stack, and
// a failure while building ends the process with code 101 before any window exists.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "shell/config_thread.hpp"

namespace tolvasse {
namespace {

std::size_t g_stack_size = 0;
bool g_on_other_thread = false;
pthread_t g_test_thread;

AppContext measuring_body(EmbeddedAssets assets) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &g_stack_size);
    pthread_attr_destroy(&attr);
  }
  g_on_other_thread = !pthread_equal(pthread_self(), g_test_thread);
  return context_thread_body(assets);
}

AppContext failing_body(EmbeddedAssets) {
  throw std::invalid_argument("not a semantic version: x");
}

TEST(ShellConfigThread, BuildsOnItsOwnEightMebibyteStack) {
  g_test_thread = pthread_self();
  const AppContext ctx = build_context_on_config_thread({}, &measuring_body);
  EXPECT_TRUE(g_on_other_thread);
  EXPECT_GE(g_stack_size, kConfigThreadStackSize);
  EXPECT_EQ(kConfigThreadStackSize, 0x800000u);
  EXPECT_EQ(ctx.config.identifier, "com.quorvane.tolvasse");
  EXPECT_EQ(build_context_on_config_thread({}).permissions.allowed.size(), 96u);
}

TEST(ShellConfigThreadDeathTest, FailureWhileBuildingExitsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_config_thread({}, &failing_body), ::testing::ExitedWithCode(101),
              "not a semantic version: x\nfailed to create the generated application context");
}

}  // namespace
}  // namespace tolvasse
