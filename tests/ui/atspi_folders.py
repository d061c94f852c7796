#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program started with folders on its command line, as a desktop
# starts it for a camera card, seen over AT-SPI: each tree has the folder
# selected and each combo box shows it, the archive folder given as a
# file:// URI. After a move, a second start without folders has the same
# archive folder chosen again, read back from a configuration of this run's
# own. Runs inside a private session bus and X server (atspi_run.sh); exits
# 77 when the accessibility bus cannot be had.
import functools
import os
import subprocess
import sys
import urllib.parse

# The shared helpers live beside this script, however it is started.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_support import check, failures, press, wait_for, pyatspi  # noqa: E402
import atspi_support  # noqa: E402

program = sys.argv[1]

# This script looks into the folder trees for their selected rows: the walk
# goes into every role, two levels deeper than the plain one.
walk = functools.partial(atspi_support.walk, deepest=14, pruned=())
find = functools.partial(atspi_support.find, deepest=14, pruned=())


def chosen(app, side):
    """The selected entry of the side's tree and the text of its combo box."""
    trees = find(app, "tree", side)
    combos = find(app, "combo box", side)
    if len(trees) != 1 or len(combos) != 1:
        return None
    selected = [m for n, r, m in walk(trees[0]) if r == "table cell" and pyatspi.STATE_SELECTED in n.getState().getStates()]
    texts = [n for n, r, m in walk(combos[0]) if r == "text"]
    if not texts:
        return None
    text = texts[0].queryText()
    return (selected[0] if len(selected) == 1 else None, text.getText(0, text.characterCount))


home = os.environ["HOME"]
card = home + "/Plocha/Karta"
archive = home + "/Archiv 1"
os.makedirs(card + "/DCIM/100CANON")
os.makedirs(archive)
with open(card + "/DCIM/100CANON/IMG_0001.JPG", "wb") as picture:
    picture.write(b"snimek")
os.utime(card + "/DCIM/100CANON/IMG_0001.JPG", (1331035200, 1331035200))

launcher, desktop = atspi_support.start_bus()
environment = atspi_support.program_environment()


def start(arguments):
    window = subprocess.Popen([program] + arguments, env=environment)
    return window, atspi_support.application(desktop)


def stop(window):
    window.terminate()
    window.wait()


try:
    window, app = start([card, "file://" + urllib.parse.quote(archive)])
    if app is not None:
        camera = wait_for(lambda: chosen(app, "Složka fotoaparátu") == ("Karta", "Karta") and "yes")
        check(camera == "yes", "the camera side has Karta chosen: %r" % (chosen(app, "Složka fotoaparátu"),))
        archived = wait_for(lambda: chosen(app, "Složka archivačního disku") == ("Archiv 1", "Archiv 1") and "yes")
        check(archived == "yes",
              "the archive side has Archiv 1 chosen: %r" % (chosen(app, "Složka archivačního disku"),))
        move = find(app, "push button", "Přesunout")
        check(len(move) == 1, "the move button")
        if move and camera and archived:
            press(move[0])
            for step in ("start", "closing"):
                alerts = wait_for(lambda: find(app, "alert", "Snímkovna"))
                ok = find(alerts[0], "push button", "OK") if alerts else []
                check(len(ok) == 1, "the %s notice has its OK button" % step)
                if not ok:
                    break
                press(ok[0])
                wait_for(lambda: not find(app, "alert", "Snímkovna") and "closed")
            check(os.path.isdir(archive + "/Rok 2012"), "the picture moved into Archiv 1")
    stop(window)

    # The second start: no folders given, the archive folder of the move.
    window, app = start([])
    if app is not None:
        archived = wait_for(lambda: chosen(app, "Složka archivačního disku") == ("Archiv 1", "Archiv 1") and "yes")
        check(archived == "yes", "the second start has Archiv 1 chosen again: %r"
              % (chosen(app, "Složka archivačního disku"),))
        check(chosen(app, "Složka fotoaparátu") == ("Plocha", "Plocha"),
              "the camera side starts on the Desktop: %r" % (chosen(app, "Složka fotoaparátu"),))
    stop(window)
finally:
    launcher.terminate()
    launcher.wait()

sys.exit(1 if failures else 0)
