// Fuzz target: arbitrary bytes as the first receive of an address-file response, through the
// parsing that discovery applies to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const std::string address = zv::AddressFromResponse(received);
  // The address is one line of what arrived, and only what follows a blank line.
  if (address.find("\r\n") != std::string::npos) __builtin_trap();
  if (!address.empty() && received.find(address) == std::string_view::npos) __builtin_trap();
  if (!address.empty() && received.find("\r\n\r\n") == std::string_view::npos) __builtin_trap();
  return 0;
}
