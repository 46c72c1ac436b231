/*
 * Carries one request to the service over its local socket and turns the answer into what the page
 * receives. ask_service_at writes the request as a line and hands it to exchange_line, which
 * connects with busy retries, writes, reads one line back and checks that it is UTF-8. The trimmed
 * line is parsed by response_from_line and mapped by command_answer_from. Both functions wipe
 * their copy of the request text once it has been sent.
 */
#include "window/pipe_client.h"

#include "os/line_reader.h"
#include "os/local_socket.h"
#include "os/os_error.h"
#include "secret.h"
#include "system_name.h"
#include "text.h"
#include "utf8_lossy.h"

namespace vornik {

namespace {

// The buffer through which the answer is read; a typical answer fits in one or a few reads.
constexpr std::size_t answer_buffer_size = 65536;

constexpr const char* not_running =
    "The VPN service is not running. Reinstall the app, or start the service " VORNIK_SERVICE_START_WAY ".";
constexpr const char* busy = "the VPN service is busy; try again";

std::string exchange_failed(std::string_view what) { return "the VPN service: " + std::string(what); }

}  // namespace

std::expected<std::string, std::string> exchange_line(const std::filesystem::path& socket_path,
                                                      std::string_view line, const BusyRetry& retry) {
  os::UniqueFd connection;
  // Only a full queue is retried, up to retry.attempts tries in all (20 by default); an absent
  // socket or any other error ends the exchange at once.
  for (int attempt = 1;; ++attempt) {
    auto connected = os::connect_local(socket_path, retry.wait);
    if (connected) {
      connection = std::move(*connected);
      break;
    }
    switch (connected.error().kind) {
      case os::ConnectFailure::absent:
        return std::unexpected(not_running);
      case os::ConnectFailure::busy:
        if (attempt >= retry.attempts) return std::unexpected(busy);
        continue;
      case os::ConnectFailure::other:
        return std::unexpected("cannot reach the VPN service: " + os::os_message(connected.error().code));
    }
  }

  // Sized once, so that no grown-out copy of a password is left behind unwiped.
  std::string request;
  request.reserve(line.size() + 1);
  request.append(line);
  request.push_back('\n');
  auto written = os::write_all(connection.get(), request);
  wipe(request);  // the request may carry a password
  if (!written) return std::unexpected(exchange_failed(os::os_message(written.error())));

  os::LineReader reader(connection.get(), answer_buffer_size);
  std::string answer;
  if (auto got = reader.read_line(answer); !got) {
    return std::unexpected(exchange_failed(os::os_message(got.error())));
  }
  // This check comes before any trimming or parsing, so the reader never sees invalid UTF-8.
  if (!is_utf8(answer)) {
    return std::unexpected(exchange_failed("stream did not contain valid UTF-8"));
  }
  return answer;
}

std::expected<Response, std::string> response_from_line(std::string_view line) { return read_response(line); }

std::string unreadable_response_error(std::string_view reader_text) {
  return "the VPN service answered something unreadable: " + std::string(reader_text);
}

CommandAnswer command_answer_from(Response response) {
  CommandAnswer answer;
  if (auto* ok = std::get_if<Response::Ok>(&response.result)) {
    answer.ok = true;
    answer.note = std::move(ok->note);
    answer.status = std::move(ok->status);
    return answer;
  }
  // The result is read as either Ok or Error. For an Error, its message, code, args, ask and
  // status carry over, and ok is false.
  auto& error = std::get<Response::Error>(response.result);
  answer.ok = false;
  answer.message = std::move(error.message);
  answer.code = std::move(error.code);
  answer.args = std::move(error.args);
  answer.ask = std::move(error.ask);
  answer.status = std::move(error.status);
  return answer;
}

std::expected<CommandAnswer, std::string> ask_service_at(const std::filesystem::path& socket_path, Request request,
                                                         const BusyRetry& retry) {
  std::string line = write_request(request);
  auto answer = exchange_line(socket_path, line, retry);
  wipe(line);  // the request may carry a password
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Surrounding whitespace is trimmed before parsing, including the line feed that the read may
  // keep.
  auto response = response_from_line(trim_unicode_space(*answer));
  // Transport failures pass through unchanged, while a parse failure is wrapped in the
  // unreadable-answer sentence.
  if (!response) return std::unexpected(unreadable_response_error(response.error()));
  return command_answer_from(std::move(*response));
}

std::expected<CommandAnswer, std::string> ask_service(Request request) {
  // Uses the default BusyRetry: 20 attempts with a 2000 ms wait.
  return ask_service_at(os::service_socket_path(), std::move(request));
}

}  // namespace vornik
