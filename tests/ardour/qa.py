#!/usr/bin/env python3
"""Ardour 7.3 QA runs for the Sorivanta plug-ins.

  qa.py base LABEL                 build the base session for a plug-in build
  qa.py repro LABEL [-n N] [--tune-editor-first]
                                   short repro: harmony editor open, loop playing,
                                   remove/re-add Sorivanta Tune in front of it 10x
  qa.py soak LABEL -m MINUTES      long scenario, relaunching as needed
  qa.py editors LABEL -m MINUTES   editors of both plug-ins opened/resized/closed
                                   in varying order while playing
  qa.py table                      counts per build and scenario from results.jsonl

LABEL names a folder under plugins/ holding "Sorivanta.vst3" and "Sorivanta Tune.vst3".
Every launch appends one line to results.jsonl.
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ardourqa import BUFFER, QA, Ardour, Gone, Hang, log, sh  # noqa: E402
from ximg import Shot, plugin_entries  # noqa: E402

RESULTS = os.path.join(QA, "results.jsonl")
LUA = os.path.join(QA, "lua")
CONTROL = os.environ.get("QA_CONTROL", "")
# Control runs put other plug-ins where ours go (same scenario, no Sorivanta code): "ace" is
# Ardour's own (no latency), "lsp" the LSP limiters (Debian's lsp-plugins-lv2), which report
# latency as ours do.
PLUGS = {"ace": ("ACE Delay", "ACE Compressor"),
         "lsp": ("LSP Limiter Mono", "LSP Limiter Stereo")}.get(CONTROL, ("Sorivanta Tune", "Sorivanta"))
TUNE, HARM = PLUGS
X_ERROR_RE = re.compile(r"BadWindow|X Error|BadDrawable|BadMatch|BadAccess|BadValue")


def lua_file(name):
    return open(os.path.join(LUA, name)).read().replace("@QA@", QA)


def record(entry):
    with open(RESULTS, "a") as f:
        f.write(json.dumps(entry) + "\n")
    log("RESULT %s" % json.dumps(entry))


# --- sessions ------------------------------------------------------------------
def base_session(label):
    return os.path.join(QA, "sessions", "base-" + label)


def build_base(label):
    path = base_session(label)
    a = Ardour(label, path, new=True, tag="base-" + label)
    try:
        for _ in range(90):
            w = a.windows("Audio/MIDI Setup")
            if w:
                time.sleep(2)
                x, y, ww, hh = a.geometry(w[0][0])
                a.xdo("mousemove", x + ww - 60, y + hh - 50, "click", "1")  # "Start"
                time.sleep(3)
                continue
            if os.path.exists(os.path.join(a.run_dir, "hb")):
                break
            time.sleep(1)
        a.wait_ready(120)
        a.lua(lua_file("prelude.lua"))
        log(a.lua(lua_file("setup_session.lua"), timeout=60))
        for ti in (1, 2):
            a.lua("return QA.add_plugin(%d, '%s', 0)" % (ti, HARM), timeout=60)
            log(a.lua("return QA.add_plugin(%d, '%s', 0)" % (ti, TUNE), timeout=60))
        a.lua("Editor:set_loop_range (Temporal.timepos_t (0), Temporal.timepos_t (Session:nominal_sample_rate () * 11), 'loop') return 1")
        rc = a.quit()
        log("base session saved, ardour rc %s" % rc)
    finally:
        a.kill()


def fresh_copy(label, tag):
    dst = os.path.join(QA, "sessions", tag)
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(base_session(label), dst)
    os.rename(os.path.join(dst, "base-%s.ardour" % label), os.path.join(dst, tag + ".ardour"))
    for f in os.listdir(dst):
        if f.startswith("base-") and f.endswith((".bak", ".pending", ".history")):
            os.remove(os.path.join(dst, f))
    return dst


# --- a launch ----------------------------------------------------------------------
class Run:
    """One Ardour launch with the session loaded, mixer shown and loop playing."""

    def __init__(self, label, scenario, session_dir, tag):
        self.label = label
        self.scenario = scenario
        self.a = Ardour(label, session_dir, new=False, tag=tag)
        self.t0 = time.time()
        self.actions = 0
        self.last = []
        self.editors = {}  # window id -> (track name, plugin)

    def note(self, what):
        self.actions += 1
        self.last.append(time.strftime("%H:%M:%S ", time.gmtime()) + what)
        self.last = self.last[-15:]
        log("  " + what)

    def start(self):
        self.a.wait_ready(120)
        self.a.lua(lua_file("prelude.lua"))
        for label in filter(None, os.environ.get("QA_SKIP_PARAMS", "").split(",")):
            self.a.lua("QA.skip_params['%s'] = true return 1" % label)
        self.a.lua("Editor:access_action('Common', 'show-mixer') return 1")
        self.a.lua("return QA.loop_play()")
        time.sleep(1.5)
        st = self.a.lua("return QA.status()")
        self.note("started: " + st + " " + self.a.lua("return QA.describe()"))

    def ping(self):
        return self.a.ping()

    # --- editors ---
    def tracks(self):
        desc = self.a.lua("return QA.describe()")
        out = []
        for part in desc.split("|"):
            name, plugs = part.split(":", 1)
            tname, chans = name.rsplit("/", 1)
            out.append((tname, int(chans), [p for p in plugs.split(",") if p]))
        return out

    def editor_windows(self):
        wins = {}
        for w, n in self.a.windows(r"\(by [^)]*\)"):
            wins[w] = n
        return wins

    def open_editor(self, ti, plugin):
        """Double-click the plug-in's entry in the mixer strip of track ti (1-based)."""
        tracks = self.tracks()
        tname, _, plugs = tracks[ti - 1]
        if plugin not in plugs:
            return None
        k = plugs.index(plugin)
        want = "%s: %s (by " % (tname, plugin)
        for w, n in self.editor_windows().items():
            if n.startswith(want):
                return w  # already visible
        self.a.xdo("mousemove", 1200, 950)
        for w2 in self.editor_windows():
            gx, gy, gw, gh = self.a.geometry(w2)
            if gx < 900:  # keep the mixer strips visible
                self.a.xdo("windowmove", w2, random.randint(900, max(900, 1915 - gw)), max(40, min(gy, 1075 - gh)))
        time.sleep(0.3)
        found = plugin_entries(Shot(self.a.env))
        # strips are laid out at a fixed pitch; a strip without plug-ins has no entries
        by_strip = {}
        for e in found:
            by_strip[int(round((e[0][0] - STRIP_X0) / float(STRIP_DX))) + 1] = e
        entries = [by_strip.get(i, []) for i in range(1, max(list(by_strip) + [ti]) + 1)]
        if len(entries) < ti or len(entries[ti - 1]) <= k:
            self.note("open %s/%s: entry not found on screen (%s)" % (tname, plugin, [len(e) for e in entries]))
            self.a.screenshot("entry-missing-%d.png" % int(time.time()))
            return None
        x, y = entries[ti - 1][k]
        self.a.xdo("mousemove", x, y, "click", "--repeat", "2", "--delay", "80", "1")
        self.a.xdo("mousemove", 1200, 950)
        for _ in range(60):
            for w, n in self.editor_windows().items():
                if n.startswith(want):
                    self.editors[w] = (tname, plugin)
                    # keep the strips visible: editors go to the right half
                    _, _, ww, hh = self.a.geometry(w)
                    self.a.xdo("windowmove", w, random.randint(900, max(900, 1915 - ww)),
                               random.randint(40, max(40, 1075 - hh)))
                    self.note("opened editor %s (%s)" % (n, w))
                    return w
            time.sleep(0.25)
        self.note("editor %s did not appear" % want)
        return None

    def close_editor(self, w):
        sh(["wmctrl", "-i", "-c", w], env=self.a.env)
        self.note("closed editor %s %s" % (w, self.editors.pop(w, "")))

    def resize_editor(self, w):
        x, y, ww, hh = self.a.geometry(w)
        f = random.choice((0.8, 0.9, 1.1, 1.25))
        self.a.xdo("windowsize", w, int(ww * f), int(hh * f))
        self.note("resized editor %s %dx%d x%.2f" % (w, ww, hh, f))

    # --- end ---
    def minutes(self):
        return (time.time() - self.t0) / 60.0

    def finish(self, outcome, detail="", stacks=None):
        a = self.a
        if outcome in ("crash", "exit", "xerror") and stacks is None:
            stacks = a.crash_stacks()
        scenario = self.scenario + ("+malloc-check" if os.environ.get("QA_MALLOC_CHECK") == "1" else "")
        if os.environ.get("QA_OPS"):
            scenario += "-only-" + os.environ["QA_OPS"].replace(",", "+")
        if os.environ.get("QA_SKIP_PARAMS"):
            scenario += "-no-" + os.environ["QA_SKIP_PARAMS"].replace(",", "-").replace(" ", "")
        entry = {"label": self.label, "scenario": scenario, "pid": a.pid, "buffer": BUFFER,
                 "start": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.t0)),
                 "minutes": round(self.minutes(), 2), "outcome": outcome, "detail": detail,
                 "actions": self.actions, "last_actions": self.last[-6:], "stacks": stacks,
                 "logdir": a.logdir}
        record(entry)
        return entry


def classify_exit(run):
    a = run.a
    for _ in range(50):
        if a.proc.poll() is not None:
            break
        time.sleep(0.2)
    rc = a.proc.poll()
    err = a.stderr_text()
    m = X_ERROR_RE.search(err[-20000:])
    if m:
        tail = err[max(0, m.start() - 300): m.start() + 600]
        return "xerror", "rc %s: %s" % (rc, tail.strip().replace("\n", " | ")[:900])
    if rc is not None and rc < 0:
        return "crash", "signal %d" % -rc
    return "exit", "rc %s: %s" % (rc, err[-600:].replace("\n", " | "))


def guarded(run, body):
    """Run body(run); turn hang/exit into evidence and a result line."""
    a = run.a
    try:
        body(run)
        # clean end: quit (saving) must finish too
        rc = a.quit(timeout=60)
        if rc is None and a.alive():
            raise Hang("quit did not finish")
        if rc not in (0, None):
            outcome, detail = classify_exit(run)
            return run.finish(outcome, "at quit: " + detail)
        return run.finish("clean", "quit rc %s" % rc)
    except Hang as e:
        if a.crash_caught():
            time.sleep(2)
            outcome, detail = classify_exit(run)
            if outcome == "exit":
                outcome = "crash"
            return run.finish(outcome, detail)
        if not a.alive():
            outcome, detail = classify_exit(run)
            return run.finish(outcome, detail)
        if "lua command" not in str(e):
            # an X tool timed out: a hang only if the GUI thread stopped answering too
            try:
                a.ping()
                a.screenshot("error.png")
                return run.finish("error", "harness: " + str(e))
            except (Hang, Gone):
                pass
            if not a.alive():
                outcome, detail = classify_exit(run)
                return run.finish(outcome, detail)
        a.screenshot("hang.png")
        path = a.stacks("hang-stacks-%d.txt" % a.pid)
        return run.finish("hang", str(e), stacks=path)
    except Gone as e:
        time.sleep(0.5)
        outcome, detail = classify_exit(run)
        return run.finish(outcome, detail)
    except Exception as e:  # harness or Lua error: not a verdict on the plug-ins
        if not a.alive():
            time.sleep(0.5)
            outcome, detail = classify_exit(run)
            return run.finish(outcome, detail)
        a.screenshot("error.png")
        return run.finish("error", repr(e)[:500])
    finally:
        a.kill()


# --- scenarios -----------------------------------------------------------------------
def repro_body(tune_editor_first, gap, tight=False):
    def body(run):
        run.start()
        if tune_editor_first:
            w = run.open_editor(2, "Sorivanta Tune")
            time.sleep(1)
            if w:
                run.close_editor(w)
        w = run.open_editor(1, "Sorivanta")
        if not w:
            raise RuntimeError("harmony editor did not open")
        time.sleep(2)
        for i in range(10 if not tight else 0):
            run.note("remove Tune #%d -> %s" % (i + 1, run.a.lua("return QA.remove_plugin(1, 'Sorivanta Tune')")))
            time.sleep(gap)
            run.note("re-add Tune #%d -> %s" % (i + 1, run.a.lua("return QA.add_plugin(1, 'Sorivanta Tune', 0)")))
            time.sleep(gap)
        for i in range(10 if tight else 0):
            # one GUI-thread turn: re-add the tuner in front, then remove the old one
            run.note("re-add Tune in front + remove old #%d -> %s" % (i + 1, run.a.lua(
                "QA.add_plugin(1, 'Sorivanta Tune', 0) "
                "local r = QA.track(1) local p = r:nth_plugin(1) r:remove_processor(p, nil, true) p = nil "
                "return QA.describe()")))
            time.sleep(gap)
        time.sleep(3)
        run.ping()
    return body


def cmd_repro(args):
    for n in range(args.n):
        tag = "repro-%s-%d" % (args.label, int(time.time()))
        sess = fresh_copy(args.label, tag)
        name = "repro" + ("-tight" if args.tight else "") + ("+tune-editor" if args.tune_editor_first else "") + ("" if args.gap == 1.0 else "-gap%g" % args.gap)
        run = Run(args.label, name, sess, tag)
        guarded(run, repro_body(args.tune_editor_first, args.gap, args.tight))


def soak_step(run, rng):
    """One random user action of the long scenario."""
    tracks = run.tracks()
    ops = ["open", "close", "resize", "param", "remove_plugin", "add_plugin", "duplicate", "remove_track",
           "add_track", "save", "transport", "bypass"]
    weights = [6, 4, 2, 6, 3, 3, 1, 1, 1, 1, 1, 2]
    only = os.environ.get("QA_OPS")  # e.g. "open,close,resize,param,save,transport"
    if only:
        keep = only.split(",")
        weights = [w if o in keep else 0 for o, w in zip(ops, weights)]
    op = rng.choices(ops, weights=weights)[0]
    # QA_STOP_FOR_CHANGES=1: plug-ins and tracks are added and removed with the transport stopped
    # (Ardour 7.3 corrupts its own heap when that happens while it plays; see the README).
    stopped = os.environ.get("QA_STOP_FOR_CHANGES") == "1" and op in (
        "remove_plugin", "add_plugin", "duplicate", "remove_track", "add_track")
    if stopped:
        run.a.lua("Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI) return 1")
        time.sleep(1.0)
    soak_op(run, rng, op, tracks)
    if stopped:
        time.sleep(1.0)
        run.note("restart loop after the change -> %s" % run.a.lua("return QA.loop_play()"))
    time.sleep(rng.uniform(0.3, 1.5))
    run.ping()


def soak_op(run, rng, op, tracks):
    n = len(tracks)
    if op == "open" and len(run.editors) < 4:
        ti = rng.randint(1, n)
        plugs = tracks[ti - 1][2]
        if plugs:
            run.open_editor(ti, rng.choice(plugs))
    elif op == "close" and run.editors:
        run.close_editor(rng.choice(list(run.editors)))
    elif op == "resize" and run.editors:
        run.resize_editor(rng.choice(list(run.editors)))
    elif op == "param":
        ti = rng.randint(1, n)
        plugs = tracks[ti - 1][2]
        if plugs:
            p = rng.choice(plugs)
            run.note("param %s/%s %s" % (tracks[ti - 1][0], p,
                                         run.a.lua("return QA.move_param(%d, '%s', %d)" % (ti, p, rng.randint(0, 10 ** 6)))))
    elif op == "bypass":
        ti = rng.randint(1, n)
        plugs = tracks[ti - 1][2]
        if plugs:
            p = rng.choice(plugs)
            run.note("bypass %s/%s %s" % (tracks[ti - 1][0], p, run.a.lua("return QA.bypass(%d, '%s')" % (ti, p))))
    elif op == "remove_plugin":
        ti = rng.randint(1, n)
        plugs = tracks[ti - 1][2]
        if plugs:
            p = rng.choice(plugs)
            run.note("remove %s from %s -> %s" % (p, tracks[ti - 1][0], run.a.lua("return QA.remove_plugin(%d, '%s')" % (ti, p))))
            forget_editors(run, tracks[ti - 1][0], p)
    elif op == "add_plugin":
        ti = rng.randint(1, n)
        plugs = tracks[ti - 1][2]
        if len(plugs) < 3:
            p = rng.choice(PLUGS)
            pos = 0 if p == TUNE else len(plugs)
            run.note("add %s to %s -> %s" % (p, tracks[ti - 1][0], run.a.lua("return QA.add_plugin(%d, '%s', %d)" % (ti, p, pos))))
    elif op == "duplicate" and n < 5:
        duplicate_track(run, rng.randint(1, n))
    elif op == "remove_track" and n > 2:
        ti = rng.randint(3, n) if n > 2 else n
        forget_editors(run, tracks[ti - 1][0], None)
        remove_track(run, ti)
    elif op == "add_track" and n < 5:
        st = rng.random() < 0.5
        run.note("add %s track -> %s" % ("stereo" if st else "mono",
                                          run.a.lua("QA.add_track(%s, 'extra') local n = #QA.tracks() QA.add_plugin(n, '%s', 0) return QA.add_plugin(n, '%s', 0)" % ("true" if st else "false", HARM, TUNE))))
    elif op == "save":
        run.note("save -> %s" % run.a.lua("return Session:save_state('', false, false, false, false, false)"))
    elif op == "transport":
        run.a.lua("Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI) return 1")
        time.sleep(rng.uniform(0.3, 2))
        run.note("stop/restart loop -> %s" % run.a.lua("return QA.loop_play()"))


def forget_editors(run, tname, plugin):
    for w, (t, p) in list(run.editors.items()):
        if t == tname and (plugin is None or p == plugin):
            run.editors.pop(w)


STRIP_X0, STRIP_DX, STRIP_EMPTY_Y = 448, 110, 540


def select_strip(run, ti):
    """Click the empty lower part of the strip's processor box: selects that track only."""
    run.a.xdo("mousemove", STRIP_X0 + (ti - 1) * STRIP_DX, STRIP_EMPTY_Y, "click", "1")
    time.sleep(0.3)
    run.a.xdo("mousemove", 1200, 950)


def answer_dialog(run, title_re, dx_from_right, dy_from_bottom, what):
    """Wait for a dialog and click a button given by its offset from the bottom-right corner."""
    for _ in range(40):
        wins = run.a.windows(title_re)
        if wins:
            w = wins[0][0]
            time.sleep(0.6)
            run.a.xdo("windowmove", w, 400, 200)  # on screen and clear of the editors
            run.a.xdo("windowraise", w)
            time.sleep(0.4)
            x, y, ww, hh = run.a.geometry(w)
            run.a.xdo("mousemove", x + ww - dx_from_right, y + hh - dy_from_bottom, "click", "1")
            time.sleep(1.0)
            if run.a.windows(title_re):
                run.note("%s: dialog still open, closing it" % what)
                sh(["wmctrl", "-i", "-c", w], env=run.a.env)
                return False
            return True
        time.sleep(0.25)
    run.note("%s: dialog did not appear" % what)
    return False


def lua_async(run, code):
    """Start a Lua command that opens a modal dialog (it returns once the dialog is answered)."""
    run.a.seq += 1
    path = os.path.join(run.a.run_dir, "cmd")
    with open(path + ".tmp", "w") as f:
        f.write("-- seq %d\n%s\n" % (run.a.seq, code))
    os.rename(path + ".tmp", path)
    return run.a.seq


def duplicate_track(run, ti):
    """Select the track and use Ardour's Duplicate dialog (Track > Duplicate...)."""
    tname = run.tracks()[ti - 1][0]
    select_strip(run, ti)
    lua_async(run, "Editor:access_action('Main', 'duplicate-routes') return 1")
    if answer_dialog(run, "^Duplicate", 59, 51, "duplicate"):
        run.note("duplicated %s via the Duplicate dialog -> %s" % (tname, run.a.lua("return QA.describe()")))


def remove_track(run, ti):
    tname = run.tracks()[ti - 1][0]
    select_strip(run, ti)
    lua_async(run, "Editor:access_action('Editor', 'remove-track') return 1")
    if answer_dialog(run, "^Remove track", 59, 39, "remove track"):
        run.note("removed track %s via dialog -> %s" % (tname, run.a.lua("return QA.describe()")))


def cmd_soak(args):
    end = time.time() + args.minutes * 60
    rng = random.Random(args.seed or int(time.time()))
    while time.time() < end:
        tag = "soak-%s-%d" % (args.label, int(time.time()))
        sess = fresh_copy(args.label, tag)
        run = Run(args.label, "soak", sess, tag)

        def body(run):
            run.start()
            # each launch: ~4-6 min of actions, then save, close, reopen (a new launch)
            t_end = min(end, time.time() + rng.uniform(4, 6) * 60)
            # open the harmony editor early, as in the repro
            run.open_editor(1, HARM)
            while time.time() < t_end:
                soak_step(run, rng)
            run.note("save -> %s" % run.a.lua("return Session:save_state('', false, false, false, false, false)"))
        res = guarded(run, body)
        if res["outcome"] == "clean" and time.time() < end:
            # reopen the saved session in a new launch
            run2 = Run(args.label, "soak-reopen", sess, tag + "-re")

            def body2(run):
                run.start()
                t_end = min(end, time.time() + rng.uniform(1.5, 3) * 60)
                while time.time() < t_end:
                    soak_step(run, rng)
            guarded(run2, body2)


def cmd_editors(args):
    end = time.time() + args.minutes * 60
    rng = random.Random(args.seed or int(time.time()))
    while time.time() < end:
        tag = "editors-%s-%d" % (args.label, int(time.time()))
        sess = fresh_copy(args.label, tag)
        run = Run(args.label, "editors", sess, tag)

        def body(run):
            run.start()
            t_end = min(end, time.time() + rng.uniform(5, 8) * 60)
            while time.time() < t_end:
                tracks = run.tracks()
                if run.editors and (len(run.editors) >= 3 or rng.random() < 0.45):
                    w = rng.choice(list(run.editors))
                    if rng.random() < 0.3:
                        run.resize_editor(w)
                    run.close_editor(w)
                else:
                    ti = rng.randint(1, len(tracks))
                    run.open_editor(ti, rng.choice(tracks[ti - 1][2]))
                time.sleep(rng.uniform(0.2, 3.0))
                run.ping()
        guarded(run, body)


# --- typing into a value box after a popup list (keystrokes lost) ------------------
# Offsets inside Ardour's plug-in window (client area, unscaled editor): both editors put the
# preset box at the same place; list items are 24 px apart below "Default".
PRESET_BOX = (188, 83)
PRESET_ITEM0 = (128, 142)
VALUE_BOX = {"Sorivanta Tune": (279, 307), "Sorivanta": (67, 571)}   # FLEX-TUNE, MIX
VALUE_PARAM = {"Sorivanta Tune": "Flex-Tune", "Sorivanta": "Mix"}
TYPING = os.path.join(QA, "typing.jsonl")


def param_value(run, ti, plugin, label):
    return float(run.a.lua(
        "local p = QA.find_plugin(QA.track(%d), '%s') local plug = p:to_insert():plugin(0) "
        "for j = 0, plug:parameter_count() - 1 do if plug:parameter_label(j) == '%s' then "
        "local v = ARDOUR.LuaAPI.get_processor_param(p, j, true) return v end end error('no param')"
        % (ti, plugin, label)))


def crop(run, centre):
    x, y = centre
    return subprocess.run(["import", "-window", "root", "-crop", "60x12+%d+%d" % (x - 30, y - 6), "rgb:-"],
                          capture_output=True, env=run.a.env, timeout=20).stdout


def value_box_open(run, centre):
    """The value box's text editor has a black background; the closed box has none."""
    x, y = centre
    p1 = subprocess.run(["import", "-window", "root", "-crop", "50x14+%d+%d" % (x - 25, y - 7), "png:-"],
                        capture_output=True, env=run.a.env, timeout=20).stdout
    p2 = subprocess.run(["convert", "png:-", "-format", "%[fx:minima]", "info:"], input=p1,
                        capture_output=True, timeout=20).stdout
    try:
        return float(p2) < 0.02
    except ValueError:
        return None


def rolling(run):
    return run.a.lua("return tostring(Session:transport_rolling())") == "true"


def space_toggles(run):
    """Press space where the keyboard focus is; True if Ardour's transport toggled (restored after)."""
    before = rolling(run)
    run.a.xdo("key", "space")
    time.sleep(1.0)
    after = rolling(run)
    if after != before:
        run.a.lua("return QA.loop_play()" if before else
                  "Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI) return 1")
        time.sleep(0.8)
        if before and not rolling(run):
            run.a.lua("return QA.loop_play()")
    return after != before


def typing_record(run, entry):
    entry.update({"label": run.label, "pid": run.a.pid, "time": time.strftime("%H:%M:%SZ", time.gmtime())})
    with open(TYPING, "a") as f:
        f.write(json.dumps(entry) + "\n")
    log("TYPING " + json.dumps(entry))


def typing_body(trials, rng):
    def body(run):
        run.start()
        for plugin in ("Sorivanta Tune", "Sorivanta"):
            ti = 2
            w = run.open_editor(ti, plugin)
            if not w:
                raise RuntimeError("editor did not open")
            run.a.xdo("windowmove", w, 1000, 100)
            time.sleep(1.0)
            x0, y0, _, _ = run.a.geometry(w)

            def at(off):
                return x0 + off[0], y0 + off[1]

            # untouched editor: does space reach Ardour?
            typing_record(run, {"plugin": plugin, "check": "space-untouched", "ok": space_toggles(run)})
            for k in range(trials):
                item = 1 + k % 5
                # With QA_MENU_WAIT, waits (up to that many s) for the list to show at the item before
                # resting 0.4 s; menu_after_s says how long it took.
                item_xy = (PRESET_ITEM0[0] + x0, PRESET_ITEM0[1] + y0 + 24 * item)
                before = crop(run, item_xy)
                run.a.xdo("mousemove", *at(PRESET_BOX), "click", "1")
                menu_clicked = time.time()
                time.sleep(0.2)
                while crop(run, item_xy) == before and time.time() - menu_clicked < float(os.environ.get("QA_MENU_WAIT", "0")):
                    time.sleep(0.1)
                menu_after = round(time.time() - menu_clicked, 2)
                time.sleep(max(0.0, 0.8 - (time.time() - menu_clicked)) if not os.environ.get("QA_MENU_WAIT") else 0.4)
                # The pointer rests on the item before the click, as a hand's does.
                run.a.xdo("mousemove", PRESET_ITEM0[0] + x0, PRESET_ITEM0[1] + y0 + 24 * item)
                time.sleep(float(os.environ.get("QA_ITEM_REST", "0.25")))
                run.a.xdo("click", "1")
                time.sleep(0.8)
                picked_shot = run.a.screenshot("last-pick.png")
                if k % 4 == 3:
                    typing_record(run, {"plugin": plugin, "check": "space-after-list-pick", "ok": space_toggles(run)})
                want = rng.choice([v for v in range(12, 96) if v % 10 != 0])
                run.a.xdo("mousemove", *at(VALUE_BOX[plugin]), "click", "1")
                # Waits up to QA_OPEN_WAIT s for the box to open, so that a slow box and a lost click
                # tell apart (open_after_s).
                clicked = time.time()
                time.sleep(0.3)
                opened = value_box_open(run, at(VALUE_BOX[plugin]))
                while not opened and time.time() - clicked < float(os.environ.get("QA_OPEN_WAIT", "0.6")):
                    time.sleep(0.2)
                    opened = value_box_open(run, at(VALUE_BOX[plugin]))
                open_after = round(time.time() - clicked, 2)
                run.a.xdo("type", "--delay", "60", str(want))
                run.a.xdo("key", "Return")
                time.sleep(0.8)
                got = param_value(run, ti, plugin, VALUE_PARAM[plugin])
                ok = abs(got * 100 - want) < 1.0
                if not ok or k == 0:
                    run.a.screenshot("typing-%s-%d-%s.png" % (plugin.replace(" ", ""), k, "ok" if ok else "lost"))
                    os.replace(picked_shot, os.path.join(run.a.logdir, "typing-%s-%d-%s-after-pick.png"
                                                         % (plugin.replace(" ", ""), k, "ok" if ok else "lost")))
                typing_record(run, {"plugin": plugin, "check": "type-after-list-pick", "preset_item": item,
                                    "typed": want, "value": round(got * 100, 1), "ok": ok,
                                    "editor_open_before_typing": opened, "open_after_s": open_after,
                                    "menu_after_s": menu_after})
                # leave the value box in any case (a lost entry leaves it open)
                run.a.xdo("key", "Escape")
                time.sleep(0.3)
            # a click on Ardour's own window (empty mixer area), then space
            run.a.xdo("mousemove", 700, 700, "click", "1")
            time.sleep(0.5)
            typing_record(run, {"plugin": plugin, "check": "space-after-click-on-ardour", "ok": space_toggles(run)})
            run.close_editor(w)
            time.sleep(1)
    return body


def cmd_typing(args):
    rng = random.Random(args.seed or 7)
    for n in range(args.n):
        tag = "typing-%s-%d" % (args.label, int(time.time()))
        sess = fresh_copy(args.label, tag)
        run = Run(args.label, "typing", sess, tag)
        guarded(run, typing_body(args.trials, rng))


def cmd_typing_table(args):
    rows = {}
    for line in open(TYPING):
        e = json.loads(line)
        k = (e["label"], e["plugin"], e["check"])
        r = rows.setdefault(k, [0, 0])
        r[0] += 0 if e["ok"] else 1
        r[1] += 1
    print("| build | plug-in | check | failed / tried |")
    print("|---|---|---|---|")
    for (label, plugin, check), (bad, n) in sorted(rows.items()):
        print("| %s | %s | %s | %d / %d |" % (label, plugin, check, bad, n))


def cmd_table(args):
    rows = {}
    for line in open(RESULTS):
        e = json.loads(line)
        if args.label and e["label"] != args.label:
            continue
        k = (e["label"], e["scenario"])
        r = rows.setdefault(k, {"launches": 0, "minutes": 0.0, "hang": 0, "crash": 0, "xerror": 0,
                                "exit": 0, "clean": 0, "error": 0})
        r["launches"] += 1
        r["minutes"] += e["minutes"]
        r[e["outcome"]] = r.get(e["outcome"], 0) + 1
    print("| build | scenario | launches | minutes | hung | crashed | X-error exits | other exits | harness errors | clean |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (label, sc), r in sorted(rows.items()):
        print("| %s | %s | %d | %.1f | %d | %d | %d | %d | %d | %d |" % (
            label, sc, r["launches"], r["minutes"], r["hang"], r["crash"], r["xerror"], r["exit"],
            r["error"], r["clean"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("base"); p.add_argument("label")
    p = sub.add_parser("repro"); p.add_argument("label"); p.add_argument("-n", type=int, default=1)
    p.add_argument("--tune-editor-first", action="store_true")
    p.add_argument("--gap", type=float, default=1.0, help="seconds between remove and re-add")
    p.add_argument("--tight", action="store_true", help="re-add in front and remove the old one in one GUI-thread turn")
    for name in ("soak", "editors"):
        p = sub.add_parser(name); p.add_argument("label"); p.add_argument("-m", "--minutes", type=float, default=10)
        p.add_argument("--seed", type=int, default=0)
    p = sub.add_parser("typing"); p.add_argument("label"); p.add_argument("-n", type=int, default=1)
    p.add_argument("--trials", type=int, default=12); p.add_argument("--seed", type=int, default=0)
    p = sub.add_parser("table"); p.add_argument("--label", default="")
    sub.add_parser("typing-table")
    args = ap.parse_args()
    if args.cmd == "base":
        build_base(args.label)
    elif args.cmd == "repro":
        cmd_repro(args)
    elif args.cmd == "soak":
        cmd_soak(args)
    elif args.cmd == "editors":
        cmd_editors(args)
    elif args.cmd == "table":
        cmd_table(args)
    elif args.cmd == "typing":
        cmd_typing(args)
    elif args.cmd == "typing-table":
        cmd_typing_table(args)


if __name__ == "__main__":
    main()
