#!/usr/bin/env python3
"""The line benchmark: kestro2-cli writes and verifies a 64 KiB program into
every simulated family over a paced line (and 1 MiB at 921600 bit/s where
the family can), the README's first writes as a user runs them, and the
S-record loader against srec_cat. Prints tables, then one machine-readable
line per measurement (see docs/performance.md). Speed is reported here,
never asserted.
"""
import argparse
import json
import os
import resource
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty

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


def rom_size(family, size=PROGRAM_SIZE):
    return FAMILIES[family][5] + size
RATES = [115200, 230400]
FAST_INDEX = {115200: 3, 230400: 4}
BIG_RATE = 921600
BIG_SIZE = 1 << 20          # the large program of the 921600 line

# The README's first write of every family, as a user runs it on the
# simulator (its default ROM, the pages and sample programs in data/): with
# --fast auto, as the README has it, and without it, at the page's rate (the
# boot-ROM families always need fast transfer: there the list's 115200 entry
# with the clock, as a user who does not know the fastest rate gives it):
# the time a user waits, and the speed-up. CPU type 4 has no --fast auto (its
# fast transfer keeps the line's rate), so both of its rows are the same write.
RECIPES = {
    "classic": {"page": "SIMCLS.KSI", "program": "SAMPLE.MOT",
                "default": ["-b", "9600"], "auto": ["-b", "9600", "--fast", "auto", "--clock", "22118400"]},
    "command2": {"page": "SIMCMD2.KSI", "program": "SAMPLE.MOT",
                 "default": ["-b", "9600"], "auto": ["-b", "9600", "--fast", "auto", "--clock", "22118400"]},
    "command4": {"page": "SIMCMD4.KSI", "program": "SAMPLE.MOT",
                 "default": ["-b", "9600"], "auto": ["-b", "9600"]},
    "standard": {"page": "SIMSTD.KSI", "program": "SAMPLE.MOT",
                 "default": ["-b", "9600", "--fast", "3", "--brr", "7372800"],
                 "auto": ["-b", "9600", "--fast", "auto", "--clock", "7372800"]},
    "extflash": {"page": "SIMEXT.KSI", "program": "SAMPLEEXT.MOT",
                 "default": ["-b", "9600", "--fast", "3", "--brr", "7372800"],
                 "auto": ["-b", "9600", "--fast", "auto", "--clock", "7372800"]},
    "rxv2": {"page": "SIMRX71M.KSI", "program": "SAMPLE.MOT",
             "default": ["-b", "9600", "--fast", "3", "--brr", "16000000"],
             "auto": ["-b", "9600", "--fast", "auto", "--clock", "16000000"]},
}

# The 1 MiB line: the writing-program families run the whole job at the
# page's rate; the boot-ROM families switch to it by fast transfer, which
# past 230400 needs --fast-rate (the line is skipped, saying so, where the
# writer does not take it) and a simulated boot ROM that lists the rate.
BIG_FAST = {
    "standard": ["--fast-rate", str(BIG_RATE)],
    "extflash": ["--fast-rate", str(BIG_RATE)],
    "rxv2": ["--fast-rate", str(BIG_RATE)],
}
# 921600 bit/s within the 2 % BRR error needs a clock that divides to it:
# 7.3728 MHz for the simulated standard device (times its multiplier of 4),
# 29.4912 MHz for the external-flash device (multiplier 1).
BIG_CLOCK = {"standard": "7372800", "extflash": "29491200"}
BIG_SIM = {
    "standard": ["--bit-rates", "9600,19200,38400,57600,115200,230400,%d" % BIG_RATE],
    "extflash": ["--bit-rates", "9600,19200,38400,57600,115200,230400,%d" % BIG_RATE],
}
GNU_TIME = "/usr/bin/time"


def ksi_text(family, size=PROGRAM_SIZE, rates=RATES):
    _, cpu_type, program, unit, _, _ = FAMILIES[family]
    name = "RX71M" if family == "rxv2" else "BENCH-" + family.upper()
    listed = "".join('%d "%dbps"\r\n' % (r, r) for r in rates)
    return 'KS2\r\n%d\r\n"%s"\r\n"%s"\r\n%d\r\n%s0\r\n%d\r\n%X\r\n' % (
        cpu_type, name, program, len(rates), listed, unit, rom_size(family, size) - 1)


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
            counts = {"from": int(w[1]), "to": int(w[6]), "target_ms": int(w[11]),
                      "prescribed_ms": int(w[15]), "round_trips": int(w[17]), "held_ms": float(w[20])}
            # A simulator from before the full-duplex count: no overlap known.
            counts["overlap"] = int(w[26]) if len(w) > 26 else 0
            # Of what the adapter held, the answers to frames with another in flight behind them.
            counts["in_flight_held_ms"] = float(w[31]) if len(w) > 31 else None
            return counts
    return None


# The command protocol's frames (CPU type 4 keeps one COM_WRITE frame in
# flight: it sends frame k + 1 before it reads the answer to frame k).
FRAME_BOF, FRAME_EOF, FRAME_ESC = 0xFD, 0xFE, 0xFC
COM_WRITE = 0x10
WRITE_ANSWER_BYTES = 2      # RES_OK, RES_OK
FRAMES_IN_FLIGHT = {"command4"}


def crc16_modbus(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def load_s_records(path, size):
    """The ROM image of an S-record file (erased bytes 0xFF) and which bytes it loads."""
    image, loaded = bytearray(b"\xff" * size), bytearray(size)
    with open(path) as f:
        for line in f:
            line = line.strip()
            if len(line) < 4 or line[0] != "S" or line[1] not in "123":
                continue
            body = bytes.fromhex(line[2:])
            width = {"1": 2, "2": 3, "3": 4}[line[1]]
            addr = int.from_bytes(body[1:1 + width], "big")
            for i, b in enumerate(body[1 + width:-1]):
                if 0 <= addr + i < size:
                    image[addr + i], loaded[addr + i] = b, 1
    return image, loaded


def write_frame_sizes(image, loaded, unit):
    """The bytes on the line of each COM_WRITE frame the writer sends: one per
    block that holds loaded bytes, BOF and EOF raw, every byte between them
    that is BOF, EOF or ESC preceded by ESC."""
    sizes = []
    for address in range(0, len(image) - len(image) % unit, unit):
        if not any(loaded[address:address + unit]):
            continue
        data = bytes(image[address:address + unit])
        head = address.to_bytes(4, "big")
        crc_a, crc_d = crc16_modbus(head), crc16_modbus(data)
        body = bytes([COM_WRITE]) + head + bytes([crc_a >> 8, crc_a & 0xFF]) + data + bytes([crc_d >> 8, crc_d & 0xFF])
        sizes.append(2 + len(body) + sum(1 for b in body if b in (FRAME_BOF, FRAME_EOF, FRAME_ESC)))
    return sizes


def frames_in_flight_time(sizes, byte_s, latency_s):
    """The least time from the first COM_WRITE frame to the hand-over of the
    last frame's answer, for a writer that keeps one frame in flight (frame k
    goes once the answer to frame k - 2 is in; the first two at once), on the
    simulator's line: one line for both directions, the target answering a
    frame when its last byte is through and before it takes the next frame
    (which may cross the line while the answer is held, as on a real
    target's UART), and the adapter's latency timer: an answer byte through after the open
    burst's hand-over opens a new burst, handed over latency_s later; one
    through before it joins it.

    A burst holds at most two answers: the frame after the one in flight
    can only go once the burst is handed over. So the writer's choice is
    which answers share a burst, and when the answer that opens one is
    through: as early as its frame can be, but not before the last burst's
    hand-over (a frame sent later on purpose, so that its answer opens a
    burst the next frame's answer still joins). This tries every way to
    cut the frames into bursts of one or two (a search over the frames,
    keeping per frame and burst size only the times no other way beats)
    and gives the least. Without a latency it is the line time."""
    if latency_s <= 0:
        return sum(n + WRITE_ANSWER_BYTES for n in sizes) * byte_s
    ack = WRITE_ANSWER_BYTES * byte_s
    # states[(last, pair)]: (hand-over of the last burst, of the one before, line free)
    states = {(-1, True): [(0.0, 0.0, 0.0)]}
    for last in range(-1, len(sizes) - 1):
        for pair in (True, False):
            for due, due_before, free in prune(states.pop((last, pair), [])):
                opener = last + 1
                allowed = due if pair else due_before
                through = max(max(allowed, free) + (sizes[opener] + 1) * byte_s, due)
                burst = through + latency_s
                after_opener = through + ack - byte_s
                states.setdefault((opener, False), []).append((burst, due, after_opener))
                joiner = opener + 1
                if joiner < len(sizes):
                    end = max(due, after_opener) + sizes[joiner] * byte_s
                    if end + ack <= burst:
                        states.setdefault((joiner, True), []).append((burst, due, end + ack))
    return min(t[0] for key, ts in states.items() if key[0] == len(sizes) - 1 for t in ts) if sizes else 0.0


def prune(times):
    """The times of which none is later in every part than another's. Sound
    because every step is a max or a sum of them, and whether a second
    answer fits a burst does not depend on them ((size + 3) byte times
    within the latency)."""
    kept = []
    for t in sorted(set(times)):
        if not any(all(k[i] <= t[i] for i in range(3)) for k in kept):
            kept.append(t)
    return kept


def load_average():
    return os.getloadavg()[0]


def run_writer(cmd, env):
    """Runs kestro2-cli: its wall time, its CPU time and its own peak RSS (MiB;
    None without GNU time). A child's ru_maxrss is the larger of its own
    peak and the size of the process it was forked from, so read from this
    harness it would be the harness's; GNU time forks the writer from its
    own small process and reports the writer's. GNU time's own CPU (a fork,
    a wait) is in the CPU time too: well under a millisecond."""
    peak = None
    if os.access(GNU_TIME, os.X_OK):
        fd, peak = tempfile.mkstemp(prefix="kestro2-peak-")
        os.close(fd)
        cmd = [GNU_TIME, "-q", "-f", "%M", "-o", peak] + cmd
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        err.seek(0)
        text = err.read().decode(errors="replace")
    rss = None
    if peak:
        with open(peak) as f:
            lines = [l for l in f.read().split() if l.isdigit()]
        os.unlink(peak)
        rss = int(lines[-1]) / 1024.0 if lines else None
    return {"code": os.waitstatus_to_exitcode(status), "wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
            "rss_mib": rss, "stderr": text}


def pty_hand_over(probes=300):
    """The pseudo-terminal's own hand-over on this machine, median in seconds
    each way: from a one-byte write at one end to its byte being readable at
    the other (the kernel hands it over through a worker), the writer's side
    to the simulator's (slave to master) and back. A real line has the
    second (a UART's bytes reach the reader through the same worker) but not
    the first: the writer's bytes are on the wire as it writes them, while
    the simulator's line model starts them when it has read them."""
    master, slave = os.openpty()
    try:
        tty.setraw(slave)
        result = []
        for src, dst in ((slave, master), (master, slave)):
            poller = select.poll()
            poller.register(dst, select.POLLIN)
            times = []
            for _ in range(probes):
                time.sleep(0.0003)
                start = time.monotonic_ns()
                os.write(src, b"U")
                poller.poll(1000)
                times.append(time.monotonic_ns() - start)
                os.read(dst, 16)
            result.append(sorted(times)[len(times) // 2] / 1e9)
        return tuple(result)
    finally:
        os.close(master)
        os.close(slave)


def start_sim(args, sim_args):
    sim = subprocess.Popen([args.sim] + sim_args + ["--pace", "--once"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    return sim, sim.stdout.readline().strip()


def finish_sim(sim):
    """The simulator's output and its CPU time since `before`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    try:
        out, _ = sim.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        sim.kill()
        out, _ = sim.communicate()
    sim.wait()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return out, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def run_one(args, work, family, rate, latency, fifo=0, network=False, size=PROGRAM_SIZE):
    sim_family, _, _, _, brr, _ = FAMILIES[family]
    big = size != PROGRAM_SIZE
    sim_args = ["--family", sim_family, "--rom-size", "%X" % rom_size(family, size), "--erase-delay",
                str(args.erase_ms)] + (BIG_SIM.get(family, []) if big else [])
    if network:
        sim_args += ["--rfc2217", "0"]   # the first line is then its rfc2217:// name
    if latency:
        sim_args += ["--latency", str(latency)]
    if fifo:
        sim_args += ["--fifo", str(fifo)]
    stem = "BENCH-%s%s" % (family, "-1M" if big else "")
    rates = RATES + [BIG_RATE] if big else RATES
    sim, device = start_sim(args, sim_args)
    cli_args = ["write", "--ksi", os.path.join(work, stem + ".KSI"), "--port", device,
                "--baud-index", str(rates.index(rate)), "--verify", "--no-reset-prompt", "--lang", "en",
                "--app-dir", work]
    if brr:
        cli_args += (BIG_FAST[family] if big else ["--fast", str(FAST_INDEX[rate])]) + \
            ["--brr", BIG_CLOCK.get(family, brr) if big else brr]
    cli_args.append(os.path.join(work, stem + ".mot"))
    load = load_average()
    w = run_writer([args.cli] + cli_args, dict(os.environ, XDG_CONFIG_HOME=work))
    out, sim_cpu = finish_sim(sim)
    counts = read_line_counts(out)
    label = "%s at %d%s" % (family, rate, " (1 MiB)" if big else "")
    if w["code"] != 0 or counts is None:
        if big and "--fast-rate" in w["stderr"]:
            sys.stderr.write("bench: %s skipped: this kestro2-cli does not take --fast-rate (%s)\n" % (
                label, w["stderr"].strip().splitlines()[0] if w["stderr"].strip() else "refused"))
        else:
            sys.stderr.write("bench: %s failed (exit %d)\n%s\n%s\n" % (label, w["code"], w["stderr"], out))
        return None
    byte_s = 10.0 / rate
    ideal = (counts["from"] + counts["to"]) * byte_s + (counts["target_ms"] + counts["prescribed_ms"]) / 1000.0
    # Behind an adapter latency: what it held the answers the writer waited for
    # (at most one latency per round trip, less where an answer's own line
    # time covers part of it).
    ideal += counts["held_ms"] / 1000.0
    if latency and family in FRAMES_IN_FLIGHT:
        ideal = frames_in_flight_ideal(work, stem, family, size, counts, ideal, byte_s, latency)
    # A full-duplex line carries the answers the target sent beside bytes of
    # the writer still coming in (echoes beside the rest of their unit) at once.
    full_duplex = ideal - counts["overlap"] * byte_s
    variant = ("+lat%d" % latency if latency else "") + ("+fifo%d" % fifo if fifo else "") + \
        ("+rfc2217" if network else "") + ("+1MiB" if big else "")
    wall = w["wall"]
    return {"family": family, "rate": "%d%s" % (rate, variant),
            "from": counts["from"], "to": counts["to"], "round_trips": counts["round_trips"],
            "ideal": ideal, "full_duplex": full_duplex, "wall": wall, "ratio": wall / ideal,
            "cpu": w["cpu"] / wall, "rss_mib": w["rss_mib"], "sim_cpu": sim_cpu / wall,
            "trip_ms": 1000.0 * (wall - ideal) / max(1, counts["round_trips"]),
            "load": max(load, load_average())}


def frames_in_flight_ideal(work, stem, family, size, counts, ideal, byte_s, latency):
    """Behind a latency, whether an answer to a write frame is a round trip
    (the writer waited for it, and its hold counts) is the rhythm the run
    fell into: the write frames' line time and holds are replaced by the
    least time a writer with one frame in flight needs for them
    (frames_in_flight_time), computed from the program alone."""
    if counts["in_flight_held_ms"] is None:
        sys.stderr.write("bench: this kestro2-sim does not count the holds of frames in flight: "
                         "%s's ideal is the run's own\n" % family)
        return ideal
    image, loaded = load_s_records(os.path.join(work, stem + ".mot"), rom_size(family, size))
    sizes = write_frame_sizes(image, loaded, FAMILIES[family][3])
    line_s = sum(n + WRITE_ANSWER_BYTES for n in sizes) * byte_s
    return ideal - counts["in_flight_held_ms"] / 1000.0 - line_s + frames_in_flight_time(sizes, byte_s, latency / 1000.0)


def run_recipe(args, work, family, which):
    """The README's first write of the family (`which`: "auto", as the README
    has it, or "default", at the page's rate without --fast auto),
    as a user runs it: the simulator's defaults, the page and sample program
    of data/; the whole kestro2-cli run is what the user waits for."""
    recipe = RECIPES[family]
    sim, device = start_sim(args, ["--family", FAMILIES[family][0]])
    cli_args = ["write", "-p", device, "-k", os.path.join(work, recipe["page"])] + recipe[which] + \
        ["-v", "--no-reset-prompt", "--lang", "en", "--app-dir", work, os.path.join(work, recipe["program"])]
    load = load_average()
    w = run_writer([args.cli] + cli_args, dict(os.environ, XDG_CONFIG_HOME=work))
    out, _ = finish_sim(sim)
    if w["code"] != 0:
        sys.stderr.write("bench: %s's %s recipe failed (exit %d)\n%s\n%s\n" % (
            family, which, w["code"], w["stderr"], out))
        return None
    return {"wall": w["wall"], "cpu": w["cpu"] / w["wall"], "rss_mib": w["rss_mib"],
            "args": " ".join(recipe[which]), "load": max(load, load_average())}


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


def fmt_rss(r):
    return "%7.1f" % r["rss_mib"] if r.get("rss_mib") is not None else "      –"


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bin", default="build/bin", help="folder of kestro2-cli, kestro2-sim and kestro2_bench")
    p.add_argument("--data", default="data", help="folder of the writing programs, pages and sample programs")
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
    p.add_argument("--no-network", action="store_true", help="leave out the rfc2217 line")
    p.add_argument("--no-big", action="store_true", help="leave out the 1 MiB line at 921600 bit/s")
    p.add_argument("--no-recipes", action="store_true", help="leave out the README's first writes")
    p.add_argument("--only", choices=["lines", "big", "recipes"], help="run only these measurements")
    args = p.parse_args()
    args.cli = args.cli or os.path.join(args.bin, "kestro2-cli")
    args.sim = args.sim or os.path.join(args.bin, "kestro2-sim")
    args.micro = args.micro or os.path.join(args.bin, "kestro2_bench")
    want = {"lines": args.only in (None, "lines"), "big": args.only in (None, "big") and not args.no_big,
            "recipes": args.only in (None, "recipes") and not args.no_recipes}
    if args.only:
        args.no_srec = True
    if not os.access(GNU_TIME, os.X_OK):
        sys.stderr.write("bench: %s missing (Debian's time, scripts/setup installs it): no RSS column\n" % GNU_TIME)
    families = [f for f in args.families.split(",") if f]
    loads = [load_average()]
    to_target, to_writer = pty_hand_over()

    work = tempfile.mkdtemp(prefix="kestro2-bench-")
    try:
        for fam, (_, _, program, _, _, reserved) in FAMILIES.items():
            for stem, size, rates in (("BENCH-%s" % fam, PROGRAM_SIZE, RATES),
                                      ("BENCH-%s-1M" % fam, BIG_SIZE, RATES + [BIG_RATE])):
                with open(os.path.join(work, stem + ".KSI"), "w", newline="") as f:
                    f.write(ksi_text(fam, size, rates))
                with open(os.path.join(work, stem + ".mot"), "w") as f:
                    f.write(s3_records(size, reserved))
            if program.endswith(".BIN"):
                shutil.copy(os.path.join(args.data, program), work)
        for recipe in RECIPES.values():
            for name in (recipe["page"], recipe["program"]):
                shutil.copy(os.path.join(args.data, name), work)

        results = []
        recipes = []
        for fam in families:
            lines = []
            if want["lines"]:
                lines += [(115200, 0, 0, False, PROGRAM_SIZE), (230400, 0, 0, False, PROGRAM_SIZE),
                          (230400, args.latency, 0, False, PROGRAM_SIZE)]
                if args.fifo:
                    lines.append((230400, 0, args.fifo, False, PROGRAM_SIZE))
                # The same write through the simulator's RFC 2217 server on loopback.
                if not args.no_network:
                    lines.append((230400, 0, 0, True, PROGRAM_SIZE))
            if want["big"]:
                lines.append((BIG_RATE, 0, 0, False, BIG_SIZE))
            for rate, latency, fifo, network, size in lines:
                r = best_of([run_one(args, work, fam, rate, latency, fifo, network, size)
                             for _ in range(args.runs)])
                loads.append(load_average())
                if r:
                    results.append(r)
                    sys.stderr.write("bench: %s %s ratio %.3f\n" % (fam, r["rate"], r["ratio"]))
            if want["recipes"] and fam in RECIPES:
                got = {}
                for which in ("default", "auto"):
                    runs = [run_recipe(args, work, fam, which) for _ in range(args.runs)]
                    runs = [x for x in runs if x]
                    if runs:
                        got[which] = min(runs, key=lambda x: x["wall"])
                    loads.append(load_average())
                if got:
                    recipes.append((fam, got))
                    sys.stderr.write("bench: %s recipes %s\n" % (
                        fam, ", ".join("%s %.1f s" % (k, v["wall"]) for k, v in got.items())))
        srec = None if args.no_srec else srec_load(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("load average (1 min) during the run: %.2f to %.2f, %d cores" % (min(loads), max(loads),
                                                                          os.cpu_count() or 0))
    # over/trip: the measured time beyond the ideal per round trip; sim cpu:
    # the simulator's CPU time per wall second (it shares the machine);
    # full dx: the limit of a full-duplex line, where the answers sent while
    # the writer's bytes still came in overlap them.
    if results:
        print("%-9s %-18s %8s %8s %6s %8s %8s %8s %6s %9s %8s %7s %8s %5s" % (
            "family", "rate", "to tgt", "from tgt", "trips", "ideal s", "full dx", "meas. s", "ratio", "over/trip",
            "cpu/wall", "rss MiB", "sim cpu", "load"))
    for r in results:
        print("%-9s %-18s %8d %8d %6d %8.2f %8.2f %8.2f %6.3f %7.2fms %7.2f%% %s %7.2f%% %5.1f" % (
            r["family"], r["rate"], r["from"], r["to"], r["round_trips"], r["ideal"], r["full_duplex"], r["wall"],
            r["ratio"], r["trip_ms"], 100 * r["cpu"], fmt_rss(r), 100 * r["sim_cpu"], r["load"]))
    if results:
        # What the simulator's line adds that a real target would not: the
        # pseudo-terminal's hand-over of the writer's bytes, once per round trip.
        print()
        print("pseudo-terminal hand-over (median): writer to simulator %.1f us, back %.1f us" % (
            1e6 * to_target, 1e6 * to_writer))
        print("%-9s %-18s %6s %10s %12s" % ("family", "rate", "ratio", "less h/o", "over/trip"))
        for r in results:
            less = r["wall"] / (r["ideal"] + r["round_trips"] * to_target)
            print("%-9s %-18s %6.3f %10.3f %10.2fms" % (r["family"], r["rate"], r["ratio"], less,
                                                       r["trip_ms"] - 1000 * to_target))
    if recipes:
        print()
        print("The README's first writes (the simulator's defaults, data/'s pages and programs): what a user waits")
        print("%-9s %-44s %8s %-44s %8s %8s" % ("family", "at the page's rate", "wait s",
                                               "as the README has it (--fast auto)", "wait s", "speed-up"))
        for fam, got in recipes:
            a, b = got.get("default"), got.get("auto")
            print("%-9s %-44s %8s %-44s %8s %8s" % (
                fam, a["args"] if a else "–", "%.2f" % a["wall"] if a else "–", b["args"] if b else "–",
                "%.2f" % b["wall"] if b else "–", "%.1f" % (a["wall"] / b["wall"]) if a and b else "–"))
    if srec:
        print("S-record load, 4 MiB of data: ours %.3f s, srec_cat %.3f s" % (srec["ours"], srec["theirs"]))
    for r in results:
        print("bench %s %s ratio=%.3f full_duplex_ratio=%.3f cpu=%.4f rss_mib=%s" % (
            r["family"], r["rate"], r["ratio"], r["wall"] / r["full_duplex"], r["cpu"],
            "%.1f" % r["rss_mib"] if r["rss_mib"] is not None else "none"))
    for fam, got in recipes:
        for which, x in got.items():
            print("bench %s recipe-%s wait_s=%.2f cpu=%.4f" % (fam, which, x["wall"], x["cpu"]))
        if "default" in got and "auto" in got:
            print("bench %s recipe speed_up=%.2f" % (fam, got["default"]["wall"] / got["auto"]["wall"]))
    if srec:
        print("bench srec-load ratio=%.3f" % srec["ratio"])
    # The network line against the same write over the pseudo-terminal.
    walls = {(r["family"], r["rate"]): r["wall"] for r in results}
    for (fam, rate), wall in walls.items():
        if rate.endswith("+rfc2217") and (fam, rate[:-len("+rfc2217")]) in walls:
            print("bench %s rfc2217-vs-pty ratio=%.3f" % (fam, wall / walls[(fam, rate[:-len("+rfc2217")])]))
    for r in results:
        print("bench %s %s ratio_less_pty_hand_over=%.3f" % (
            r["family"], r["rate"], r["wall"] / (r["ideal"] + r["round_trips"] * to_target)))
    print("bench pty-hand-over to_target_us=%.1f to_writer_us=%.1f" % (1e6 * to_target, 1e6 * to_writer))
    print("bench load min=%.2f max=%.2f" % (min(loads), max(loads)))


if __name__ == "__main__":
    main()
