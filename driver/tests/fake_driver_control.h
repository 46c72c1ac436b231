// The control panel of the fake driver library that the binding's tests load in place of the real
// one: what it was given, and what it is to answer. Reached with dlsym("fake_driver_control").
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "wireguard_abi.h"

// One answer of WireGuardGetConfiguration. With error 0 it succeeds: `data` is copied into the
// caller's buffer (as far as it fits) and the byte count becomes `bytes`. Otherwise it fails with
// errno `error` and the byte count becomes `bytes`.
struct FakeGetAnswer {
  int error = 0;
  std::uint32_t bytes = 0;
  std::vector<std::uint8_t> data;
};

struct FakeDriverControl {
  // What it was given.
  int creates = 0;
  std::u16string created_name;
  std::u16string created_type;
  bool guid_given = false;
  std::vector<std::uint8_t> config;  // a copy of the last configuration, as handed over
  const void* config_address = nullptr;
  std::uint32_t config_bytes = 0;
  std::vector<std::uint16_t> listen_ports;  // the port of each configuration that carried one, in order
  std::vector<WIREGUARD_ADAPTER_STATE> states;
  std::vector<std::uint32_t> get_sizes;  // the buffer size of each WireGuardGetConfiguration call
  std::vector<const void*> get_addresses;
  std::vector<WIREGUARD_ADAPTER_HANDLE> closed;
  std::vector<WIREGUARD_ADAPTER_HANDLE> luid_asked;

  // What it answers.
  int create_error = 0;  // non-zero: WireGuardCreateAdapter fails with this errno
  int create_success_errno = 0;  // non-zero: a successful WireGuardCreateAdapter leaves this errno
  std::deque<int> set_configuration_errors;  // taken one per call (0: success); none left: the one below
  int set_configuration_error = 0;
  int set_state_error = 0;
  std::uint64_t luid = 0x0001000200030004ULL;
  std::deque<FakeGetAnswer> get_answers;  // taken one per call; none left: fail with EIO
};

extern "C" FakeDriverControl* fake_driver_control();
