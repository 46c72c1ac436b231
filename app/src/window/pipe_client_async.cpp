#include "window/pipe_client_async.h"

#include <gio/gio.h>

#include <memory>

#include "window/pipe_client.h"

namespace vornik {

namespace {

// What travels with the task: the request to the pool thread, the callback back on the main loop.
struct AskTask {
  Request request;
  AnswerCallback done;
};

// Runs on the pool: the blocking exchange with the service.
void ask_service_task(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  auto* ask = static_cast<AskTask*>(task_data);
  auto answer = ask_service(std::move(ask->request));
  if (!answer) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", answer.error().c_str());
    return;
  }
  g_task_return_pointer(task, new CommandAnswer(std::move(*answer)),
                        [](gpointer p) { delete static_cast<CommandAnswer*>(p); });
}

// Runs on the main loop once the pool thread is done.
void ask_service_finished(GObject*, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  auto* ask = static_cast<AskTask*>(g_task_get_task_data(task));
  GError* error = nullptr;
  std::unique_ptr<CommandAnswer> answer(static_cast<CommandAnswer*>(g_task_propagate_pointer(task, &error)));
  AnswerCallback done = std::move(ask->done);
  if (answer == nullptr) {
    const std::string reason = error != nullptr ? error->message : "the task ended without an answer";
    if (error != nullptr) g_error_free(error);
    done(could_not_ask(reason));
    return;
  }
  done(std::move(*answer));
}

}  // namespace

CommandAnswer could_not_ask(std::string_view reason) {
  CommandAnswer answer;
  answer.ok = false;
  answer.message = "the window could not ask the service: " + std::string(reason);
  return answer;
}

void ask_service_async(Request request, AnswerCallback done) {
  GTask* task = g_task_new(nullptr, nullptr, ask_service_finished, nullptr);
  g_task_set_task_data(task, new AskTask{std::move(request), std::move(done)},
                       [](gpointer p) { delete static_cast<AskTask*>(p); });
  g_task_run_in_thread(task, ask_service_task);
  g_object_unref(task);
}

}  // namespace vornik
