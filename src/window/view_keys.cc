#include "window/view_keys.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace velko {
namespace {

// Which modifiers a key needs: Control and Alt must match exactly, Shift may be
// required, refused or not cared about (Ctrl+plus is Shift+equal on many layouts).
enum class Shift { no, yes, any };

struct KeyBinding {
  std::string_view key;
  unsigned mods;  // Control and Alt, exactly
  Shift shift;
  ViewAction action;
};

using key_mod::kAlt;
using key_mod::kControl;

// The window's keys, in one table. The dedicated back and forward keys of
// some keyboards do what Alt+Left and Alt+Right do.
constexpr KeyBinding kBindings[] = {
    {"F5", 0, Shift::no, ViewAction::reload},
    {"F5", 0, Shift::yes, ViewAction::reload_bypass_cache},
    {"F5", kControl, Shift::any, ViewAction::reload_bypass_cache},
    {"r", kControl, Shift::no, ViewAction::reload},
    {"r", kControl, Shift::yes, ViewAction::reload_bypass_cache},
    {"XF86Reload", 0, Shift::any, ViewAction::reload},
    {"plus", kControl, Shift::any, ViewAction::zoom_in},
    {"equal", kControl, Shift::any, ViewAction::zoom_in},
    {"KP_Add", kControl, Shift::any, ViewAction::zoom_in},
    {"minus", kControl, Shift::any, ViewAction::zoom_out},
    {"underscore", kControl, Shift::any, ViewAction::zoom_out},
    {"KP_Subtract", kControl, Shift::any, ViewAction::zoom_out},
    {"0", kControl, Shift::no, ViewAction::zoom_reset},
    {"KP_0", kControl, Shift::no, ViewAction::zoom_reset},
    {"Left", kAlt, Shift::no, ViewAction::back},
    {"KP_Left", kAlt, Shift::no, ViewAction::back},
    {"Right", kAlt, Shift::no, ViewAction::forward},
    {"KP_Right", kAlt, Shift::no, ViewAction::forward},
    {"XF86Back", 0, Shift::any, ViewAction::back},
    {"XF86Forward", 0, Shift::any, ViewAction::forward},
    {"Escape", 0, Shift::no, ViewAction::stop},
    {"f", kControl, Shift::no, ViewAction::find},
    {"g", kControl, Shift::no, ViewAction::find_next},
    {"g", kControl, Shift::yes, ViewAction::find_previous},
    {"F3", 0, Shift::no, ViewAction::find_next},
    {"F3", 0, Shift::yes, ViewAction::find_previous},
    {"p", kControl, Shift::no, ViewAction::print},
};

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only single letters compare without case: "F5" and "f5" are not one key name in GDK.
  if (a.size() == 1) return std::tolower(static_cast<unsigned char>(a[0])) == b[0];
  return a == b;
}

}  // namespace

ViewAction action_for_key(std::string_view key_name, unsigned modifiers, bool loading) {
  // Super belongs to the desktop's own shortcuts.
  if ((modifiers & key_mod::kSuper) != 0) return ViewAction::none;
  const unsigned exact = modifiers & (kControl | kAlt);
  const bool shifted = (modifiers & key_mod::kShift) != 0;
  for (const KeyBinding& binding : kBindings) {
    if (!same_key(key_name, binding.key) || binding.mods != exact) continue;
    if (binding.shift == Shift::yes && !shifted) continue;
    if (binding.shift == Shift::no && shifted) continue;
    if (binding.action == ViewAction::stop && !loading) return ViewAction::none;
    return binding.action;
  }
  return ViewAction::none;
}

ViewAction action_for_button(unsigned button) {
  switch (button) {
    case 8:
      return ViewAction::back;
    case 9:
      return ViewAction::forward;
    default:
      return ViewAction::none;
  }
}

double nearest_zoom_step(double level) {
  if (!std::isfinite(level)) return 1.0;
  double best = kZoomSteps.front();
  for (double step : kZoomSteps) {
    if (std::fabs(step - level) < std::fabs(best - level)) best = step;
  }
  return best;
}

double next_zoom(double level, bool larger) {
  // A level between two steps moves to the next step in the wanted direction,
  // not two steps; a small tolerance absorbs the engine's rounding.
  constexpr double kSlack = 0.005;
  if (larger) {
    for (double step : kZoomSteps) {
      if (step > level + kSlack) return step;
    }
    return kZoomSteps.back();
  }
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
    if (*it < level - kSlack) return *it;
  }
  return kZoomSteps.front();
}

std::optional<double> parse_zoom_level(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 16) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < kZoomSteps.front() - 0.1 || value > kZoomSteps.back() + 0.5) {
    return std::nullopt;
  }
  return nearest_zoom_step(value);
}

std::string format_zoom_level(double level) {
  std::array<char, 32> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size() - 1, level, std::chars_format::fixed, 2);
  if (error != std::errc{}) return "1.00\n";
  std::string text(buffer.data(), end);
  text += '\n';
  return text;
}

int zoom_percent(double level) {
  if (!std::isfinite(level)) return 100;
  return static_cast<int>(std::lround(level * 100.0));
}

void FindPosition::found(unsigned count) noexcept {
  count_ = count;
  current_ = count > 0 ? 1 : 0;
}

void FindPosition::moved(bool next) noexcept {
  if (count_ == 0) return;
  if (next) {
    current_ = current_ >= count_ ? 1 : current_ + 1;
  } else {
    current_ = current_ <= 1 ? count_ : current_ - 1;
  }
}

int WheelZoom::add(double delta_y) {
  if (!std::isfinite(delta_y)) return 0;
  // A change of direction starts afresh, so a touchpad's wobble does not carry over.
  if ((pending_ > 0 && delta_y < 0) || (pending_ < 0 && delta_y > 0)) pending_ = 0;
  pending_ += delta_y;
  const double whole = std::trunc(pending_);
  pending_ -= whole;
  // Wheel towards the screen (negative y) enlarges, as in every browser.
  return static_cast<int>(-whole);
}

}  // namespace velko
