#!/usr/bin/env python3
"""The line benchmark: kestro2-cli writes and verifies a 64 KiB program into
every simulated family over a paced line, and the S-record loader is timed
against srec_cat. Prints a table, then one machine-readable line per
measurement (see docs/performance.md). Speed is reported here, never asserted.
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

PROGRAM_SIZE = 0x10000      # 64 KiB of program, filling the ROM after what the family reserves
BRR_CLOCK = "20000000"      # standard-family pages give the clock in Hz

# family: (sim family, CPU type, writing program or device code, unit, BRR field,
#          bytes at the start of the ROM the family does not write)
FAMILIES = {
    "classic": ("classic", 0, "K2SIMCLS.BIN", 128, None, 0),
    "command2": ("command2", 2, "K2SIMCMD2.BIN", 128, None, 0),
    "command4": ("command4", 4, "K2SIMCMD4.BIN", 128, None, 0),
    "standard": ("standard", 1, "2201", 128, BRR_CLOCK, 0),
    "extflash": ("extflash", 1, "1000", 8192, BRR_CLOCK, 0x4000),
    "rxv2": ("rxv2", 1, "RX71", 256, "16000000", 0),
}


def rom_size(family):
    return FAMILIES[family][5] + PROGRAM_SIZE
RATES = [115200, 230400]
FAST_INDEX = {115200: 3, 230400: 4}


def ksi_text(family):
    _, cpu_type, program, unit, _, _ = FAMILIES[family]
    name = "RX71M" if family == "rxv2" else "BENCH-" + family.upper()
    rates = "".join('%d "%dbps"\r\n' % (r, r) for r in RATES)
    return 'KS2\r\n%d\r\n"%s"\r\n"%s"\r\n%d\r\n%s0\r\n%d\r\n%X\r\n' % (
        cpu_type, name, program, len(RATES), rates, unit, rom_size(family) - 1)


def s3_records(size, base=0):
    lines = ["S00600004844521B"]
    for a in range(0, size, 32):
        data = bytes(((a + i) * 37 + ((a + i) >> 8) + 0x5B) & 0xFF for i in range(32))
        addr = base + a
        body = bytes([len(data) + 5]) + addr.to_bytes(4, "big") + data
        lines.append("S3" + body.hex().upper() + "%02X" % (~sum(body) & 0xFF))
    lines.append("S70500000000FA")
    return "\r\n".join(lines) + "\r\n"


def read_line_counts(text):
    """The 'line:' line kestro2-sim prints after a paced job."""
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("line: "):
            w = line.split()
            return {"from": int(w[1]), "to": int(w[6]), "target_ms": int(w[11]),
                    "prescribed_ms": int(w[15]), "round_trips": int(w[17]), "held_ms": float(w[20])}
    return None


def run_one(args, work, family, rate, latency, fifo=0, network=False):
    sim_family, _, _, _, brr, _ = FAMILIES[family]
    sim_cmd = [args.sim, "--family", sim_family, "--rom-size", "%X" % rom_size(family), "--pace", "--once",
               "--erase-delay", str(args.erase_ms)]
    if network:
        sim_cmd += ["--rfc2217", "0"]   # the first line is then its rfc2217:// name
    if latency:
        sim_cmd += ["--latency", str(latency)]
    if fifo:
        sim_cmd += ["--fifo", str(fifo)]
    sim = subprocess.Popen(sim_cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    device = sim.stdout.readline().strip()
    cli_cmd = [args.cli, "write", "--ksi", os.path.join(work, "BENCH-%s.KSI" % family), "--port", device,
               "--baud-index", str(RATES.index(rate)), "--verify", "--no-reset-prompt", "--lang", "en",
               "--app-dir", work]
    if brr:
        cli_cmd += ["--fast", str(FAST_INDEX[rate]), "--brr", brr]
    cli_cmd.append(os.path.join(work, "BENCH-%s.mot" % family))
    env = dict(os.environ, XDG_CONFIG_HOME=work)
    start = time.monotonic()
    cli = subprocess.Popen(cli_cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(cli.pid, 0)
    wall = time.monotonic() - start
    cli.returncode = os.waitstatus_to_exitcode(status)
    err = cli.stderr.read().decode(errors="replace")
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    try:
        out, _ = sim.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        sim.kill()
        out, _ = sim.communicate()
    sim.wait()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    sim_cpu = (after.ru_utime - children.ru_utime) + (after.ru_stime - children.ru_stime)
    counts = read_line_counts(out)
    if cli.returncode != 0 or counts is None:
        sys.stderr.write("bench: %s at %d failed (exit %d)\n%s\n%s\n" % (family, rate, cli.returncode, err, out))
        return None
    wire = (counts["from"] + counts["to"]) * 10.0 / rate
    ideal = wire + (counts["target_ms"] + counts["prescribed_ms"]) / 1000.0
    # Behind an adapter latency: what it held the answers the writer waited for
    # (at most one latency per round trip, less where an answer's own line
    # time covers part of it).
    ideal += counts["held_ms"] / 1000.0
    cpu = usage.ru_utime + usage.ru_stime
    variant = ("+lat%d" % latency if latency else "") + ("+fifo%d" % fifo if fifo else "") + \
        ("+rfc2217" if network else "")
    return {"family": family, "rate": "%d%s" % (rate, variant),
            "from": counts["from"], "to": counts["to"], "round_trips": counts["round_trips"],
            "ideal": ideal, "wall": wall, "ratio": wall / ideal, "cpu": cpu / wall,
            "rss_mib": usage.ru_maxrss / 1024.0, "sim_cpu": sim_cpu / wall,
            "trip_ms": 1000.0 * (wall - ideal) / max(1, counts["round_trips"])}


def best_of(runs):
    runs = [r for r in runs if r]
    return min(runs, key=lambda r: r["ratio"]) if runs else None


def srec_load(args, work):
    """Ours (the loader's micro-benchmark on the file) against srec_cat on it."""
    path = os.path.join(work, "load4m.mot")
    with open(path, "w") as f:
        f.write(s3_records(4 << 20))
    srec_cat = shutil.which("srec_cat")
    if not srec_cat or not os.path.exists(args.micro):
        sys.stderr.write("bench: srec_cat or %s missing: no S-record comparison\n" % args.micro)
        return None
    theirs = []
    for _ in range(3):
        t = time.monotonic()
        subprocess.run([srec_cat, path, "-o", "/dev/null", "-binary"], check=True)
        theirs.append(time.monotonic() - t)
    out = subprocess.run([args.micro, "--benchmark_filter=BM_LoadSRecordFile$", "--benchmark_format=json",
                          "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
                         env=dict(os.environ, KESTRO2_BENCH_SREC=path), check=True, capture_output=True,
                         text=True).stdout
    ours = [b["real_time"] / 1000.0 for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median"]
    if not ours:
        sys.stderr.write("bench: the loader's benchmark failed:\n%s\n" % out)
        return None
    return {"ours": ours[0], "theirs": min(theirs), "ratio": ours[0] / min(theirs)}


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bin", default="build/bin", help="folder of kestro2-cli, kestro2-sim and kestro2_bench")
    p.add_argument("--data", default="data", help="folder of the writing programs")
    p.add_argument("--cli", help="the kestro2-cli to measure (default: in --bin)")
    p.add_argument("--sim", help="the kestro2-sim to run (default: in --bin)")
    p.add_argument("--micro", help="kestro2_bench (default: in --bin)")
    p.add_argument("--families", default=",".join(FAMILIES), help="comma-separated; empty: none")
    p.add_argument("--runs", type=int, default=1, help="runs per measurement; the best counts")
    p.add_argument("--latency", type=int, default=16, help="adapter latency in ms for the third line")
    p.add_argument("--fifo", type=int, default=16,
                   help="receive FIFO size for the fourth line (bytes handed over in groups); 0: no such line")
    p.add_argument("--erase-ms", type=int, default=50, help="the simulated erase time")
    p.add_argument("--no-srec", action="store_true", help="leave out the S-record comparison")
    args = p.parse_args()
    args.cli = args.cli or os.path.join(args.bin, "kestro2-cli")
    args.sim = args.sim or os.path.join(args.bin, "kestro2-sim")
    args.micro = args.micro or os.path.join(args.bin, "kestro2_bench")

    work = tempfile.mkdtemp(prefix="kestro2-bench-")
    try:
        for fam, (_, _, program, _, _, reserved) in FAMILIES.items():
            with open(os.path.join(work, "BENCH-%s.KSI" % fam), "w", newline="") as f:
                f.write(ksi_text(fam))
            with open(os.path.join(work, "BENCH-%s.mot" % fam), "w") as f:
                f.write(s3_records(PROGRAM_SIZE, reserved))
            if program.endswith(".BIN"):
                shutil.copy(os.path.join(args.data, program), work)

        results = []
        for fam in [f for f in args.families.split(",") if f]:
            lines = [(115200, 0, 0, False), (230400, 0, 0, False), (230400, args.latency, 0, False)]
            if args.fifo:
                lines.append((230400, 0, args.fifo, False))
            # The same write through the simulator's RFC 2217 server on loopback.
            lines.append((230400, 0, 0, True))
            for rate, latency, fifo, network in lines:
                r = best_of([run_one(args, work, fam, rate, latency, fifo, network) for _ in range(args.runs)])
                if r:
                    results.append(r)
                    sys.stderr.write("bench: %s %s ratio %.3f\n" % (fam, r["rate"], r["ratio"]))
        srec = None if args.no_srec else srec_load(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # over/trip: the measured time beyond the ideal per round trip; sim cpu:
    # the simulator's CPU time per wall second (it shares the machine).
    print("%-9s %-13s %8s %8s %6s %8s %8s %6s %9s %8s %7s %8s" % (
        "family", "rate", "to tgt", "from tgt", "trips", "ideal s", "meas. s", "ratio", "over/trip", "cpu/wall",
        "rss MiB", "sim cpu"))
    for r in results:
        print("%-9s %-13s %8d %8d %6d %8.2f %8.2f %6.3f %7.2fms %7.2f%% %7.1f %7.2f%%" % (
            r["family"], r["rate"], r["from"], r["to"], r["round_trips"], r["ideal"], r["wall"], r["ratio"],
            r["trip_ms"], 100 * r["cpu"], r["rss_mib"], 100 * r["sim_cpu"]))
    if srec:
        print("S-record load, 4 MiB of data: ours %.3f s, srec_cat %.3f s" % (srec["ours"], srec["theirs"]))
    for r in results:
        print("bench %s %s ratio=%.3f cpu=%.4f rss_mib=%.1f" % (r["family"], r["rate"], r["ratio"], r["cpu"],
                                                                r["rss_mib"]))
    if srec:
        print("bench srec-load ratio=%.3f" % srec["ratio"])
    # The network line against the same write over the pseudo-terminal.
    walls = {(r["family"], r["rate"]): r["wall"] for r in results}
    for (fam, rate), wall in walls.items():
        if rate.endswith("+rfc2217") and (fam, rate[:-len("+rfc2217")]) in walls:
            print("bench %s rfc2217-vs-pty ratio=%.3f" % (fam, wall / walls[(fam, rate[:-len("+rfc2217")])]))


if __name__ == "__main__":
    main()
