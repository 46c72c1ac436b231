#include "service/run_engine.h"

#include <system_error>
#include <thread>

#include "os/file.h"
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
  if (!engine.tunnel) {
    if (engine.retry_at && now >= *engine.retry_at) {
      engine.retry_at.reset();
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

void run_engine(const std::atomic<bool>& stop_flag) {
  const std::filesystem::path exe_folder = executable_folder();
  auto data_folder = prepare_data_folder();
  const std::filesystem::path log_folder = data_folder ? *data_folder : exe_folder;
  std::shared_ptr<LogWriter> log =
      log_folder.empty() ? std::make_shared<LogWriter>() : open_log(log_folder / "log.txt");
  log_line(*log, "started, version " + std::string(version_with_build()));

  auto shared = std::make_shared<SharedEngine>();
  shared->engine = load_state(exe_folder, log);

  try {
    std::thread(serve_pipe, pipe_socket_path(), pipe_request_handler(shared), log).detach();
  } catch (const std::system_error& error) {
    // Without its listener no window can reach the service; it still keeps the tunnel.
    log_line(*log, std::string("the window's pipe stopped: ") + error.what());
  }

  for (;;) {
    if (stop_flag.load()) break;
    {
      const std::lock_guard guard(shared->mutex);
      engine_turn(shared->engine, MonotonicClock::now());
    }
    std::this_thread::sleep_for(turn_pause);
  }

  {
    const std::lock_guard guard(shared->mutex);
    stop_engine(shared->engine);
  }
  log_line(*log, "stopped");
}

}  // namespace vornik
