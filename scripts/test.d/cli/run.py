#!/usr/bin/env python3
"""The command-line runs of the built launcher, for real: --prepare, and --play and
--play-online with OSTREVANE=1, each in a fresh home and data folder, with the stand-in
port, disc folders and images made with genisoimage (attached through udisks stand-ins
that unpack them with osirrox). Standard output is compared with the golden files beside
this script, paths masked ($TMP) and the version too ($VERSION); every progress record has
the exact form and none goes down; every exit code of the table comes from a real run.
The play runs become the game: its process id, descriptors, signals and environment are
looked at from outside while it runs.

usage: run.py EXE [--update]   (--update rewrites the golden files)"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../../.."))
FIXTURES = os.path.join(ROOT, "launcher/native/tests/fixtures")
EXE = os.path.abspath(sys.argv[1])
UPDATE = "--update" in sys.argv[2:]
VERSION = re.search(r"project\(tolvarinde_launcher VERSION ([0-9.]+)", open(os.path.join(ROOT, "CMakeLists.txt")).read()).group(1)

passed = failed = 0
codes_seen = set()


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print(f"cli: FAILED {name}" + (f": {detail}" if detail else ""))


def sh(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


class Scene:
    """A fresh home, data folder and stand-in programs; settings written on request."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="tol-cli-")
        self.home = self.path("home")
        self.data = self.path("data")
        self.bin = self.path("bin")
        for d in (self.home, self.data, self.bin):
            os.makedirs(d)
        self.udisks()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def udisks(self):
        target = self.path("media/ZQPL36052")
        state = self.path("udisks")
        os.makedirs(state)
        scripts = {
            "udisksctl": f"""#!/bin/sh
case "$1" in
  loop-setup) readlink -f "$4" > '{state}/loop'
              # Held on request: the device made, its client waiting (a slow udisks)
              # until hold-attach is removed.
              if [ -e '{state}/hold-attach' ]; then
                touch '{state}/attaching'
                while [ -e '{state}/hold-attach' ]; do sleep 0.02; done
              fi
              echo "Mapped file $4 as /dev/loop7." ;;
  loop-delete) [ -f '{state}/mounted' ] || rm -f '{state}/loop' ;;
  unmount) rm -rf '{target}' '{state}/mounted' ;;
  mount) mkdir -p '{target}'; osirrox -indev "$(cat '{state}/loop')" -extract / '{target}' >/dev/null 2>&1
         echo '{target}' > '{state}/mounted'
         # Held on request once mounted, its client waiting until hold-mount is removed.
         if [ -e '{state}/hold-mount' ]; then
           touch '{state}/mount-held'
           while [ -e '{state}/hold-mount' ]; do sleep 0.02; done
         fi
         echo "Mounted /dev/loop7 at {target}" ;;
esac
""",
            "losetup": f"""#!/bin/sh
[ -f '{state}/loop' ] || exit 0
printf '{{"loopdevices": [{{"name": "/dev/loop7", "back-file": "%s"}}]}}\\n' "$(cat '{state}/loop')"
""",
            "findmnt": f"""#!/bin/sh
printf '{{"filesystems": [{{"source": "/dev/sda1", "target": "/"}}'
[ -f '{state}/mounted' ] && printf ', {{"source": "/dev/loop7", "target": "%s"}}' "$(cat '{state}/mounted')"
printf ']}}\\n'
""",
        }
        for name, body in scripts.items():
            p = os.path.join(self.bin, name)
            with open(p, "w") as f:
                f.write(body)
            os.chmod(p, 0o755)

    def port(self, name="port", *options):
        p = self.path(name)
        sh("sh", os.path.join(FIXTURES, "make-standin-port.sh"), p, *options)
        return p

    def disc(self, name="disc", title="ZQPL36052"):
        p = self.path(name)
        sh("python3", os.path.join(FIXTURES, "make-disc.py"), p, title)
        return p

    def iso(self, name, title="ZQPL36052"):
        tree = self.disc(name + ".tree", title)
        out = self.path(name + ".iso")
        sh("genisoimage", "-quiet", "-l", "-V", title, "-o", out, tree)
        return out

    def settings(self, **values):
        import json
        with open(os.path.join(self.data, "launcher.json"), "w") as f:
            json.dump(values, f)

    def env(self, ostrevane=True, path=None, **extra):
        keep = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "OSTREVANE", "TOL_DEPS", "TOL_ROOT", "TOL_SOURCES_URL")
                and not k.startswith(("STANDIN_", "PS3", "TOL_"))}
        keep.update(HOME=self.home, TOL_LAUNCHER_DATA=self.data, LC_ALL="C",
                    PATH=path if path is not None else self.bin + ":" + os.environ["PATH"])
        if ostrevane:
            keep["OSTREVANE"] = "1"
        keep.update(extra)
        return keep

    def hold_lock(self):
        """A helper process holding install.lock until it is killed."""
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys, time\n"
             "f = open(sys.argv[1], 'w')\nfcntl.flock(f, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(120)",
             os.path.join(self.data, "install.lock")], stdout=subprocess.PIPE)
        holder.stdout.readline()
        return holder

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def masked(text, scene):
    text = text.replace(scene.tmp, "$TMP")
    return text.replace("v" + VERSION, "v$VERSION")


def records_rise(name, out):
    """Every record has the exact form, and none goes down."""
    last, bad = 0.0, None
    for line in out.splitlines():
        if not line.startswith("progress "):
            continue
        m = re.fullmatch(r"progress (0\.\d{3}|1\.000) (.*)", line)
        if not m or float(m.group(1)) < last:
            bad = bad or f"{line} (after {last:.3f})"
        else:
            last = float(m.group(1))
    check(f"{name}: progress records", bad is None, bad)


def no_forged(name, out):
    """Whatever a reader splits lines at (Python's splitlines, NUL too), a line that reads
    as a record or an error is one the launcher wrote as a line of its own."""
    later = [piece for line in out.split("\n")
             for piece in [p for split in line.splitlines() for p in split.split("\0")][1:]]
    forged = [p for p in later if p == "progress" or p.startswith(("progress ", "ERROR:"))]
    check(f"{name}: no forged records", not forged, repr(forged))


def golden(name, scene, out):
    path = os.path.join(HERE, name + ".out")
    text = masked(out, scene)
    if UPDATE:
        with open(path, "w") as f:
            f.write(text)
    want = open(path).read() if os.path.exists(path) else None
    check(f"{name}: standard output", text == want, "\n--- got ---\n" + text + "--- wanted ---\n" + str(want))


def run(name, scene, args, code, env=None, gold=True, stderr_has=None, **popen):
    """Runs the launcher to its end; checks its exit code, records and golden output."""
    p = subprocess.run([EXE, *args], env=env or scene.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, timeout=300, **popen)
    out, err = p.stdout.decode(), p.stderr.decode()
    check(f"{name}: exit code {code}", p.returncode == code, f"{p.returncode}\n{out}{err}")
    codes_seen.add(p.returncode)
    records_rise(name, out)
    no_forged(name, out)
    if gold:
        golden(name, scene, out)
    if stderr_has is not None:
        check(f"{name}: standard error", stderr_has in err, err)
    return out, err


def wait_for(cond, limit=20.0):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.02)
    return False


def running(pid):
    """The process is there and not a zombie."""
    stat = read(f"/proc/{pid}/stat")
    return stat != "" and stat[stat.rfind(")") + 2:][:1] != "Z"


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def held_step(proc):
    """The id of the step a setup run started with STANDIN_HOLD_AT=lift holds in, read from
    its output; None when it ended first."""
    for line in proc.stdout:
        found = re.search(rb"holding in lift \(pid (\d+)\)", line)
        if found:
            return int(found.group(1))
    return None


def told_to_stop(proc, then=lambda: None):
    """TERM to a run (then `then`), and what it wrote to its two streams (nothing when it did
    not end in 30 s)."""
    proc.send_signal(signal.SIGTERM)
    then()
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        return "", ""
    return out.decode(), err.decode()


def play_becomes_game(name, scene, args, env, checks):
    """Starts a play run whose game stays a while; looks at the game from outside."""
    def unsettle():
        # What the launcher was given must not reach the game: a blocked signal, a
        # descriptor without close-on-exec (kept by pass_fds); an ignored signal (nohup's
        # HUP) stays ignored.
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    stray = os.open("/dev/null", os.O_RDONLY)
    p = subprocess.Popen([EXE, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.PIPE, preexec_fn=unsettle, pass_fds=(stray,))
    os.close(stray)
    out = p.stdout.read().decode()  # ends when the game has its own outputs
    proc = f"/proc/{p.pid}"
    became = wait_for(lambda: read(proc + "/comm") == "TolvarindeRecom\n")
    check(f"{name}: the game runs in the launcher's process", became, read(proc + "/comm"))
    if became:
        # Named as the game from the launcher's exec on, the host shell opens its script for
        # a moment before it becomes the game: a descriptor the launcher left would stay.
        # A failure names what each other descriptor is, and whether it stayed the whole wait.
        seen = []
        def only_standard():
            seen[:] = sorted(os.listdir(proc + "/fd"))
            return seen == ["0", "1", "2"]
        def target(fd):
            try:
                return os.readlink(f"{proc}/fd/{fd}")
            except OSError as e:
                return e.strerror
        only = wait_for(only_standard, 10)
        others = {fd: target(fd) for fd in seen if fd not in ("0", "1", "2")}
        check(f"{name}: the game holds descriptors 0-2 only", only, f"after 10 s: {others}")
        check(f"{name}: empty standard input", os.readlink(proc + "/fd/0") == "/dev/null", os.readlink(proc + "/fd/0"))
        environ = read(proc + "/environ").split("\0")
        names = {kv.split("=", 1)[0] for kv in environ if kv}
        check(f"{name}: no OSTREVANE for the game", "OSTREVANE" not in names)
        checks(proc, names, out)
    p.kill()
    p.wait()
    err = p.stderr.read().decode()
    records_rise(name, out)
    return out, err


def record_of(path):
    lines = read(path).splitlines()
    pairs = [l.split(":", 1) for l in lines if ":" in l and not l.startswith(("arg:", "env:"))]
    return {k: v.strip() for k, v in pairs}


def main():
    # ---- help ---------------------------------------------------------------------------
    # The usage on standard output, exit 0, nothing on standard error, nothing written, and
    # no run started, whatever came with it (no display here: a window would fail).
    sc = Scene()
    try:
        for name, args in (("help", ["--help"]), ("help-with-a-run", ["--play", "--offline", "--help"])):
            out, err = run(name, sc, args, 0, gold=False)
            check(f"{name}: the usage", out == read(os.path.join(HERE, "help.out")), out)
            check(f"{name}: nothing on standard error", err == "", err)
        check("help: nothing written in the data folder", os.listdir(sc.data) == [], os.listdir(sc.data))
    finally:
        sc.close()

    # ---- a data or home folder whose path is not UTF-8 ------------------------------------
    # Refused before anything runs, as an argument error is, naming the folder as text;
    # nothing is made there.
    sc = Scene()
    try:
        odd = os.fsdecode(os.fsencode(sc.path("odd-")) + b"\xff")
        shown = sc.path("odd-") + "\ufffd"
        for name, args, env, folder in (
                ("data-not-utf8", ["--prepare"], sc.env(TOL_LAUNCHER_DATA=odd), "the launcher's data folder"),
                ("home-not-utf8", ["--play", "--offline"], sc.env(HOME=odd), "the home folder")):
            out, err = run(name, sc, args, 2, env=env, gold=False)
            want = f"ERROR: The path of {folder} ({shown}) holds bytes that are not UTF-8 text"
            check(f"{name}: said on standard output and standard error", out.startswith(want) and err.startswith(want),
                  out + err)
        check("not UTF-8: nothing made", not os.path.exists(odd) and os.listdir(sc.data) == [], os.listdir(sc.data))
    finally:
        sc.close()

    # ---- prepare ------------------------------------------------------------------------
    sc = Scene()
    try:
        upstream = sc.port("upstream")
        image = sc.iso("disc")
        play = sc.path("play")
        sc.settings(playDir=play)
        # The game downloaded its v1.7 update already: the online menus follow the install,
        # and their build is refused (not the tested file), which is only a warning.
        update = os.path.join(play, "online/dev_hdd0/game/ZQPL36052/USRDIR/EBOOT.BIN")
        os.makedirs(os.path.dirname(update))
        with open(update, "w") as f:
            f.write("a downloaded program\n")
        out, _ = run("prepare-ok", sc, ["--prepare", "--game", image], 0,
                     env=sc.env(ostrevane=False, TOL_SOURCES_URL=upstream))
        check("prepare-ok: the settings hold the disc",
              '"discImage": "' + image in read(os.path.join(sc.data, "launcher.json")))
        # Again: the data folder's own checkout is pulled first; the menus stay a warning.
        run("prepare-again", sc, ["--prepare", "--game", sc.disc("folder")], 0)
        # git's own variables in the launcher's environment, each naming a program or a
        # place, change nothing: the pull is the same, and nothing they name runs (GIT_SSH
        # and GIT_SSH_COMMAND are the player's own ssh, which a remote in a folder never starts).
        marker = sc.path("marked")
        mark = os.path.join(sc.bin, "mark")
        with open(mark, "w") as f:
            f.write(f"#!/bin/sh\ntouch '{marker}'\nexit 1\n")
        os.chmod(mark, 0o755)
        os.makedirs(sc.path("exec"))
        os.symlink(mark, sc.path("exec/git-upload-pack"))
        with open(sc.path("monitor.cfg"), "w") as f:
            f.write(f"[core]\n\tfsmonitor = {mark}\n")
        variables = dict(GIT_CONFIG_COUNT="1", GIT_CONFIG_KEY_0="core.fsmonitor", GIT_CONFIG_VALUE_0=mark,
                         GIT_CONFIG_PARAMETERS=f"'core.fsmonitor'='{mark}'", GIT_CONFIG_GLOBAL=sc.path("monitor.cfg"),
                         GIT_CONFIG_SYSTEM=sc.path("monitor.cfg"), GIT_EXEC_PATH=sc.path("exec"), GIT_SSH=mark,
                         GIT_SSH_COMMAND=mark, GIT_PROXY_COMMAND=mark, GIT_ASKPASS=mark, GIT_EDITOR=mark,
                         GIT_DIR=sc.path("elsewhere"), GIT_TRACE=sc.path("trace"), GIT_ALLOW_PROTOCOL="ext:file:https")
        run("prepare-git-environment", sc, ["--prepare", "--game", sc.path("folder")], 0, env=sc.env(**variables))
        # Its remote a command of the ext transport, which the variable would let through.
        src = os.path.join(sc.data, "src")
        sh("git", "-C", src, "remote", "set-url", "origin", f"ext::{mark}")
        run("prepare-git-ext", sc, ["--prepare", "--game", sc.path("folder")], 0, env=sc.env(**variables), gold=False)
        sh("git", "-C", src, "remote", "set-url", "origin", upstream)
        check("prepare-git-environment: nothing the variables name ran",
              not os.path.exists(marker) and not os.path.exists(sc.path("trace")))
        # Its git configuration is a FIFO nobody writes: it is refused at once as unreadable
        # (the limit, half an hour here, never comes into it), no git runs there, and the
        # install goes on with the sources already there.
        config = os.path.join(src, ".git/config")
        os.rename(config, sc.path("config"))
        os.mkfifo(config)
        run("prepare-git-unreadable", sc, ["--prepare", "--game", sc.path("folder")], 0,
            env=sc.env(TOL_GIT_LIMIT_SECONDS="1800"))
        os.remove(config)
        os.rename(sc.path("config"), config)
        # It names a program (a filter without a name, which every file selects): no git
        # runs there at all, the setup names the keys to remove, and the install goes on.
        with open(mark, "w") as f:
            f.write(f"#!/bin/sh\ntouch '{marker}'\ncat\n")
        shutil.copy(config, sc.path("config.clean"))
        with open(config, "a") as f:
            f.write(f'[filter ""]\n\tclean = {mark}\n\tsmudge = {mark}\n[credential ""]\n\thelper = !{mark}\n')
        with open(os.path.join(src, ".git/info/attributes"), "w") as f:
            f.write("* filter=\n")
        os.utime(os.path.join(src, "tools/rebuild.sh"), (1, 1))
        run("prepare-git-refused", sc, ["--prepare", "--game", sc.path("folder")], 0)
        check("prepare-git-refused: nothing the repository names ran", not os.path.exists(marker))
        shutil.copy(sc.path("config.clean"), config)
        os.remove(os.path.join(src, ".git/info/attributes"))
        # A link at each place git reads or writes in the repository, to a file (or folder)
        # of the player's outside it: the setup names it, runs no git there, and installs
        # from the sources already here; what lies outside is as it was.
        sh("git", "-C", src, "fetch", "-q")
        sh("git", "-C", src, "update-ref", "ORIG_HEAD", "HEAD")
        branch = subprocess.run(["git", "-C", src, "branch", "--show-current"], stdout=subprocess.PIPE,
                                check=True).stdout.decode().strip()
        outside, kept = sc.path("outside"), sc.path("kept")

        def snapshot(path):
            return sorted(os.listdir(path)) if os.path.isdir(path) else read(path)
        for entry in ("FETCH_HEAD", "ORIG_HEAD", "logs/HEAD", "logs/refs/remotes/origin/HEAD", f"refs/heads/{branch}",
                      "packed-refs", "index", "objects/pack", "objects/info"):
            inside = os.path.join(src, ".git", entry)
            os.rename(inside, kept)
            if os.path.isdir(kept):
                shutil.copytree(kept, outside)
            else:
                with open(outside, "w") as f:
                    f.write("the player's own file\n")
            os.symlink(outside, inside)
            before = snapshot(outside)
            name = "prepare-git-link" if entry == "FETCH_HEAD" else f"prepare-git-link {entry}"
            out, _ = run(name, sc, ["--prepare", "--game", sc.path("folder")], 0, gold=entry == "FETCH_HEAD")
            check(f"{name}: refused by its path", f"{src}: git is not run there: its .git/{entry} is a link" in out, out)
            check(f"{name}: no git ran", "$ git -C" not in out, out)
            check(f"{name}: the outside left as it was", snapshot(outside) == before)
            os.remove(inside)
            os.rename(kept, inside)
            (shutil.rmtree if os.path.isdir(outside) else os.remove)(outside)
    finally:
        sc.close()

    sc = Scene()
    try:
        port = sc.port()
        disc = sc.disc()
        sc.settings(portDir=port)
        # A setup's failure lines reach standard error as a play run's do.
        run("prepare-no-disc", sc, ["--prepare"], 10,
            stderr_has="ERROR: no disc given: --prepare --game <your ZQPL36052 .iso or disc folder>\n"
                       "exit code 10 (GameCopy)\n")
        # A path that holds line breaks of other readers forges nothing.
        forged = sc.path("x\vprogress 1.000 Ready to play\u2028progress 1.000 Ready\x1cERROR: fake\x85progress 1.000 x")
        for name, args in (("prepare", ["--prepare"]), ("play", ["--play"]), ("play-online", ["--play-online"])):
            run(f"{name}-forged-path", sc, [*args, "--game", forged], 10, gold=False)
        # Another region is refused before the lock is even tried: held here, it is no matter.
        holder = sc.hold_lock()
        try:
            run("prepare-other-region", sc, ["--prepare", "--game", sc.iso("eu", "BLES00001")], 10)
            run("prepare-locked", sc, ["--prepare", "--game", disc], 14)
            run("play-locked", sc, ["--play", "--game", disc], 14, gold=False,
                stderr_has="ERROR: the game is being installed: wait for the setup to finish\n")
        finally:
            holder.kill()
            holder.wait()
        # No compiler or git on the launcher's own PATH.
        tools = sc.path("bare")
        os.makedirs(tools)
        run("prepare-no-tools", sc, ["--prepare", "--game", disc], 11, env=sc.env(path=tools))
        # A port chosen by hand is left as it is; the install fails in its steps.
        run("prepare-build-fails", sc, ["--prepare", "--game", disc], 13,
            env=sc.env(STANDIN_FAIL_AT="lift", STANDIN_ERROR_FD="1"))
        run("prepare-disk-full", sc, ["--prepare", "--game", disc], 15,
            env=sc.env(STANDIN_FAIL_AT="build", STANDIN_ERROR="write: No space left on device", STANDIN_ERROR_FD="1"),
            stderr_has="ERROR: the install stopped in its build step (exit 1): write: No space left on device\n"
                       "exit code 15 (Disk)\n")
        # Killed (kill -9) in a build step that waits: the job's processes run on, recorded
        # in install.lock; the next setup ends what is left of them before it builds, says
        # so, and installs.
        proc = subprocess.Popen([EXE, "--prepare", "--game", disc], env=sc.env(STANDIN_HOLD_AT="lift"),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        holding = held_step(proc)
        proc.kill()
        proc.wait()
        proc.stdout.close()
        check("prepare-killed: the step was reached", holding is not None)
        if holding is not None:
            group = os.getpgid(holding)
            # While the killed setup's job runs on, another data folder's Play is refused, and
            # so is its setup of the same port folder: both name the build left running.
            other = Scene()
            try:
                other.settings(portDir=sc.port("built", "--built"), discPath=disc, keepAwake=False)
                left = ("ERROR: the game is being built (the command-line setup, left running by a launcher that "
                        "ended): wait for it to finish\n")
                run("play-beside-a-left-build", other, ["--play"], 14, gold=False, stderr_has=left)
                other.settings(portDir=port)
                out, _ = run("prepare-beside-a-left-build", other, ["--prepare", "--game", disc], 14, gold=False)
                check("prepare-beside-a-left-build: says why", left in out, out)
                check("prepare-beside-a-left-build: the left job runs on", running(holding))
            finally:
                other.close()
            out, _ = run("prepare-killed-retry", sc, ["--prepare", "--game", disc], 0, gold=False)
            said = f"ended the job a stopped launcher left running (process group {group}) before going on"
            check("prepare-killed-retry: says it ended the left job", said in out, out)
            check("prepare-killed-retry: before its own install",
                  said in out and out.index(said) < out.index("$ tools/install.sh"), out)
            check("prepare-killed-retry: nothing of the left job runs", not running(holding) and not running(group))
        # Two data folders with one port folder: while the first's setup builds, the second's
        # setup is refused, whatever its data folder, and so is its Play.
        proc = subprocess.Popen([EXE, "--prepare", "--game", disc], env=sc.env(STANDIN_HOLD_AT="lift"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        other = Scene()
        try:
            check("prepare-same-port: the first holds in its build", held_step(proc) is not None)
            other.settings(portDir=port, discPath=disc, keepAwake=False)
            building = ("ERROR: the game is being built (the command-line setup, by another data folder's launcher): "
                        "wait for it to finish\n")
            out, _ = run("prepare-same-port", other, ["--prepare", "--game", disc], 14, gold=False)
            check("prepare-same-port: says why", building in out, out)
            check("prepare-same-port: built nothing", "$ tools/install.sh" not in out, out)
            run("play-beside-a-build", other, ["--play"], 14, gold=False, stderr_has=building)
        finally:
            told_to_stop(proc)
            other.close()
        # A lock folder that cannot be used refuses the setup and the Play, naming it and why.
        runtime = f"/run/user/{os.getuid()}"
        if os.environ.get("TOL_OWN_PIDS") and os.path.isdir(runtime):
            locks = os.path.join(runtime, "tolvarinde-launcher")
            shutil.rmtree(locks, ignore_errors=True)
            def read_only():
                # Root writes a folder whatever its mode: a read-only mount of it, in the run's
                # own mount namespace.
                os.makedirs(locks, 0o700)
                sh("mount", "--bind", locks, locks)
                sh("mount", "-o", "remount,bind,ro", locks)
            for what, make, why in (("a-file", lambda: open(locks, "w").close(), "is not a folder"),
                                    ("read-only", read_only, "takes no lock file (Read-only file system)"),
                                    ("start-lock-a-link",
                                     lambda: (os.makedirs(locks, 0o700), os.symlink(sc.path("elsewhere"),
                                                                                    os.path.join(locks, "start.lock"))),
                                     "is a link, or holds one where a lock file goes")):
                make()
                try:
                    said = f"ERROR: the launcher's lock folder {locks} {why}"
                    out, _ = run(f"prepare-lock-folder-{what}", sc, ["--prepare", "--game", disc], 14, gold=False)
                    check(f"prepare-lock-folder-{what}: says why", said in out, out)
                    run(f"play-lock-folder-{what}", sc, ["--play", "--game", disc], 14, gold=False, stderr_has=said)
                finally:
                    if what == "read-only":
                        sh("umount", locks)
                    if os.path.isdir(locks) and not os.path.islink(locks):
                        shutil.rmtree(locks)
                    elif os.path.lexists(locks):
                        os.remove(locks)
        # Two stop signals that wait together (the run stopped, then continued) are told by
        # the lower number: HUP before TERM.
        proc = subprocess.Popen([EXE, "--prepare", "--game", disc], env=sc.env(STANDIN_HOLD_AT="lift"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            check("prepare-two-signals: the step was reached", held_step(proc) is not None)
            for sig in (signal.SIGSTOP, signal.SIGHUP, signal.SIGTERM, signal.SIGCONT):
                proc.send_signal(sig)
            rest, _ = proc.communicate(timeout=30)
            check("prepare-two-signals: HUP decides", proc.returncode == 129 and "(SIGHUP)" in rest.decode(),
                  f"{proc.returncode}\n{rest.decode()}")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        # A signal the caller ignored (nohup's HUP) stays ignored: a HUP does not stop the run.
        proc = subprocess.Popen([EXE, "--prepare", "--game", disc], env=sc.env(STANDIN_HOLD_AT="lift"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        try:
            holding = held_step(proc)
            check("prepare-ignored-hup: the step was reached", holding is not None)
            proc.send_signal(signal.SIGHUP)
            time.sleep(0.5)
            check("prepare-ignored-hup: the run goes on", proc.poll() is None and holding is not None and running(holding))
            rest, _ = told_to_stop(proc)
            check("prepare-ignored-hup: TERM still stops it", proc.returncode == 143, f"{proc.returncode}\n{rest}")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        # Told to stop (a setup tool's Cancel, Ctrl+C, a closed terminal) while its job is held
        # in a step, or while its attach of the image is: the run ends the job's group (its
        # grandchild too) or undoes the attach, says so in its own failure form, and exits
        # 128 + the signal; install.lock keeps no record.
        for run_name, sig in (("prepare", signal.SIGTERM), ("prepare", signal.SIGINT), ("prepare", signal.SIGHUP),
                              ("play", signal.SIGTERM)):
            name = f"{run_name}-stopped-{sig.name}"
            state = sc.path("udisks")
            if run_name == "prepare":
                args, env = ["--prepare", "--game", disc], sc.env(STANDIN_HOLD_AT="lift")
            else:
                args, env = ["--play", "--game", sc.iso("stop-" + sig.name)], sc.env()
                open(os.path.join(state, "hold-attach"), "w").close()
            proc = subprocess.Popen([EXE, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL)
            try:
                holding = None
                if run_name == "prepare":
                    for line in proc.stdout:
                        found = re.search(rb"holding in lift \(pid (\d+)\)", line)
                        if found:
                            holding = int(found.group(1))
                            break
                    check(f"{name}: the step was reached", holding is not None)
                else:
                    check(f"{name}: the attach was reached", wait_for(lambda: os.path.exists(os.path.join(state, "attaching"))))
                group = os.getpgid(holding) if holding is not None else None
                proc.send_signal(sig)
                try:
                    rest, err = proc.communicate(timeout=30)
                except subprocess.TimeoutExpired:
                    rest, err = b"", b""
                    check(f"{name}: the run ended after the signal", False)
                lines = rest.decode().splitlines()
                check(f"{name}: exit code {128 + sig}", proc.returncode == 128 + sig, f"{proc.returncode}\n{rest.decode()}")
                if run_name == "prepare":
                    check(f"{name}: nothing of the job runs", not running(holding) and not running(group),
                          f"pid {holding}, group {group}")
                    check(f"{name}: install.lock keeps no record", read(os.path.join(sc.data, "install.lock")) == "",
                          read(os.path.join(sc.data, "install.lock")))
                    said = f"the setup was stopped ({sig.name}): what it had started was ended"
                    want = [f"progress {{}} Setup failed: {said}", f"ERROR: {said}", f"exit code {128 + sig} ({sig.name})"]
                    got = [re.sub(r"^progress \d\.\d{3} ", "progress {} ", l) for l in lines[-3:]]
                    check(f"{name}: the failure lines, last", got == want, "\n".join(lines[-5:]))
                else:
                    said = f"ERROR: the start was stopped ({sig.name}) before the game ran\n"
                    check(f"{name}: the failure on both streams", said in rest.decode() and said in err.decode(),
                          rest.decode() + err.decode())
                    check(f"{name}: the attach was undone", not os.path.exists(os.path.join(state, "loop")))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                for f in ("hold-attach", "attaching"):
                    if os.path.exists(os.path.join(state, f)):
                        os.remove(os.path.join(state, f))
        # Told to stop while the program starts, before its own code runs: a library whose
        # start-up code waits (a preloaded one here: it says when it begins, then waits for
        # the go, 30 s at most) holds the run there. The stop waits for the run, which ends
        # at once and says in its failure form that it started nothing.
        slow = sc.path("slow-start.c")
        with open(slow, "w") as f:
            f.write("#include <stdio.h>\n#include <stdlib.h>\n#include <unistd.h>\n"
                    "__attribute__((constructor)) static void slow(void) {\n"
                    "  const char* mark = getenv(\"SLOW_START_MARK\");\n"
                    "  FILE* f = mark ? fopen(mark, \"w\") : NULL;\n"
                    "  if (!f) return;\n"
                    "  fclose(f);\n"
                    "  for (int i = 0; i < 3000 && access(getenv(\"SLOW_START_GO\"), F_OK) != 0; ++i) usleep(10000);\n"
                    "}\n")
        sh("gcc", "-shared", "-fPIC", "-o", sc.path("slow-start.so"), slow)
        for args, said in ((["--prepare"], "ERROR: the setup was stopped (SIGTERM) before it started anything\n"),
                           (["--play"], "ERROR: the start was stopped (SIGTERM) before the game ran\n")):
            name = f"{args[0]}-stopped-while-loading"
            mark, go = sc.path("slow-start.mark"), sc.path("slow-start.go")
            for f in (mark, go):
                if os.path.exists(f):
                    os.remove(f)
            proc = subprocess.Popen([EXE, *args, "--game", disc], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL,
                                    env=sc.env(LD_PRELOAD=sc.path("slow-start.so"), SLOW_START_MARK=mark,
                                               SLOW_START_GO=go))
            try:
                check(f"{name}: the program was starting", wait_for(lambda: os.path.exists(mark)))
                out, err = told_to_stop(proc, then=lambda: open(go, "w").close())
                check(f"{name}: exit code 143", proc.returncode == 143, f"{proc.returncode}\n{out}{err}")
                check(f"{name}: said in its failure form", said in out, out + err)
                check(f"{name}: install.lock keeps no record", read(os.path.join(sc.data, "install.lock")) == "",
                      read(os.path.join(sc.data, "install.lock")))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        # A step that leaves a process behind, in the job's group or in a session of its
        # own: the setup ends, what stayed in the group with it, and nothing keeps
        # install.lock: a play is not refused.
        for leave in ("group", "setsid"):
            out, _ = run(f"prepare-leaves-{leave}", sc, ["--prepare", "--game", disc], 0, gold=False,
                         env=sc.env(STANDIN_LEAVE_AT="lift", STANDIN_LEAVE=leave))
            left = re.search(r"left in lift \(pid (\d+)\)", out)
            check(f"prepare-leaves-{leave}: the step left it", left is not None, out)
            if left:
                pid = int(left.group(1))
                check(f"prepare-leaves-{leave}: ended only while in the group", running(pid) == (leave == "setsid"))
            run(f"play-after-leaves-{leave}", sc, ["--play", "--game", disc], 0, gold=False)
            if left and running(int(left.group(1))):
                os.kill(int(left.group(1)), signal.SIGKILL)
        # Without a port the sources are cloned; from nowhere, that is a network failure.
        sc.settings()
        run("prepare-no-sources", sc, ["--prepare", "--game", disc], 12,
            env=sc.env(TOL_SOURCES_URL=sc.path("nowhere.git")))
    finally:
        sc.close()

    # ---- play ---------------------------------------------------------------------------
    sc = Scene()
    try:
        port = sc.port("port", "--built")
        disc = sc.disc()
        play = sc.path("play")
        record = sc.path("game-record")
        base = dict(portDir=port, playDir=play, discPath=disc, keepAwake=False,
                    extraEnv=f"STANDIN_GAME_SECONDS=30\nSTANDIN_GAME_RECORD={record}")
        sc.settings(**base)

        def offline_checks(proc, names, out):
            rec = record_of(record)
            check("play: the game's pid is the launcher's", rec.get("pid") == proc.split("/")[-1], str(rec))
            # The HUP the caller ignored (nohup) stays ignored; nothing else.
            check("play: no blocked signal, none ignored but the caller's HUP", rec.get("SigBlk") == "0000000000000000"
                  and rec.get("SigIgn") == "0000000000000001", str(rec))
            check("play: the log on 1 and 2", os.readlink(proc + "/fd/1") == os.path.join(play, "last.log")
                  and os.readlink(proc + "/fd/2") == os.path.join(play, "last.log"))
        out, _ = play_becomes_game("play", sc, ["--play", "--game", disc], sc.env(), offline_checks)
        golden("play-starts", sc, out)

        # Two runs started together (the Play shortcut clicked twice): exactly one game,
        # the other refused (14) as what it met: the game running, or the first's start.
        for attempt in range(3):
            runs = [subprocess.Popen([EXE, "--play"], env=sc.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL) for _ in range(2)]
            try:
                check(f"play twice ({attempt}): one run ends", wait_for(lambda: any(r.poll() is not None for r in runs), 120))
                refused = [r for r in runs if r.poll() is not None]
                game_run = [r for r in runs if r.poll() is None]
                if len(refused) == 1 and len(game_run) == 1:
                    err = refused[0].stderr.read().decode()
                    check(f"play twice ({attempt}): the other ends with 14", refused[0].returncode == 14,
                          f"{refused[0].returncode}: {err}")
                    check(f"play twice ({attempt}): the other says why",
                          any(f"ERROR: {why}\n" in err for why in ("the game is already running",
                                                                     "another launcher is starting the game: wait for it to start")),
                          err)
                    became = wait_for(lambda: read(f"/proc/{game_run[0].pid}/comm") == "TolvarindeRecom\n", 120)
                    check(f"play twice ({attempt}): one becomes the game", became)
                    # The game's own children bear its name between their fork and exec: a
                    # second game would stay, in every listing of the wait, the last one judged.
                    games = []
                    def one_game():
                        games[:] = [p for p in os.listdir("/proc") if p.isdigit() and read(f"/proc/{p}/comm") == "TolvarindeRecom\n"]
                        return games == [str(game_run[0].pid)]
                    one = wait_for(one_game, 10)
                    others = {p: read(f"/proc/{p}/cmdline").replace("\0", " ").strip() for p in games if p != str(game_run[0].pid)}
                    check(f"play twice ({attempt}): exactly one game", one, f"after 10 s, the game {game_run[0].pid} and {others}")
                else:
                    check(f"play twice ({attempt}): one refused, one game", False,
                          str([(r.returncode, r.stderr.read().decode() if r.returncode is not None else "") for r in runs]))
            finally:
                for r in runs:
                    r.kill()
                    r.wait()

        # A game started elsewhere runs.
        game = sc.path("TolvarindeRecomp")
        shutil.copy("/bin/sleep", game)
        other = subprocess.Popen([game, "60"])
        try:
            run("play-game-running", sc, ["--play"], 14, gold=False, stderr_has="ERROR: the game is already running\n")
        finally:
            other.kill()
            other.wait()

        # The v1.7 update's files in the play folder.
        patch = os.path.join(play, "dev_hdd0/game/ZQPL36052/USRDIR/data/patch_00.bin")
        os.makedirs(os.path.dirname(patch))
        open(patch, "w").close()
        run("play-update-files", sc, ["--play"], 18)
        os.remove(patch)

        # Online: no online ID; then the first time, the disc's program, with the text.
        run("play-online-no-id", sc, ["--play-online"], 19)
        sc.settings(**base, onlineId="Kestrune_1")
        removed = dict(PS3_MIC="1", PSNR_SERVER="elsewhere", PS3_NET_PROXY="1.1.1.1", TOL_UNLOCK_FPS="1")

        def online_checks(proc, names, out):
            check("play-online: the online-removed names are gone",
                  not (names & set(removed)) and "PS3_NET_ONLINE" in names, str(sorted(names & set(removed))))
            rec = record_of(record)
            check("play-online: the game's pid is the launcher's", rec.get("pid") == proc.split("/")[-1], str(rec))
        out, err = play_becomes_game("play-online", sc, ["--play-online"], sc.env(**removed), online_checks)
        golden("play-online-first-time", sc, out)
        check("play-online: the first-time text on standard error", err.startswith("Online, first time:"), err)

        # The update downloaded and no v1.7 build: its menus are built first, and that fails.
        update = os.path.join(play, "online/dev_hdd0/game/ZQPL36052/USRDIR/EBOOT.BIN")
        os.makedirs(os.path.dirname(update), exist_ok=True)
        with open(update, "w") as f:
            f.write("a downloaded program\n")
        run("play-online-menus-fail", sc, ["--play-online"], 20)

        # Nothing installed.
        sc.settings(portDir=sc.path("nowhere"), playDir=play)
        run("play-not-installed", sc, ["--play", "--game", disc], 17)
    finally:
        sc.close()

    # ---- one game per user, whatever the data folder --------------------------------------
    # A start decides at its end, under the user's hold: while data folder A attaches its
    # image (slowly), another data folder's Play becomes the game, a game starts outside any
    # launcher, or another data folder's setup builds. Once its attach is done, A is
    # refused (14) in the existing words and leaves nothing of its own mounted or attached.
    building = ("the game is being built (the command-line setup, by another data folder's launcher): wait for "
                "it to finish")
    for round_name, words in (("another data folder's Play", "the game is already running"),
                              ("a game outside any launcher", "the game is already running"),
                              ("another data folder's setup", building)):
        name = f"one game: {round_name}"
        a, b = Scene(), Scene()
        others = []
        try:
            for sc, built in ((a, True), (b, round_name != "another data folder's setup")):
                port = sc.port("port", *(["--built"] if built else []))
                sc.settings(portDir=port, playDir=sc.path("play"), keepAwake=False, extraEnv="STANDIN_GAME_SECONDS=30")
            image, b_disc, state = a.iso("disc"), b.disc(), a.path("udisks")
            # The two meet at the user's locks, whatever their HOME (each scene's own) and
            # XDG_RUNTIME_DIR (A's a folder of its own, B without one).
            runtime = a.path("runtime")
            os.makedirs(runtime, mode=0o700)
            a_env, b_env = a.env(XDG_RUNTIME_DIR=runtime), b.env()
            b_env.pop("XDG_RUNTIME_DIR", None)
            open(os.path.join(state, "hold-attach"), "w").close()
            first = subprocess.Popen([EXE, "--play", "--game", image], env=a_env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            others.append(first)
            check(f"{name}: A's attach was reached", wait_for(lambda: os.path.exists(os.path.join(state, "attaching"))))
            if round_name == "another data folder's Play":
                other = subprocess.Popen([EXE, "--play", "--game", b_disc], env=b_env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                ready = wait_for(lambda: read(f"/proc/{other.pid}/comm") == "TolvarindeRecom\n", 120)
            elif round_name == "a game outside any launcher":
                game = a.path("TolvarindeRecomp")
                shutil.copy("/bin/sleep", game)
                other = subprocess.Popen([game, "60"])
                ready = True
            else:
                other = subprocess.Popen([EXE, "--prepare", "--game", b_disc], env={**b_env, "STANDIN_HOLD_AT": "lift"},
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                ready = False
                for line in other.stdout:
                    if b"holding in lift" in line:
                        ready = True
                        break
            others.append(other)
            check(f"{name}: the other one runs", ready and other.poll() is None)
            os.remove(os.path.join(state, "hold-attach"))
            try:
                out, err = first.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                out, err = b"", b""
            check(f"{name}: A is refused with 14", first.returncode == 14, f"{first.returncode}\n{err.decode()}")
            check(f"{name}: in the existing words", f"ERROR: {words}\n" in err.decode(), err.decode())
            check(f"{name}: A leaves nothing mounted or attached",
                  not os.path.exists(os.path.join(state, "mounted")) and not os.path.exists(os.path.join(state, "loop")),
                  str(os.listdir(state)))
            check(f"{name}: the other one runs on", other.poll() is None)
        finally:
            for p in others:
                if p.poll() is None:
                    p.send_signal(signal.SIGTERM)  # a setup ends its job's group
                    try:
                        p.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
            a.close()
            b.close()

    # ---- a stop after the disc step's mount -----------------------------------------------
    # The image a run mounted stays mounted when a stop ends the run after the mount, and
    # the run's failure names it, on every run alike.
    sc = Scene()
    try:
        port = sc.port("port", "--built")
        sc.settings(portDir=port, playDir=sc.path("play"), keepAwake=False, onlineId="Kestrune_1")
        state, target = sc.path("udisks"), sc.path("media/ZQPL36052")
        image = sc.iso("disc")
        at = f"after the disc image was mounted at {target}: it stays mounted"
        for args, said, both in ((["--play"], f"ERROR: the start was stopped (SIGTERM) {at}\n", True),
                                 (["--play-online"], f"ERROR: the start was stopped (SIGTERM) {at}\n", True),
                                 (["--prepare"], f"ERROR: the setup was stopped (SIGTERM) {at}, and what else it had "
                                                 "started was ended\n", False)):
            name = f"{args[0]}-stopped-after-the-mount"
            for f in ("loop", "mounted", "mount-held"):
                if os.path.exists(os.path.join(state, f)):
                    os.remove(os.path.join(state, f))
            shutil.rmtree(target, ignore_errors=True)
            open(os.path.join(state, "hold-mount"), "w").close()
            proc = subprocess.Popen([EXE, *args, "--game", image], env=sc.env(), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            try:
                check(f"{name}: the mount was reached", wait_for(lambda: os.path.exists(os.path.join(state, "mount-held"))))
                out, err = told_to_stop(proc)
                check(f"{name}: exit code 143", proc.returncode == 143, f"{proc.returncode}\n{out}{err}")
                check(f"{name}: the mount is named", said in out and (not both or said in err), out + err)
                check(f"{name}: the image stays mounted", os.path.exists(os.path.join(state, "mounted")))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                os.remove(os.path.join(state, "hold-mount"))
    finally:
        sc.close()

    table = {0, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20}
    check("every exit code of the table from a real run", table <= codes_seen, str(sorted(table - codes_seen)))
    print(f"cli: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
