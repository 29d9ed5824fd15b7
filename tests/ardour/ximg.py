"""Root-window screenshots as raw RGB (via ImageMagick's import), for locating widgets by colour."""
import subprocess


class Shot:
    def __init__(self, env, window="root"):
        data = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], capture_output=True, env=env,
                              timeout=30).stdout
        # P6\n<w> <h>\n<max>\n<data>
        parts = data.split(b"\n", 3)
        self.w, self.h = map(int, parts[1].split())
        self.px = parts[3]

    def rgb(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.px[i:i + 3])


def is_plugin_red(p):
    r, g, b = p
    return r >= 75 and r - g >= 30 and abs(g - b) <= 8 and g <= 110


def plugin_entries(shot, x_from=380, x_to=1790, y_from=150, y_to=600):
    """Plug-in entries of the mixer's processor boxes, as a list of strips (left to
    right), each a list of (x, y) centres (top to bottom). Entries are found by
    Ardour's default plug-in colour (a red gradient)."""
    cols = []
    for x in range(x_from, x_to, 2):
        runs, start, last = [], None, None
        for y in range(y_from, y_to):
            if is_plugin_red(shot.rgb(x, y)):
                if start is None:
                    start = y
                last = y
            elif start is not None and y - last > 7:
                # text on the entry makes short gaps; a longer one ends the entry
                if last - start >= 12:
                    runs.append((start, last + 1))
                start = None
        cols.append((x, runs))
    # Adjacent columns with entries form one strip; its entries are the run
    # pattern most columns agree on.
    clusters, cur = [], []
    for x, runs in cols:
        if runs:
            cur.append((x, runs))
        elif cur:
            clusters.append(cur)
            cur = []
    if cur:
        clusters.append(cur)
    result = []
    for c in clusters:
        if len(c) < 15:
            continue
        counts = {}
        for x, runs in c:
            counts.setdefault(len(runs), []).append(runs)
        best = max(counts.values(), key=len)
        n = len(best[0])
        ys = [sum((r[k][0] + r[k][1]) / 2 for r in best) / len(best) for k in range(n)]
        xm = (c[0][0] + c[-1][0]) // 2
        result.append([(xm, int(y)) for y in ys])
    return result
