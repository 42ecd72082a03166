#!/usr/bin/env python3
"""The churn benchmark's runs as two Markdown tables, one row per server and
SDL driver: counts summed over the runs, medians the median of the runs'
medians, worst the worst of any run. Reads one or more JSON files written
with --benchmark_out_format=json."""
import json
import math
import statistics
import sys


def rows(paths):
    runs = {}
    for path in paths:
        with open(path) as f:
            text = f.read()
        try:
            # Google Benchmark writes a counter without a value as a bare nan.
            data = json.loads(text.replace(": nan", ": NaN").replace(": -nan", ": NaN"))
        except json.JSONDecodeError:
            print(f"churn_table: {path} is not whole JSON (a run still going?)", file=sys.stderr)
            continue
        for b in data["benchmarks"]:
            if b.get("run_type", "iteration") != "iteration":
                continue
            kind, config = b["name"].split("/")[:2]
            runs.setdefault((kind, config), []).append(b)
    return runs


def nums(runs, key):
    return [r[key] for r in runs if key in r and not math.isnan(r[key])]


def median(runs, key, scale=1.0):
    v = nums(runs, key)
    return f"{statistics.median(v) * scale:.0f}" if v else "-"


def worst(runs, key):
    v = nums(runs, key)
    return f"{max(v):.0f}" if v else "-"


def total(runs, key):
    return f"{sum(nums(runs, key)):.0f}"


def main(paths):
    runs = rows(paths)
    configs = sorted({c for _, c in runs})
    print("| restarts: server, SDL driver | runs (failed) | freezes | lost for good | "
          "not back before the next kill | not heard within 1 s | silence per restart, "
          "median / worst (ms) | RSS per reopen, median (KB) |")
    print("|---|---|---|---|---|---|---|---|")
    for c in configs:
        r = runs.get(("BM_RestartChurn", c), [])
        ok = [x for x in r if not x.get("error_occurred")]
        print(f"| {c} | {len(ok)} ({len(r) - len(ok)}) | {total(ok, 'freezes')} | "
              f"{total(ok, 'lost')} | {total(ok, 'not_back')} of {total(ok, 'restarts')} | "
              f"{total(ok, 'late_1s')} | {median(ok, 'restart_med_ms')} / "
              f"{worst(ok, 'restart_max_ms')} | {median(ok, 'rss_kb_per_reopen')} |")
    print()
    print("| sinks: server, SDL driver | runs (failed) | freezes | unplugs | silence per "
          "unplug, median / worst (ms) | per default switch (ms) | per unused sink "
          "added or removed (ms) |")
    print("|---|---|---|---|---|---|---|")
    for c in configs:
        r = runs.get(("BM_SinkChurn", c), [])
        ok = [x for x in r if not x.get("error_occurred")]
        print(f"| {c} | {len(ok)} ({len(r) - len(ok)}) | {total(ok, 'freezes')} | "
              f"{total(ok, 'unplugs')} | {median(ok, 'unplug_med_ms')} / "
              f"{worst(ok, 'unplug_max_ms')} | {median(ok, 'switch_med_ms')} / "
              f"{worst(ok, 'switch_max_ms')} | {median(ok, 'idle_med_ms')} / "
              f"{worst(ok, 'idle_max_ms')} |")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: churn_table.py RESULT.json...")
    main(sys.argv[1:])
