// The start-up timeline: silent unless asked for; when asked, one line per step, in order, with
// the time since the process started and the monotonic clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "webshell/startup_timeline.hpp"

namespace webshell {
namespace {

std::vector<std::string> lines_of(std::FILE* f) {
  std::rewind(f);
  std::vector<std::string> lines;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) lines.emplace_back(buf);
  return lines;
}

TEST(StartupTimeline, WritesNothingUnlessEnabled) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  StartupTimeline off(false, sink);
  EXPECT_FALSE(off.enabled());
  off.mark("main");
  EXPECT_TRUE(lines_of(sink).empty());
  std::fclose(sink);
  EXPECT_FALSE(StartupTimeline(true, nullptr).enabled());
  // The process's own timeline follows the environment variable, which tests do not set.
  if (std::getenv("TOLVASSE_STARTUP_TIMELINE") == nullptr) {
    EXPECT_FALSE(startup_timeline().enabled());
  }
}

TEST(StartupTimeline, OneLinePerStepInOrderOnTheMonotonicClock) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  StartupTimeline on(true, sink);
  ASSERT_TRUE(on.enabled());
  on.mark("main");
  on.mark("load_uri");
  const auto lines = lines_of(sink);
  std::fclose(sink);
  ASSERT_EQ(lines.size(), 2u);
  const std::regex form(R"(^startup-timeline +([0-9]+\.[0-9]) ms mono=([0-9]+\.[0-9]{3}) (.+)\n$)");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(lines[0], first, form)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], second, form)) << lines[1];
  EXPECT_EQ(first[3], "main");
  EXPECT_EQ(second[3], "load_uri");
  // Since the process started: not negative, and a test process is not hours old.
  EXPECT_GE(std::stod(first[1]), 0.0);
  EXPECT_LT(std::stod(first[1]), 3.6e6);
  EXPECT_LE(std::stod(first[1]), std::stod(second[1]));
  EXPECT_LE(std::stod(first[2]), std::stod(second[2]));
}

}  // namespace
}  // namespace webshell
