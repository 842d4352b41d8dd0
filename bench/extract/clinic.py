#!/usr/bin/python3
"""A whole clinic extracted beside its floor, on a quiet disk and on a busy one.

Builds the generated clinic of clinic_data.py once (database and document files under --work),
then runs, interleaved and pinned to the given cores, --runs times each:
  floor   clinic_bench floor DB       each pass's queries, every row fetched and every blob read,
                                      nothing mapped or written (what the engine and the client
                                      library cost)
  after   clinic_bench run DB OUT     the whole extraction of this build, photos and documents on
  before  the same with --before, a build of the code before the change (the baseline)
each once with the disk quiet and once while a parallel writer keeps it busy (256 MiB written and
flushed, again and again, on the same disk). Every run writes a new bundle: the previous one is
removed and the disk synced before it, outside the timing. Prints Markdown tables of medians:
the whole run, then every pass (wall, CPU, peak resident memory during the pass, rows fetched per
second), and the load average of the machine around each round.
Usage: bench/extract/clinic.py --build-dir build --before DIR [--work DIR] [--runs 3]
       [--cores 6,7] [--writer-core 5] [--scale 1]
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clinic_data  # noqa: E402


def busy_writer(path, core):
    """A process that writes 256 MiB and flushes it, again and again, until killed."""
    code = ("import os\nb = b'\\xa5' * (1 << 20)\nwhile True:\n"
            "    fd = os.open(%r, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)\n"
            "    for _ in range(256): os.write(fd, b)\n"
            "    os.fsync(fd); os.close(fd)\n" % path)
    return subprocess.Popen(["taskset", "-c", core, sys.executable, "-c", code])


def measure(argv, env, out):
    """The tool's own lines (per pass and 'all'), its process wall time and peak (wait4)."""
    if out and os.path.exists(out):
        shutil.rmtree(out)
    os.sync()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, text=True)
    text = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: %s" % " ".join(argv))
    passes = {}
    for line in text.splitlines():
        key, rows, pwall, cpu, peak = line.split("\t")
        passes[key] = (int(rows), float(pwall), float(cpu), int(peak) / 1024)
    # The tool resets the kernel's peak before each pass (so wait4's is that of the last pass);
    # its own "all" line keeps the greatest.
    passes["process"] = (0, wall, usage.ru_utime + usage.ru_stime, passes["all"][3])
    return passes


def bundle_digest(bundle):
    """One digest of every file of the bundle but the manifest's time of making."""
    digest = hashlib.sha256()
    for folder, dirs, files in sorted(os.walk(bundle)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            digest.update(os.path.relpath(path, bundle).encode() + b"\0")
            with open(path, "rb") as f:
                for line in f:
                    if name != "manifest.json" or b'"extracted_at"' not in line:
                        digest.update(line)
    return digest.hexdigest()


def detail_json_bytes(bundle):
    """The JSON bytes of the treatment lines in treatments.ndjson (the largest detail table)."""
    total = lines = 0
    with open(os.path.join(bundle, "treatments.ndjson"), encoding="utf-8") as f:
        for line in f:
            for item in json.loads(line)["data"]["items"]:
                total += len(json.dumps(item, separators=(",", ":"), ensure_ascii=False,
                                        sort_keys=True).encode())
                lines += 1
    return total, lines


def load():
    return "%.1f" % os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--before", required=True, help="build folder of the code before")
    parser.add_argument("--work", default="/tmp/vv-clinic")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", default="6,7")
    parser.add_argument("--writer-core", default="5")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--conditions", default="quiet,busy")
    parser.add_argument("--tools", default="floor,after,before")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    lock = os.path.join(args.work, "lock")
    os.makedirs(lock, exist_ok=True)
    env = dict(os.environ, FIREBIRD_LOCK=lock)
    os.environ["FIREBIRD_LOCK"] = lock
    db, _ = clinic_data.build(args.work, args.scale, log=lambda s: print(s, file=sys.stderr))
    print("Database: %s (%.1f GB); %s." % (db, os.path.getsize(db) / 1e9,
                                           clinic_data.describe(args.scale)))
    out = os.path.join(args.work, "bundle")
    pin = ["taskset", "-c", args.cores]
    tools = {
        "floor": pin + [os.path.join(args.build_dir, "bench", "clinic_bench"), "floor", db],
        "after": pin + [os.path.join(args.build_dir, "bench", "clinic_bench"), "run", db, out],
        "before": pin + [os.path.join(args.before, "bench", "clinic_bench"), "run", db, out],
    }
    conditions = args.conditions.split(",")
    tools = {name: tools[name] for name in args.tools.split(",")}
    # One untimed fetch first, so that every timed run finds the database in the page cache.
    measure(tools["floor"], env, None)

    results = {(c, t): [] for c in conditions for t in tools}
    loads = []
    digests = {}
    for r in range(args.runs):
        for condition in conditions:
            for name, argv in tools.items():
                writer = None
                if condition == "busy":
                    writer = busy_writer(os.path.join(args.work, "busy.bin"), args.writer_core)
                    time.sleep(2)
                before = load()
                results[(condition, name)].append(measure(argv, env, out if name != "floor" else None))
                if name != "floor" and name not in digests:
                    digests[name] = bundle_digest(out)
                loads.append((r + 1, condition, name, before, load()))
                if writer:
                    writer.kill()
                    writer.wait()
                print("run %d %s %s: %.1f s" % (r + 1, condition, name,
                                                results[(condition, name)][-1]["process"][1]),
                      file=sys.stderr)
    bytes_, lines = detail_json_bytes(out)
    if len(set(digests.values())) > 1:
        sys.exit("the bundles of the two builds differ")

    def med(condition, tool, key, i):
        return statistics.median(run[key][i] for run in results[(condition, tool)])

    print()
    print("The bundles of the builds are the same bytes (sha256 %s, the manifest's time left out)."
          % digests["after"])
    print("Largest detail table: %d treatment lines, %.1f MiB of JSON; memory goal 1.5 x that + 64"
          " MiB = %.1f MiB." % (lines, bytes_ / 2**20, 1.5 * bytes_ / 2**20 + 64))
    print()
    print("| disk | tool | wall s | x floor | x floor, run by run | CPU s | peak RSS MiB |")
    print("|---|---|---:|---:|---|---:|---:|")
    for c in conditions:
        floor_wall = med(c, "floor", "process", 1)
        floors = [run["process"][1] for run in results[(c, "floor")]]
        for t in tools:
            wall = med(c, t, "process", 1)
            paired = [run["process"][1] / f for run, f in zip(results[(c, t)], floors)]
            print("| %s | %s | %.1f | %.2f | %s | %.1f | %.0f |" % (
                c, t, wall, wall / floor_wall, " ".join("%.2f" % p for p in paired),
                med(c, t, "process", 2), med(c, t, "process", 3)))
    keys = [k for k in results[(conditions[0], "floor")][0] if k not in ("all", "process")]
    for c in conditions:
        print()
        print("Per pass, %s disk: medians; rows fetched by the pass's queries, and per second by"
              " the run after the change." % c)
        print()
        print("| pass | rows | " + " | ".join("%s wall s" % t for t in tools) + " | after x floor | "
              + " | ".join("%s CPU s" % t for t in tools) + " | "
              + " | ".join("%s peak MiB" % t for t in tools if t != "floor") + " | after rows/s |")
        print("|---|---:|" + "---:|" * (3 * len(tools) + 1))
        for k in keys:
            rows = results[(c, "floor")][0][k][0]
            walls = [med(c, t, k, 1) for t in tools]
            after = med(c, "after", k, 1)
            floor = med(c, "floor", k, 1)
            print("| %s | %d | " % (k, rows) + " | ".join("%.2f" % w for w in walls)
                  + " | %.2f | " % (after / floor if floor else 0)
                  + " | ".join("%.2f" % med(c, t, k, 2) for t in tools) + " | "
                  + " | ".join("%.0f" % med(c, t, k, 3) for t in tools if t != "floor")
                  + " | %.0f |" % (rows / after if after else 0))
    print()
    print("Load average (1 min) before and after each run: " +
          "; ".join("%d %s %s %s-%s" % l for l in loads))


if __name__ == "__main__":
    main()
