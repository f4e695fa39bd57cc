# SPDX-License-Identifier: MIT
"""Reads a running program's accessibility tree from outside, as a screen reader does, over the
AT-SPI registry of the session bus in the environment. Run by the system Python (pyatspi).

  atspi_probe.py tree PID          prints the program's accessible objects as one JSON list
  atspi_probe.py listen            prints "ready", then every text change of any program's
                                   objects as a JSON line with the program's pid, until stdin
                                   closes
"""
import json
import sys
import threading

import pyatspi
from gi.repository import GLib


def role(node):
    """The role by its constant's name (ROLE_PUSH_BUTTON: "push button"): the names that the library
    gives roles change between versions (Debian 13's says "button")."""
    return str(pyatspi.Role(int(node.getRole())))[len("ROLE_"):].lower().replace("_", " ")


def describe(node):
    item = {"role": role(node), "name": node.name, "description": node.description,
            "states": sorted(pyatspi.stateToString(s) for s in node.getState().getStates())}
    try:
        item["text"] = node.queryText().getText(0, -1)
    except NotImplementedError:
        pass
    return item


def walk(node):
    found = [describe(node)]
    for child in node:
        if child is not None:
            found += walk(child)
    return found


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def tree(pid):
    app = application(pid)
    print(json.dumps(walk(app) if app else [], ensure_ascii=False))


def listen():
    # Any program's: a listener that registers before the program starts is known to it from its
    # first event on. One that registers later reaches it by a signal, which may come after the
    # program's first change, and Qt drops events that nobody was known to listen for.
    def changed(event):
        if event.host_application:
            print(json.dumps({"pid": event.host_application.get_process_id(), "type": event.type,
                              "offset": event.detail1, "length": event.detail2, "text": event.any_data,
                              "role": role(event.source)}, ensure_ascii=False), flush=True)

    pyatspi.Registry.registerEventListener(changed, "object:text-changed")
    # The test closes stdin when it has seen enough; the listener ends with the main loop.
    threading.Thread(target=lambda: (sys.stdin.read(), GLib.idle_add(pyatspi.Registry.stop)),
                     daemon=True).start()
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        listen()
    else:
        tree(int(sys.argv[2]))
