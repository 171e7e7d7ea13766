#!/usr/bin/env python3
"""Compare kolvane with Debian's ffmpeg (mpeg2video) and mjpegtools' mpeg2enc.

One run makes two test sequences with ffmpeg's sources (720x576 at 25
pictures/s interlaced and 1920x1080 at 25 pictures/s progressive: fractal zoom,
pan over fine detail, moving graphics, temporal noise and two hard scene cuts),
encodes them with every encoder configuration on one thread and on all, and
measures pictures per second (wall clock of the encode alone, the fastest of
a few rounds), the real bit rate, PSNR-Y and SSIM-Y against the source. It writes results.csv,
results.md (the tables) and rd.png (PSNR-Y against bit rate) into the
output folder and prints the tables.

  python3 bench/compare/run_benchmark.py [--frames-sd N] [--frames-hd N] ...

Needs ffmpeg, mpeg2enc (apt-get install -y mjpegtools) and gnuplot
(apt-get install -y gnuplot-nox). `--help` lists the options.
"""
import argparse
import concurrent.futures
import csv
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
FPS = 25


@dataclass
class Sequence:
    name: str
    width: int
    height: int
    interlaced: bool
    preset: str         # kolvane_encode preset
    rate: int           # the rate of the speed table, bit/s
    rd_rates: list      # rates of the rate-distortion curves, bit/s
    peak: int           # the preset's peak rate: the peers get max(peak, rate)
    vbv_bits: int       # the preset's VBV buffer, given to the peers too
    aspect: int         # mpeg2enc aspect code
    frames: int = 0
    path: str = ""


def sequences(args):
    mbit = 1000000
    sd = Sequence("SD 720x576i25", 720, 576, True, "dvd", 8 * mbit,
                  [r * mbit for r in args.sd_rates], 9500000, 112 * 16384, 2)
    hd = Sequence("HD 1920x1080p25", 1920, 1080, False, "atsc", 25 * mbit,
                  [r * mbit for r in args.hd_rates], 19400000, 488 * 16384, 3)
    sd.frames, hd.frames = args.frames_sd, args.frames_hd
    chosen = {"sd": sd, "hd": hd}
    return [chosen[s] for s in args.sequences]


# ---------------------------------------------------------------- sources

def source_graph(seq):
    """An ffmpeg filter graph that draws the sequence: a zoom into a still of
    the Mandelbrot set with a sideways pan (40 %), a diagonal pan over a
    Sierpinski carpet (30 %), and moving test graphics scrolled diagonally
    (30 %), joined by hard cuts, with temporal noise over all. SD is drawn at
    50 pictures/s and woven into top-field-first frames."""
    rate = 2 * FPS if seq.interlaced else FPS
    n = seq.frames * rate // FPS
    a = n * 4 // 10
    b = n * 3 // 10
    c = n - a - b
    w, h = seq.width, seq.height
    # The zoom goes from the whole still (twice the picture size) down to one
    # quarter of it; rendering the set once keeps the source quick to make.
    zoom = f"(1+n/{a})"
    # The carpet moves right and up by 3.6 and 1.2 pels per 1/25 s.
    step_x, step_y = 3.6 * FPS / rate, 1.2 * FPS / rate
    dx, dy = int(b * step_x) + 2, int(b * step_y) + 2
    parts = [
        f"mandelbrot=s={2 * w}x{2 * h}:r={rate}:maxiter=1500:start_scale=0.3:end_scale=0.3,"
        f"trim=end_frame=1,loop=loop={a - 1}:size=1,setpts=N/{rate}/TB,"
        f"scale=w='trunc({w}*{zoom}/2)*2':h='trunc({h}*{zoom}/2)*2':eval=frame:flags=bicubic,"
        f"crop={w}:{h}:x='(iw-{w})/2+(iw-{w})/3*sin(n*{0.02 * FPS / rate:.4f})':y='(ih-{h})/2',"
        f"setpts=N/{rate}/TB[a]",
        f"sierpinski=s={w + dx}x{h + dy}:r={rate}:type=carpet:seed=1:jump=1,"
        f"trim=end_frame=1,loop=loop={b - 1}:size=1,setpts=N/{rate}/TB,"
        f"crop={w}:{h}:x='trunc(n*{step_x})':y='{dy - 1}-trunc(n*{step_y})',"
        f"setpts=N/{rate}/TB[b]",
        f"testsrc2=s={w}x{h}:r={rate},scroll=h=0.002:v=0.001,"
        f"trim=end_frame={c},setpts=N/{rate}/TB[c]",
    ]
    tail = "[a][b][c]concat=n=3:v=1,noise=alls=5:allf=t"
    if seq.interlaced:
        tail += ",interlace=scan=tff,setfield=tff"
    tail += ",format=yuv420p"
    return ";".join(parts) + ";" + tail


def make_source(seq, work, log):
    """Draws the sequence once; the file name carries the graph's digest, so a
    changed graph or picture count makes a new file."""
    tag = "sd" if seq.interlaced else "hd"
    graph = source_graph(seq)
    digest = hashlib.sha1(graph.encode()).hexdigest()[:8]
    seq.path = os.path.join(work, f"source_{tag}_{seq.frames}_{digest}.y4m")
    if os.path.exists(seq.path):
        return
    log(f"making {seq.name} source, {seq.frames} pictures")
    tmp = seq.path + ".part"
    run_checked(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                 "-filter_complex", graph, "-frames:v", str(seq.frames),
                 "-f", "yuv4mpegpipe", tmp])
    os.replace(tmp, seq.path)


# ---------------------------------------------------------------- encoders

@dataclass
class Job:
    seq: Sequence
    encoder: str       # kolvane / ffmpeg / mpeg2enc
    config: str        # shown in the table
    curve: str         # the RD curve the job belongs to
    rate: int
    threads: str       # "1" or "all"
    timed: bool
    output: str = ""
    command: list = field(default_factory=list)
    env: dict = None
    stdin: str = None
    seconds: float = 0.0
    error: str = ""
    pictures: int = 0
    bitrate: float = 0.0
    psnr_y: float = 0.0
    ssim_y: float = 0.0
    psnr_y_worst: float = 0.0


def kolvane_job(job, args, level, work):
    job.command = [args.kolvane, "--preset", job.seq.preset, "--bitrate", str(job.rate),
                   "--level", str(level), "--input", job.seq.path, job.output]
    # The curves run past the presets' own peak rates (DVD's 9.8 Mbit/s), and
    # the SD source's header says Ip although its fields are woven TFF.
    job.command[1:1] = ["--force"] + (["--tff"] if job.seq.interlaced else [])
    profile = os.path.join(work, "mt_off.ini" if job.threads == "1" else "mt_on.ini")
    job.env = dict(os.environ, KOLVANE_PROFILE=profile)


def peer_rate_limits(job):
    return max(job.seq.peak, job.rate), job.seq.vbv_bits


def ffmpeg_job(job, args, tuned):
    peak, vbv = peer_rate_limits(job)
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
           "-i", job.seq.path, "-c:v", "mpeg2video", "-b:v", str(job.rate),
           "-maxrate", str(peak), "-bufsize", str(vbv)]
    if tuned:
        cmd += ["-mbd", "rd", "-trellis", "2", "-cmp", "2", "-subcmp", "2", "-bf", "2"]
    if job.seq.interlaced:
        cmd += ["-flags", "+ildct+ilme", "-top", "1"]
    threads = "1" if job.threads == "1" else str(args.threads)
    cmd += ["-threads", threads, "-f", "mpeg2video", job.output]
    job.command = cmd


def mpeg2enc_job(job, args):
    vbv = job.seq.vbv_bits  # its -b is the rate; it takes no separate peak
    threads = "0" if job.threads == "1" else str(min(args.threads, 32))
    cmd = ["mpeg2enc", "-v", "0", "-f", "3", "-b", str(job.rate // 1000),
           "-V", str(vbv // 8192), "-g", "12", "-G", "12", "-R", "2",
           "-a", str(job.seq.aspect), "-n", "p", "-I", "1" if job.seq.interlaced else "0",
           "-M", threads, "-o", job.output]
    if job.seq.height > 576:
        cmd.append("--no-constraints")  # its level checks reject 1920 pels
    job.command = cmd
    job.stdin = job.seq.path


def build_jobs(seqs, args, work):
    jobs = []
    rd_level = args.rd_level
    for seq in seqs:
        # (encoder, configuration, curve, in the speed table, fills in the command)
        configs = []
        for level in sorted(set(args.levels) | {rd_level}):
            configs.append(("kolvane", f"--level {level}", f"kolvane --level {level}",
                            level in args.levels,
                            lambda j, lv=level: kolvane_job(j, args, lv, work)))
        configs.append(("ffmpeg", "defaults", "ffmpeg defaults", True,
                        lambda j: ffmpeg_job(j, args, False)))
        configs.append(("ffmpeg", "tuned", "ffmpeg tuned", True,
                        lambda j: ffmpeg_job(j, args, True)))
        configs.append(("mpeg2enc", "GOP 12, 2 B", "mpeg2enc", True,
                        lambda j: mpeg2enc_job(j, args)))
        configs = [c for c in configs if c[0] in args.encoders]
        rd_curves = {f"kolvane --level {rd_level}", "ffmpeg defaults", "ffmpeg tuned", "mpeg2enc"}
        for encoder, config, curve, in_table, maker in configs:
            rates = [seq.rate]
            if curve in rd_curves:
                rates += [r for r in seq.rd_rates if r != seq.rate]
            for rate in rates:
                for threads in ("1", "all"):
                    timed = in_table and rate == seq.rate
                    if not timed and threads != "1":
                        continue  # the curves are drawn from the one-thread runs
                    job = Job(seq, encoder, config, curve, rate, threads, timed)
                    tag = "sd" if seq.interlaced else "hd"
                    name = re.sub(r"[^A-Za-z0-9]+", "_", f"{tag}_{curve}_{rate // 1000}k_t{threads}")
                    job.output = os.path.join(work, name.strip("_") + ".m2v")
                    maker(job)
                    jobs.append(job)
    return jobs


def run_checked(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        sys.stderr.write(r.stderr.decode(errors="replace")[-2000:])
        raise SystemExit(f"failed: {' '.join(cmd[:4])} ...")
    return r


def encode(job):
    stdin = open(job.stdin, "rb") if job.stdin else subprocess.DEVNULL
    try:
        start = time.monotonic()
        r = subprocess.run(job.command, stdin=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, env=job.env)
        job.seconds = time.monotonic() - start
    finally:
        if job.stdin:
            stdin.close()
    if r.returncode != 0 or not os.path.exists(job.output) or os.path.getsize(job.output) == 0:
        tail = r.stderr.decode(errors="replace").replace("\r", "\n").strip().splitlines()[-3:]
        job.error = f"exit {r.returncode}: " + " | ".join(tail)
    return job


# ---------------------------------------------------------------- measures

def measure(job):
    if job.error:
        return job
    count = subprocess.run(
        ["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
         "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", job.output],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
    digits = re.match(r"\d+", count)
    job.pictures = int(digits.group()) if digits else 0
    if job.pictures != job.seq.frames:
        job.error = f"{job.pictures} pictures decoded, {job.seq.frames} sent"
    job.bitrate = os.path.getsize(job.output) * 8 / (job.seq.frames / FPS)
    # Both inputs get fresh time stamps, or the pictures pair off by one.
    stats = job.output + ".psnr"
    graph = ("[0:v]settb=AVTB,setpts=N/25/TB,split[a1][a2];"
             "[1:v]settb=AVTB,setpts=N/25/TB,split[b1][b2];"
             f"[a1][b1]psnr=stats_file={stats}[p];[a2][b2]ssim[s]")
    r = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", job.output, "-i", job.seq.path,
         "-lavfi", graph, "-map", "[p]", "-f", "null", "-", "-map", "[s]", "-f", "null", "-"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = r.stderr.decode(errors="replace")
    p = re.search(r"PSNR y:([0-9.]+|inf)", text)
    s = re.search(r"SSIM Y:([0-9.]+)", text)
    if not p or not s:
        job.error = job.error or "no PSNR/SSIM from ffmpeg"
        return job
    job.psnr_y = float(p.group(1)) if p.group(1) != "inf" else 99.0
    job.ssim_y = float(s.group(1))
    with open(stats) as f:
        per_picture = [float(v) for v in re.findall(r"psnr_y:([0-9.]+)", f.read())]
    job.psnr_y_worst = min(per_picture) if per_picture else 0.0
    return job


# ---------------------------------------------------------------- reports

def fmt_rate(bps):
    return f"{bps / 1e6:.2f}"


def speed_table(jobs):
    """The timed runs, with each one's speed as a ratio of ffmpeg's defaults on
    the same sequence and thread count."""
    def pictures_per_second(j):
        return j.seq.frames / j.seconds if j.seconds > 0 else 0

    reference = {(j.seq.name, j.threads): pictures_per_second(j) for j in jobs
                 if j.timed and j.encoder == "ffmpeg" and j.config == "defaults" and not j.error}
    rows = ["| sequence | encoder | configuration | threads | pictures/s | x ffmpeg defaults | Mbit/s | PSNR-Y dB "
            "| worst picture PSNR-Y dB | SSIM-Y |",
            "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for j in jobs:
        if not j.timed:
            continue
        if j.error and not j.psnr_y:
            rows.append(f"| {j.seq.name} | {j.encoder} | {j.config} | {j.threads} | failed: {j.error} | | | | | |")
            continue
        fps = pictures_per_second(j)
        base = reference.get((j.seq.name, j.threads), 0)
        ratio = f"{fps / base:.2f}" if base > 0 else ""
        note = f" ({j.error})" if j.error else ""
        rows.append(f"| {j.seq.name} @ {j.rate // 1000000} Mbit/s | {j.encoder} | {j.config} | {j.threads} | "
                    f"{fps:.1f} | {ratio} | {fmt_rate(j.bitrate)} | {j.psnr_y:.2f} | {j.psnr_y_worst:.2f} | "
                    f"{j.ssim_y:.4f}{note} |")
    return "\n".join(rows)


def rd_points(jobs, seq):
    """{curve: {requested rate: job}} of the one-thread runs, for the curves
    with more than one rate."""
    points = {}
    for j in jobs:
        if j.seq is seq and j.threads == "1" and j.psnr_y:
            points.setdefault(j.curve, {})[j.rate] = j
    return {c: p for c, p in points.items() if len(p) > 1}


def rd_table(jobs, seqs):
    out = []
    for seq in seqs:
        points = rd_points(jobs, seq)
        rates = sorted({r for p in points.values() for r in p})
        if not rates:
            continue
        out.append(f"**{seq.name}**, one thread: real Mbit/s / PSNR-Y dB at each requested rate\n")
        out.append("| encoder | " + " | ".join(f"{r // 1000000} Mbit/s" for r in rates) + " |")
        out.append("|---|" + "---:|" * len(rates))
        for curve, p in points.items():
            cells = [f"{fmt_rate(p[r].bitrate)} / {p[r].psnr_y:.2f}" if r in p else "" for r in rates]
            out.append(f"| {curve} | " + " | ".join(cells) + " |")
        out.append("")
    return "\n".join(out)


def write_csv(path, jobs):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["sequence", "encoder", "configuration", "curve", "threads", "requested_bps",
                    "pictures", "seconds", "pictures_per_s", "real_bps", "psnr_y", "psnr_y_worst", "ssim_y",
                    "in_speed_table", "note"])
        for j in jobs:
            fps = j.seq.frames / j.seconds if j.seconds > 0 else 0
            w.writerow([j.seq.name, j.encoder, j.config, j.curve, j.threads, j.rate, j.pictures,
                        f"{j.seconds:.3f}", f"{fps:.2f}" if j.timed else "",
                        f"{j.bitrate:.0f}", f"{j.psnr_y:.4f}", f"{j.psnr_y_worst:.2f}", f"{j.ssim_y:.5f}",
                        int(j.timed), j.error])


def draw_plot(path, jobs, seqs, work):
    """PSNR-Y against the real bit rate, one panel per sequence, one line per
    curve, drawn from the one-thread runs."""
    if not shutil.which("gnuplot"):
        print("gnuplot not found (apt-get install -y gnuplot-nox): no plot", file=sys.stderr)
        return False
    styles = {"kolvane": "lc rgb '#c0392b' pt 7", "ffmpeg defaults": "lc rgb '#2e86c1' pt 5",
              "ffmpeg tuned": "lc rgb '#1a5276' pt 13", "mpeg2enc": "lc rgb '#27ae60' pt 9"}
    panels = []
    for k, seq in enumerate(seqs):
        plots = []
        for curve, by_rate in rd_points(jobs, seq).items():
            pts = sorted((j.bitrate, j.psnr_y) for j in by_rate.values())
            dat = os.path.join(work, f"rd_{k}_{re.sub(r'[^A-Za-z0-9]+', '_', curve)}.dat")
            with open(dat, "w") as f:
                for rate, psnr in pts:
                    f.write(f"{rate / 1e6:.4f} {psnr:.4f}\n")
            style = styles.get(curve, styles["kolvane"] if curve.startswith("kolvane") else "")
            plots.append(f"'{dat}' using 1:2 with linespoints lw 2 ps 1.2 {style} title '{curve}'")
        if plots:
            panels.append((seq.name, plots))
    if not panels:
        return False
    script = [f"set terminal pngcairo size {560 * len(panels)},420 font 'Sans,10'",
              f"set output '{path}'",
              f"set multiplot layout 1,{len(panels)}",
              "set grid", "set key bottom right", "set xlabel 'bit rate (Mbit/s)'",
              "set ylabel 'PSNR-Y (dB)'"]
    for name, plots in panels:
        script.append(f"set title '{name}'")
        script.append("plot " + ", ".join(plots))
    script.append("unset multiplot")
    gp = os.path.join(work, "rd.gp")
    with open(gp, "w") as f:
        f.write("\n".join(script) + "\n")
    run_checked(["gnuplot", gp])
    return True


def command_lines(jobs, args):
    """The command of each configuration, as run on the first sequence at its
    table rate on one thread."""
    lines = []
    first = jobs[0].seq if jobs else None
    for j in jobs:
        if j.seq is first and j.rate == first.rate and j.threads == "1":
            words = [os.path.basename(w) if w == args.kolvane else
                     "SOURCE.y4m" if w == first.path else "OUT.m2v" if w == j.output else w
                     for w in j.command]
            words = [w for w in words if w not in ("-nostdin", "-hide_banner")]
            prefix = "KOLVANE_PROFILE=(MT_OFF=1) " if j.encoder == "kolvane" else ""
            stdin = " < SOURCE.y4m" if j.stdin else ""
            lines.append(f"- {j.encoder} {j.config}: `{prefix}{' '.join(words)}{stdin}`")
    return lines


def environment_lines(args):
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    ff = subprocess.run(["ffmpeg", "-version"], stdout=subprocess.PIPE).stdout.decode().split("\n")[0]
    m2 = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "mjpegtools"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    return [f"- machine: {cpu}, {os.cpu_count()} logical cores; 'all' threads = {args.threads}",
            f"- peers: {' '.join(ff.split()[:3])}, mjpegtools mpeg2enc {m2 or '?'}",
            f"- pictures: SD {args.frames_sd}, HD {args.frames_hd}; run "
            f"{datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}"]


# ---------------------------------------------------------------- main

def parse_args():
    p = argparse.ArgumentParser(description="kolvane against ffmpeg mpeg2video and mpeg2enc")
    ints = lambda s: [int(x) for x in s.split(",") if x]
    p.add_argument("--frames-sd", type=int, default=250, help="SD pictures (default 250)")
    p.add_argument("--frames-hd", type=int, default=200, help="HD pictures (default 200)")
    p.add_argument("--frames", type=int, help="both picture counts at once")
    p.add_argument("--sequences", default="sd,hd", help="sd,hd (default both)")
    p.add_argument("--encoders", default="kolvane,ffmpeg,mpeg2enc", help="any of kolvane,ffmpeg,mpeg2enc")
    p.add_argument("--levels", type=ints, default=[0, 16, 31],
                   help="kolvane effort levels of the speed table (default 0,16,31)")
    p.add_argument("--rd-level", type=int, default=16, help="kolvane effort level of the RD curve")
    p.add_argument("--sd-rates", type=ints, default=[4, 6, 8, 10], help="SD RD rates, Mbit/s")
    p.add_argument("--hd-rates", type=ints, default=[12, 18, 25, 32], help="HD RD rates, Mbit/s")
    p.add_argument("--threads", type=int, default=os.cpu_count(), help="'all' threads for the peers")
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                   help="untimed encodes and measurements run side by side")
    p.add_argument("--repeats", type=int, default=3,
                   help="rounds of the timed encodes, each keeping its fastest (default 3)")
    p.add_argument("--kolvane", help="kolvane_encode to run (default: build build-bench)")
    p.add_argument("--work", default="/tmp/kolvane-compare", help="sources and streams")
    p.add_argument("--out", default=os.path.join(HERE, "results"), help="results folder")
    a = p.parse_args()
    if a.frames:
        a.frames_sd = a.frames_hd = a.frames
    a.sequences = [s for s in a.sequences.split(",") if s]
    a.encoders = [e for e in a.encoders.split(",") if e]
    return a


def main():
    args = parse_args()
    started = time.monotonic()
    log = lambda msg: print(f"[{time.monotonic() - started:6.0f} s] {msg}", file=sys.stderr, flush=True)
    needed = ["ffmpeg", "ffprobe"] + (["mpeg2enc"] if "mpeg2enc" in args.encoders else [])
    missing = [t for t in needed if not shutil.which(t)]
    if missing:
        raise SystemExit(f"missing {' '.join(missing)}: apt-get install -y ffmpeg mjpegtools gnuplot-nox")
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    if "kolvane" in args.encoders and not args.kolvane:
        build = os.path.join(REPO, "build-bench")
        log("building kolvane_encode (Release) in build-bench")
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            run_checked(["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release"])
        run_checked(["cmake", "--build", build, "--target", "kolvane_encode", "-j", str(os.cpu_count())])
        args.kolvane = os.path.join(build, "tools", "kolvane_encode")
    for name, value in (("mt_off.ini", 1), ("mt_on.ini", 0)):
        with open(os.path.join(args.work, name), "w") as f:
            f.write(f"[KOLVANE]\nMT_OFF={value}\n")

    seqs = sequences(args)
    for seq in seqs:
        make_source(seq, args.work, log)
    jobs = build_jobs(seqs, args, args.work)

    # Timed encodes one after another, in rounds, so that a busy spell of a
    # shared machine slows one round of every encoder rather than all of one
    # encoder's runs; each keeps its fastest. The other rates of the curves
    # and all measurements afterwards, side by side.
    timed = [j for j in jobs if j.timed]
    fastest = {}
    for round_number in range(1, max(1, args.repeats) + 1):
        for k, job in enumerate(timed, 1):
            encode(job)
            fastest[k] = min(fastest.get(k, job.seconds), job.seconds)
            fps = job.seq.frames / job.seconds if job.seconds else 0
            log(f"round {round_number}, {k}/{len(timed)} {job.seq.name} {job.encoder} {job.config} "
                f"threads={job.threads}: {fps:.1f} pictures/s {job.error}")
    for k, job in enumerate(timed, 1):
        job.seconds = fastest[k]
    rest = [j for j in jobs if not j.timed]
    log(f"{len(rest)} more encodes for the RD curves, {args.jobs} side by side")
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(encode, rest))
    log(f"measuring {len(jobs)} streams")
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(measure, jobs))

    table = speed_table(jobs)
    rd = rd_table(jobs, seqs)
    csv_path = os.path.join(args.out, "results.csv")
    png_path = os.path.join(args.out, "rd.png")
    write_csv(csv_path, jobs)
    plotted = draw_plot(png_path, jobs, seqs, args.work)
    md = (["# kolvane beside ffmpeg mpeg2video and mpeg2enc", ""] + environment_lines(args) +
          ["", table, "", rd, "Commands (first sequence, table rate, one thread; 'all' threads "
           f"gives ffmpeg -threads {args.threads}, mpeg2enc -M {min(args.threads, 32)} and "
           "kolvane MT_OFF=0):", ""] + command_lines(jobs, args) + [""])
    if plotted:
        md += ["![PSNR-Y against bit rate](rd.png)", ""]
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write("\n".join(md))
    print(table)
    print()
    print(rd)
    log(f"wrote {csv_path}, {os.path.join(args.out, 'results.md')}" + (f", {png_path}" if plotted else ""))
    failed = [j for j in jobs if j.error]
    for j in failed:
        print(f"warning: {j.seq.name} {j.curve} {j.rate} threads={j.threads}: {j.error}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
