"""Drive Ardour 7.3 under Xvfb for plug-in QA.

Ardour is launched with a private HOME per plug-in build (label), the Dummy
backend, and a Lua EditorHook (lua/driver_hook.lua) that executes command files
on Ardour's GUI thread. A command without an answer within the hang timeout is
a hung GUI thread: every thread's stack is taken with gdb, then Ardour is
killed. Window work (plug-in editors, dialogs) goes through xdotool.
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import time

QA = os.path.dirname(os.path.abspath(__file__))
HANG_SECONDS = 20.0
# Dummy backend period (samples); QA_BUFFER overrides.
BUFFER = int(os.environ.get("QA_BUFFER", "1024"))


def log(msg):
    line = time.strftime("%H:%M:%S ", time.gmtime()) + msg
    print(line, flush=True)


def sh(cmd, timeout=30, env=None, check=False):
    try:
        p = subprocess.run(cmd, shell=isinstance(cmd, str), capture_output=True, text=True,
                           timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return 124, ""
    if check and p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (cmd, p.stderr))
    return p.returncode, p.stdout


class Hang(Exception):
    pass


class Gone(Exception):
    pass


def _hook_xml():
    src = open(os.path.join(QA, "lua", "driver_hook.lua")).read()
    assert "]==]" not in src
    state = ('s = {} s["n"] = "qa-driver" s["s"] = "" s["f"] = [==[%s]==] s["a"] = {}' % src)
    b64 = base64.b64encode(state.encode()).decode()
    # All signal bits set; the hook itself only acts on LuaTimerDS.
    sigs = "1" * 96
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<UIScripts>\n  <ActionHooks>\n'
            '    <LuaCallback lua="Lua 5.3" id="917001" name="qa-driver" signals="%s">%s</LuaCallback>\n'
            '  </ActionHooks>\n</UIScripts>\n' % (sigs, b64))


def prepare_home(label):
    """Private HOME for one plug-in build; plug-in scan cache is kept per label."""
    home = os.path.join(QA, "home", label)
    plugdir = os.path.join(QA, "plugins", label)
    if not os.path.isdir(plugdir):
        raise RuntimeError("no plug-in copy at " + plugdir)
    cfg = os.path.join(home, ".config", "ardour7")
    os.makedirs(cfg, exist_ok=True)
    tcfg = os.path.join(QA, "home-template", ".config", "ardour7")
    for name in ("config", "instant.xml", "ui_config", ".a7"):
        data = open(os.path.join(tcfg, name)).read().replace("@VST3@", plugdir)
        if name == "config":
            data = data.replace('buffer-size="1024"', 'buffer-size="%d"' % BUFFER)
        open(os.path.join(cfg, name), "w").write(data)
    open(os.path.join(cfg, "ui_scripts"), "w").write(_hook_xml())
    return home


class Ardour:
    def __init__(self, label, session_dir, new, display=None, tag="run"):
        display = display or os.environ.get("QA_DISPLAY", ":77")
        self.label = label
        self.display = display
        self.session_dir = session_dir
        self.home = prepare_home(label)
        self.run_dir = os.path.join(QA, "run", tag)
        shutil.rmtree(self.run_dir, ignore_errors=True)
        os.makedirs(self.run_dir)
        self.logdir = os.path.join(QA, "logs", tag)
        os.makedirs(self.logdir, exist_ok=True)
        self.seq = 0
        self.env = dict(os.environ, HOME=self.home, DISPLAY=display, QA_RUN_DIR=self.run_dir)
        if os.environ.get("QA_MALLOC_CHECK") == "1":
            # glibc's checking allocator: heap corruption is caught at the corrupted chunk's free
            self.env.update(LD_PRELOAD="libc_malloc_debug.so.0", MALLOC_CHECK_="3")
        sh([os.path.join(QA, "xserver.sh"), display.lstrip(":")])
        args = ["ardour", "-n"]
        os.makedirs(os.path.dirname(session_dir), exist_ok=True)
        if new:
            shutil.rmtree(session_dir, ignore_errors=True)
            args += ["-N", session_dir]
        else:
            args += [session_dir]
        self.out = open(os.path.join(self.logdir, "ardour.out"), "a")
        self.err_path = os.path.join(self.logdir, "ardour.err")
        self.err = open(self.err_path, "a")
        self.t0 = time.time()
        self.proc = subprocess.Popen(args, stdout=self.out, stderr=self.err, env=self.env,
                                     cwd=os.path.dirname(session_dir), start_new_session=True)
        self.pid = self.proc.pid
        log("launched ardour pid %d (%s, %s)" % (self.pid, label, session_dir))
        self.window = None
        self.catcher = None
        if os.environ.get("QA_GDB", "1") == "1":
            self.attach_catcher()

    def attach_catcher(self):
        """gdb stays attached: on a crash signal, or a SIGINT sent on a hang, it writes every
        thread's stack to logs/<tag>/gdb-<pid>.txt."""
        time.sleep(0.5)
        self.catcher_path = os.path.join(self.logdir, "gdb-%d.txt" % self.pid)
        cmds = ["set pagination off", "set confirm off", "handle SIGPIPE nostop noprint pass",
                "handle SIG32 nostop noprint pass", "handle SIG33 nostop noprint pass",
                "handle SIG34 nostop noprint pass", "handle SIGUSR1 nostop noprint pass",
                "handle SIGUSR2 nostop noprint pass", "handle SIGINT stop print nopass",
                "continue", "info threads", "thread apply all bt"]
        args = ["gdb", "-p", str(self.pid), "-batch"]
        for c in cmds:
            args += ["-ex", c]
        self.catcher = subprocess.Popen(args, stdout=open(self.catcher_path, "w"), stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, start_new_session=True)

    # --- liveness -------------------------------------------------------
    def alive(self):
        return self.proc.poll() is None

    def wait_ready(self, timeout=90):
        end = time.time() + timeout
        while time.time() < end:
            if not self.alive():
                raise Gone("exited during start, rc %s" % self.proc.returncode)
            if os.path.exists(os.path.join(self.run_dir, "hb")):
                try:
                    self.lua("return Session and Session:name() or 'nosession'", timeout=10)
                    self.find_window()
                    return
                except Hang:
                    pass
            time.sleep(0.5)
        raise Hang("not ready after %ds" % timeout)

    def find_window(self):
        rc, out = sh(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", " - Ardour$"],
                     env=self.env)
        ids = out.split()
        if not ids:
            rc, out = sh(["xdotool", "search", "--name", " - Ardour"], env=self.env)
            ids = out.split()
        self.window = ids[-1] if ids else None
        return self.window

    def lua(self, code, timeout=HANG_SECONDS):
        """Run Lua on Ardour's GUI thread; returns the result string."""
        if not self.alive():
            raise Gone("exited, rc %s" % self.proc.returncode)
        self.seq += 1
        seq = self.seq
        body = "-- seq %d\n%s\n" % (seq, code)
        path = os.path.join(self.run_dir, "cmd")
        with open(path + ".tmp", "w") as f:
            f.write(body)
        os.rename(path + ".tmp", path)
        res = os.path.join(self.run_dir, "res-%d" % seq)
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(res):
                text = open(res).read().rstrip("\n")
                os.remove(res)
                if text.startswith("ERR"):
                    raise RuntimeError("lua error: " + text)
                return text[3:]
            if not self.alive():
                raise Gone("exited, rc %s" % self.proc.returncode)
            time.sleep(0.05)
        raise Hang("lua command %d had no answer in %.0fs" % (seq, timeout))

    def ping(self, timeout=HANG_SECONDS):
        return self.lua("return 'pong'", timeout=timeout)

    # --- evidence ---------------------------------------------------------
    def stacks(self, name):
        path = os.path.join(self.logdir, name)
        if self.catcher and self.catcher.poll() is None:
            # the attached gdb takes them: interrupt the process
            os.kill(self.pid, signal.SIGINT)
            try:
                self.catcher.wait(300)
            except subprocess.TimeoutExpired:
                pass
            shutil.copy(self.catcher_path, path)
            log("stacks of pid %d written to %s" % (self.pid, path))
            return path
        rc, out = sh(["gdb", "-p", str(self.pid), "-batch", "-ex", "set pagination off",
                      "-ex", "info threads", "-ex", "thread apply all bt"], timeout=300)
        with open(path, "w") as f:
            f.write(out)
        log("stacks of pid %d written to %s" % (self.pid, path))
        return path

    def screenshot(self, name):
        path = os.path.join(self.logdir, name)
        sh(["import", "-window", "root", path], env=self.env)
        return path

    def crash_caught(self):
        """True if the attached gdb saw a fatal signal (it then takes the stacks and lets go)."""
        if not self.catcher:
            return False
        text = open(self.catcher_path, errors="replace").read()
        if re.search(r"received signal SIG(SEGV|ABRT|BUS|FPE|ILL|TRAP)", text):
            try:
                self.catcher.wait(120)
            except subprocess.TimeoutExpired:
                pass
            return True
        return False

    def crash_stacks(self):
        """After an exit: the catcher's stacks if it caught a signal."""
        if not self.catcher:
            return None
        try:
            self.catcher.wait(120)
        except subprocess.TimeoutExpired:
            return None
        text = open(self.catcher_path, errors="replace").read()
        return self.catcher_path if "received signal" in text else None

    def kill(self):
        if self.catcher and self.catcher.poll() is None and not self.alive():
            self.catcher.wait(30)
        if self.alive():
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        if self.catcher and self.catcher.poll() is None:
            try:
                self.catcher.wait(20)
            except subprocess.TimeoutExpired:
                self.catcher.kill()
        self.out.close()
        self.err.close()

    def quit(self, timeout=40):
        """Ask Ardour to quit (session must be saved); returns exit code or None."""
        try:
            self.lua("Session:save_state('', false, false, false, false, false); return 1", timeout=30)
        except (Hang, Gone):
            pass
        # Quit from the keyboard, as a user would (a Quit action run from inside the
        # Lua hook would tear the hook down under itself).
        if self.alive():
            # dismiss stray dialogs (e.g. the disk-overrun notice) that would swallow Ctrl+Q
            for wid, name in self.windows():
                if not name.endswith(" - Ardour") and "(by " not in name:
                    sh(["wmctrl", "-i", "-c", wid], env=self.env)
            w = self.find_window()
            if w:
                self.xdo("windowactivate", w)
                time.sleep(0.5)
                self.xdo("key", "--clearmodifiers", "ctrl+q")
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr_text(self):
        self.err.flush()
        return open(self.err_path, errors="replace").read()

    # --- X helpers -----------------------------------------------------------
    def xdo(self, *args, timeout=15):
        rc, out = sh(["xdotool"] + [str(a) for a in args], env=self.env, timeout=timeout)
        if rc == 124:
            raise Hang("xdotool %s timed out" % (args,))
        return out

    def windows(self, name_re=None):
        """Visible windows of this Ardour process: list of (id, name)."""
        rc, out = sh(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", "."],
                     env=self.env)
        res = []
        for w in out.split():
            rc, n = sh(["xdotool", "getwindowname", w], env=self.env)
            n = n.strip()
            if name_re is None or re.search(name_re, n):
                res.append((w, n))
        return res

    def geometry(self, wid):
        rc, out = sh(["xdotool", "getwindowgeometry", "--shell", str(wid)], env=self.env)
        g = dict(l.split("=", 1) for l in out.split() if "=" in l)
        return int(g.get("X", 0)), int(g.get("Y", 0)), int(g.get("WIDTH", 0)), int(g.get("HEIGHT", 0))


class Attached(Ardour):
    """Talk to an already running instance (debugging)."""

    def __init__(self, pid, tag, display=":77"):
        self.pid = pid
        self.display = display
        self.run_dir = os.path.join(QA, "run", tag)
        self.logdir = os.path.join(QA, "logs", tag)
        self.seq = int(time.time()) % 100000 * 10
        self.env = dict(os.environ, DISPLAY=display)
        self.proc = None

    def alive(self):
        return os.path.exists("/proc/%d" % self.pid)
