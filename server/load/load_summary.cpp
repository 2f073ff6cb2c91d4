// The arithmetic behind zve-load's series file, soak summary and phases; see load_summary.h.
#include "server/load/load_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zve::load {

namespace {

// Turns latencies grouped by second into per-second figures, and those into CSV text, a soak
// summary and a comparison of two phases; it also reads a process's memory figures from /proc.
// FiguresBySecond feeds both SeriesCsv and Summarize, while MixOf goes back to the raw latencies
// and pools them, because percentiles of seconds cannot be combined into a percentile of a phase.
// The percentile calls reorder the latencies within a second but never move them between seconds,
// so a series can be read again afterwards. Empty input gives zeros throughout.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The window's seconds that had answers: medians of their p99 and max, and their mean count.
SoakSummary::Window WindowOf(const std::vector<SecondFigures>& seconds, std::size_t from,
                             std::size_t to) {
  std::vector<double> p99s, maxes;
  double orders = 0;
  for (std::size_t i = from; i < to; ++i) {
    // Silent seconds stay out of the medians, where their zeros would hide slow seconds.
    if (seconds[i].orders == 0) continue;
    p99s.push_back(seconds[i].p99);
    maxes.push_back(seconds[i].max);
    orders += static_cast<double>(seconds[i].orders);
  }
  SoakSummary::Window window;
  window.p99 = Median(p99s);
  window.max = Median(maxes);
  // The divisor is the whole window, silent seconds included: 100 answers in each of 30 seconds of
  // a 60-second window give 50 a second.
  window.orders = to > from ? orders / static_cast<double>(to - from) : 0;
  return window;
}

void AppendColumns(std::string& line, const SecondFigures& f) {
  char text[96];
  std::snprintf(text, sizeof text, ",%zu,%.0f,%.0f,%.0f", f.orders, f.p50, f.p99, f.max);
  line += text;
}

}  // namespace

std::vector<SecondFigures> FiguresBySecond(SecondSeries& series) {
  std::vector<SecondFigures> figures;
  for (std::vector<double>& l : series.seconds()) {
    // Percentile truncates its index, so with 10 latencies p99 takes index 8 (0.99 * 9 = 8.91),
    // the second highest; only 1.0 is sure to reach the maximum.
    figures.push_back({l.size(), Percentile(l, 0.50), Percentile(l, 0.99), Percentile(l, 1.0)});
  }
  return figures;
}

std::string SeriesCsv(long long from_unix_ms, const std::vector<SecondFigures>& desktop,
                      const std::vector<SecondFigures>* fix) {
  std::string csv = "second,start_unix_ms,orders,p50_us,p99_us,max_us";
  if (fix) csv += ",fix_orders,fix_p50_us,fix_p99_us,fix_max_us";
  csv += '\n';
  // The longer series sets the number of rows, and the shorter one is filled up with zeros so that
  // every row has the header's columns.
  const std::size_t seconds = std::max(desktop.size(), fix ? fix->size() : 0);
  for (std::size_t i = 0; i < seconds; ++i) {
    csv +=
        std::to_string(i) + "," + std::to_string(from_unix_ms + 1000 * static_cast<long long>(i));
    AppendColumns(csv, i < desktop.size() ? desktop[i] : SecondFigures{});
    if (fix) AppendColumns(csv, i < fix->size() ? (*fix)[i] : SecondFigures{});
    csv += '\n';
  }
  return csv;
}

std::vector<double> Pooled(SecondSeries& series, std::size_t from, std::size_t to) {
  std::vector<double> pooled;
  // Clamping `to` lets callers pass a range beyond the series; one that starts past its end gives
  // an empty result.
  for (std::size_t i = from; i < std::min(to, series.seconds().size()); ++i) {
    pooled.insert(pooled.end(), series.seconds()[i].begin(), series.seconds()[i].end());
  }
  return pooled;
}

// Takes its own copy, since each Percentile call reorders the values.
Percentiles PercentilesOf(std::vector<double> l) {
  return {l.size(), Percentile(l, 0.50), Percentile(l, 0.99), Percentile(l, 0.999),
          Percentile(l, 1.0)};
}

SoakSummary Summarize(const std::vector<SecondFigures>& seconds) {
  SoakSummary s;
  s.seconds = seconds.size();
  std::vector<double> p99s;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    const SecondFigures& f = seconds[i];
    if (f.orders == 0) {
      ++s.silent;
      continue;
    }
    p99s.push_back(f.p99);
    // The strict comparison keeps the earliest second when several tie for the worst.
    if (f.p99 > s.worst_p99) s.worst_p99 = f.p99, s.worst_p99_second = i;
    if (f.max > s.worst_max) s.worst_max = f.max, s.worst_max_second = i;
  }
  s.p99_of_p99s = Percentile(p99s, 0.99);
  // Half the run at most, so the two windows never overlap: 90 seconds give 45 and 45, 300 give 60
  // and 60. A run of one second gives 0 and leaves both windows at zero.
  s.window = std::min<std::size_t>(60, seconds.size() / 2);
  if (s.window == 0) return s;
  s.first = WindowOf(seconds, 0, s.window);
  s.last = WindowOf(seconds, seconds.size() - s.window, seconds.size());
  return s;
}

double Ratio(double later, double earlier) {
  return earlier > 0 ? later / earlier : 0;
}

void PrintSoak(const char* kind, const SoakSummary& s) {
  std::printf("soak, %s: %zu seconds, %zu without answers\n", kind, s.seconds, s.silent);
  std::printf(
      "  worst second's p99 %.0f us (second %zu), worst second's max %.0f us (second %zu); p99 "
      "of the seconds' p99s %.0f us\n",
      s.worst_p99, s.worst_p99_second, s.worst_max, s.worst_max_second, s.p99_of_p99s);
  if (s.window == 0) return;
  std::printf(
      "  first %zu s: median second p99 %.0f us, max %.0f us, %.0f answers a second; last %zu "
      "s: %.0f us, %.0f us, %.0f a second; drift last / first: p99 %.2f, max %.2f, answers "
      "%.2f\n",
      s.window, s.first.p99, s.first.max, s.first.orders, s.window, s.last.p99, s.last.max,
      s.last.orders, Ratio(s.last.p99, s.first.p99), Ratio(s.last.max, s.first.max),
      Ratio(s.last.orders, s.first.orders));
}

FixMix MixOf(SecondSeries& fix, double alone_seconds) {
  FixMix mix;
  mix.alone_to = static_cast<std::size_t>(alone_seconds);
  // Joining at 2.0 s leaves out second 2 (alone_to 2, both_from 3); joining at 2.5 s leaves out
  // seconds 2 and 3 (alone_to 2, both_from 4).
  mix.both_from = static_cast<std::size_t>(std::ceil(alone_seconds)) + 1;
  // Keeps the range from running backwards when the series ends before both_from.
  mix.both_to = std::max(mix.both_from, fix.seconds().size());
  mix.alone = PercentilesOf(Pooled(fix, 0, mix.alone_to));
  mix.both = PercentilesOf(Pooled(fix, mix.both_from, mix.both_to));
  return mix;
}

void PrintMix(const FixMix& m) {
  const auto print = [](const char* what, std::size_t from, std::size_t to, const Percentiles& p) {
    // `to` is exclusive but the last second is printed, and 0 is kept as it is because an unsigned
    // 0 - 1 would wrap.
    std::printf(
        "FIX %s (seconds %zu to %zu): %zu answered, p50 %.0f us, p99 %.0f us, p99.9 %.0f us, "
        "max %.0f us\n",
        what, from, to == 0 ? 0 : to - 1, p.orders, p.p50, p.p99, p.p999, p.max);
  };
  print("alone", 0, m.alone_to, m.alone);
  print("with the desktop load", m.both_from, m.both_to, m.both);
  std::printf("FIX p99 with both / alone %.2f, max %.2f\n", Ratio(m.both.p99, m.alone.p99),
              Ratio(m.both.max, m.alone.max));
}

std::optional<long> StatusKb(std::string_view status, std::string_view field) {
  std::size_t at = 0;
  while (at < status.size()) {
    // A last line without a newline ends at the text's end; `at` then passes the size and the loop
    // stops.
    const std::size_t end = std::min(status.find('\n', at), status.size());
    const std::string_view line = status.substr(at, end - at);
    at = end + 1;
    // The length test comes first so that the colon's index is within the line. The colon must
    // follow the name directly, so a longer field name with the same beginning does not match.
    if (line.size() <= field.size() || line.substr(0, field.size()) != field ||
        line[field.size()] != ':')
      continue;
    long kb = 0;
    // %ld skips the padding and stops at the unit: "VmRSS:   2048 kB" gives 2048.
    if (std::sscanf(std::string(line.substr(field.size() + 1)).c_str(), "%ld", &kb) != 1)
      return std::nullopt;
    return kb;
  }
  return std::nullopt;
}

std::optional<long> ProcessKb(int pid, std::string_view field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  if (!file) return std::nullopt;
  std::ostringstream text;
  // Read to the end of the stream, as files in /proc report a size of 0.
  text << file.rdbuf();
  return StatusKb(text.str(), field);
}

void PrintMemory(const ServerMemory& m) {
  const auto mb = [](const std::optional<long>& kb) { return kb ? *kb / 1024.0 : 0.0; };
  // The difference needs both readings; the peak is optional and is only left off the line.
  if (!m.start_kb || !m.end_kb) {
    std::printf("server memory: cannot read /proc/%d/status\n", m.pid);
    return;
  }
  std::printf(
      "server memory (pid %d): resident %.1f MB at the start, %.1f MB at the end (%+.1f MB)", m.pid,
      mb(m.start_kb), mb(m.end_kb), mb(m.end_kb) - mb(m.start_kb));
  if (m.peak_kb) std::printf(", peak %.1f MB", mb(m.peak_kb));
  std::printf("\n");
}

}  // namespace zve::load
