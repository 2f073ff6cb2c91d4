// The password checks' pace: grown by one on calm, halved on lateness; see check_pacer.h.
#include "server/net/check_pacer.h"

#include <algorithm>

namespace zve::net {

CheckPacer::CheckPacer(Settings settings)
    : settings_(settings),
      at_once_(
          std::clamp<std::size_t>(settings.first, 1, std::max<std::size_t>(1, settings.most))) {}

std::size_t CheckPacer::Look(std::int64_t late_us) {
  if (late_us > settings_.late_us) {
    at_once_ = std::max<std::size_t>(1, at_once_ / 2);
    calm_ = 0;
  } else if (late_us * 2 > settings_.late_us) {
    calm_ = 0;  // neither late nor calm: the count holds and the calm starts over
  } else if (++calm_ >= settings_.calm_to_grow) {
    at_once_ = std::min(std::max<std::size_t>(1, settings_.most), at_once_ + 1);
    calm_ = 0;
  }
  return at_once_;
}

void CheckPacer::Rest() {
  at_once_ = std::clamp<std::size_t>(settings_.first, 1, std::max<std::size_t>(1, settings_.most));
  calm_ = 0;
}

}  // namespace zve::net
