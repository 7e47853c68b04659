/*
 * Runs a context-building function on a separate pthread with an 8 MiB stack, waits for it, then
 * returns the context or ends the process with code 101. The caller fills a Job with the body and
 * assets, and the thread fills in either the context or a failure text. pthread_join makes those
 * writes visible before the caller reads them.
 */
#include "shell/config_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "support/os_error.hpp"

namespace tolvasse {
namespace {

struct Job {
  ContextThreadBody body;
  EmbeddedAssets assets;
  std::optional<AppContext> context;
  std::string failure;
  bool failed = false;
};

void* config_thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "config-context");
  try {
    // Exceptions cannot leave the thread function, so they are recorded in the Job for the waiting
    // thread to report.
    job->context.emplace(job->body(job->assets));
  } catch (const std::exception& e) {
    job->failed = true;
    job->failure = e.what();
  } catch (...) {
    job->failed = true;
    job->failure = "unknown failure";
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

AppContext build_context_on_config_thread(EmbeddedAssets assets) {
  return build_context_on_config_thread(assets, &context_thread_body);
}

AppContext build_context_on_config_thread(EmbeddedAssets assets, ContextThreadBody body) {
  // The Job lives in this frame, and the thread may use it because the join below completes before
  // the frame ends.
  Job job{body, assets, std::nullopt, {}, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigThreadStackSize);
  pthread_t thread{};
  // Creation is attempted only if the stack size was accepted, so rc carries either failure into
  // one message.
  if (rc == 0) rc = pthread_create(&thread, &attr, config_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os_cause(rc) + "\n");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context)
    fatal("the configuration thread failed: " + job.failure +
          "\nfailed to create the generated application context\n");
  // The context is moved out, because the Job is destroyed on return.
  return std::move(*job.context);
}

}  // namespace tolvasse
