// The pass that drives the whole client, and the loop that repeats it: the one place that calls
// into every module in turn, from the link up to the log-on and the account.
#pragma once

namespace zv {

// One pass of the loop, without its final pause; MainLoop runs passes and pauses for ever.
void RunPass();
[[noreturn]] void MainLoop();

}  // namespace zv
