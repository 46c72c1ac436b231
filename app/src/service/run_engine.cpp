#include "service/run_engine.h"

#include <system_error>
#include <thread>

#include "os/file.h"
#include "os/local_socket.h"
#include "os/open_file_limit.h"
#include "product.h"
#include "service/pipe_server.h"
#include "service/state_file.h"
#include "service/state_loading.h"
#include "service/tunnel_turn.h"
#include "tunnel/connect_tunnel.h"

namespace vornik {

namespace {

constexpr auto turn_pause = std::chrono::seconds(1);

std::filesystem::path executable_folder() {
  auto path = os::executable_path();
  return path ? path->parent_path() : std::filesystem::path();
}

}  // namespace

void engine_turn(Engine& engine, MonotonicClock::time_point now) {
  // A change that did not reach the disk lands within a turn of there being room again, without
  // waiting for the next change to save it.
  if (engine.save_failure) save_state(engine);
  if (!engine.tunnel) {
    if (engine.retry_at && now >= *engine.retry_at) {
      engine.retry_at.reset();
      // The person may have let the profile go since the retry was armed: the retry is dropped
      // rather than connecting against their wish.
      if (!engine.state.want_connected) return;
      // A failure is logged, shown and, where it should, retried by the connect itself.
      (void)connect_tunnel(engine);
    }
    return;
  }
  tunnel_turn(engine, now);
}

void stop_engine(Engine& engine) {
  drop_tunnel(engine, "the service stopped");
  save_state(engine);
}

std::expected<void, std::string> run_engine(const std::atomic<bool>& stop_flag) {
  const std::filesystem::path exe_folder = executable_folder();
  auto data_folder = prepare_data_folder();
  const std::filesystem::path log_folder = data_folder ? *data_folder : exe_folder;
  std::shared_ptr<LogWriter> log =
      log_folder.empty() ? std::make_shared<LogWriter>() : open_log(log_folder / "log.txt");
  log_line(*log, "started, version " + std::string(version_with_build()));
  if (auto raised = os::raise_open_file_limit(); !raised) log_line(*log, raised.error());

  // The window's socket is claimed before the state is touched: when another engine answers on
  // it, this one leaves at once, without loading, saving or tidying that engine's state.
  auto listener = os::listen_local_socket(pipe_socket_path());
  if (!listener && listener.error().taken) {
    const std::string refusal = listener.error().text + "; this engine does not start";
    log_line(*log, refusal);
    return std::unexpected(refusal);
  }
  for (const std::string& failure : remove_save_leftovers(data_folder_path())) log_line(*log, failure);

  auto shared = std::make_shared<SharedEngine>();
  shared->engine = load_state(exe_folder, log);

  if (!listener) {
    // Without its listener no window can reach the service; it still keeps the tunnel.
    log_line(*log, "the window's pipe stopped: the pipe: " + listener.error().text);
  } else {
    try {
      std::thread(serve_claimed_pipe, std::move(*listener), pipe_request_handler(shared), log).detach();
    } catch (const std::system_error& error) {
      log_line(*log, std::string("the window's pipe stopped: ") + error.what());
    }
  }

  for (;;) {
    if (stop_flag.load()) break;
    {
      const std::lock_guard guard(shared->mutex);
      engine_turn(shared->engine, MonotonicClock::now());
    }
    // The counts of repeated lines whose party fell silent are written here, not by a next line.
    log_run_counts(*log);
    std::this_thread::sleep_for(turn_pause);
  }

  {
    const std::lock_guard guard(shared->mutex);
    stop_engine(shared->engine);
  }
  log_pending_counts(*log);
  log_line(*log, "stopped");
  return {};
}

}  // namespace vornik
