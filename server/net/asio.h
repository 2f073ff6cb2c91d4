// Asio as net/ includes it: a standard header goes first, because Asio chooses how it allocates
// its handlers' memory by the standard library's configuration macros, and every file must make
// the same choice (a file that included Asio first freed with operator delete what another had
// taken with aligned_alloc).
#pragma once

#include <cstddef>

#include <asio.hpp>
