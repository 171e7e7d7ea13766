#!/usr/bin/env python3
"""Compare kolvane with Debian's ffmpeg (mpeg2video) and mjpegtools' mpeg2enc.

One run makes test sequences with ffmpeg's sources (720x576 at 25 pictures/s
interlaced and 1920x1080 at 25 pictures/s progressive: fractal zoom, pan over
fine detail, moving graphics, temporal noise and two hard scene cuts; the
"sd2" and "hd2" kind draws other sources), and encodes each at constant bit
rate at three rates (SD 3/5/8, HD 10/16/25 Mbit/s by default) with the same
rate, VBV buffer and GOP (12 pictures, two B) for every encoder. kolvane runs
through bench_encode, the benchmark's own host (it sets CBR, the GOP, any
performance byte and, in some configurations, I pictures at scene cuts and
the picture coding options of ffmpeg's defaults). It measures pictures per second (wall clock of the encode
alone, the fastest of a few rounds) on one thread and on all at the middle
rate, the real bit rate, PSNR-Y, SSIM-Y and the worst picture against the
source, the pictures written as copies and (with the tests' VBV checker) whether
kolvane's streams meet the VBV, the BD-rate of every configuration against ffmpeg's defaults (bits
for equal PSNR-Y; negative is better), and quality and speed per effort level
0 to 31 (with the internal me_level each maps to) and per performance byte
that the effort scale does not reach. It writes results.csv, results.md
(the tables) and rd.png (PSNR-Y against bit rate) into the output folder and
prints the tables.

  python3 bench/compare/run_benchmark.py [--frames-sd N] [--frames-hd N] ...

Needs ffmpeg, mpeg2enc (apt-get install -y mjpegtools) and gnuplot
(apt-get install -y gnuplot-nox). `--help` lists the options.
"""
import argparse
import concurrent.futures
import csv
import datetime
import hashlib
import math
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
    tag: str            # sd, hd, sd2, hd2
    width: int
    height: int
    interlaced: bool
    kind: int           # 1: zoom, carpet and graphics; 2: other sources
    preset: str         # bench_encode preset: dvd (SD) or atsc (HD)
    rates: list         # the CBR rates, bit/s; the middle one is timed
    vbv_bits: int       # the preset's VBV buffer, given to every encoder
    aspect: int         # mpeg2enc aspect code
    frames: int = 0
    path: str = ""

    @property
    def timed_rate(self):
        return self.rates[len(self.rates) // 2]


def sequences(args):
    mbit = 1000000
    made = {}
    for tag in args.sequences:
        sd = tag.startswith("sd")
        kind = 2 if tag.endswith("2") else 1
        label = ("SD 720x576i25" if sd else "HD 1920x1080p25") + (", 2nd kind" if kind == 2 else "")
        rates = [int(r * mbit) for r in (args.sd_rates if sd else args.hd_rates)]
        seq = Sequence(label, tag, 720 if sd else 1920, 576 if sd else 1080, sd, kind,
                       "dvd" if sd else "atsc", rates, (112 if sd else 488) * 16384, 2 if sd else 3)
        seq.frames = args.frames_sd if sd else args.frames_hd
        made[tag] = seq
    return list(made.values())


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


def source_graph_second_kind(seq):
    """The second kind: a plasma of moving gradients (20 %), a cellular
    automaton scrolling upward (30 %), colour bars with a moving test pattern
    scaled in (20 %) and a pan over a Sierpinski triangle (30 %), joined by hard cuts,
    with temporal noise over all."""
    rate = 2 * FPS if seq.interlaced else FPS
    n = seq.frames * rate // FPS
    a = n * 2 // 10
    b = n * 3 // 10
    c = n * 2 // 10
    d = n - a - b - c
    w, h = seq.width, seq.height
    parts = [
        f"gradients=s={w}x{h}:r={rate}:n=6:speed=0.02:seed=7,trim=end_frame={a},setpts=N/{rate}/TB[a]",
        f"cellauto=s={w}x{h}:r={rate}:rule=110:random_seed=3:scroll=1:start_full=1,"
        f"format=yuv420p,gblur=sigma=0.7,trim=end_frame={b},setpts=N/{rate}/TB[b]",
        f"smptehdbars=s={w}x{h}:r={rate},format=yuv420p,trim=end_frame={c},setpts=N/{rate}/TB[c0]",
        f"testsrc=s={w // 2}x{h // 2}:r={rate},format=yuv420p,trim=end_frame={c},setpts=N/{rate}/TB[c1]",
        f"[c0][c1]overlay=x='mod(n*6,{w // 2})':y='{h // 4}+{h // 8}*sin(n/9)'[c]",
        f"sierpinski=s={w + 2 * d + 2}x{h + d + 2}:r={rate}:type=triangle:seed=5:jump=1,"
        f"trim=end_frame=1,loop=loop={d - 1}:size=1,setpts=N/{rate}/TB,"
        f"crop={w}:{h}:x='n*2':y='n',format=yuv420p,setpts=N/{rate}/TB[d]",
    ]
    tail = "[a][b][c][d]concat=n=4:v=1,noise=alls=4:allf=t"
    if seq.interlaced:
        tail += ",interlace=scan=tff,setfield=tff"
    tail += ",format=yuv420p"
    return ";".join(parts) + ";" + tail


def make_source(seq, work, log):
    """Draws the sequence once; the file name carries the graph's digest, so a
    changed graph or picture count makes a new file."""
    tag = seq.tag
    graph = source_graph(seq) if seq.kind == 1 else source_graph_second_kind(seq)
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
class Config:
    encoder: str        # kolvane / ffmpeg / mpeg2enc
    name: str           # shown in the tables
    level: int = -1     # kolvane effort level (vantorVideoPerformance mode 0)
    performance: int = -1  # kolvane performance byte put over the level's, -1 for the level's own
    tuned: bool = False
    scene_cuts: bool = False  # kolvane codes a P picture that opens a new scene as an I picture
    ffmpeg_options: bool = False  # kolvane codes with the picture coding options of ffmpeg's defaults

    @property
    def me_level(self):
        """The internal motion-search level: (performance byte >> 1) & 31; the
        effort scale gives level L the byte (L / 4 + 4) * 2 + 1."""
        byte = self.performance if self.performance >= 0 else (self.level // 4 + 4) * 2 + 1
        return (byte >> 1) & 31


@dataclass
class Job:
    seq: Sequence
    config: Config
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
    per_picture: list = field(default_factory=list)
    copies: int = -1   # pictures decoded identical to one shortly before them
    vbv: str = ""      # the VBV checker's verdict, empty where it was not run

    @property
    def encoder(self):
        return self.config.encoder


def kolvane_job(job, args, work):
    c = job.config
    job.command = [args.kolvane, "--preset", job.seq.preset, "--cbr", str(job.rate), "--gop", "12",
                   "--bframes", "2", "--level", str(c.level)]
    if c.performance >= 0:
        job.command += ["--performance", str(c.performance)]
    if c.scene_cuts:
        job.command.append("--scene-cuts")
    if c.ffmpeg_options:
        job.command.append("--ffmpeg-stream-options")
    job.command += ["--input", job.seq.path, job.output]
    profile = os.path.join(work, "mt_off.ini" if job.threads == "1" else "mt_on.ini")
    job.env = dict(os.environ, KOLVANE_PROFILE=profile)


def ffmpeg_job(job, args):
    """Constant rate: the same rate as floor, target and ceiling, the same
    VBV buffer, GOP 12 with two B pictures, closed to nothing else."""
    vbv = job.seq.vbv_bits
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
           "-i", job.seq.path, "-c:v", "mpeg2video", "-b:v", str(job.rate),
           "-minrate", str(job.rate), "-maxrate", str(job.rate), "-bufsize", str(vbv),
           "-g", "12", "-bf", "2"]
    if job.config.tuned:
        cmd += ["-mbd", "rd", "-trellis", "2", "-cmp", "2", "-subcmp", "2"]
    if job.seq.interlaced:
        cmd += ["-flags", "+ildct+ilme", "-top", "1"]
    threads = "1" if job.threads == "1" else str(args.threads)
    cmd += ["-threads", threads, "-f", "mpeg2video", job.output]
    job.command = cmd


def mpeg2enc_job(job, args):
    threads = "0" if job.threads == "1" else str(min(args.threads, 32))
    cmd = ["mpeg2enc", "-v", "0", "-f", "3", "-b", str(job.rate // 1000), "--cbr",
           "-V", str(job.seq.vbv_bits // 8192), "-g", "12", "-G", "12", "-R", "2",
           "-a", str(job.seq.aspect), "-n", "p", "-I", "1" if job.seq.interlaced else "0",
           "-M", threads, "-o", job.output]
    if job.seq.height > 576:
        cmd.append("--no-constraints")  # its level checks reject 1920 pels
    job.command = cmd
    job.stdin = job.seq.path


def comparison_configs(args):
    """The configurations of the CBR comparison and the BD-rate table."""
    configs = []
    if "kolvane" in args.encoders:
        configs += [Config("kolvane", f"level {lv}", level=lv) for lv in args.levels]
        configs += [Config("kolvane", f"level {args.default_level}, performance byte {b}",
                           level=args.default_level, performance=b) for b in args.bytes]
        if args.scene_cuts:
            configs.append(Config("kolvane", f"level {args.default_level}, scene cuts to I",
                                  level=args.default_level, scene_cuts=True))
        if args.ffmpeg_options:
            # As ffmpeg's defaults code: I pictures at the cuts, its stream options.
            like = "scene cuts to I, ffmpeg's stream options"
            configs.append(Config("kolvane", f"level {args.default_level}, {like}", level=args.default_level,
                                  scene_cuts=True, ffmpeg_options=True))
            configs += [Config("kolvane", f"level {args.default_level}, performance byte {b}, {like}",
                               level=args.default_level, performance=b, scene_cuts=True, ffmpeg_options=True)
                        for b in args.bytes[:1]]
    if "ffmpeg" in args.encoders:
        configs += [Config("ffmpeg", "defaults"), Config("ffmpeg", "tuned (mbd rd, trellis 2, cmp 2)", tuned=True)]
    if "mpeg2enc" in args.encoders:
        configs.append(Config("mpeg2enc", "GOP 12, 2 B, CBR"))
    return configs


def level_configs(args):
    """Every effort level, and the performance bytes beyond the effort scale
    (at the default level's ranges), for the per-level table."""
    if "kolvane" not in args.encoders or not args.level_table:
        return []
    configs = [Config("kolvane", f"level {lv}", level=lv) for lv in range(32)]
    configs += [Config("kolvane", f"level {args.default_level}, performance byte {b}",
                       level=args.default_level, performance=b) for b in args.level_table_bytes]
    return configs


def build_jobs(seqs, args, work):
    jobs = {}

    def add(seq, config, rate, threads, timed):
        key = (seq.tag, config.name, rate, threads)
        if key in jobs:
            jobs[key].timed |= timed
            return
        job = Job(seq, config, rate, threads, timed)
        name = re.sub(r"[^A-Za-z0-9]+", "_", f"{seq.tag}_{config.encoder}_{config.name}_{rate // 1000}k_t{threads}")
        job.output = os.path.join(work, name.strip("_") + ".m2v")
        if config.encoder == "kolvane":
            kolvane_job(job, args, work)
        elif config.encoder == "ffmpeg":
            ffmpeg_job(job, args)
        else:
            mpeg2enc_job(job, args)
        jobs[key] = job

    for seq in seqs:
        for config in comparison_configs(args):
            for rate in seq.rates:
                add(seq, config, rate, "1", rate == seq.timed_rate)
            add(seq, config, seq.timed_rate, "all", True)
        for config in level_configs(args):
            add(seq, config, seq.timed_rate, "1", True)
    return list(jobs.values())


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
        job.per_picture = [float(v) for v in re.findall(r"psnr_y:([0-9.]+|inf)", f.read().replace("inf", "99"))]
    job.psnr_y_worst = min(job.per_picture) if job.per_picture else 0.0
    job.copies = copied_pictures(job)
    job.vbv = vbv_verdict(job)
    return job


def copied_pictures(job):
    """Pictures that decode to exactly the picture of one shortly before them
    in display order: a picture written as a copy of its reference (the
    sources carry temporal noise, so no two coded pictures match)."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", job.output,
                        "-f", "framemd5", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    digests = [line.split(",")[-1].strip() for line in r.stdout.decode(errors="replace").splitlines()
               if line and not line.startswith("#")]
    return sum(1 for n, d in enumerate(digests) if d in digests[max(0, n - 4):n])


VBV_CHECK = None  # the VBV checker (tests/tools/vbv_checker), where one is built


def vbv_verdict(job):
    """'ok' or the checker's count of violations for kolvane's streams (the
    peers' streams carry no usable vbv_delay), empty without a checker."""
    if not VBV_CHECK or job.encoder != "kolvane":
        return ""
    r = subprocess.run([VBV_CHECK, job.output], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode == 0:
        return "ok"
    text = r.stdout.decode(errors="replace")
    found = re.search(r"overflows (\d+), underflows (\d+), vbv_delay chain errors (\d+)", text)
    if not found:
        return "unreadable" if r.returncode == 2 else "failed"
    return f"{found.group(1)} over, {found.group(2)} under, {found.group(3)} chain"


# ---------------------------------------------------------------- BD-rate

def poly_fit(xs, ys, degree):
    """Least-squares polynomial coefficients (lowest power first)."""
    n = degree + 1
    a = [[sum(x ** (i + j) for x in xs) for j in range(n)] for i in range(n)]
    b = [sum(y * x ** i for x, y in zip(xs, ys)) for i in range(n)]
    for col in range(n):  # Gauss-Jordan with partial pivoting
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        b[col], b[pivot] = b[pivot], b[col]
        if abs(a[col][col]) < 1e-12:
            return None
        for r in range(n):
            if r != col:
                f = a[r][col] / a[col][col]
                a[r] = [v - f * w for v, w in zip(a[r], a[col])]
                b[r] -= f * b[col]
    return [b[i] / a[i][i] for i in range(n)]


def poly_integral(coef, lo, hi):
    return sum(c * (hi ** (i + 1) - lo ** (i + 1)) / (i + 1) for i, c in enumerate(coef))


def bd_rate(reference, test):
    """Bjontegaard's rate difference: log rate fitted as a polynomial of
    PSNR-Y (cubic from four points, quadratic from three), both integrated
    over the PSNR range the two curves share; the mean ratio of the test's
    rate to the reference's at equal PSNR, minus one, in %. None when the
    curves share no PSNR range."""
    if len(reference) < 2 or len(test) < 2:
        return None
    lo = max(min(p for _, p in reference), min(p for _, p in test))
    hi = min(max(p for _, p in reference), max(p for _, p in test))
    if hi <= lo:
        return None
    fits = []
    for points in (reference, test):
        degree = min(3, len(points) - 1)
        coef = poly_fit([p for _, p in points], [math.log(r) for r, _ in points], degree)
        if coef is None:
            return None
        fits.append(poly_integral(coef, lo, hi) / (hi - lo))
    return (math.exp(fits[1] - fits[0]) - 1) * 100


# ---------------------------------------------------------------- reports

def fmt_rate(bps):
    return f"{bps / 1e6:.2f}"


def pictures_per_second(j):
    return j.seq.frames / j.seconds if j.seconds > 0 else 0


def find(jobs, seq, config_name, rate, threads):
    for j in jobs:
        if j.seq is seq and j.config.name == config_name and j.rate == rate and j.threads == threads:
            return j
    return None


def collapsed_pictures(job, reference):
    """Pictures of job under 20 dB PSNR-Y that the reference codes above 24 dB."""
    if not reference or not job.per_picture or not reference.per_picture:
        return ""
    return str(sum(1 for a, b in zip(job.per_picture, reference.per_picture) if a < 20 and b > 24))


def cbr_table(jobs, seqs, args):
    """Every configuration at every rate, one thread."""
    rows = ["| sequence | rate Mbit/s | encoder | configuration | real Mbit/s | PSNR-Y dB | SSIM-Y "
            "| worst picture PSNR-Y dB | pictures < 20 dB where ffmpeg defaults > 24 dB | copies | VBV |",
            "|---|---:|---|---|---:|---:|---:|---:|---:|---:|---|"]
    for seq in seqs:
        for rate in seq.rates:
            reference = find(jobs, seq, "defaults", rate, "1")
            for config in comparison_configs(args):
                j = find(jobs, seq, config.name, rate, "1")
                if not j:
                    continue
                if not j.psnr_y:
                    rows.append(f"| {seq.name} | {rate / 1e6:g} | {j.encoder} | {config.name} | failed: {j.error} "
                                "| | | | | | |")
                    continue
                note = f" ({j.error})" if j.error else ""
                rows.append(f"| {seq.name} | {rate / 1e6:g} | {j.encoder} | {config.name} | {fmt_rate(j.bitrate)} | "
                            f"{j.psnr_y:.2f} | {j.ssim_y:.4f} | {j.psnr_y_worst:.2f} | "
                            f"{collapsed_pictures(j, reference)}{note} | {j.copies if j.copies >= 0 else ''} | "
                            f"{j.vbv} |")
    return "\n".join(rows)


def curve(jobs, seq, config_name):
    return [(j.bitrate, j.psnr_y) for j in jobs
            if j.seq is seq and j.config.name == config_name and j.threads == "1" and j.psnr_y]


def bd_table(jobs, seqs, args):
    rows = ["| configuration | " + " | ".join(s.name for s in seqs) + " |",
            "|---|" + "---:|" * len(seqs)]
    for config in comparison_configs(args):
        if config.name == "defaults":
            continue
        label = f"{config.encoder} {config.name}"
        if config.encoder == "kolvane":
            label += f" (me_level {config.me_level})"
        cells = []
        for seq in seqs:
            reference, test = curve(jobs, seq, "defaults"), curve(jobs, seq, config.name)
            value = bd_rate(reference, test)
            if value is not None:
                cells.append(f"{value:+.1f} %")
            elif reference and test:
                # No PSNR range in common: say which side of it the curve lies.
                above = min(p for _, p in test) > max(p for _, p in reference)
                cells.append("all above" if above else
                             f"all below (best {max(p for _, p in test):.2f} dB, "
                             f"ffmpeg's lowest {min(p for _, p in reference):.2f} dB)")
            else:
                cells.append("-")
        rows.append(f"| {label} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def speed_table(jobs, seqs, args):
    """The timed runs at each sequence's middle rate, one thread and all, as
    ratios of ffmpeg's defaults on the same sequence and thread count, and
    all threads as a ratio of the same configuration's one thread."""
    rows = ["| sequence | encoder | configuration | threads | pictures/s | x ffmpeg defaults | x own one thread "
            "| PSNR-Y dB | SSIM-Y |",
            "|---|---|---|---:|---:|---:|---:|---:|---:|"]
    for seq in seqs:
        for config in comparison_configs(args):
            for threads in ("1", "all"):
                j = find(jobs, seq, config.name, seq.timed_rate, threads)
                if not j or not j.timed:
                    continue
                if j.error and not j.psnr_y:
                    rows.append(f"| {seq.name} | {j.encoder} | {config.name} | {threads} | failed: {j.error} "
                                "| | | | | | |")
                    continue
                fps = pictures_per_second(j)
                base = find(jobs, seq, "defaults", seq.timed_rate, threads)
                own = find(jobs, seq, config.name, seq.timed_rate, "1")
                ratio = f"{fps / pictures_per_second(base):.2f}" if base and base.seconds else ""
                scale = f"{fps / pictures_per_second(own):.2f}" if threads == "all" and own and own.seconds else ""
                rows.append(f"| {seq.name} @ {seq.timed_rate / 1e6:g} Mbit/s | {j.encoder} | {config.name} | "
                            f"{threads} | {fps:.1f} | {ratio} | {scale} | {j.psnr_y:.2f} | {j.ssim_y:.4f} |")
    return "\n".join(rows)


def level_table(jobs, seqs, args):
    """Quality and one-thread speed per effort level and per performance byte."""
    configs = level_configs(args)
    if not configs:
        return ""
    out = []
    for seq in seqs:
        base = find(jobs, seq, "defaults", seq.timed_rate, "1")
        out.append(f"**{seq.name}** at {seq.timed_rate / 1e6:g} Mbit/s CBR, one thread\n")
        out.append("| kolvane | me_level | pictures/s | x ffmpeg defaults | real Mbit/s | PSNR-Y dB | SSIM-Y "
                   "| worst picture PSNR-Y dB |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
        if base and base.psnr_y:
            out.append(f"| ffmpeg defaults | | {pictures_per_second(base):.1f} | 1.00 | {fmt_rate(base.bitrate)} | "
                       f"{base.psnr_y:.2f} | {base.ssim_y:.4f} | {base.psnr_y_worst:.2f} |")
        for config in configs:
            j = find(jobs, seq, config.name, seq.timed_rate, "1")
            if not j:
                continue
            if not j.psnr_y:
                out.append(f"| {config.name} | {config.me_level} | failed: {j.error} | | | | | |")
                continue
            fps = pictures_per_second(j)
            ratio = f"{fps / pictures_per_second(base):.2f}" if base and base.seconds else ""
            out.append(f"| {config.name} | {config.me_level} | {fps:.1f} | {ratio} | {fmt_rate(j.bitrate)} | "
                       f"{j.psnr_y:.2f} | {j.ssim_y:.4f} | {j.psnr_y_worst:.2f} |")
        out.append("")
    return "\n".join(out)


def write_csv(path, jobs):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["sequence", "encoder", "configuration", "me_level", "threads", "requested_bps",
                    "pictures", "seconds", "pictures_per_s", "real_bps", "psnr_y", "psnr_y_worst", "ssim_y",
                    "copies", "vbv", "timed", "note"])
        for j in jobs:
            w.writerow([j.seq.name, j.encoder, j.config.name,
                        j.config.me_level if j.encoder == "kolvane" else "", j.threads, j.rate, j.pictures,
                        f"{j.seconds:.3f}", f"{pictures_per_second(j):.2f}" if j.timed else "",
                        f"{j.bitrate:.0f}", f"{j.psnr_y:.4f}", f"{j.psnr_y_worst:.2f}", f"{j.ssim_y:.5f}",
                        j.copies if j.copies >= 0 else "", j.vbv, int(j.timed), j.error])


def draw_plot(path, jobs, seqs, args, work):
    """PSNR-Y against the real bit rate, one panel per sequence, one line per
    configuration of the comparison, drawn from the one-thread runs."""
    if not shutil.which("gnuplot"):
        print("gnuplot not found (apt-get install -y gnuplot-nox): no plot", file=sys.stderr)
        return False
    palette = ["#c0392b", "#e67e22", "#8e44ad", "#d35400", "#16a085", "#2e86c1", "#1a5276", "#27ae60", "#7f8c8d"]
    panels = []
    for k, seq in enumerate(seqs):
        plots = []
        for n, config in enumerate(comparison_configs(args)):
            pts = sorted(curve(jobs, seq, config.name))
            if len(pts) < 2:
                continue
            dat = os.path.join(work, f"rd_{k}_{re.sub(r'[^A-Za-z0-9]+', '_', config.name)}.dat")
            with open(dat, "w") as f:
                for rate, psnr in pts:
                    f.write(f"{rate / 1e6:.4f} {psnr:.4f}\n")
            title = f"{config.encoder} {config.name}".replace("'", "")
            plots.append(f"'{dat}' using 1:2 with linespoints lw 2 ps 1.2 lc rgb '{palette[n % len(palette)]}' "
                         f"pt {5 + 2 * (n % 6)} title '{title}'")
        if plots:
            panels.append((seq.name, plots))
    if not panels:
        return False
    cols = min(2, len(panels))
    rows = (len(panels) + cols - 1) // cols
    script = [f"set terminal pngcairo size {620 * cols},{460 * rows} font 'Sans,9'",
              f"set output '{path}'",
              f"set multiplot layout {rows},{cols}",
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
    """The command of each comparison configuration, as run on the first
    sequence at its middle rate on one thread."""
    lines = []
    first = jobs[0].seq if jobs else None
    names = {c.name for c in comparison_configs(args)}
    for j in jobs:
        if j.seq is first and j.rate == first.timed_rate and j.threads == "1" and j.config.name in names:
            words = [os.path.basename(w) if w == args.kolvane else
                     "SOURCE.y4m" if w == first.path else "OUT.m2v" if w == j.output else w
                     for w in j.command]
            words = [w for w in words if w not in ("-nostdin", "-hide_banner")]
            prefix = "KOLVANE_PROFILE=(MT_OFF=1) " if j.encoder == "kolvane" else ""
            stdin = " < SOURCE.y4m" if j.stdin else ""
            lines.append(f"- {j.encoder} {j.config.name}: `{prefix}{' '.join(words)}{stdin}`")
    return lines


def machine_load():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except (OSError, ValueError):
        return -1.0


def environment_lines(args, loads):
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    ff = subprocess.run(["ffmpeg", "-version"], stdout=subprocess.PIPE).stdout.decode().split("\n")[0]
    m2 = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "mjpegtools"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    commit = args.commit or subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"],
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().strip()
    load = (f"- machine load (1-minute load average) during the timed runs: {min(loads):.1f} to "
            f"{max(loads):.1f} on {os.cpu_count()} logical cores" if loads else "")
    return [f"- machine: {cpu}, {os.cpu_count()} logical cores; 'all' threads = {args.threads}",
            f"- peers: {' '.join(ff.split()[:3])}, mjpegtools mpeg2enc {m2 or '?'}",
            f"- pictures: SD {args.frames_sd}, HD {args.frames_hd}; timed rounds {args.repeats}; "
            f"kolvane commit {commit or '?'}; run {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}",
            load]


# ---------------------------------------------------------------- main

def parse_args():
    p = argparse.ArgumentParser(description="kolvane against ffmpeg mpeg2video and mpeg2enc")
    ints = lambda s: [int(x) for x in s.split(",") if x]
    floats = lambda s: [float(x) for x in s.split(",") if x]
    p.add_argument("--frames-sd", type=int, default=250, help="SD pictures (default 250)")
    p.add_argument("--frames-hd", type=int, default=200, help="HD pictures (default 200)")
    p.add_argument("--frames", type=int, help="both picture counts at once")
    p.add_argument("--sequences", default="sd,hd", help="any of sd,hd,sd2,hd2 (default sd,hd)")
    p.add_argument("--encoders", default="kolvane,ffmpeg,mpeg2enc", help="any of kolvane,ffmpeg,mpeg2enc")
    p.add_argument("--levels", type=ints, default=[0, 16, 31],
                   help="kolvane effort levels of the comparison (default 0,16,31)")
    p.add_argument("--default-level", type=int, default=16, help="the presets' effort level (default 16)")
    p.add_argument("--bytes", type=ints, default=[33],
                   help="performance bytes of the comparison at the default level's ranges (default 33, "
                        "the exhaustive member with half-pel refinement)")
    p.add_argument("--scene-cuts", type=int, default=1,
                   help="1: the comparison also runs the default level with a P picture that opens a new "
                        "scene coded as an I picture, as ffmpeg's defaults do (default), 0: not")
    p.add_argument("--ffmpeg-options", type=int, default=1,
                   help="1: the comparison also runs the default level and the first performance byte as "
                        "ffmpeg's defaults code: scene cuts coded as I pictures, the linear quantiser scale, "
                        "intra VLC table B-14, 8-bit intra DC and the zigzag scan in place of the presets' "
                        "non-linear scale, B-15, 9-bit DC and alternate scan (default), 0: not")
    p.add_argument("--level-table", type=int, default=1, help="1: time every level 0 to 31 (default), 0: not")
    p.add_argument("--level-table-bytes", type=ints, default=[19, 25, 29, 33, 35],
                   help="performance bytes beyond the effort scale in the level table")
    p.add_argument("--sd-rates", type=floats, default=[3, 5, 8], help="SD CBR rates, Mbit/s (default 3,5,8)")
    p.add_argument("--hd-rates", type=floats, default=[10, 16, 25], help="HD CBR rates, Mbit/s (default 10,16,25)")
    p.add_argument("--threads", type=int, default=os.cpu_count(), help="'all' threads for the peers")
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                   help="untimed encodes and measurements run side by side")
    p.add_argument("--repeats", type=int, default=3,
                   help="rounds of the timed encodes, each keeping its fastest (default 3)")
    p.add_argument("--kolvane", help="bench_encode to run (default: build build-bench)")
    p.add_argument("--vbv-check", help="the VBV checker that judges kolvane's streams (default: "
                                       "build/tests/tools/vbv_checker/vbv_check where it exists)")
    p.add_argument("--work", default="/tmp/kolvane-compare", help="sources and streams")
    p.add_argument("--commit", default="", help="the kolvane commit measured, where the tree is no git checkout")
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
        log("building bench_encode (Release) in build-bench")
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            run_checked(["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKOLVANE_BUILD_BENCH=ON",
                         "-DKOLVANE_BUILD_TESTS=OFF"])
        run_checked(["cmake", "--build", build, "--target", "bench_encode", "-j", str(os.cpu_count())])
        args.kolvane = os.path.join(build, "bench", "compare", "bench_encode")
    global VBV_CHECK
    default_checker = os.path.join(REPO, "build", "tests", "tools", "vbv_checker", "vbv_check")
    VBV_CHECK = args.vbv_check or (default_checker if os.access(default_checker, os.X_OK) else None)
    if not VBV_CHECK:
        log("no VBV checker (build the tests or give --vbv-check): the VBV column stays empty")
    for name, value in (("mt_off.ini", 1), ("mt_on.ini", 0)):
        with open(os.path.join(args.work, name), "w") as f:
            f.write(f"[KOLVANE]\nMT_OFF={value}\n")

    seqs = sequences(args)
    for seq in seqs:
        make_source(seq, args.work, log)
    jobs = build_jobs(seqs, args, args.work)

    # Timed encodes one after another, in rounds, so that a busy spell of a
    # shared machine slows one round of every encoder rather than all of one
    # encoder's runs; each keeps its fastest. The other rates and all
    # measurements afterwards, side by side.
    timed = [j for j in jobs if j.timed]
    fastest = {}
    loads = []
    for round_number in range(1, max(1, args.repeats) + 1):
        for k, job in enumerate(timed, 1):
            loads.append(machine_load())
            encode(job)
            fastest[k] = min(fastest.get(k, job.seconds), job.seconds)
            log(f"round {round_number}, {k}/{len(timed)} {job.seq.name} {job.encoder} {job.config.name} "
                f"threads={job.threads}: {pictures_per_second(job):.1f} pictures/s {job.error}")
    for k, job in enumerate(timed, 1):
        job.seconds = fastest[k]
    rest = [j for j in jobs if not j.timed]
    log(f"{len(rest)} more encodes for the other rates, {args.jobs} side by side")
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(encode, rest))
    log(f"measuring {len(jobs)} streams")
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(measure, jobs))

    tables = [("BD-rate against ffmpeg's defaults (bits for equal PSNR-Y over the shared PSNR range; "
               "negative is better), one thread", bd_table(jobs, seqs, args)),
              ("Speed at each sequence's middle rate", speed_table(jobs, seqs, args)),
              ("Constant bit rate at every rate, one thread (same rate, VBV buffer and GOP 12 with two B "
               "pictures for every encoder)", cbr_table(jobs, seqs, args)),
              ("Quality and speed per effort level and performance byte", level_table(jobs, seqs, args))]
    csv_path = os.path.join(args.out, "results.csv")
    png_path = os.path.join(args.out, "rd.png")
    write_csv(csv_path, jobs)
    plotted = draw_plot(png_path, jobs, seqs, args, args.work)
    md = ["# kolvane beside ffmpeg mpeg2video and mpeg2enc", ""] + environment_lines(args, loads) + [""]
    for title, table in tables:
        if table:
            md += [f"## {title}", "", table, ""]
    md += ["Commands (first sequence, middle rate, one thread; 'all' threads gives ffmpeg "
           f"-threads {args.threads}, mpeg2enc -M {min(args.threads, 32)} and kolvane MT_OFF=0):", ""]
    md += command_lines(jobs, args) + [""]
    if plotted:
        md += ["![PSNR-Y against bit rate](rd.png)", ""]
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write("\n".join(md))
    for title, table in tables:
        if table:
            print(f"{title}\n\n{table}\n")
    log(f"wrote {csv_path}, {os.path.join(args.out, 'results.md')}" + (f", {png_path}" if plotted else ""))
    for j in jobs:
        if j.error:
            print(f"warning: {j.seq.name} {j.encoder} {j.config.name} {j.rate} threads={j.threads}: {j.error}",
                  file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
