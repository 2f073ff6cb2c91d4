// What zve-load makes of its per-second latencies: each second's figures, the series file's
// lines (the FIX sessions' columns beside the desktop traders' when both run), a soak's summary
// (worst seconds, the spread of the seconds' p99s, the drift from the first minute to the last),
// the FIX mix's two phases, and the server's memory read from /proc, with the lines that print
// them. Collecting the latencies is load_common.h's; the rest of the report is the load tool's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/load/load_common.h"

namespace zve::load {

// One second's answers: how many, and their latency (us) at p50, p99 and the highest.
struct SecondFigures {
  std::size_t orders = 0;
  double p50 = 0, p99 = 0, max = 0;
};

// The figures of every second of the series, in order (its latencies are reordered).
std::vector<SecondFigures> FiguresBySecond(SecondSeries& series);

// The series as CSV: a header and a line per second, starting at from_unix_ms, a second apart.
// With FIX figures (one per second, as many as the desktop's) the line gets their columns too.
std::string SeriesCsv(long long from_unix_ms, const std::vector<SecondFigures>& desktop,
                      const std::vector<SecondFigures>* fix);

// The latencies of the seconds [from, to) of the series, pooled.
std::vector<double> Pooled(SecondSeries& series, std::size_t from, std::size_t to);

// Latency percentiles of a pooled set of answers.
struct Percentiles {
  std::size_t orders = 0;
  double p50 = 0, p99 = 0, p999 = 0, max = 0;
};
Percentiles PercentilesOf(std::vector<double> latencies);

// What a long run's seconds come to. Seconds without answers are counted apart and take no
// part in the rest: a second in which nothing came back is a stall of its own.
struct SoakSummary {
  std::size_t seconds = 0;  // all the series' seconds
  std::size_t silent = 0;   // those without answers
  double worst_p99 = 0, worst_max = 0;
  std::size_t worst_p99_second = 0, worst_max_second = 0;
  double p99_of_p99s = 0;  // the p99 over the seconds of their own p99
  // The first and the last `window` seconds (a minute, or half the run when it is shorter):
  // the median of their seconds' p99 and max and their answers a second.
  std::size_t window = 0;
  struct Window {
    double p99 = 0, max = 0, orders = 0;
  } first, last;
};
SoakSummary Summarize(const std::vector<SecondFigures>& seconds);

// later / earlier, or 0 when earlier is 0.
double Ratio(double later, double earlier);

// Prints the summary of one kind of order ("desktop orders", "FIX orders").
void PrintSoak(const char* kind, const SoakSummary& summary);

// The FIX sessions' latencies in the run's two phases: the whole seconds before the desktop
// traders join at `alone_seconds`, and those from the second after the one they join in to
// the end (their first second is their warm-up, counted in neither).
struct FixMix {
  std::size_t alone_to = 0, both_from = 0,
              both_to = 0;  // seconds [0, alone_to), [both_from, both_to)
  Percentiles alone, both;
};
FixMix MixOf(SecondSeries& fix, double alone_seconds);
void PrintMix(const FixMix& mix);

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"), from the file's text.
std::optional<long> StatusKb(std::string_view status, std::string_view field);
// The same read from the process's file; none when it cannot be read.
std::optional<long> ProcessKb(int pid, std::string_view field);

// The server's resident memory, read at the start of the measured time and at its end.
struct ServerMemory {
  int pid = 0;
  std::optional<long> start_kb, end_kb, peak_kb;
};
void PrintMemory(const ServerMemory& memory);

}  // namespace zve::load
