// The lesson subcommands of zve-server: "lesson start FILE", "lesson status" and "lesson stop",
// each a request over the control socket. The file's reading is the lesson file's part; what a
// request does on the server, the lesson JSON's.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace zve::ops {

class LessonCommands {
 public:
  explicit LessonCommands(CLI::App& cli);
  // The chosen subcommand's exit code; empty when none of these was chosen.
  std::optional<int> Run();

 private:
  int Start();
  int Status();
  int Stop();

  std::string db_ = "zve.db";
  std::string file_;
  bool json_ = false;
  CLI::App* start_ = nullptr;
  CLI::App* status_ = nullptr;
  CLI::App* stop_ = nullptr;
};

}  // namespace zve::ops
