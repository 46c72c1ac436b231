#include "secret.h"

#include <sodium.h>

namespace vornik {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) sodium_memzero(data, size);
}

void wipe(std::string& text) {
  // capacity() excludes the terminating zero; the allocation holds one byte more.
  wipe(text.data(), text.capacity() + 1);
  text.clear();
}

void wipe(std::vector<std::uint8_t>& bytes) {
  wipe(bytes.data(), bytes.capacity());
  bytes.clear();
}

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {
  // A short text lives inside the string object itself and is copied, not handed over, on a
  // move: the moved-from buffer still holds it.
  wipe(other.text_);
}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    wipe(text_);
    text_ = other.text_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_ = std::move(other.text_);
    wipe(other.text_);
  }
  return *this;
}

}  // namespace vornik
