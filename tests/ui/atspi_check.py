#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The program as a screen reader meets it over AT-SPI, end to end: the
# controls' names, descriptions and states, the route notice read out as
# an alert with its text, and a move run's busy window and progress bar. Runs inside a private session bus and X server
# (atspi_run.sh); exits 77 when the accessibility bus cannot be had.
import os
import subprocess
import sys

# The shared helpers live beside this script, however it is started.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import check, failures, find, press, states, wait_for, walk, pyatspi  # noqa: E402
import atspi_support  # noqa: E402

program = sys.argv[1]
launcher, desktop = atspi_support.start_bus()
environment = atspi_support.program_environment()
window = subprocess.Popen([program], env=environment)
try:
    app = atspi_support.application(desktop)
    if app is None:
        sys.exit(1)
    wait_for(lambda: find(app, "push button", "Přesunout"))

    for side in ("Složka fotoaparátu", "Složka archivačního disku"):
        for role in ("tree", "combo box"):
            found = find(app, role, side)
            check(len(found) == 1, "one %s named %s, found %d" % (role, side, len(found)))
            check(all(n.description for n in found), "%s %s has a description" % (role, side))
    for name in ("Stav složky fotoaparátu", "Stav archivačního disku"):
        found = find(app, "text", name)
        check(len(found) == 1, "one status box named " + name)
        for box in found:
            check(pyatspi.STATE_READ_ONLY in states(box), name + " is read-only")
            check(pyatspi.STATE_EDITABLE not in states(box), name + " is not editable")
            text = box.queryText()
            check(text.getText(0, text.characterCount) == "Připraveno.", name + " reads Připraveno.")
    move = find(app, "push button", "Přesunout")
    check(len(move) == 1 and move[0].description, "the move button reads Přesunout and says what it does")
    route = find(app, "push button", "Zkontrolovat z kama kam")
    check(len(route) == 1 and route[0].description, "the route-check button says what it does")

    # The option below the buttons: a check box read by its words, off at
    # start-up, ticked by its action as by a click.
    boxes = find(app, "check box", "Přesunout i RAW, HEIC a videa")
    check(len(boxes) == 1, "one check box named Přesunout i RAW, HEIC a videa, found %d" % len(boxes))
    for box in boxes:
        check(pyatspi.STATE_CHECKED not in states(box), "the all-media box is off at start-up")
        action = box.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        toggle = [n for n in ("Toggle", "Press") if n in names]
        check(bool(toggle), "the all-media box can be ticked: %r" % names)
        if toggle:
            action.doAction(names.index(toggle[0]))
            ticked = wait_for(lambda: pyatspi.STATE_CHECKED in states(box) and "ticked")
            check(ticked == "ticked", "the all-media box is ticked by its action")
            action.doAction(names.index(toggle[0]))
            unticked = wait_for(lambda: pyatspi.STATE_CHECKED not in states(box) and "off")
            check(unticked == "off", "the all-media box is off again")

    # The route notice: an alert that holds its text once, in its label,
    # not again as its description (a screen reader would read it twice).
    if route:
        press(route[0])
        alerts = wait_for(lambda: find(app, "alert", "Snímkovna"))
        check(bool(alerts), "the route notice comes as an alert")
        if alerts:
            alert = alerts[0]
            check(" -->> " not in alert.description, "the alert's description is no second copy of the route")
            labels = [n for n, r, m in walk(alert) if r == "label" and " -->> " in m]
            check(len(labels) == 1, "the alert holds the route text")
            ok = find(alert, "push button", "OK")
            check(len(ok) == 1, "the alert has its OK button")
            if ok:
                press(ok[0])
                closed = wait_for(lambda: not find(app, "alert", "Snímkovna") and "closed")
                check(closed == "closed", "OK closes the notice")

    # A move run (an empty Desktop into itself): while its start notice
    # waits no run goes on yet, so the window is not busy and shows neither
    # progress bar nor stop button; once it has ended, neither, and not busy.
    # (The window during a run, as a screen reader hears it: orca_check.py.)
    def main_window():
        found = [n for n, r, m in walk(app) if r in ("frame", "window") and m == "Snímkovna"]
        return found[0] if found else None

    def showing(node):
        return pyatspi.STATE_SHOWING in states(node)

    frame = main_window()
    check(frame is not None and pyatspi.STATE_BUSY not in states(frame), "the window is not busy before a run")
    if move and frame is not None:
        press(move[0])
        notice = wait_for(lambda: find(app, "alert", "Snímkovna"))
        check(bool(notice), "the start notice comes as an alert")
        check(pyatspi.STATE_BUSY not in states(frame), "the window is not busy while the start notice waits")
        check(not [b for b in find(app, "progress bar", "Průběh přesouvání") if showing(b)],
              "no progress bar shows while the start notice waits")
        check(not [b for b in find(app, "push button", "Zastavit") if showing(b)],
              "no stop button shows while the start notice waits")
        check([b for b in find(app, "push button", "Zkontrolovat z kama kam") if showing(b)],
              "the check button stays while the start notice waits")
        for step in ("start", "closing"):
            alerts = wait_for(lambda: find(app, "alert", "Snímkovna"))
            ok = find(alerts[0], "push button", "OK") if alerts else []
            check(len(ok) == 1, "the %s notice has its OK button" % step)
            if not ok:
                break
            if step == "closing":
                said = [m for n, r, m in walk(alerts[0]) if r == "label"]
                check(any("Zkončilo" in m for m in said), "the closing notice: %r" % said)
            press(ok[0])
            wait_for(lambda: not find(app, "alert", "Snímkovna") and "closed")
        done = wait_for(lambda: pyatspi.STATE_BUSY not in states(frame) and "done")
        check(done == "done", "the window is not busy after the run")
        check(not [b for b in find(app, "progress bar", "Průběh přesouvání") if showing(b)],
              "the progress bar is gone after the run")
finally:
    window.terminate()
    window.wait()
    launcher.terminate()
    launcher.wait()

sys.exit(1 if failures else 0)
