#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The whole job by ear and by keyboard: the real Orca screen reader against
# the real window, on an X server, an accessibility bus and a speech server
# of this run's own. The keys go in through the X server (XTEST), as a
# keyboard's would; what Orca says is read from its debug file, whose
# "SPEECH OUTPUT" lines are what a user hears.
#
# orca_check.py PROGRAM PO_FILE LANGUAGE   (cs or en)
#
# The card is a FAT image mounted through FUSE (fusefat), whose daemon the
# test stops for a while: the run then stalls as on a card that hangs, and
# goes on when it is let go. Exits 77 (skipped) when a part is missing.
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time

program, po_file, language = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []
processes = []


def skip(why):
    print("SKIP: " + why)
    sys.exit(77)


def check(condition, what):
    print(("ok: " if condition else "FAIL: ") + what)
    if not condition:
        failures.append(what)


for tool in ("Xvfb", "xdotool", "orca", "speech-dispatcher", "fusefat", "mkfs.vfat", "fusermount"):
    if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode != 0:
        skip(tool + " is not installed (Debian packages xvfb, xdotool, orca, speech-dispatcher, fusefat, dosfstools, fuse3)")
if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
    skip("at-spi-bus-launcher is not installed (at-spi2-core)")
if not os.access("/dev/fuse", os.R_OK | os.W_OK):
    skip("no usable /dev/fuse for the card that hangs")
modules = "/usr/lib/speech-dispatcher-modules"
if not os.path.exists(os.path.join(modules, "sd_dummy")):
    skip("speech-dispatcher's dummy output module is missing")


def other_orcas():
    # Orca starts only where no other Orca of the same user runs (another
    # checkout's suite may be running this test): this run waits its turn.
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], capture_output=True, text=True)
    return found.stdout.split()


deadline = time.monotonic() + 240
while other_orcas() and time.monotonic() < deadline:
    time.sleep(0.5)
if other_orcas():
    skip("another Orca of this user runs (another test run?) and did not end within 240 s")


def czech_to_english():
    # The English of each Czech text is its msgid in the catalogue, so that
    # the test follows the program's English wherever it is reworded.
    english = {}
    msgid = msgstr = None
    field = None
    for line in open(po_file, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("msgid "):
            if msgid is not None and msgstr:
                english[msgstr] = msgid
            msgid, msgstr, field = eval(line[6:]), None, "id"
        elif line.startswith("msgstr "):
            msgstr, field = eval(line[7:]), "str"
        elif line.startswith('"') and field:
            if field == "id":
                msgid += eval(line)
            else:
                msgstr += eval(line)
        else:
            field = None
    if msgid is not None and msgstr:
        english[msgstr] = msgid
    return english


english = czech_to_english()


def tree_files_of(folder):
    return [name for _, _, names in os.walk(folder) for name in names if not name.startswith(".")]


def text(czech):
    if language == "cs":
        return czech
    if czech not in english:
        print("FAIL: no English for %r in %s" % (czech, po_file))
        sys.exit(1)
    return english[czech]


# Orca's own words, in the language it speaks.
ORCA = {
    "cs": {"expanded": "rozbaleno", "collapsed": "sbaleno", "button": "tlačítko", "tree": "strom"},
    "en": {"expanded": "expanded", "collapsed": "collapsed", "button": "push button", "tree": "tree"},
}[language]
LOCALE = {"cs": "cs_CZ.UTF-8", "en": "en_US.UTF-8"}[language]

work = tempfile.mkdtemp(prefix="snimkovna-orca-")
home = os.path.join(work, "home")
desktop = os.path.join(home, "Plocha")
card = os.path.join(desktop, "Karta")
archive = os.path.join(desktop, "Archiv")
for folder in (card, archive, os.path.join(home, ".config"), os.path.join(work, "run"), os.path.join(work, "speechd")):
    os.makedirs(folder, exist_ok=True)
os.chmod(os.path.join(work, "run"), 0o700)
with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as dirs:
    dirs.write('XDG_DESKTOP_DIR="$HOME/Plocha"\n')
# Speech goes to the dummy module, whose sound goes nowhere.
with open(os.path.join(work, "speechd", "speechd.conf"), "w") as conf:
    conf.write('LogLevel 1\nLogDir "%s"\nAudioOutputMethod "libao"\nAddModule "dummy" "sd_dummy" ""\n'
               'DefaultModule dummy\n' % work)
with open(os.path.join(home, ".libao"), "w") as audio:
    audio.write("default_driver=null\n")
# SNIMKOVNA_ORCA_LOG names a file that keeps all Orca wrote, for a look.
debug_file = os.environ.get("SNIMKOVNA_ORCA_LOG") or os.path.join(work, "orca.debug")

environment = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=os.path.join(work, "run"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), LANG=LOCALE, LC_ALL="", LC_MESSAGES="", LANGUAGE="",
                   SPEECHD_ADDRESS="unix_socket:" + os.path.join(work, "speechd.sock"))
for variable in ("DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"):
    environment.pop(variable, None)


def start(command, **options):
    process = subprocess.Popen(command, env=options.pop("env", environment), **options)
    processes.append(process)
    return process


def wait_until(condition, seconds, what):
    # A bounded wait for something to happen; the deadline only ends a hung run.
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.05)
    print("(waited %d s in vain for %s)" % (seconds, what))
    return None


daemon = None
try:
    # The card: a FAT image through FUSE, in this run's own folder.
    image = os.path.join(work, "card.img")
    subprocess.run(["truncate", "-s", "256M", image], check=True)
    subprocess.run(["mkfs.vfat", image], check=True, capture_output=True)
    daemon = start(["fusefat", "-f", "-o", "rw+", image, card], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    if not wait_until(lambda: os.path.ismount(card) or daemon.poll() is not None, 20, "the card's mount") \
            or not os.path.ismount(card):
        skip("fusefat cannot mount a FAT image here")
    pictures = 40
    os.mkdir(os.path.join(card, "Fotky"))
    # The first picture is large: the card is made to hang while it is copied.
    for number in range(1, pictures + 1):
        with open(os.path.join(card, "Fotky", "IMG_%04d.JPG" % number), "wb") as picture:
            picture.write(os.urandom((160 << 20) if number == 1 else (64 << 10)))
    os.sync()
    # Out of the page cache: read from the card's daemon, so that the card
    # hangs while the large picture is still being read, not only when the
    # copies are done and only their deletions wait on it.
    for name in os.listdir(os.path.join(card, "Fotky")):
        cached = os.open(os.path.join(card, "Fotky", name), os.O_RDONLY)
        os.posix_fadvise(cached, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(cached)

    # An X server on a display number it picks itself, free on this machine.
    read_end, write_end = os.pipe()
    start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
          pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        byte = os.read(read_end, 1)
        if not byte:
            break
        number += byte
    if not number.strip():
        skip("Xvfb did not start")
    environment["DISPLAY"] = ":" + number.decode().strip()

    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], stderr=subprocess.DEVNULL)
    start(["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", os.path.join(work, "speechd"),
           "--module-dir", modules, "--communication-method", "unix_socket",
           "--socket-path", os.path.join(work, "speechd.sock")],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_until(lambda: os.path.exists(os.path.join(work, "speechd.sock")), 30, "the speech server"):
        skip("speech-dispatcher does not start here")
    program_environment = dict(environment, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    if program_environment.get("ASAN_OPTIONS"):
        program_environment["ASAN_OPTIONS"] += ":strict_string_checks=0"
    window = start([program], env=program_environment)
    orca_output = open(os.path.join(work, "orca.out"), "w")
    # Orca writes its debug file through a buffer of its own; opened with
    # line buffering, each line is there as soon as it is said.
    line_buffered_orca = (
        "import builtins, runpy, sys\n"
        "real_open = builtins.open\n"
        "def line_buffered(file, mode='r', *rest, **options):\n"
        "    if file == sys.argv[2] and 'w' in mode:\n"
        "        options['buffering'] = 1\n"
        "    return real_open(file, mode, *rest, **options)\n"
        "builtins.open = line_buffered\n"
        "sys.argv[0] = '/usr/bin/orca'\n"
        "runpy.run_path('/usr/bin/orca', run_name='__main__')\n")
    orca = start(["/usr/bin/python3", "-c", line_buffered_orca, "--debug-file", debug_file,
                  "--user-prefs", os.path.join(work, "orca")],
                 stdout=orca_output, stderr=subprocess.STDOUT)

    def spoken():
        try:
            with open(debug_file, encoding="utf-8", errors="replace") as log:
                lines = log.read().splitlines()
        except FileNotFoundError:
            return []
        # An utterance may span lines (a notice of several).
        return re.findall(r"SPEECH OUTPUT: '(.*?)' ?\{", "\n".join(lines), re.DOTALL)

    heard = 0  # what was said before the step at hand

    def hear(pattern, seconds=30):
        # The first line said since the last step that matches.
        regex = re.compile(pattern)

        def find():
            for line in spoken()[heard:]:
                if regex.search(line):
                    return line
            return None
        return wait_until(find, seconds, "Orca to say /%s/" % pattern)

    def step():
        global heard
        heard = len(spoken())

    def key(*names):
        step()
        subprocess.run(["xdotool", "key", "--delay", "60"] + list(names), env=environment, check=True)

    def type_text(characters):
        step()
        subprocess.run(["xdotool", "type", "--delay", "60", characters], env=environment, check=True)

    def visible_windows():
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Snímkovna$"], env=environment,
                              capture_output=True, text=True).stdout.split()

    def dismiss_notice():
        # Return on its OK; then the focus goes back to the main window, as
        # a window manager gives it back (the X server here has none).
        key("Return")
        wait_until(lambda: not [w for w in visible_windows() if w != windows[0]], 30, "the notice to close")
        subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], env=environment)

    if not wait_until(lambda: len(spoken()) > 0 or orca.poll() is not None, 30, "Orca to start") or orca.poll() is not None:
        print("orca:", orca.poll(), os.listdir(work))
        print(open(debug_file, errors="replace").read()[-4000:])
        check(False, "Orca starts and speaks")
        sys.exit(1)
    windows = wait_until(visible_windows, 30, "the window")
    check(bool(windows), "the window is on the X server")
    if not windows:
        sys.exit(1)
    # What was said from the start counts: the window may have the focus
    # before Orca is ready to tell of it.
    subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], env=environment)
    # The first key can take the registry a while; a Shift that does nothing
    # goes first, and the job starts once Orca has heard it.
    subprocess.run(["xdotool", "key", "shift"], env=environment, check=True)
    wait_until(lambda: "KEYBOARD_EVENT" in open(debug_file, errors="replace").read(), 60, "Orca to hear a key")

    # Entering the camera folder's tree: its name, then the folder current in it.
    tree_line = hear(re.escape(text("Složka fotoaparátu")) + " " + ORCA["tree"])
    check(tree_line is not None, "the camera folder's tree is announced as the window gets the focus")
    check(hear("^" + re.escape(text("Plocha"))) is not None, "entering the tree says its current folder")
    key("Left")
    check(hear(ORCA["collapsed"]) is not None, "collapsing the Desktop is announced")
    key("Right")
    check(hear(ORCA["expanded"]) is not None, "expanding the Desktop is announced")
    type_text("Karta")
    check(hear("^Karta") is not None, "typing a folder's name goes to it")
    key("Right")
    check(hear(ORCA["expanded"]) is not None, "expanding the card is announced")
    key("Down")
    check(hear("^Fotky") is not None, "the card's folder is chosen")

    # The archive's tree, by Tab: combo boxes between.
    key("Tab")
    hear(re.escape(text("Složka fotoaparátu")))
    key("Tab")
    hear(re.escape(text("Složka archivačního disku")))
    key("Tab")
    check(hear(re.escape(text("Složka archivačního disku")) + " " + ORCA["tree"]) is not None,
          "Tab reaches the archive disk's tree")
    check(hear("^" + re.escape(text("Plocha"))) is not None, "entering the archive's tree says its current folder")
    type_text("Archiv")
    check(hear("^Archiv") is not None, "the archive folder is chosen")

    # The route check: its notice read once.
    key("Tab", "Tab")
    check(hear(re.escape(text("Zkontrolovat z kama kam")) + " " + ORCA["button"]) is not None,
          "Tab reaches the check button")
    # The boxes below the buttons are heard by their words, then back.
    for box in ("Přesunout i RAW, HEIC a videa", "Číst každý snímek z karty dvakrát"):
        key("Tab")
        check(hear("^" + re.escape(text(box))) is not None, "Tab reaches the box %r" % text(box))
    key("shift+Tab", "shift+Tab")
    check(hear(re.escape(text("Zkontrolovat z kama kam")) + " " + ORCA["button"]) is not None,
          "Shift+Tab goes back to the check button")
    key("Return")
    route = hear(r" -->> ")
    check(route is not None and "/Karta/Fotky/" in route, "the route notice is read: %r" % route)
    hear("^OK", 10)
    route_lines = [line for line in spoken()[heard:] if " -->> " in line]
    check(len(route_lines) == 1, "the route notice is read once, not %d times" % len(route_lines))

    # The check over, the move button has the focus. The move: the start
    # notice once, then the stop button.
    dismiss_notice()
    check(hear("^" + re.escape(text("Přesunout")) + " " + ORCA["button"]) is not None,
          "after the route check the move button has the focus")
    key("Return")
    start_notice = text("Přesouvání začalo. Čekejte prosím.")
    check(hear(re.escape(start_notice)) is not None, "the start notice is read")
    hear("^OK", 10)
    said = [line for line in spoken()[heard:] if start_notice in line]
    check(len(said) == 1, "the start notice is read once, not %d times" % len(said))

    # The card hangs as soon as the first picture's copy is begun on the
    # archive disk: while that picture, a large one, is being copied. The
    # copy has no name there until it is whole, so it is seen among the
    # program's open files: a regular file below the archive folder. A
    # picture already named there counts too, for a copy seen too late.
    archive_prefix = os.path.realpath(archive) + "/"

    def copy_open():
        descriptors = "/proc/%d/fd" % window.pid
        try:
            names = os.listdir(descriptors)
        except OSError:
            return False
        for name in names:
            try:
                target = os.readlink(os.path.join(descriptors, name))
                if target.startswith(archive_prefix) and stat.S_ISREG(os.stat(os.path.join(descriptors, name)).st_mode):
                    return True
            except OSError:
                continue
        return False

    def copying_began():
        return copy_open() or any(files for _, _, files in os.walk(archive))

    def wait_closely(condition, seconds, what):
        # As wait_until, but looking every few milliseconds: a fast disk
        # copies the large picture in a fraction of a second.
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.002)
        print("(waited %d s in vain for %s)" % (seconds, what))
        return None

    key("Return")
    check(wait_closely(copying_began, 60, "the first copy on the archive disk") is not None, "the copy begins")
    os.kill(daemon.pid, signal.SIGSTOP)
    wait_until(lambda: not [w for w in visible_windows() if w != windows[0]], 30, "the notice to close")
    subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], env=environment)
    stop = text("Zastavit")
    check(hear("^" + re.escape(stop) + " " + ORCA["button"]) is not None, "Zastavit is said as the run starts")
    stalled = text("Karta neodpovídá…")
    check(hear(re.escape(stalled), 60) is not None, "a card that does not answer is announced")
    key("Tab")
    check(hear(re.escape(text("Průběh přesouvání"))) is not None, "Tab goes from the stop to the progress bar")
    key("shift+Tab")
    check(hear("^" + re.escape(stop) + " " + ORCA["button"]) is not None, "Shift+Tab comes back to Zastavit")
    key("Escape")
    os.kill(daemon.pid, signal.SIGCONT)
    if language == "cs":
        progress = r"\d+ z %d, zbývá asi \d+ (sekund|minut)" % pictures
    else:
        progress = r"\d+ of %d, about \d+ (second|minute)s? left" % pictures
    # Where every copy was made before the card hung (its pictures read
    # ahead), only the deletions waited on it, and they end once it answers:
    # the run then ends finished, every picture moved, and that is what it
    # must say. Otherwise the stop is the run's end.
    finished = text("Přesouvání Zkončilo")
    interrupted = text("Přesouvání bylo přerušeno.")
    ending = hear(re.escape(interrupted) + "|" + re.escape(finished), 60)
    if ending is not None and finished in ending:
        check(not os.listdir(os.path.join(card, "Fotky")) and len(tree_files_of(archive)) == pictures,
              "a run that says it finished moved every picture")
        closing = finished
    else:
        check(hear(progress) is not None, "the progress is said with the count and the time left")
        closing = interrupted

    # The closing notice once; then the move button has the focus again.
    check(hear(re.escape(closing)) is not None, "the closing notice is read")
    hear("^OK", 10)
    said = [line for line in spoken()[heard:] if closing in line]
    check(len(said) == 1, "the closing notice is read once, not %d times" % len(said))
    dismiss_notice()
    check(hear("^" + re.escape(text("Přesunout")) + " " + ORCA["button"]) is not None,
          "the move button has the focus again after the run")
finally:
    if daemon is not None and daemon.poll() is None:
        os.kill(daemon.pid, signal.SIGCONT)
    for process in reversed(processes):
        if process is not daemon and process.poll() is None:
            process.terminate()
    for process in reversed(processes):
        if process is daemon:
            continue
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if daemon is not None:
        subprocess.run(["fusermount", "-u", card], capture_output=True)
        try:
            daemon.wait(20)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
    if failures and os.path.exists(os.path.join(work, "orca.out")):
        print("Orca's output:")
        print(open(os.path.join(work, "orca.out"), errors="replace").read()[-3000:])
    if failures and os.path.exists(debug_file):
        print("What Orca said:")
        for line in open(debug_file, encoding="utf-8", errors="replace"):
            if "SPEECH OUTPUT" in line:
                print("  " + line.rstrip()[:300])
    subprocess.run(["rm", "-rf", work])

print("%d checks failed" % len(failures) if failures else "all checks passed")
sys.exit(1 if failures else 0)
