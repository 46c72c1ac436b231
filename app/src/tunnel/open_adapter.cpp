/*
 * Owns one adapter handle together with the driver that closes it; a move hands both over and
 * nulls the source's handle so only one owner closes it.
 */
#include <utility>

#include "tunnel/tunnel.h"

namespace vornik {

OpenAdapter::OpenAdapter(OpenAdapter&& other) noexcept
    : driver(std::move(other.driver)), handle(std::exchange(other.handle, nullptr)) {}

OpenAdapter& OpenAdapter::operator=(OpenAdapter&& other) noexcept {
  if (this != &other) {
    // The previous adapter moves into `old`, whose destructor closes it when this block ends.
    OpenAdapter old(std::move(*this));
    driver = std::move(other.driver);
    handle = std::exchange(other.handle, nullptr);
  }
  return *this;
}

OpenAdapter::~OpenAdapter() {
  if (driver && handle != nullptr) close_adapter(*driver, handle);
}

}  // namespace vornik
