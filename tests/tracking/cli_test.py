#!/usr/bin/env python3
"""vantrel-track on squares drawn by the ffmpeg tool: the crossing counts of a
square moving right, one moving left, and one that crosses only the first line
and turns back; then the queue and zone measurers on a square entering a zone;
and the picture sizes the tool refuses.

    cli_test.py VANTREL_TRACK
"""
import re
import subprocess
import sys

SIZE = "320x240"
LINES = ["--line1", "140,0,140,239", "--line2", "200,0,200,239"]
TIMEOUT_S = 60


def frames(x_expression, seconds=4):
    graph = (f"color=black:s={SIZE}:r=10:d={seconds}[bg];color=white:s=30x30:r=10[fg];"
             f"[bg][fg]overlay=x='{x_expression}':y=100:shortest=1")
    return subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", graph,
                           "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
                          capture_output=True, check=True, timeout=TIMEOUT_S).stdout


def track(tool, data, args):
    result = subprocess.run([tool, "--size", SIZE] + args, input=data, capture_output=True,
                            timeout=TIMEOUT_S)
    if result.returncode != 0:
        print(result.stderr.decode())
        sys.exit(1)
    return result.stdout.decode().splitlines()


def main():
    tool = sys.argv[1]
    failures = 0
    cases = [
        ("moving right", "20+t*70", (1, 0)),
        ("moving left", "280-t*70", (0, 1)),
        # 60 -> 165 and back: the centre passes x = 140 twice, never x = 200.
        ("across one line and back", "if(lt(t,1.5),60+t*70,165-(t-1.5)*70)", (0, 0)),
    ]
    for name, x, want in cases:
        lines = track(tool, frames(x), ["crossing"] + LINES)
        total = re.fullmatch(r"total in (\d+) out (\d+)", lines[-1])
        got = (int(total.group(1)), int(total.group(2))) if total else None
        frame_lines = [line for line in lines if line.startswith("frame ")]
        ok = got == want and len(frame_lines) == 40
        print(f"{'ok' if ok else 'FAIL'}: {name}: in/out {got}, expected {want}")
        failures += not ok

    # A square enters a queue zone on the left half: the reference is the
    # empty first frame, so the count rises from 0.
    data = frames("if(lt(t,1),-40,20)", 2)
    lines = track(tool, data, ["queue", "--zone", "0,60:160,60:160,180:0,180"])
    counts = [int(re.search(r"count (\d+) of (\d+)", line).group(1)) for line in lines]
    area = int(re.search(r"of (\d+)", lines[0]).group(1))
    ok = counts[0] == 0 and counts[-1] > 0 and area == 161 * 121
    print(f"{'ok' if ok else 'FAIL'}: queue: counts {counts[0]} .. {counts[-1]} of {area}")
    failures += not ok

    # Two zones, the square appears in the first only: the first frame gives
    # no values, the change shows in zone 1 and stays 0 in zone 2.
    lines = track(tool, data, ["zones", "--zone", "0,60:160,60:160,180:0,180",
                               "--zone", "200,0:319,0:319,239:200,239"])
    values = [line.split()[3:] for line in lines]
    ok = (values[0] == [] and all(len(v) == 2 for v in values[1:])
          and float(values[10][0]) > 0 and all(float(v[1]) == 0 for v in values[1:]))
    print(f"{'ok' if ok else 'FAIL'}: zones: frame 10 {values[10]}")
    failures += not ok

    # Sizes the tool refuses with a message, before reading any frame,
    # instead of aborting on an exception.
    for name, size in [("oversize", "100000x100000"), ("one side too wide", "8193x10"),
                       ("beyond int", "99999999999x10"), ("zero", "0x10"), ("not a size", "320x")]:
        result = subprocess.run([tool, "--size", size, "zones", "--zone", "0,0:10,0:10,10"],
                                input=b"", capture_output=True, timeout=TIMEOUT_S)
        message = result.stderr.decode()
        ok = result.returncode == 2 and "--size" in message and "usage:" in message
        print(f"{'ok' if ok else 'FAIL'}: {name} --size {size}: exit {result.returncode}, {message.splitlines()[:1]}")
        failures += not ok
    # The largest accepted size runs (no frames: nothing printed).
    result = subprocess.run([tool, "--size", "8192x8192", "zones", "--zone", "0,0:10,0:10,10"],
                            input=b"", capture_output=True, timeout=TIMEOUT_S)
    ok = result.returncode == 0 and result.stdout == b""
    print(f"{'ok' if ok else 'FAIL'}: 8192x8192 accepted: exit {result.returncode}")
    failures += not ok
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
