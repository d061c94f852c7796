# SPDX-License-Identifier: GPL-3.0-or-later
# What the AT-SPI scripts (atspi_check.py, atspi_folders.py) share: the
# failure list, a bounded wait, the walk over the accessibility tree, the
# private accessibility bus and the program's environment on it. Imported
# from the scripts' own folder; exits 77 (skipped) when pyatspi is missing.
import os
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("SKIP: python3-pyatspi is not installed")
    sys.exit(77)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def wait_for(find, seconds=30):
    # Polls: AT-SPI tells of new objects by signals a plain script would have
    # to run a main loop for; the deadline only ends a hung run.
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.05)
    return None


def walk(node, deepest=12, pruned=("tree", "list", "table"), depth=0):
    """Yields (node, role, name) for node and what lies below it, down to
    depth deepest + 1, not entering the children of a role in pruned (a
    folder tree's many rows are slow to walk)."""
    # Objects may vanish while they are looked at (a notice closing): what
    # is gone is left out.
    try:
        role = node.getRoleName()
        name = node.name
        count = node.childCount
    except Exception:
        return
    yield node, role, name
    if depth > deepest or role in pruned:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, deepest, pruned, depth + 1)


def states(node):
    return set(node.getState().getStates())


def find(app, role, name, **walk_options):
    return [n for n, r, m in walk(app, **walk_options) if r == role and m == name]


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press"))


def start_bus():
    """Starts the accessibility bus; returns (launcher, desktop). Exits 77
    when the bus cannot be had."""
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    try:
        desktop = wait_for(lambda: pyatspi.Registry.getDesktop(0), 10)
    except Exception as error:  # no accessibility bus to be had
        print("SKIP: the accessibility bus is not available: %s" % error)
        launcher.terminate()
        sys.exit(77)
    return launcher, desktop


def program_environment():
    """The program's environment: accessible, on X, in Czech."""
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                       LANG="cs_CZ.UTF-8", LC_ALL="")
    # Under AddressSanitizer: libxkbcommon-x11 hands strndup a bounded buffer
    # without a terminating zero, which the strict string check reports.
    if environment.get("ASAN_OPTIONS"):
        environment["ASAN_OPTIONS"] += ":strict_string_checks=0"
    return environment


def application(desktop):
    """Waits for the program on the bus; returns its application object
    (None, a failure checked, when it does not come)."""
    def present():
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "snimkovna" and app.childCount > 0:
                return app
        return None

    app = wait_for(present)
    check(app is not None, "the program did not appear on the accessibility bus")
    return app
