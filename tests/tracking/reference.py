#!/usr/bin/env python3
"""Independent reference for the tracking classes, written from their rules.

    reference.py masks  PROBE   background masks, bit for bit, three sequences
    reference.py solver PROBE   exact solver totals against SciPy's optimum
    reference.py kalman PROBE   filtered positions against a float64 filter

PROBE is the tracking_probe program. Exits non-zero on the first difference.
"""
import ctypes
import ctypes.util
import subprocess
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment

TIMEOUT_S = 60


def run_probe(probe, args, data):
    return subprocess.run([probe] + args, input=data, capture_output=True,
                          check=True, timeout=TIMEOUT_S).stdout


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


# ---- background model --------------------------------------------------------

def random_table():
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.srand(0)
    return [libc.rand() for _ in range(65535)]


class Model:
    SAMPLES, RADIUS, DISTANCE, MATCHING, UPDATE = 10, 1, 37, 2, 10

    def __init__(self, first):
        self.table = random_table()
        self.index = 0
        self.rows, self.cols, self.ch = first.shape
        self.samples = np.zeros((self.rows, self.cols, self.SAMPLES, self.ch), np.uint8)
        for r in range(self.rows):
            for c in range(self.cols):
                self.samples[r, c, 0] = first[r, c]
                for k in range(1, self.SAMPLES):
                    nr, nc = self.neighbour(r, c)
                    self.samples[r, c, k] = first[nr, nc]

    def draw(self):
        self.index = (self.index + 1) % 65535
        return self.table[self.index]

    def neighbour(self, r, c):
        d = 2 * self.RADIUS + 1
        v = self.draw() % (d * d)
        nr = min(max(r + v // d - self.RADIUS, 0), self.rows - 1)
        nc = min(max(c + v % d - self.RADIUS, 0), self.cols - 1)
        return nr, nc

    def classify(self, frame):
        mask = np.zeros((self.rows, self.cols), np.uint8)
        f = frame.astype(np.int32)
        for r in range(self.rows):
            for c in range(self.cols):
                pixel = f[r, c]
                matches = 0
                background = False
                for k in range(self.SAMPLES):
                    if np.all(np.abs(pixel - self.samples[r, c, k].astype(np.int32)) < self.DISTANCE):
                        matches += 1
                        if matches > self.MATCHING:
                            background = True
                            break
                if not background:
                    mask[r, c] = 255
                    continue
                if self.draw() % self.UPDATE != 0:
                    continue
                self.samples[r, c, self.draw() % self.SAMPLES] = frame[r, c]
                nr, nc = self.neighbour(r, c)
                self.samples[nr, nc, self.draw() % self.SAMPLES] = frame[r, c]
        return mask


def opening(mask):
    """3 x 3 erosion then dilation; outside the picture changes nothing."""
    rows, cols = mask.shape
    padded = np.pad(mask, 1, constant_values=255)
    eroded = np.full_like(mask, 255)
    for dr in range(3):
        for dc in range(3):
            eroded = np.minimum(eroded, padded[dr:dr + rows, dc:dc + cols])
    padded = np.pad(eroded, 1, constant_values=0)
    dilated = np.zeros_like(mask)
    for dr in range(3):
        for dc in range(3):
            dilated = np.maximum(dilated, padded[dr:dr + rows, dc:dc + cols])
    return dilated


def sequences():
    rng = np.random.default_rng(7)
    rows, cols = 40, 48
    # 1: grey texture with noise and a bright square moving right.
    texture = rng.integers(40, 120, (rows, cols), dtype=np.int32)
    frames = []
    for i in range(14):
        f = texture + rng.integers(-20, 21, (rows, cols))
        f[10:22, 2 + 3 * i:14 + 3 * i] = 230
        frames.append(np.clip(f, 0, 255).astype(np.uint8)[:, :, None])
    yield "grey square", frames
    # 2: colour noise, a coloured blob moving diagonally, a channel-only change.
    base = rng.integers(0, 256, (rows, cols, 3), dtype=np.int32)
    frames = []
    for i in range(12):
        f = base + rng.integers(-30, 31, (rows, cols, 3))
        f[5 + 2 * i:15 + 2 * i, 4 + 3 * i:14 + 3 * i] = (20, 200, 90)
        f[30:38, 30:40, 1] += 60
        frames.append(np.clip(f, 0, 255).astype(np.uint8))
    yield "colour blob", frames
    # 3: a flat scene, steps of exactly 36 and 37, specks of one and two pixels.
    frames = [np.full((rows, cols, 1), 100, np.uint8)]
    for i in range(10):
        f = np.full((rows, cols), 100, np.int32)
        f[2:10, 2:12] = 136
        f[2:10, 20:30] = 137
        f[20 + i % 5, 5 + i] = 250
        f[30, 10 + i:12 + i] = 0
        f[25:35, 30:44] = 100 + 37 + 5 * i
        frames.append(f.astype(np.uint8)[:, :, None])
    yield "steps and specks", frames


def check_masks(probe):
    for name, frames in sequences():
        rows, cols, ch = frames[0].shape
        data = b"".join(f.tobytes() for f in frames)
        out = run_probe(probe, ["masks", str(cols), str(rows), str(ch)], data)
        got = np.frombuffer(out, np.uint8)
        if got.size != rows * cols * len(frames):
            fail(f"{name}: {got.size} mask bytes for {len(frames)} frames")
        got = got.reshape(len(frames), rows, cols)
        model = Model(frames[0])
        for i, frame in enumerate(frames):
            want = opening(model.classify(frame))
            if not np.array_equal(want, got[i]):
                diff = np.argwhere(want != got[i])
                fail(f"{name}: frame {i} differs at {len(diff)} pixels, first (row, col) {tuple(diff[0])}")
        foreground = int((got[1:] > 0).sum())
        print(f"{name}: {len(frames)} masks equal ({foreground} foreground pixels)")
        if name != "steps and specks" and foreground == 0:
            fail(f"{name}: no foreground at all, the sequence checks nothing")


# ---- assignment solver -------------------------------------------------------

def check_solver(probe):
    rng = np.random.default_rng(11)
    cases = []
    for n in range(2000):
        rows, cols = int(rng.integers(0, 7)), int(rng.integers(0, 7))
        if n % 3 == 0:
            m = rng.integers(0, 4, (rows, cols)).astype(np.float32)  # many ties
        else:
            m = rng.uniform(0, 300, (rows, cols)).astype(np.float32)
        cases.append(m)
    text = "".join(
        "0 %d %d %s\n" % (m.shape[0], m.shape[1], " ".join(repr(float(v)) for v in m.T.reshape(-1)))
        for m in cases)
    lines = run_probe(probe, ["solve"], text.encode()).decode().splitlines()
    if len(lines) != len(cases):
        fail(f"{len(lines)} answers for {len(cases)} matrices")
    for m, line in zip(cases, lines):
        fields = line.split()
        total = float(fields[0])
        assignment = [int(v) for v in fields[1:]]
        rows, cols = m.shape
        if len(assignment) != rows:
            fail(f"{rows}x{cols}: {len(assignment)} entries")
        used = [a for a in assignment if a >= 0]
        if len(used) != len(set(used)) or any(a >= cols for a in used):
            fail(f"{rows}x{cols}: not an assignment: {assignment}")
        if len(used) != min(rows, cols):
            fail(f"{rows}x{cols}: {len(used)} pairs instead of {min(rows, cols)}")
        r, c = linear_sum_assignment(m.astype(np.float64)) if rows and cols else ([], [])
        best = float(m[r, c].sum()) if rows and cols else 0.0
        own = float(sum(m[i, a] for i, a in enumerate(assignment) if a >= 0))
        if abs(own - best) > 1e-3 or abs(total - best) > 1e-3:
            fail(f"{rows}x{cols}: total {total} (pairs {own}), optimum {best}\n{m}")
    print(f"{len(cases)} matrices: every total optimal")


# ---- Kalman filter -----------------------------------------------------------

def check_kalman(probe):
    dt, accel = 0.2, 0.5
    F = np.array([[1, 0, dt, 0], [0, 1, 0, dt], [0, 0, 1, 0], [0, 0, 0, 1]], np.float64)
    H = np.array([[1, 0, 0, 0], [0, 1, 0, 0]], np.float64)
    Q = accel * np.array([[dt**4 / 4, 0, dt**3 / 2, 0], [0, dt**4 / 4, 0, dt**3 / 2],
                          [dt**3 / 2, 0, dt**2, 0], [0, dt**3 / 2, 0, dt**2]])
    R = 0.1 * np.eye(2)
    rng = np.random.default_rng(3)
    # A walk right and down with jitter; frames 12-16 have no detection.
    points = [(50.0 + 7 * i + rng.uniform(-1, 1), 80.0 + 3 * i + rng.uniform(-1, 1)) for i in range(30)]
    measured = [not (12 <= i <= 16) for i in range(30)]
    lines = ["%r %r" % (float(np.float32(x)), float(np.float32(y))) if m else "-"
             for (x, y), m in zip(points, measured)]
    out = run_probe(probe, ["kalman"], ("\n".join(lines) + "\n").encode()).decode().split("\n")
    got = [tuple(map(float, line.split())) for line in out if line.strip()]
    x0 = np.float32(points[0][0]), np.float32(points[0][1])
    state = np.array([x0[0], x0[1], 0, 0], np.float64)
    P = 0.1 * np.eye(4)
    worst = 0.0
    for i in range(1, 30):
        state = F @ state
        P = F @ P @ F.T + Q
        z = np.array([np.float32(points[i][0]), np.float32(points[i][1])], np.float64) \
            if measured[i] else H @ state
        S = H @ P @ H.T + R
        K = P @ H.T @ np.linalg.inv(S)
        state = state + K @ (z - H @ state)
        P = P - K @ H @ P
        gx, gy = got[i - 1]
        worst = max(worst, abs(gx - state[0]), abs(gy - state[1]))
        if worst > 1e-3:
            fail(f"frame {i}: filter at ({gx}, {gy}), reference ({state[0]:.6f}, {state[1]:.6f})")
    print(f"{len(got)} positions, through a 5-frame gap, within {worst:.2e} px")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("masks", "solver", "kalman"):
        print(__doc__)
        sys.exit(2)
    {"masks": check_masks, "solver": check_solver, "kalman": check_kalman}[sys.argv[1]](sys.argv[2])
