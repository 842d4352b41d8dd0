#!/usr/bin/python3
"""Bundle upload throughput and memory against curl posting the same chunk bodies.

For each size it generates a bundle of customer records (upload_bench gen), captures the chunk
bodies that one upload sends (a service that saves them), and then runs, interleaved:
  upload  upload_bench upload CFG DIR URL   the whole upload: count, read, re-write, post, state
  curl    curl -K chunks.cfg                 the same chunk bodies posted in one run, one connection
  curl-runs                                 the same in consecutive curl runs of 500 bodies each
against the same loopback service (upload_bench serve, its own process, parsing every chunk).
Prints median wall and CPU seconds, records per second and peak resident memory as Markdown.
Usage: bench/upload/run.py [--build-dir build] [--work /tmp/vv-upload-bench] [--runs 3] [sizes...]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

RUN_CHUNKS = 500
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def start_server(bench, work, name, save_dir=None):
    port_file = os.path.join(work, name + ".port")
    if os.path.exists(port_file):
        os.remove(port_file)
    args = [bench, "serve", port_file] + ([save_dir] if save_dir else [])
    server = subprocess.Popen(args)
    while not os.path.exists(port_file) or not open(port_file).read():
        time.sleep(0.05)
    return server, "http://127.0.0.1:%s" % open(port_file).read()


def measure(args):
    start = time.monotonic()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("failed: %s" % " ".join(args))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def curl_config(names, url, path):
    with open(path, "w") as cfg:
        for i, name in enumerate(names):
            if i:
                cfg.write("next\n")
            cfg.write('url = "%s/v1/import/packages/bench-package/chunks"\n' % url)
            cfg.write('data-binary = "@%s"\n' % name)
            cfg.write('header = "Content-Type: application/json"\n')
            cfg.write('header = "Authorization: Bearer bench-token"\n')
            cfg.write('header = "Expect:"\n')
            cfg.write('output = "/dev/null"\n')
            cfg.write("silent\nfail\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--work", default="/tmp/vv-upload-bench")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("sizes", nargs="*", type=int, default=[100000, 1000000])
    a = p.parse_args()
    bench = os.path.join(a.build_dir, "bench", "upload_bench")
    os.makedirs(a.work, exist_ok=True)
    rows = []
    loads = {}
    for n in a.sizes:
        bundle = os.path.join(a.work, "bundle-%d" % n)
        if not os.path.exists(os.path.join(bundle, "manifest.json")):
            subprocess.check_call([bench, "gen", bundle, str(n)])
        cfg_dir = os.path.join(a.work, "cfg")
        bodies = os.path.join(a.work, "bodies-%d" % n)
        shutil.rmtree(bodies, ignore_errors=True)
        os.makedirs(bodies)
        saver, url = start_server(bench, a.work, "saver", bodies)
        subprocess.check_call([bench, "upload", cfg_dir, bundle, url], stdout=subprocess.DEVNULL)
        saver.kill()
        saver.wait()
        server, url = start_server(bench, a.work, "server")
        names = [os.path.join(bodies, b) for b in sorted(os.listdir(bodies))]
        cfg = os.path.join(a.work, "chunks-%d.cfg" % n)
        curl_config(names, url, cfg)
        commands = {"upload": [bench, "upload", cfg_dir, bundle, url], "curl": ["curl", "-K", cfg]}
        # One curl run slows down with the length of its list (it reads every body before the
        # first request, and its own work per request grows): curl-runs posts the same bodies in
        # consecutive runs of RUN_CHUNKS requests, each over one kept-alive connection.
        if len(names) > RUN_CHUNKS:
            cfgs = []
            for k in range(0, len(names), RUN_CHUNKS):
                cfgs.append(os.path.join(a.work, "chunks-%d-%d.cfg" % (n, k // RUN_CHUNKS)))
                curl_config(names[k:k + RUN_CHUNKS], url, cfgs[-1])
            commands["curl-runs"] = ["sh", "-c", " && ".join("curl -K " + c for c in cfgs)]
        results = {tool: [] for tool in commands}
        load = [os.getloadavg()[0]]
        for _ in range(a.runs):
            for tool, args in commands.items():
                subprocess.call(["sync"])
                results[tool].append(measure(args))
            load.append(os.getloadavg()[0])
        server.kill()
        server.wait()
        size_mb = os.path.getsize(os.path.join(bundle, "customers.ndjson")) / 1e6
        loads[n] = (min(load), max(load))
        for tool in commands:
            wall = statistics.median(r[0] for r in results[tool])
            cpu = statistics.median(r[1] for r in results[tool])
            rss = max(r[2] for r in results[tool])
            rows.append((n, tool, wall, n / wall, cpu, rss, size_mb))
        shutil.rmtree(bodies, ignore_errors=True)
    print("| records | tool | wall s | records/s | CPU s | peak RSS MiB |")
    print("|---:|---|---:|---:|---:|---:|")
    for n, tool, wall, rate, cpu, rss, _ in rows:
        print("| %d | %s | %.2f | %.0f | %.2f | %.1f |" % (n, tool, wall, rate, cpu, rss))
    for n in a.sizes:
        up = [r for r in rows if r[0] == n and r[1] == "upload"][0]
        ratios = ", ".join("upload/%s %.2f" % (r[1], up[2] / r[2])
                           for r in rows if r[0] == n and r[1] != "upload")
        print("%d records (%.0f MB of NDJSON): wall ratio %s; load average %.1f to %.1f"
              % (n, up[6], ratios, loads[n][0], loads[n][1]))


if __name__ == "__main__":
    main()
