#pragma once
// Who listens for which event. The registry is pure bookkeeping: the GTK
// runtime asks it where an event goes and then delivers the event itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

/// Identifies one web view for the lifetime of the process; never reused.
using WebViewId = std::uint64_t;

/// One page listener: the page's own handler number and the id the shell gave it.
struct Listener {
  WebViewId view = 0;
  std::string event;
  std::int64_t handler = 0;
  std::uint64_t id = 0;
  /// The listening document's number (CommandCall::document); its events go to that document only.
  std::uint64_t document = 0;
};

/// Where one event goes inside one web view: its handlers, in registration order.
struct DeliveryTarget {
  WebViewId view = 0;
  std::vector<std::int64_t> handlers;
  /// The document the handlers belong to; the web-process module drops the event for any other.
  std::uint64_t document = 0;
};

/// The page listeners of the application, in the order they were registered.
class ListenerRegistry {
 public:
  /// Registers a handler of a document of a web view for an event; returns the new listener's id.
  std::uint64_t listen(WebViewId view, std::string event, std::int64_t handler, std::uint64_t document = 0);
  /// Removes a listener of that web view and event; false when there was none.
  bool unlisten(WebViewId view, std::string_view event, std::uint64_t id);
  /// Forgets every listener of a web view, as when its document is replaced.
  void drop_view(WebViewId view);
  /// The documents of web views listening for an event, each with its handlers, in first-registration order.
  std::vector<DeliveryTarget> targets(std::string_view event) const;
  /// The number of registered listeners.
  std::size_t size() const noexcept { return listeners_.size(); }

 private:
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace velko
