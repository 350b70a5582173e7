#!/usr/bin/env python3
"""The accessibility tree of the launcher's window as a screen reader gets it (AT-SPI).

a11y-tree.py APP OUT: writes to OUT the tree of the application whose name holds APP
(the window's process and the page's web process, both named for it by WebKit), one
line per object, indented by depth: its role, its name in quotes (for an alert or a
status, the text it holds), then what a screen
reader reads of it: a value ("value=42 of 0..100"), the states that matter here
(focused, selected, checked) and the attributes "current", "live" and "xml-roles".
Objects with neither a name nor any of these, and no children that have, are left out.
Exits 1 naming why when no such application is on the bus within 20 s.
"""
import sys
import time

import pyatspi

STATES = {
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_CHECKED: "checked",
}
KEPT_ATTRIBUTES = ("current", "live", "xml-roles", "container-live")
MAX_DEPTH = 60
MAX_LINES = 5000


# Roles whose words are their text rather than a name: what a screen reader reads out
# when a live region or an alert changes.
TEXT_ROLES = {"notification", "alert", "status bar", "log"}


def text_of(obj):
    try:
        text = obj.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return ""


def attributes(obj):
    try:
        pairs = obj.getAttributes() or []
    except Exception:
        return {}
    out = {}
    for pair in pairs:
        key, _, value = pair.partition(":")
        if key in KEPT_ATTRIBUTES:
            out[key] = value
    return out


def describe(obj):
    parts = []
    try:
        value = obj.queryValue()
        parts.append(f"value={value.currentValue:g} of {value.minimumValue:g}..{value.maximumValue:g}")
    except Exception:
        pass
    try:
        states = obj.getState()
        parts += [word for state, word in STATES.items() if states.contains(state)]
    except Exception:
        pass
    parts += [f"{k}={v}" for k, v in sorted(attributes(obj).items())]
    return parts


def walk(obj, depth, lines):
    if obj is None or depth > MAX_DEPTH or len(lines) > MAX_LINES:
        return False
    try:
        role = obj.getRoleName()
        name = obj.name or ""
        count = obj.childCount
    except Exception:
        return False
    if not name.strip() and role in TEXT_ROLES:
        name = text_of(obj)
    extra = describe(obj)
    mine = len(lines)
    lines.append(None)
    kept_child = False
    for i in range(count):
        try:
            child = obj.getChildAtIndex(i)
        except Exception:
            continue
        kept_child = walk(child, depth + 1, lines) or kept_child
    if name.strip() or extra or kept_child or depth < 2:
        text = f'{"  " * depth}{role} "{" ".join(name.split())[:160]}"'
        lines[mine] = " ".join([text] + extra)
        return True
    del lines[mine:]
    return False


def main():
    app_name, out = sys.argv[1], sys.argv[2]
    desktop = pyatspi.Registry.getDesktop(0)
    until = time.monotonic() + 20
    while True:
        apps = [a for a in desktop if a is not None and app_name in (a.name or "")]
        if apps or time.monotonic() > until:
            break
        time.sleep(0.2)
    if not apps:
        names = [a.name for a in desktop if a is not None]
        print(f"no application named like {app_name!r} on the accessibility bus (there: {names})")
        return 1
    lines = []
    for app in apps:
        walk(app, 0, lines)
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(line for line in lines if line is not None) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
