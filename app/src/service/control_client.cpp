#include "service/control_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "product.h"
#include "text.h"
#include "utf8_lossy.h"

namespace vornik {
namespace {

constexpr const char* kProxyVariables[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                           "https_proxy", "HTTP_PROXY", "http_proxy"};

// The proxy schemes libcurl speaks.
constexpr std::string_view kProxySchemes[] = {"http",   "https",   "socks4",
                                              "socks4a", "socks5", "socks5h"};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Whether libcurl would take this text as a proxy address; the address to hand it, scheme
// included.
std::optional<std::string> usable_proxy(const std::string& value) {
  if (value.empty() || !is_utf8(value)) return std::nullopt;
  std::string address = value.find("://") == std::string::npos ? "http://" + value : value;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  bool usable = false;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0') {
    usable = std::ranges::find(kProxySchemes, std::string_view(scheme)) != std::end(kProxySchemes);
  }
  curl_free(scheme);
  curl_free(host);
  if (!usable) return std::nullopt;
  return address;
}

// The answer as it arrives: the body in a buffer that is wiped whenever it grows or is released
// (a sign-in answer holds a token), and enough of the header lines to tell whether the final
// answer's head arrived.
struct Incoming {
  std::string body;
  bool too_long = false;
  // Answers with a final (not 1xx) status whose status line arrived, redirects included.
  long heads = 0;

  Incoming() = default;
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;
  ~Incoming() { wipe(body); }

  void append(const char* data, std::size_t size) {
    if (body.size() + size > body.capacity()) {
      std::string bigger;
      bigger.reserve(std::max(body.capacity() * 2, body.size() + size));
      bigger.append(body);
      wipe(body);
      body.swap(bigger);
    }
    body.append(data, size);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* incoming = static_cast<Incoming*>(user);
  const std::size_t length = size * count;
  if (incoming->body.size() + length > kMaxAnswerBody) {
    incoming->too_long = true;
    return 0;  // anything but `length` stops the transfer
  }
  incoming->append(data, length);
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* incoming = static_cast<Incoming*>(user);
  const std::string_view line(data, size * count);
  // "HTTP/1.1 200 OK": a final (not 1xx) status line means an answer arrived.
  const std::size_t blank = line.find(' ');
  if (line.starts_with("HTTP/") && blank != std::string_view::npos && blank + 1 < line.size() &&
      line[blank + 1] >= '2' && line[blank + 1] <= '9') {
    ++incoming->heads;
  }
  return line.size();
}

// Request headers; the Authorization line holds the bearer token, so every copy libcurl made
// of a line is wiped before the list is freed.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* node = list_; node != nullptr; node = node->next)
      wipe(node->data, std::strlen(node->data));
    curl_slist_free_all(list_);
  }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The server's address is what a person typed, and the client's own text may repeat it (the host
// it could not resolve): both are quoted, so a typed address of any length makes a short sentence
// for the log and the status.
std::string cannot_reach(std::string_view base, std::string_view what) {
  return "cannot reach " + quoted_text(base) + ": " + quoted_text(what);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> choose_proxy(const EnvLookup& lookup) {
  init_curl_once();
  for (const char* name : kProxyVariables) {
    const std::optional<std::string> value = lookup(name);
    if (!value) continue;
    if (auto address = usable_proxy(*value)) return address;
  }
  return std::nullopt;
}

std::expected<ServerReply, std::string> call_server(std::string_view base, std::string_view method,
                                                    std::string_view path,
                                                    std::optional<std::string_view> token,
                                                    std::optional<std::string_view> body) {
  // The engine lock is held for the whole call, so the call is bounded as a whole (and a stalled
  // transfer given up) rather than left to wait on a server that never answers.
  return call_server(base, method, path, token, body, CallBounds{});
}

std::expected<ServerReply, std::string> call_server(std::string_view base, std::string_view method,
                                                    std::string_view path,
                                                    std::optional<std::string_view> token,
                                                    std::optional<std::string_view> body,
                                                    const CallBounds& bounds) {
  init_curl_once();
  // A handle of its own for every call: no connection, session or cookie outlives the call.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::unexpected(cannot_reach(base, "the HTTP client could not be made"));
  CURL* curl = handle.get();

  std::string url(base);
  url.append(path);
  const std::string user_agent = "vornik-vpn/" + std::string(product_version);
  const std::string method_text(method);
  const std::optional<std::string> proxy = choose_proxy(process_env);
  const std::optional<std::string> ca_file = process_env("SSL_CERT_FILE");
  const bool over_tls = starts_with_ignoring_case(base, "https://");
  char error_text[CURL_ERROR_SIZE] = {};
  Incoming incoming;

  // libcurl takes the address as a C string: a NUL in it would end the address there, and the call
  // would go somewhere else than the text says.
  if (url.find('\0') != std::string::npos)
    return std::unexpected(cannot_reach(base, "the address holds a character a URL cannot carry"));
  // The token came from a server's answer; a line break in it would add headers of its own, and
  // a NUL would cut it short.
  if (token && token->find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return std::unexpected(cannot_reach(base, "the bearer token holds a character a header cannot carry"));

  HeaderList headers;
  bool headers_made = true;
  if (token) {
    std::string line = "Authorization: Bearer ";
    line.append(*token);
    headers_made = headers.add(line);
    wipe(line);
  }
  if (body) {
    headers_made = headers_made && headers.add("Content-Type: application/json");
  } else if (method == "POST") {
    headers_made = headers_made && headers.add("Content-Type:");  // no form type for an empty post
  }
  headers_made = headers_made && headers.add("Expect:");  // the body goes at once, unasked
  if (!headers_made) return std::unexpected(cannot_reach(base, "out of memory"));

  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);  // its trace would show the Authorization header
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "https");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves TLS once the call began on it: the token and a password would then
  // travel in the clear.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, over_tls ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, bounds.redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, std::max(bounds.redirects, 0L));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds.whole.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(bounds.stalled.count()));

  const long tls_versions =
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, tls_versions);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSLVERSION, tls_versions);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (ca_file && !ca_file->empty()) {
    // The roots are this file alone, in place of the system's bundle and folder.
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
  }

  // The proxy is always set explicitly (empty: none), so libcurl never picks one from the
  // environment itself; and no host is exempted from it, whatever NO_PROXY says.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBody));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &incoming);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &incoming);

  const CURLcode result = curl_easy_perform(curl);

  long status = 0;
  long redirects = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);

  if (result == CURLE_OK) {
    ServerReply reply;
    reply.status = static_cast<std::uint16_t>(status);
    if (is_utf8(incoming.body)) {
      reply.body = Secret(std::move(incoming.body));
    } else {
      reply.body = Secret(utf8_lossy(incoming.body));
    }
    return reply;
  }
  // The final answer's status line arrived (one more than the redirects followed) and only the
  // rest of it failed: too long, or the connection broke while reading it. The status
  // stands, the body is empty. Running past the bound or past the redirect limit is no answer.
  const bool answered = incoming.heads > redirects && status > 0;
  if (answered && result != CURLE_OPERATION_TIMEDOUT && result != CURLE_TOO_MANY_REDIRECTS) {
    ServerReply reply;
    reply.status = static_cast<std::uint16_t>(status);
    // Past the limit either while reading or, with a Content-Length that says so, before.
    reply.cut = incoming.too_long || result == CURLE_FILESIZE_EXCEEDED;
    return reply;
  }
  return std::unexpected(
      cannot_reach(base, error_text[0] != '\0' ? error_text : curl_easy_strerror(result)));
}

}  // namespace vornik
