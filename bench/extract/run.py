#!/usr/bin/python3
"""Customers pass throughput against isql-fb on the same query, database and disk.

For each size it builds a WIN1250 database of generated customers (Polish letters, quotes,
NULLs) with isql-fb, then runs, several times and interleaved:
  pass   extract_bench pass  DB OUT   the customers pass writing customers.ndjson
  isql   isql-fb -ch WIN1250 -o FILE  the same SELECT dumped to a file by isql
  fetch  extract_bench fetch DB       the fetch loop alone (the floor)
and prints the median wall and CPU time, rows per second and peak resident memory of each as a
Markdown table. A database without rows is measured first: the start-up that every tool pays.
Usage: bench/extract/run.py [--build-dir build] [--work /tmp/vv-bench] [--runs 5] [sizes...]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

import clinic_data

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def customer_table():
    schema = open(os.path.join(ROOT, "tests/extract/fixtures/legacy_schema.sql")).read()
    return re.search(r"CREATE TABLE CUSTOMER .*?;", schema, re.S).group(0)




def build_database(work, rows):
    path = os.path.join(work, "customers-%d.fdb" % rows)
    if os.path.exists(path):
        return path
    script = os.path.join(work, "build-%d.sql" % rows)
    with open(script, "w") as f:
        f.write("SET NAMES UTF8;\nCREATE DATABASE '%s.tmp' USER 'SYSDBA' DEFAULT CHARACTER SET WIN1250;\n"
                % path)
        f.write(customer_table() + "\nCOMMIT;\n")
        if rows:
            f.write(clinic_data.block(clinic_data.ROWS["CUSTOMER"], rows))
    subprocess.run(["isql-fb", "-q", "-b", "-i", script], check=True)
    os.rename(path + ".tmp", path)
    return path


def measure(argv, env, output=None):
    """Wall seconds, CPU seconds (user + system) and peak resident kilobytes of one run.

    The tool's output file from the previous run is removed first, outside the timing: every
    run writes a new file, as an extraction writes a new bundle. Truncating the previous run's
    file would otherwise charge the tool for the kernel dropping up to a gigabyte of cache."""
    if output and os.path.exists(output):
        os.remove(output)
        os.sync()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work", default="/tmp/vv-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("sizes", nargs="*", type=int, default=[100000, 1000000])
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ, FIREBIRD_LOCK=os.path.join(args.work, "lock"))
    os.makedirs(env["FIREBIRD_LOCK"], exist_ok=True)
    os.environ.update(FIREBIRD_LOCK=env["FIREBIRD_LOCK"])  # also for building the databases
    bench = os.path.join(args.build_dir, "bench", "extract_bench")
    select = subprocess.run([bench, "sql"], capture_output=True, text=True, check=True).stdout.strip()

    print("Median of %d runs. 'net' subtracts the same tool's median on an empty table (start-up of"
          " the embedded engine, attach, prepare), so it is the cost of the rows alone." % args.runs)
    print()
    print("| rows | tool | wall s | rows/s | net rows/s | CPU s | rows/CPU s | peak RSS MiB |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    empty = None
    for rows in [0] + args.sizes:
        db = build_database(args.work, rows)
        out = os.path.join(args.work, "out")
        os.makedirs(out, exist_ok=True)
        query = os.path.join(args.work, "dump.sql")
        with open(query, "w") as f:
            f.write("SET BAIL ON;\nCONNECT '%s' USER 'SYSDBA';\n%s;\n" % (db, select))
        dump = os.path.join(out, "isql.txt")
        tools = {
            "pass": [bench, "pass", db, out],
            "isql": ["isql-fb", "-q", "-ch", "WIN1250", "-o", dump, "-i", query],
            "fetch": [bench, "fetch", db],
        }
        outputs = {"pass": os.path.join(out, "customers.ndjson"), "isql": dump}
        results = {name: [] for name in tools}
        for _ in range(args.runs):
            for name, argv in tools.items():
                results[name].append(measure(argv, env, outputs.get(name)))
        medians = {name: [statistics.median(r[i] for r in results[name]) for i in range(3)]
                   for name in tools}
        if rows == 0:
            empty = medians
            for name in tools:
                wall, cpu, rss = medians[name]
                print("| 0 | %s | %.2f | | | %.2f | | %.1f |" % (name, wall, cpu, rss / 1024))
            continue
        for name in tools:
            wall, cpu, rss = medians[name]
            net = wall - empty[name][0]
            print("| %d | %s | %.2f | %.0f | %.0f | %.2f | %.0f | %.1f |"
                  % (rows, name, wall, rows / wall, rows / net if net > 0 else 0, cpu, rows / cpu,
                     rss / 1024))
        sys.stdout.flush()

if __name__ == "__main__":
    main()
