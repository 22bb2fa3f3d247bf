#!/usr/bin/python3
"""Prints what a screen reader sees of one application over AT-SPI: one line per object of
its first window and everything inside it, as ROLE<TAB>NAME<TAB>DESCRIPTION<TAB>LABELLED BY.

Waits up to TIMEOUT seconds for the application named APP to show a window.
Usage: atspi_tree.py APP TIMEOUT
"""
import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
PROPERTIES = "org.freedesktop.DBus.Properties"
LABELLED_BY = 2  # AtspiRelationType


def accessibility_bus():
    launcher = dbus.SessionBus().get_object("org.a11y.Bus", "/org/a11y/bus")
    return dbus.bus.BusConnection(launcher.GetAddress(dbus_interface="org.a11y.Bus"))


def children(bus, ref):
    return bus.get_object(*ref).GetChildren(dbus_interface=ACCESSIBLE)


def describe(bus, ref):
    node = bus.get_object(*ref)
    text = lambda name: str(node.Get(ACCESSIBLE, name, dbus_interface=PROPERTIES))
    labels = [str(bus.get_object(*target).Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES))
              for kind, targets in node.GetRelationSet(dbus_interface=ACCESSIBLE)
              if kind == LABELLED_BY for target in targets]
    role = str(node.GetRoleName(dbus_interface=ACCESSIBLE))
    return "\t".join([role, text("Name"), text("Description"), ",".join(labels)])


def print_tree(bus, ref, depth=0):
    print(describe(bus, ref))
    if depth < 8:  # the controls lie a few levels down, inside the scrolling design
        for child in children(bus, ref):
            print_tree(bus, child, depth + 1)


def main():
    app, timeout = sys.argv[1], float(sys.argv[2])
    bus = accessibility_bus()
    root = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for ref in children(bus, root):
            name = bus.get_object(*ref).Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES)
            windows = children(bus, ref) if str(name) == app else []
            if windows:
                print_tree(bus, windows[0])
                return 0
        time.sleep(0.2)
    print(f"no window of {app} on the accessibility bus within {timeout:g}s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
