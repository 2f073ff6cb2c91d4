// Owners of GDI handles (brushes, fonts) and of a borrowed screen device context, so each is
// released exactly once. Windows and controls need none: they live until the process ends.
#pragma once

#include <windows.h>

#include <utility>

namespace zv::ui::win32 {

// Deletes the GDI object it holds when replaced or destroyed.
template <typename Handle>
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(Handle handle) : handle_(handle) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  GdiObject(GdiObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  GdiObject& operator=(GdiObject&& other) noexcept {
    Reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~GdiObject() { Reset(nullptr); }

  Handle Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // Takes the new handle first, then deletes the old one: a control never paints with a deleted
  // brush, because the swap happens between two paints on the one thread.
  void Reset(Handle handle) {
    Handle old = std::exchange(handle_, handle);
    if (old) DeleteObject(old);
  }

 private:
  Handle handle_ = nullptr;
};

using Brush = GdiObject<HBRUSH>;
using Font = GdiObject<HFONT>;

// The screen's device context, with a font selected into it for measuring text when given one.
class ScreenDc {
 public:
  explicit ScreenDc(HFONT font = nullptr)
      : dc_(GetDC(nullptr)), old_(font ? SelectObject(dc_, font) : nullptr) {}
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  ~ScreenDc() {
    if (old_) SelectObject(dc_, old_);
    ReleaseDC(nullptr, dc_);
  }
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace zv::ui::win32
