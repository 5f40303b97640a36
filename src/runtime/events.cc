#include "runtime/events.h"

#include <algorithm>

namespace velko {

std::uint64_t ListenerRegistry::listen(WebViewId view, std::string event, std::int64_t handler,
                                       std::uint64_t document) {
  std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{view, std::move(event), handler, id, document});
  return id;
}

bool ListenerRegistry::unlisten(WebViewId view, std::string_view event, std::uint64_t id) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const Listener& l) { return l.id == id && l.view == view && l.event == event; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void ListenerRegistry::drop_view(WebViewId view) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.view == view; });
}

std::vector<DeliveryTarget> ListenerRegistry::targets(std::string_view event) const {
  std::vector<DeliveryTarget> out;
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const DeliveryTarget& t) {
      return t.view == l.view && t.document == l.document;
    });
    if (it == out.end()) {
      out.push_back(DeliveryTarget{l.view, {l.handler}, l.document});
    } else {
      it->handlers.push_back(l.handler);
    }
  }
  return out;
}

}  // namespace velko
