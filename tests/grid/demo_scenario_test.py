#!/usr/bin/env python3
"""The demo's analytics feed and modules: every heat map grid has one byte
per 16 x 16 block of the picture of the stream it goes with; no camera of
the grid has both status labels and side panels; every module is shown on
a camera of the grid; and what the records draw (boxes, zones, lines, heat
spots) stays out of the areas the player covers with the labels and panels
of the same camera.

    demo_scenario_test.py SOURCE_DIR
"""
import base64
import json
import os
import sys
import tempfile

# Areas of the picture (percent: left, top, right, bottom) that the player
# covers for a module, in a grid cell of the demo: the status labels down
# the left from the top, the panels along the top, the face and plate
# lists down the left side at the player's full height.
COVERED = {
    "labels": (0, 0, 50, 55),
    "top panels": (0, 0, 100, 50),
    "columns": (0, 0, 55, 100),
}
KIND = {"fire": "labels", "sabotage": "labels", "sound": "labels",
        "shelves": "top panels", "crossing": "top panels", "objects": "top panels",
        "faces": "columns", "plates": "columns"}


def intersects(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def percent_box(x, y, w, h):
    return (x, y, x + w, y + h)


def drawn(record, size):
    """The areas a feed record draws on the picture, in percent."""
    out = []
    for key in ("FireDetectionEvent", "SmokeDetectionEvent"):
        for d in record.get(key, {}).get("Detections", []):
            out.append(percent_box(*d["Rect"]))
    for o in record.get("AbandonedObjectsDetectionEvents", []):
        out.append(percent_box(*o["Rect"]))
    for p in record.get("PlateDetectionEvents", []):
        out.append(percent_box(*p["Plate"]))
    for o in record.get("NeuroscanEvents", []):
        x, y, w, h = (100 * v for v in o["Rect"])
        out.append(percent_box(x, y, w, h))
    for z in record.get("ProductDetectionEvents", []):
        xs = [c[0] for c in z["Coordinates"]]
        ys = [c[1] for c in z["Coordinates"]]
        out.append((min(xs), min(ys), max(xs), max(ys)))
    activity = record.get("ActivityIndexerEvent", {}).get("Activity")
    if activity:
        width, height = (int(v) for v in size.split("x"))
        columns, rows = width // 16, height // 16
        grid = base64.b64decode(activity)
        cells = [(i % columns, i // columns) for i, v in enumerate(grid) if 0 < v < 128]
        if cells:
            # A blob of the heat map reaches about a block beyond its cell.
            out.append((100 * (min(x for x, _ in cells) - 1) / columns, 100 * (min(y for _, y in cells) - 1) / rows,
                        100 * (max(x for x, _ in cells) + 2) / columns, 100 * (max(y for _, y in cells) + 2) / rows))
    return out


def main():
    sys.path.insert(0, os.path.join(sys.argv[1], "scripts"))
    import demo_scenario as demo

    failures = []
    used = set()
    for index, detectors in demo.ANALYTICS.items():
        used.update(detectors)
        labels = [d for d in detectors if d in demo.LABEL_DETECTORS]
        panels = [d for d in detectors if d in demo.PANEL_DETECTORS]
        if labels and panels:
            failures.append(f"camera {index}: labels {labels} under panels {panels}")
    missing = set(demo.all_detectors()) - used
    if missing:
        failures.append(f"modules on no camera of the grid: {sorted(missing)}")
    if len(demo.ANALYTICS) != 4 or set(demo.ANALYTICS) != {1, 2, 3, 4}:
        failures.append(f"the grid's cameras have no analytics: {sorted(demo.ANALYTICS)}")

    # The module settings draw too: the counting lines.
    for index, detectors in demo.ANALYTICS.items():
        if "crossing" not in detectors:
            continue
        s = demo.all_detectors()["crossing"]["module"]["Settings"]
        for line in ("DetectionLine1", "DetectionLine2"):
            xs = (s[f"{line}.A.x"], s[f"{line}.B.x"])
            ys = (s[f"{line}.A.y"], s[f"{line}.B.y"])
            box = (min(xs), min(ys), max(xs) + 1, max(ys) + 1)
            for d in detectors:
                if d in KIND and intersects(box, COVERED[KIND[d]]):
                    failures.append(f"camera {index}: {line} under the {d} {KIND[d]}")

    with tempfile.TemporaryDirectory() as folder:
        demo.feed(folder)
        with open(os.path.join(folder, "feed.json"), encoding="utf-8") as f:
            feed = json.load(f)
    for index, detectors in demo.ANALYTICS.items():
        names = demo.stream_names(index, demo.CAMERAS[index - 1][3])
        for name, size in zip(names, demo.stream_sizes(index)):
            path = "/" + name.replace("rtsp", "va", 1)
            bodies = feed.get(path)
            if not bodies:
                failures.append(f"{path}: no feed")
                continue
            width, height = (int(v) for v in size.split("x"))
            grids = 0
            for body in bodies:
                for record in body:
                    activity = record.get("ActivityIndexerEvent", {}).get("Activity")
                    if activity is not None:
                        grids += 1
                        got = len(base64.b64decode(activity))
                        if got != (width // 16) * (height // 16):
                            failures.append(f"{path}: heat map of {got} blocks for a {size} picture")
                    for area in drawn(record, size):
                        for d in detectors:
                            if d in KIND and intersects(area, COVERED[KIND[d]]):
                                failures.append(f"{path}: {sorted(record)} draws {area} under the {d} {KIND[d]}")
            if ("activity" in detectors) != (grids > 0):
                failures.append(f"{path}: {grids} heat maps")

    for failure in sorted(set(failures)):
        print("FAIL:", failure[:300])
    print("ok" if not failures else f"{len(set(failures))} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
