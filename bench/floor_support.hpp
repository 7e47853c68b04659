// The floors' shared code for the Google Benchmark programs: the pieces of floor_pieces.hpp,
// the summary that sets a measured path against its floor, and the processors both run on.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "floor_pieces.hpp"

namespace floor_support {

// ASCII text of `n` bytes like the Base64 of a picture.
inline std::string text_of_size(std::size_t n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string t(n, '\0');
  for (std::size_t i = 0; i < n; ++i) t[i] = alphabet[(i * 7 + i / 64) % 64];
  return t;
}

// The processors this run may use, as "0-3,6"; set by pin_to_processors.
inline std::string& processors_text() {
  static std::string text;
  return text;
}
inline bool& pinned() {
  static bool yes = false;
  return yes;
}

// Takes --cpus=LIST (or --cpus LIST; LIST as taskset -c takes it: "3", "2,5", "0-3") off the
// command line and holds this process, the measured path and its floor alike, to those
// processors. The processors of a shared machine do not run alike at the same moment, by more
// than the gaps measured here; held to the same ones, path and floor meet the same processor.
// Without it the scheduler places both as it likes. Exits with status 2 on a bad list.
inline void pin_to_processors(int* argc, char** argv) {
  std::string list;
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view a = argv[i];
    if (a.rfind("--cpus=", 0) == 0) {
      list = a.substr(7);
    } else if (a == "--cpus" && i + 1 < *argc) {
      list = argv[++i];
    } else {
      argv[out++] = argv[i];
    }
  }
  *argc = out;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (!list.empty()) {
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      const std::string part = list.substr(at, comma - at);
      char* end = nullptr;
      const long first = std::strtol(part.c_str(), &end, 10);
      long last = first;
      if (*end == '-') last = std::strtol(end + 1, &end, 10);
      if (part.empty() || *end != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) {
        std::fprintf(stderr, "--cpus: not a list of processors: %s\n", list.c_str());
        std::exit(2);
      }
      for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), &set);
      at = comma + 1;
    }
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
      std::fprintf(stderr, "--cpus %s: %s\n", list.c_str(), std::strerror(errno));
      std::exit(2);
    }
    pinned() = true;
  }
  if (::sched_getaffinity(0, sizeof set, &set) != 0) CPU_ZERO(&set);
  std::string text;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    int last = c;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!text.empty()) text += ',';
    text += last > c ? std::to_string(c) + "-" + std::to_string(last) : std::to_string(c);
    c = last;
  }
  processors_text() = text;
}

// Counts the minor page faults of the timed calls of one benchmark: put `begin()` and `end()`
// around each timed call, `report()` after the loop.
class FaultCounter {
 public:
  explicit FaultCounter(benchmark::State& state) : state_(state) {}
  void begin() { at_ = minor_faults(); }
  void end() { total_ += minor_faults() - at_; }
  void report() {
    state_.counters["faults"] =
        benchmark::Counter(static_cast<double>(total_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long at_ = 0;
  long total_ = 0;
};

// Collects the time and the page faults of every repetition (real time, per call) and prints,
// per operation and size, min/median/max of the measured path and of its floor, the ratio of
// the medians and the median faults per call of each. Benchmarks are named "<op>/path",
// "<op>/floor" (huge pages) and "<op>/floor-4k" (small pages), with the size as their
// argument; the floor shown is the one with the lower median ("h" or "4k" after it). Path and
// floor run in this one process, so pinned (pin_to_processors) both run on the same
// processors, and the floor is the best policy's run there; unpinned, wherever each landed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto& m = measured_[r.run_name.function_name][r.run_name.args];
      m.ms.push_back(r.GetAdjustedRealTime());
      if (const auto f = r.counters.find("faults"); f != r.counters.end())
        m.faults.push_back(f->second.value);
    }
    std::vector<Run> shown;
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") shown.push_back(r);
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void summary(const std::vector<std::string>& ops, const std::vector<std::int64_t>& sizes,
               const char* path_name) const {
    std::printf("\nprocessors: %s %s\n", pinned() ? "pinned to" : "not pinned, any of",
                processors_text().c_str());
    std::printf(
        "ratio = median %s / median floor (ms per call, real time, repetitions "
        "shuffled); faults = minor page faults per call, median\n",
        path_name);
    std::printf("%-6s %10s  %26s  %29s  %6s  %16s\n", "op", "bytes", "path min / median / max",
                "floor min / median / max", "ratio", "faults path/floor");
    for (const auto& op : ops) {
      for (const auto n : sizes) {
        const auto p = stats(op + "/path", n), huge = stats(op + "/floor", n),
                   small = stats(op + "/floor-4k", n);
        const bool small_wins =
            small.median > 0 && (huge.median == 0 || small.median < huge.median);
        const Stats& f = small_wins ? small : huge;
        if (p.median == 0 && f.median == 0) continue;  // filtered out of this run
        const double ratio = f.median > 0 ? p.median / f.median : 0.0;
        std::printf("%-6s %10lld  %8.2f %8.2f %8.2f  %8.2f %8.2f %8.2f %-2s  %6.2f  %8.0f %7.0f\n",
                    op.c_str(), static_cast<long long>(n), p.min, p.median, p.max, f.min, f.median,
                    f.max, small_wins ? "4k" : "h", ratio, p.faults, f.faults);
        lines_.push_back(
            "{\"op\":\"" + op + "\",\"bytes\":" + std::to_string(n) +
            ",\"ratio\":" + std::to_string(ratio) + ",\"path\":" + std::to_string(p.median) +
            ",\"floor\":" + std::to_string(f.median) + ",\"floor_pages\":\"" +
            (small_wins ? "4k" : "h") + "\",\"path_faults\":" + std::to_string(p.faults) +
            ",\"floor_faults\":" + std::to_string(f.faults) + "}");
      }
    }
    // One line for programs, last.
    std::string all;
    for (const auto& l : lines_) all += (all.empty() ? "" : ",") + l;
    std::printf("bench_ratios {\"pinned\":%s,\"processors\":\"%s\",\"rows\":[%s]}\n",
                pinned() ? "true" : "false", processors_text().c_str(), all.c_str());
  }

 private:
  struct Measured {
    std::vector<double> ms, faults;
  };
  struct Stats {
    double min = 0, median = 0, max = 0, faults = 0;
  };
  static double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  Stats stats(const std::string& name, std::int64_t n) const {
    Stats s;
    const auto by_name = measured_.find(name);
    if (by_name == measured_.end()) return s;
    const auto it = by_name->second.find(std::to_string(n));
    if (it == by_name->second.end() || it->second.ms.empty()) return s;
    const auto& v = it->second.ms;
    s.min = *std::min_element(v.begin(), v.end());
    s.max = *std::max_element(v.begin(), v.end());
    s.median = median_of(v);
    s.faults = median_of(it->second.faults);
    return s;
  }
  std::map<std::string, std::map<std::string, Measured>> measured_;
  mutable std::vector<std::string> lines_;
};

// Shuffles the repetitions of all benchmarks together, so that a change of machine load
// during the run touches the measured path and its floor alike.
inline void initialize_interleaved(int* argc, char*** argv, std::vector<char*>& storage) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  storage.assign(*argv, *argv + *argc);
  storage.insert(storage.begin() + 1, interleave);
  *argc = static_cast<int>(storage.size());
  *argv = storage.data();
  benchmark::Initialize(argc, *argv);
}

using Benchmark = void (*)(benchmark::State&);

// Registers each benchmark once per size, timed per call in real time, as RatioReporter
// expects.
inline void register_per_size(std::initializer_list<std::pair<const char*, Benchmark>> benchmarks,
                              const std::vector<std::int64_t>& sizes, double min_time,
                              int repetitions) {
  for (const auto n : sizes)
    for (const auto& [name, fn] : benchmarks)
      benchmark::RegisterBenchmark(name, fn)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(min_time)
          ->UseRealTime()
          ->Repetitions(repetitions);
}

// Runs what is registered, repetitions shuffled, and prints the summary of `ops` over `sizes`.
// benchmark::Shutdown() is left to the caller, which may print more first. Call
// pin_to_processors first, before anything is measured or warmed.
inline void run_with_summary(int argc, char** argv, const std::vector<std::string>& ops,
                             const std::vector<std::int64_t>& sizes, const char* path_name) {
  static std::vector<char*> storage;  // the arguments Initialize saw, kept to the end of the run
  initialize_interleaved(&argc, &argv, storage);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary(ops, sizes, path_name);
}

}  // namespace floor_support
