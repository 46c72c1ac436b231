#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornik {

// Overwrites a buffer's whole allocation (its capacity, not only its length) with zeros, then
// empties it. For texts and bytes that held a password, a token or a private key.
void wipe(std::string& text);
void wipe(std::vector<std::uint8_t>& bytes);
void wipe(void* data, std::size_t size);

// A text that holds a secret: a password, a bearer token or a private key in Base64. Its buffer
// is wiped when it is released, replaced or moved from, so no copy of the secret is left behind
// in freed memory. It has no operator<< on purpose: a secret is never logged.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  explicit Secret(std::string_view text) : text_(text) {}
  Secret(const Secret& other) : text_(other.text_) {}
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { wipe(text_); }

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  void clear() { wipe(text_); }

  friend bool operator==(const Secret& a, const Secret& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace vornik
