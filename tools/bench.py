#!/usr/bin/env python3
"""Speed and memory of Tessoc and Tessid beside ffmpeg and x264, one thread each, printed as ratios.

  tools/bench.py [--programs build/bin] [--clip VIDEO] [--frames N]

Without a clip, make_clip (built by `make bench`) makes a textured moving one. A clip is any video ffmpeg reads; it
is scaled to each size the measurements need. Times are processor seconds (user + system), memory is the peak
resident size. Needs ffmpeg and x264 on the path.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HD, CIF, HALF, FULL = (1280, 720), (352, 288), (640, 352), (1280, 704)


class Failure(Exception):
    pass


def run(command, folder):
    """(processor seconds, peak MiB) of a command that must succeed."""
    with open(folder / "run.log", "wb") as log:
        process = subprocess.Popen([str(word) for word in command], cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        tail = (folder / "run.log").read_text(errors="replace").strip()[-300:]
        raise Failure(f"{Path(str(command[0])).name} failed: {tail}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


# ---- A plain SPS without VUI: Tessid reads no VUI, and x264 always writes one.

class BitReader:
    def __init__(self, data):
        self.data, self.position = data, 0

    def bit(self):
        value = (self.data[self.position >> 3] >> (7 - (self.position & 7))) & 1
        self.position += 1
        return value

    def bits(self, count):
        value = 0
        for _ in range(count):
            value = value * 2 + self.bit()
        return value

    def ue(self):
        zeros = 0
        while self.bit() == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.bits(zeros)

    def se(self):
        code = self.ue()
        return (code + 1) // 2 if code & 1 else -(code // 2)


def unescape(payload):
    out, zeros = bytearray(), 0
    for byte in payload:
        if zeros >= 2 and byte == 3:
            zeros = 0
            continue
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def escape(rbsp):
    out, zeros = bytearray(), 0
    for byte in rbsp:
        if zeros >= 2 and byte <= 3:
            out.append(3)
            zeros = 0
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def sps_without_vui(payload):
    """The SPS payload (after the NAL header byte) with vui_parameters_present_flag 0."""
    reader = BitReader(unescape(payload))
    profile = reader.bits(8)
    reader.bits(16)
    reader.ue()
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        if reader.ue() == 3:
            reader.bit()
        reader.ue(), reader.ue(), reader.bit()
        if reader.bit():
            raise Failure("a sequence scaling matrix in the peer's stream; leave --cqm out")
    reader.ue()
    poc_type = reader.ue()
    if poc_type == 0:
        reader.ue()
    elif poc_type == 1:
        reader.bit(), reader.se(), reader.se()
        for _ in range(reader.ue()):
            reader.se()
    reader.ue(), reader.bit(), reader.ue(), reader.ue()
    if not reader.bit():
        reader.bit()
    reader.bit()
    if reader.bit():
        for _ in range(4):
            reader.ue()
    kept = reader.position  # the VUI flag follows
    source = unescape(payload)
    bits = [(source[i >> 3] >> (7 - (i & 7))) & 1 for i in range(kept)] + [0, 1]
    bits += [0] * (-len(bits) % 8)
    rbsp = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    return escape(rbsp)


def strip_vui(stream):
    starts = [i for i in range(len(stream) - 3) if stream[i:i + 3] == b"\0\0\1"]
    out = bytearray()
    for index, start in enumerate(starts):
        end = starts[index + 1] if index + 1 < len(starts) else len(stream)
        unit = stream[start + 3:end]
        if index + 1 < len(starts):
            unit = unit.rstrip(b"\0")
        if unit and unit[0] & 0x1F == 7:
            unit = unit[:1] + sps_without_vui(unit[1:])
        out += b"\0\0\0\1" + unit
    return bytes(out)


# ---- Measurements.

class Bench:
    def __init__(self, programs, clip, frames, folder):
        self.encoder, self.decoder, self.maker = (programs / name for name in ("Tessoc", "Tessid", "make_clip"))
        self.clip, self.frames, self.folder = clip, frames, folder

    def source(self, size, frames):
        name = f"in-{size[0]}x{size[1]}-{frames}.yuv"
        if not (self.folder / name).exists():
            if self.clip is None:
                run([self.maker, size[0], size[1], frames, name], self.folder)
            else:
                run(["ffmpeg", "-v", "error", "-i", self.clip, "-vf", f"trim=end_frame={frames},scale={size[0]}:{size[1]}",
                     "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", name], self.folder)
        return name

    def encode(self, layers, frames, main, stream="out.264"):
        text = (f"OutputFile {stream}\nFrameRate 30\nFramesToBeEncoded {frames}\nGOPSize 8\nBaseLayerMode 1\n"
                f"NumLayers {len(layers)}\nSearchMode 4\nSearchRange 16\n")
        text += "".join(f"{key} {value}\n" for key, value in main.items())
        for index, (size, keys) in enumerate(layers):
            layer = {"InputFile": self.source(size, frames), "ReconFile": f"rec{index}.yuv", "SourceWidth": size[0],
                     "SourceHeight": size[1], "InterLayerPred": 2 if index else 0, "QP": 28,
                     **{f"MeQP{stage}": 28 for stage in range(6)}, **keys}
            (self.folder / f"layer{index}.cfg").write_text("".join(f"{k} {v}\n" for k, v in layer.items()))
            text += f"LayerCfg layer{index}.cfg\n"
        (self.folder / "main.cfg").write_text(text)
        return run([self.encoder, "-pf", "main.cfg"], self.folder)

    def decode(self, stream):
        return run([self.decoder, stream, "/dev/null"], self.folder)

    def peer_decode(self, stream):
        return run(["ffmpeg", "-v", "error", "-y", "-threads", 1, "-strict", "strict", "-f", "h264", "-i", stream,
                    "-fps_mode", "passthrough", "-f", "rawvideo", "/dev/null"], self.folder)

    def peer_encode(self, size, frames, options, stream="peer.264"):
        return run(["x264", "--quiet", "--threads", 1, "--fps", 30, "--input-res", "%dx%d" % size, *options.split(),
                    "-o", stream, self.source(size, frames)], self.folder)


def median_ratio(first, second, pairs):
    return statistics.median(first()[0] / second()[0] for _ in range(pairs))


def measurements(bench, frames, pairs):
    """Yields (what, figure, most allowed)."""
    bench.peer_encode(HD, 4 * frames - 3, "--preset medium --crf 20")
    (bench.folder / "hd.264").write_bytes(strip_vui((bench.folder / "peer.264").read_bytes()))
    _, memory = bench.decode("hd.264")
    yield ("decode 720p plain H.264: time / ffmpeg's",
           median_ratio(lambda: bench.decode("hd.264"), lambda: bench.peer_decode("hd.264"), pairs), 2.0)
    yield "decode 720p plain H.264: MiB", memory, 120

    fast = lambda: bench.encode([(CIF, {"FRExt": 1})], frames, {"SearchRange": 32})
    placebo = lambda: bench.peer_encode(CIF, frames, "--preset placebo --tune psnr --qp 28")
    yield "encode CIF, SearchMode 4 range 32: time / x264 placebo's", median_ratio(fast, placebo, pairs), 2.0
    full = lambda: bench.encode([(CIF, {"FRExt": 1})], frames, {"SearchMode": 0, "SearchRange": 96})
    yield "encode CIF, default full search range 96: time / fast search's", median_ratio(full, fast, 1), 5.0

    bench.encode([(FULL, {})], frames, {}, stream="one.264")
    _, memory = bench.encode([(HALF, {}), (FULL, {})], frames, {})
    yield "encode two spatial layers up to 1280x704: MiB", memory, 500
    yield ("decode two spatial layers: time / one layer's",
           median_ratio(lambda: bench.decode("out.264"), lambda: bench.decode("one.264"), pairs), 2.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("--programs", default="build/bin", help="the folder of Tessoc, Tessid and make_clip")
    parser.add_argument("--clip", help="a video for ffmpeg to read; without one make_clip makes one")
    parser.add_argument("--frames", type=int, default=33, help="frames of the CIF and layer runs (720p: 4n - 3)")
    parser.add_argument("--pairs", type=int, default=3, help="runs of each timed pair; the median ratio counts")
    arguments = parser.parse_args()
    programs = Path(arguments.programs).resolve()
    clip = Path(arguments.clip).resolve() if arguments.clip else None
    missed = []
    with tempfile.TemporaryDirectory() as scratch:
        bench = Bench(programs, clip, arguments.frames, Path(scratch))
        try:
            for what, figure, most in measurements(bench, arguments.frames, arguments.pairs):
                print(f"{what:66}{figure:9.2f}   target {most}", flush=True)
                if figure > most:
                    missed.append(f"{what} {figure:.2f}")
        except Failure as failure:
            print(f"bench: {failure}", file=sys.stderr)
            return 2
    print("missed: " + "; ".join(missed) if missed else "every target met")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
