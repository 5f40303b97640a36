#!/usr/bin/python3
"""Prints, as JSON, what the desktop's accessibility service shows of one program's windows.

usage: accessible_tree.py PID

Run with Debian's Python (python3-gi and the Atspi typelib), on the session bus
of the program (DBUS_SESSION_BUS_ADDRESS). This is how a screen reader sees
the program: every node's role, name, text and the text's direction as laid
out (the text attribute "direction": "ltr" or "rtl"). Output: a list of the
program's top-level nodes, each {"role", "name", "text", "direction",
"children"}; an empty list while the program has not registered yet.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LIMIT = 2000  # nodes, so that a runaway tree cannot hang the caller


def node(accessible, budget):
    budget[0] -= 1
    entry = {"role": accessible.get_role_name(), "name": accessible.get_name(), "text": None,
             "direction": None, "children": []}
    text = accessible.get_text_iface() if hasattr(accessible, "get_text_iface") else None
    if text is not None:
        entry["text"] = Atspi.Text.get_text(text, 0, -1)
        entry["direction"] = Atspi.Text.get_default_attributes(text).get("direction")
    for i in range(accessible.get_child_count()):
        if budget[0] <= 0:
            break
        child = accessible.get_child_at_index(i)
        if child is not None:
            entry["children"].append(node(child, budget))
    return entry


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            budget = [LIMIT]
            found.extend(node(app.get_child_at_index(k), budget) for k in range(app.get_child_count()))
        except gi.repository.GLib.Error:
            # An application that went away while it was read has nothing to show.
            continue
    json.dump(found, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    main()
