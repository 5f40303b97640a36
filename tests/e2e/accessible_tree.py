#!/usr/bin/python3
"""Prints, as JSON, what the desktop's accessibility service shows of one program's windows.

usage: accessible_tree.py PID
       accessible_tree.py PID --press ROLE NAME [WITHIN]
       accessible_tree.py PID --state ROLE NAME [WITHIN]
       accessible_tree.py PID --notices
       accessible_tree.py PID --press-notice TEXT NAME
       accessible_tree.py PID --set-text CURRENT NEW

Run with Debian's Python (python3-gi and the Atspi typelib), on the session bus
of the program (DBUS_SESSION_BUS_ADDRESS). This is how a screen reader sees
the program: every node's role, name, text and the text's direction as laid
out (the text attribute "direction": "ltr" or "rtl") and whether it is on
screen ("showing": a hidden widget is still in the tree). Output: a list of
the program's top-level nodes, each {"role", "name", "text", "direction",
"showing", "children"}; an empty list while the program has not registered yet.

With --press, the first node of that role and name (inside the first node of
the role WITHIN, such as "alert", when given) is activated instead, as a
screen reader user activates it (its first action, "click" for a button), and
the output is {"pressed": true} or {"pressed": false} when no such node is
shown. Headless Weston takes no input from outside, so this is how a test
presses the shell's buttons there.

With --state, the same node is only described: {"found": true, "sensitive",
"showing", "extents": [x, y, width, height]} with the extents in screen
coordinates (on X11; a Wayland client does not know where it is), or
{"found": false}.

With --notices, the output lists the notices the program's windows show
("info bar" nodes that are on screen), top to bottom as found: each
{"texts": [its labels' texts], "buttons": [{"name", "extents"}]}, where
extents is [x, y, width, height] of the shown button on the screen, for a real
click at that place. Pages are not walked: a notice is never inside one, and
a hung page would not answer. With --press-notice, the button NAME of the
shown notice with the label TEXT is activated; the output is {"pressed": ...}
as for --press.

With --set-text, the first shown text field whose text is CURRENT (such as the
name a save dialog proposes) is given the text NEW, as a screen reader user
types it; the output is {"set": true} or {"set": false} when there is none.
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
             "direction": None, "showing": accessible.get_state_set().contains(Atspi.StateType.SHOWING),
             "children": []}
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


def applications(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                yield app
        except gi.repository.GLib.Error:
            # An application that went away while it was read has nothing to show.
            continue


def find(accessible, role, name, budget):
    """The first node of that role and name, breadth first: a window's own widgets and the dialogs
    above it are reached before anything inside a page, whose web process may be busy. A node that
    does not answer (the document of a page that is stuck) is passed over with what lies below it."""
    todo = [accessible]
    while todo and budget[0] > 0:
        current = todo.pop(0)
        budget[0] -= 1
        try:
            if current.get_role_name() == role and (name is None or current.get_name() == name):
                return current
            children = [current.get_child_at_index(i) for i in range(current.get_child_count())]
        except gi.repository.GLib.Error:
            continue
        todo.extend(child for child in children if child is not None)
    return None


def describe(accessible):
    states = accessible.get_state_set()
    extents = Atspi.Component.get_extents(accessible.get_component_iface(), Atspi.CoordType.SCREEN)
    return {"found": True, "sensitive": states.contains(Atspi.StateType.SENSITIVE),
            "showing": states.contains(Atspi.StateType.SHOWING),
            "extents": [extents.x, extents.y, extents.width, extents.height]}


def extents(accessible):
    box = Atspi.Component.get_extents(accessible.get_component_iface(), Atspi.CoordType.SCREEN)
    return [box.x, box.y, box.width, box.height]


def notices(app, budget, press=None):
    """The app's shown notices, breadth first, with their labels and buttons; with press=(TEXT, NAME),
    that button of the notice labelled TEXT is activated and True returned."""
    found = []
    todo = [app]
    while todo and budget[0] > 0:
        current = todo.pop(0)
        budget[0] -= 1
        try:
            role = current.get_role_name()
        except gi.repository.GLib.Error:
            # A page whose web process does not answer (a hung script) has no notice in it.
            continue
        if role == "document web":
            continue
        if role == "info bar" and current.get_state_set().contains(Atspi.StateType.SHOWING):
            entry = {"texts": [], "buttons": []}
            buttons = {}
            inside = [current]
            while inside and budget[0] > 0:
                part = inside.pop(0)
                budget[0] -= 1
                if not part.get_state_set().contains(Atspi.StateType.SHOWING):
                    continue  # a hidden button (a notice without a close button has one) and what it holds
                if part.get_role_name() == "push button":
                    entry["buttons"].append({"name": part.get_name(), "extents": extents(part)})
                    buttons[part.get_name()] = part
                elif part.get_role_name() == "label":
                    entry["texts"].append(Atspi.Text.get_text(part.get_text_iface(), 0, -1))
                inside.extend(c for c in (part.get_child_at_index(i) for i in range(part.get_child_count()))
                              if c is not None)
            if press is not None and press[0] in entry["texts"] and press[1] in buttons:
                Atspi.Action.do_action(buttons[press[1]].get_action_iface(), 0)
                return True
            found.append(entry)
            continue
        todo.extend(c for c in (current.get_child_at_index(i) for i in range(current.get_child_count()))
                    if c is not None)
    return False if press is not None else found


def set_text(app, current, new, budget):
    todo = [app]
    while todo and budget[0] > 0:
        node_ = todo.pop(0)
        budget[0] -= 1
        if node_.get_role_name() == "document web":
            continue
        if (node_.get_role_name() == "text" and node_.get_state_set().contains(Atspi.StateType.SHOWING)
                and Atspi.Text.get_text(node_.get_text_iface(), 0, -1) == current):
            return Atspi.EditableText.set_text_contents(node_.get_editable_text_iface(), new)
        todo.extend(c for c in (node_.get_child_at_index(i) for i in range(node_.get_child_count()))
                    if c is not None)
    return False


def main():
    pid = int(sys.argv[1])
    if sys.argv[2:3] in (["--notices"], ["--press-notice"]):
        # A hung page would hold every call into it for the service's 15 s; notices are the
        # shell's own, which answers at once.
        Atspi.set_timeout(2000, 2000)
    if len(sys.argv) in (5, 6) and sys.argv[2] in ("--press", "--state"):
        for app in applications(pid):
            scope = find(app, sys.argv[5], None, [LIMIT]) if len(sys.argv) == 6 else app
            target = find(scope, sys.argv[3], sys.argv[4], [LIMIT]) if scope is not None else None
            if target is None:
                continue
            if sys.argv[2] == "--state":
                json.dump(describe(target), sys.stdout)
                return
            Atspi.Action.do_action(target.get_action_iface(), 0)
            json.dump({"pressed": True}, sys.stdout)
            return
        json.dump({"pressed": False} if sys.argv[2] == "--press" else {"found": False}, sys.stdout)
        return
    if len(sys.argv) == 5 and sys.argv[2] in ("--press-notice", "--set-text"):
        done = False
        for app in applications(pid):
            if sys.argv[2] == "--set-text":
                done = done or set_text(app, sys.argv[3], sys.argv[4], [LIMIT])
            else:
                done = done or notices(app, [LIMIT], press=(sys.argv[3], sys.argv[4]))
        json.dump({"set" if sys.argv[2] == "--set-text" else "pressed": bool(done)}, sys.stdout)
        return
    if len(sys.argv) == 3 and sys.argv[2] == "--notices":
        shown = []
        for app in applications(pid):
            try:
                shown.extend(notices(app, [LIMIT]))
            except gi.repository.GLib.Error:
                continue
        json.dump(shown, sys.stdout, ensure_ascii=False)
        return
    found = []
    for app in applications(pid):
        try:
            budget = [LIMIT]
            found.extend(node(app.get_child_at_index(k), budget) for k in range(app.get_child_count()))
        except gi.repository.GLib.Error:
            continue
    json.dump(found, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    main()
