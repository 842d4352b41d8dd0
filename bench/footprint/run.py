#!/usr/bin/python3
"""Resident cost of the tray program beside the smallest Qt tray program, on one Xvfb desktop.

Run by hand from the repository root after a build (see bench/README.md):
    bench/footprint/run.py [--build build] [--idle 60] [--quiet 600] [--cycles 10]
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from desktop import Desktop, wait_until  # noqa: E402

SETTINGS_TITLE = "Ustawienia: Vevudizizu Velmora"
TICK = os.sysconf("SC_CLK_TCK")


def children_map():
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    return parents


def tree(pid):
    """The process and all its descendants."""
    parents = children_map()
    found = [pid]
    for p in found:
        found.extend(c for c, parent in parents.items() if parent == p)
    return found


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def pss_kib(pid):
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    fields = read(f"/proc/{pid}/stat").rsplit(")", 1)[-1].split()
    return (int(fields[11]) + int(fields[12])) / TICK if len(fields) > 12 else 0.0


def switches(pid):
    """Context switches of every thread: each is one wake-up of that thread or one preemption."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task") if os.path.isdir(f"/proc/{pid}/task") else []:
        for line in read(f"/proc/{pid}/task/{tid}/status").splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def footprint(pid):
    pids = tree(pid)
    row = {"pss_mib": sum(pss_kib(p) for p in pids) / 1024, "processes": len(pids)}
    print(row, file=sys.stderr, flush=True)
    return row


def activity(pid):
    pids = tree(pid)
    return {"cpu": sum(cpu_seconds(p) for p in pids), "switches": sum(switches(p) for p in pids),
            "processes": len(pids)}


def isolated(program):
    # The program's own network holds only loopback: the paired program's heartbeat and update
    # check reach nothing outside this machine.
    return ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$0"', program]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--idle", type=float, default=60, help="seconds idle before measuring")
    parser.add_argument("--quiet", type=float, default=600, help="seconds of CPU and wake-up count")
    parser.add_argument("--cycles", type=int, default=10, help="settings window opened and closed")
    args = parser.parse_args()

    subprocess.run(["cmake", "--build", args.build, "--target", "vevudizizu-velmora",
                    "footprint_plain_tray"], check=True, stdout=subprocess.DEVNULL)
    program = os.path.abspath(os.path.join(args.build, "vevudizizu-velmora"))
    plain = os.path.abspath(os.path.join(args.build, "bench", "footprint_plain_tray"))

    desktop = Desktop()
    try:
        os.makedirs(desktop.config_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(desktop.config_dir, "connector.json"), "w") as f:
            # Paired, the service out of reach: the tray says offline and the windows stay hidden.
            json.dump({"connector_id": "c-bench", "api_url": "https://127.0.0.1:9"}, f)
        baseline = subprocess.Popen([plain], env=desktop.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
        app = subprocess.Popen(isolated(program), env=desktop.env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
        desktop.apps.extend([baseline, app])
        if not desktop.wait_ready(app):
            sys.exit("the program did not start: " + app.stdout.read().decode(errors="replace"))
        rows = []

        time.sleep(args.idle)
        rows.append(("plain Qt tray program, idle", footprint(baseline.pid)))
        rows.append(("paired, windows hidden, idle", footprint(app.pid)))
        hidden = rows[-1][1]["pss_mib"]

        start = {"plain": activity(baseline.pid), "app": activity(app.pid)}
        time.sleep(args.quiet)
        end = {"plain": activity(baseline.pid), "app": activity(app.pid)}

        second = subprocess.run(isolated(program), env=desktop.env, timeout=60)
        assert second.returncode == 0, "the second start did not reach the first"
        main_window = wait_until(desktop.visible_main_windows)
        assert main_window, "the main window did not show"
        time.sleep(args.idle)
        rows.append(("main window shown, idle", footprint(app.pid)))

        gear = desktop.gear(main_window[0])
        after = []
        for cycle in range(args.cycles):
            desktop.click(*gear, 1)
            settings = wait_until(lambda: desktop.visible_named(SETTINGS_TITLE))
            assert settings, "the settings window did not open"
            time.sleep(3)  # its page loads and asks for its state
            if cycle == 0:
                rows.append(("settings window open", footprint(app.pid)))
            # A close request sent while the window is still being mapped can be lost.
            for _ in range(5):
                desktop.request_close(settings[0][0])
                if wait_until(lambda: not desktop.existing_named(SETTINGS_TITLE), timeout=6):
                    break
            else:
                raise AssertionError("the settings window did not close")
            time.sleep(3)
            after.append(footprint(app.pid))
        rows.append(("settings closed after 1 opening", after[0]))
        rows.append((f"settings closed after {args.cycles} openings", after[-1]))
    finally:
        desktop.close()

    print("| state | PSS MiB | processes |")
    print("|---|---:|---:|")
    for name, row in rows:
        print(f"| {name} | {row['pss_mib']:.1f} | {row['processes']} |")
    print()
    print(f"paired and hidden against the plain tray program: {hidden / rows[0][1]['pss_mib']:.2f}x")
    growth = (after[-1]["pss_mib"] - after[0]["pss_mib"]) / after[0]["pss_mib"] * 100
    print(f"growth from the first to the last settings closing: {growth:+.1f} %")
    print()
    minutes = args.quiet / 60
    print(f"over {minutes:g} idle minutes (paired, windows hidden):")
    print("| program | CPU s | context switches | per minute |")
    print("|---|---:|---:|---:|")
    for key, name in (("plain", "plain Qt tray program"), ("app", "tray program")):
        cpu = end[key]["cpu"] - start[key]["cpu"]
        woke = end[key]["switches"] - start[key]["switches"]
        print(f"| {name} | {cpu:.2f} | {woke} | {woke / minutes:.1f} |")


if __name__ == "__main__":
    main()
