// Fuzz target: arbitrary received bytes, cut into receives of varying size, through the
// ReceiveBuffer and DispatchRecords onto the headless UI. Every module starts afresh per input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/client_state.h"
#include "app/main_loop.h"
#include "link/connection.h"
#include "link/framing.h"
#include "link/records.h"
#include "market/account.h"
#include "market/quote_board.h"
#include "tests/hooks/platform_hooks.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace {

void StartModules() {
  zv::platform::testing::UseTestClock(1'000'000, {2026, 12, 22, 12, 0, 0, 0});
  zv::ui::headless::Reset();
  zv::StartClientState();
  zv::StartQuoteBoardCells();
  zv::SetListHeaders();
}

}  // namespace

// The first byte chooses the receive size (1 to 512 bytes, as the main loop's receives are); the
// rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  StartModules();
  const std::size_t chunk = 1 + data[0] * 2;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    zv::ReceiveBuffer.append(stream.substr(at, chunk));
    zv::DispatchRecords();
    // Whatever is left is the start of one record still to come.
    if (zv::ReceiveBuffer.size() >= zv::records::kAccountSize) __builtin_trap();
  }
  return 0;
}
