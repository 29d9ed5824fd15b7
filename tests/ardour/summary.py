#!/usr/bin/env python3
"""Counts per build and scenario group from results.jsonl (diagnostic variants listed apart)."""
import json, collections, os
QA = os.path.dirname(os.path.abspath(__file__))

def group(sc):
    if sc.startswith("repro"):
        return "short repro (all variants)"
    if "only-" in sc or "no-" in sc or "malloc" in sc:
        return "diagnostic: " + sc.replace("soak-reopen", "soak")
    if sc.startswith("soak"):
        return "long scenario (incl. reopen)"
    return sc

rows = collections.OrderedDict()
for l in open(os.path.join(QA, "results.jsonl")):
    e = json.loads(l)
    k = (e["label"], group(e["scenario"]))
    r = rows.setdefault(k, collections.Counter())
    r["launches"] += 1
    r["minutes"] += e["minutes"]
    r[e["outcome"]] += 1
print("| build | scenario | launches | minutes | hung | crashed | X-error exits | clean | harness errors |")
print("|---|---|---|---|---|---|---|---|---|")
for (label, g), r in sorted(rows.items()):
    print("| %s | %s | %d | %.1f | %d | %d | %d | %d | %d |" % (label, g, r["launches"], r["minutes"], r["hang"],
          r["crash"] + r["exit"], r["xerror"], r["clean"], r["error"]))
