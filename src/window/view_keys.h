#pragma once
// What the keys and mouse buttons of a web view's window do, and the zoom
// steps they move through. Pure: the GTK glue (gtk/keys.cc) names
// keys as GDK does and applies the action.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velko {

/// Something a key, a mouse button or the wheel does to the page of a window.
enum class ViewAction {
  none,
  reload,
  reload_bypass_cache,
  zoom_in,
  zoom_out,
  zoom_reset,
  back,
  forward,
  stop,
  find,           ///< open the find bar, or put the focus back into it
  find_next,      ///< the next match of the find bar's text
  find_previous,  ///< the match before
  print,          ///< the desktop's print dialog for the page
};

/// Modifier bits as the glue reads them from an event; all other modifiers are ignored.
namespace key_mod {
inline constexpr unsigned kShift = 1U << 0U;
inline constexpr unsigned kControl = 1U << 1U;
inline constexpr unsigned kAlt = 1U << 2U;
inline constexpr unsigned kSuper = 1U << 3U;
}  // namespace key_mod

/// The action of a key, by its GDK key name ("F5", "r", "plus", "Left" ...) and the held modifiers.
/// Letters are matched in either case. Escape stops a load only while one is running, so that
/// a page that is shown gets every Escape itself.
ViewAction action_for_key(std::string_view key_name, unsigned modifiers, bool loading);

/// The action of a mouse button by its X number (8 back, 9 forward), whatever the modifiers.
ViewAction action_for_button(unsigned button);

/// The zoom levels the keys and the wheel step through, as factors of the page's own size.
inline constexpr std::array<double, 13> kZoomSteps = {0.30, 0.50, 0.67, 0.80, 0.90, 1.00, 1.10,
                                                      1.25, 1.50, 1.75, 2.00, 2.50, 3.00};

/// The step after `level` towards larger (zoom in) or smaller sizes; the ends stay where they are.
double next_zoom(double level, bool larger);

/// The step nearest to a level read from elsewhere (a file, the engine), within the range.
double nearest_zoom_step(double level);

/// The zoom level a file holds ("1.25"), snapped to a step; nullopt for anything else.
std::optional<double> parse_zoom_level(std::string_view text);

/// The file's text for a level: the level with two decimals and a line end.
std::string format_zoom_level(double level);

/// A zoom level as the whole percentage the user is shown (1.25 -> 125).
int zoom_percent(double level);

/// Which match of the find bar's text is the current one, counted as the find bar shows it
/// ("2 of 3"). The engine reports how many matches there are; which one is selected follows
/// from the moves since the search began, wrapping at both ends as the search does.
class FindPosition {
 public:
  /// A new search found `count` matches; the first is selected, if there is one.
  void found(unsigned count) noexcept;
  /// The selection moved to the next match (or the one before).
  void moved(bool next) noexcept;
  /// Nothing is searched for any more.
  void reset() noexcept { count_ = 0, current_ = 0; }

  unsigned count() const noexcept { return count_; }
  /// The selected match, from 1; 0 when there is none.
  unsigned current() const noexcept { return current_; }

 private:
  unsigned count_ = 0;
  unsigned current_ = 0;
};

/// Ctrl+wheel: adds smooth-scroll deltas until they make whole steps. Wheels with notches
/// give one delta of 1 per notch; touchpads give many small ones.
class WheelZoom {
 public:
  /// Adds a vertical delta (negative: away from the user, zoom in); returns whole steps to take,
  /// positive to zoom in.
  int add(double delta_y);
  /// Forgets a part step, e.g. when Control is let go.
  void reset() noexcept { pending_ = 0; }

 private:
  double pending_ = 0;
};

}  // namespace velko
