// Making text from traders and strangers safe for the one-line-per-event log. The writing of
// the log itself is elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace zve::net {

// Whether the text holds nothing that needs an escape (most lines: a quick scan, no copy).
bool SafeForLog(std::string_view text);

// The text with every control character (below 0x20, and 0x7F) and every backslash written as
// a backslash escape ("\x0a", "\\"), so that no text can end a log line or forge one.
std::string EscapeForLog(std::string_view text);

}  // namespace zve::net
