/*
 * Runs one callable on a new thread whose stack size and name the caller chooses, and blocks until
 * it finishes. The job struct lives on the caller's stack and reaches thread_main by pointer; the
 * join before returning keeps it alive for the thread's whole run.
 */
#include "os/big_stack_thread.h"

#include <pthread.h>

#include "os/os_error.h"

namespace vornik::os {

namespace {

struct ThreadWork {
  std::function<void()> work;
  std::string name;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadWork*>(arg);
  // Thread names are at most 15 bytes.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  job->work();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name,
                                                          std::function<void()> work) {
  ThreadWork job{std::move(work), std::string(name)};
  pthread_attr_t attributes;
  if (int e = pthread_attr_init(&attributes); e != 0) return std::unexpected(os_message(e));
  // If setting the stack size fails, no thread is made, but the attributes are still destroyed
  // before the error is returned.
  int e = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (e == 0) e = pthread_create(&thread, &attributes, thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (e != 0) return std::unexpected(os_message(e));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace vornik::os
