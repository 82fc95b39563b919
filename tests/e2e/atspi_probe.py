#!/usr/bin/python3
"""What a screen reader is told about the application's window, read over AT-SPI as Orca reads it.

    atspi_probe.py PID NAME...    one JSON line: every button, toggle button, menu and named
                                  panel of the application with process PID, each with its
                                  role, name and states
    atspi_probe.py --focused PID NAME
                                  one JSON line: the focused nodes of that application, each
                                  with its role and name (what a screen reader speaks as the
                                  focus lands), once one of them is named NAME

Reads the tree again (for up to a minute) until a node of each NAME is in it: the page reaches the
accessibility bus some time after the window, and a change in the page some time after it is made.
"""
import json
import sys
import time

import pyatspi

ROLES = {pyatspi.ROLE_PUSH_BUTTON: 'push button', pyatspi.ROLE_TOGGLE_BUTTON: 'toggle button', pyatspi.ROLE_MENU: 'menu',
         pyatspi.ROLE_PANEL: 'panel'}
STATES = {
    pyatspi.STATE_PRESSED: 'pressed', pyatspi.STATE_CHECKED: 'checked', pyatspi.STATE_EXPANDABLE: 'expandable',
    pyatspi.STATE_EXPANDED: 'expanded', pyatspi.STATE_HAS_POPUP: 'has-popup', pyatspi.STATE_FOCUSED: 'focused',
    pyatspi.STATE_SHOWING: 'showing',
}


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that left the bus meanwhile
            continue
    return None


def walk(node, found, depth=0):
    if node is None or depth > 80:
        return
    try:
        role = node.getRole()
        # Of the panels (the page's groups among them) only the named ones: the rest are layout.
        if role in ROLES and (role != pyatspi.ROLE_PANEL or node.name):
            states = node.getState()
            found.append({
                'role': ROLES[role], 'name': node.name,
                'states': sorted(name for state, name in STATES.items() if states.contains(state)),
            })
        children = list(node)
    except Exception:  # a node gone while it was read
        return
    for child in children:
        walk(child, found, depth + 1)


def focused(node, found, depth=0):
    if node is None or depth > 80:
        return
    try:
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            found.append({'role': node.getRoleName(), 'name': node.name})
        children = list(node)
    except Exception:  # a node gone while it was read
        return
    for child in children:
        focused(child, found, depth + 1)


def read_until(pid, collect, enough):
    found = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        found = []
        collect(application(pid), found)
        if enough(found):
            break
        time.sleep(0.2)
    return found


def main():
    if sys.argv[1] == '--focused':
        pid, name = int(sys.argv[2]), sys.argv[3]
        print(json.dumps(read_until(pid, focused, lambda found: any(node['name'] == name for node in found))))
        return
    pid, wanted = int(sys.argv[1]), set(sys.argv[2:])
    print(json.dumps(read_until(pid, walk, lambda found: wanted <= {node['name'] for node in found})))


if __name__ == '__main__':
    main()
