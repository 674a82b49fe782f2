#!/usr/bin/env python3
"""Draws the program's small icons and the alert sound into resources/images.

The shapes are plain geometry so the images can be made again from this file
alone; run it after changing a shape."""
import math, os, struct, sys, wave, zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
FG = (0xd8, 0xdd, 0xe2, 255)
ACCENT = (0x2f, 0x8f, 0xd8, 255)
NONE = (0, 0, 0, 0)


def png(path, w, h, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def inside_triangle(x, y, pts):
    (x1, y1), (x2, y2), (x3, y3) = pts
    d = lambda ax, ay, bx, by, cx, cy: (ax - cx) * (by - cy) - (bx - cx) * (ay - cy)
    a, b, c = d(x, y, x1, y1, x2, y2), d(x, y, x2, y2, x3, y3), d(x, y, x3, y3, x1, y1)
    return not ((a < 0 or b < 0 or c < 0) and (a > 0 or b > 0 or c > 0))


def shape(kind):
    def px(x, y):
        cx, cy = x + 0.5, y + 0.5
        hit = False
        if kind == "play":
            hit = inside_triangle(cx, cy, [(7, 4), (7, 20), (19, 12)])
        elif kind == "reverse":
            hit = inside_triangle(cx, cy, [(17, 4), (17, 20), (5, 12)])
        elif kind == "pause":
            hit = 6 <= cx <= 10 and 5 <= cy <= 19 or 14 <= cx <= 18 and 5 <= cy <= 19
        elif kind == "plus":
            hit = 10 <= cx <= 14 and 4 <= cy <= 20 or 4 <= cx <= 20 and 10 <= cy <= 14
        elif kind == "minus":
            hit = 4 <= cx <= 20 and 10 <= cy <= 14
        elif kind == "down":
            hit = inside_triangle(cx, cy, [(12, 4), (12, 20), (3, 12)]) or inside_triangle(cx, cy, [(21, 4), (21, 20), (12, 12)])
        elif kind == "up":
            hit = inside_triangle(cx, cy, [(3, 4), (3, 20), (12, 12)]) or inside_triangle(cx, cy, [(12, 4), (12, 20), (21, 12)])
        elif kind == "frame-before":
            hit = inside_triangle(cx, cy, [(18, 4), (18, 20), (8, 12)]) or 5 <= cx <= 8 and 4 <= cy <= 20
        elif kind == "frame-after":
            hit = inside_triangle(cx, cy, [(6, 4), (6, 20), (16, 12)]) or 16 <= cx <= 19 and 4 <= cy <= 20
        elif kind == "dropdown":
            hit = inside_triangle(cx, cy, [(4, 8), (20, 8), (12, 17)])
        elif kind == "scroll-up":
            hit = inside_triangle(cx, cy, [(4, 16), (20, 16), (12, 7)])
        elif kind == "grid":
            hit = (3 <= cx <= 21 and 3 <= cy <= 21) and not (11 <= cx <= 13 or 11 <= cy <= 13)
        elif kind == "frame":
            hit = 3 <= cx <= 21 and 3 <= cy <= 21 and not (6 <= cx <= 18 and 6 <= cy <= 18)
        elif kind == "list":
            hit = 4 <= cx <= 20 and any(r <= cy <= r + 2 for r in (5, 11, 17))
        elif kind == "download":
            hit = 10 <= cx <= 14 and 3 <= cy <= 12 or inside_triangle(cx, cy, [(5, 11), (19, 11), (12, 18)]) or 4 <= cx <= 20 and 19 <= cy <= 21
        elif kind == "calendar":
            hit = 3 <= cx <= 21 and 5 <= cy <= 21 and not (6 <= cx <= 18 and 10 <= cy <= 18)
        elif kind == "map":
            hit = math.hypot(cx - 12, cy - 10) <= 6 and math.hypot(cx - 12, cy - 10) >= 3 or inside_triangle(cx, cy, [(7, 13), (17, 13), (12, 22)]) and math.hypot(cx - 12, cy - 10) >= 3
        elif kind == "monitors":
            hit = (2 <= cx <= 11 or 13 <= cx <= 22) and 5 <= cy <= 15 and not (4 <= cx <= 9 or 15 <= cx <= 20) or 5 <= cy <= 6 and (2 <= cx <= 11 or 13 <= cx <= 22) or 14 <= cy <= 15 and (2 <= cx <= 11 or 13 <= cx <= 22) or 7 <= cy <= 18 and (6 <= cx <= 7 or 17 <= cx <= 18)
        elif kind == "arrow-right":
            hit = inside_triangle(cx, cy, [(9, 5), (9, 19), (16, 12)])
        elif kind == "small-arrow-right":
            hit = inside_triangle(cx, cy, [(1, 1), (1, 9), (7, 5)])
        elif kind == "arrow-left":
            hit = inside_triangle(cx, cy, [(15, 5), (15, 19), (8, 12)])
        elif kind == "chevrons-left":
            hit = any(abs(cy - 12) <= 7 and 0 <= cx - (x0 + abs(cy - 12)) <= 2.5 for x0 in (5, 12))
        elif kind == "chevrons-right":
            hit = any(abs(cy - 12) <= 7 and 0 <= (x0 - abs(cy - 12)) - cx <= 2.5 for x0 in (12, 19))
        elif kind == "ratio":
            frame = 3 <= cx <= 21 and 6 <= cy <= 18 and not (5 <= cx <= 19 and 8 <= cy <= 16)
            hit = frame or inside_triangle(cx, cy, [(7, 12), (10, 9), (10, 15)]) or inside_triangle(cx, cy, [(17, 12), (14, 9), (14, 15)])
        elif kind == "help":
            d = math.hypot(cx - 12, cy - 12)
            hit = 8 <= d <= 10 or 11 <= cx <= 13 and (7 <= cy <= 13 or 15 <= cy <= 17)
        elif kind == "intercom":
            hit = 5 <= cx <= 9 and 9 <= cy <= 15 or inside_triangle(cx, cy, [(9, 12), (15, 5), (15, 19)]) or any(abs(math.hypot(cx - 14, cy - 12) - r) <= 1 and cx > 16 for r in (5, 8))
        elif kind == "gear":
            d = math.hypot(cx - 12, cy - 12)
            a = math.atan2(cy - 12, cx - 12)
            hit = 4 <= d <= (8 if math.cos(6 * a) > 0.3 else 6.5) or d <= 2
        elif kind == "gear-key":
            d = math.hypot(cx - 9, cy - 9)
            hit = 3 <= d <= 6 or 13 <= cx <= 21 and 13 <= cy <= 15 or 19 <= cx <= 21 and 15 <= cy <= 19
        elif kind == "warning":
            outer = inside_triangle(cx, cy, [(12, 3), (2, 21), (22, 21)])
            inner = inside_triangle(cx, cy, [(12, 7), (5.5, 19), (18.5, 19)])
            mark = 11 <= cx <= 13 and (10 <= cy <= 15 or 16.5 <= cy <= 18)
            hit = outer and not inner or mark
        elif kind == "plan":
            walls = 3 <= cx <= 21 and 3 <= cy <= 21 and not (5 <= cx <= 19 and 5 <= cy <= 19)
            hit = walls or 11 <= cx <= 13 and 5 <= cy <= 14 or 13 <= cx <= 19 and 11 <= cy <= 13
        elif kind == "find":
            d = math.hypot(cx - 10, cy - 10)
            hit = 4.5 <= d <= 7 or abs((cx - cy)) <= 1.5 and 14 <= cx <= 21 and 14 <= cy <= 21
        elif kind == "bell":
            dome = cy >= 4 and cy <= 17 and abs(cx - 12) <= 3.5 + 4 * ((cy - 4) / 13) ** 2 and math.hypot(cx - 12, cy - 8) <= 9
            hit = dome or 17 <= cy <= 18.5 and 3 <= cx <= 21 or math.hypot(cx - 12, cy - 20) <= 2 or math.hypot(cx - 12, cy - 3) <= 1.3
        elif kind == "close":
            hit = 5 <= cx <= 19 and 5 <= cy <= 19 and (abs(cx - cy) <= 1.6 or abs(cx + cy - 24) <= 1.6)
        return FG if hit else NONE
    return px


def dot(colour, filled):
    """The motion state of a sidebar row: a filled dot, or only its ring."""
    def px(x, y):
        d = math.hypot(x + 0.5 - 8, y + 0.5 - 8)
        return colour if (d <= 5.5 if filled else 4 <= d <= 5.5) else NONE
    return px


def lens(w, h, text_band):
    def px(x, y):
        r = min(w, h) * 0.42
        d = math.hypot(x + 0.5 - h / 2, y + 0.5 - h / 2)
        if d <= r * 0.45:
            return FG
        if d <= r:
            return ACCENT
        if text_band and x > h and h * 0.35 <= y <= h * 0.65 and (x // 6) % 2 == 0:
            return FG
        return NONE
    return px


def main():
    os.makedirs(OUT, exist_ok=True)
    icons = {
        "reverce-play-icon.png": "reverse", "play-icon.png": "play", "pause-icon.png": "pause",
        "speed-down-button.png": "down", "speed-up-button.png": "up", "plus-button.png": "plus",
        "minus-button.png": "minus", "move-frame-before.png": "frame-before",
        "move-frame-after.png": "frame-after", "move-to-first.png": "frame-before",
        "move-to-next.png": "up", "move-to-previous.png": "down", "move-to-last.png": "frame-after",
        "fullscreen-button.png": "frame", "download-button.png": "download",
        "events-button.png": "calendar", "list-button.png": "list", "2x2.png": "grid",
        "map-button.png": "map", "reload-second-screen.png": "monitors",
        "right-arrow.png": "arrow-right", "left-arrow.png": "arrow-left",
        "left-double-chevron.png": "chevrons-left", "right-double-chevron.png": "chevrons-right",
        "ratio-icon.png": "ratio", "help-button.png": "help", "intercom-button.png": "intercom",
        "settings_button.png": "gear", "settings_button2.png": "gear-key", "warning_screen.png": "warning",
        "building_plan.png": "plan", "find-icon.png": "find",
        "dropdown-arrow.png": "dropdown", "bell-button.png": "bell", "close-button.png": "close",
        "up-arrow.png": "scroll-up", "down-arrow.png": "dropdown",
    }
    for name, kind in icons.items():
        png(os.path.join(OUT, name), 24, 24, shape(kind))
    # The live button's mark, beside its text.
    png(os.path.join(OUT, "right-arrow-2.png"), 8, 10, shape("small-arrow-right"))
    png(os.path.join(OUT, "status-motion-on-icon.png"), 16, 16, dot((0xe0, 0x3c, 0x31, 255), True))
    png(os.path.join(OUT, "status-motion-off-icon.png"), 16, 16, dot((0x6b, 0x78, 0x85, 255), False))
    png(os.path.join(OUT, "app-icon.png"), 64, 64, lens(64, 64, False))
    png(os.path.join(OUT, "logo.png"), 240, 64, lens(240, 64, True))
    with wave.open(os.path.join(OUT, "beep.wav"), "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
        frames = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 880 * i / 16000) * min(1, (4000 - i) / 400))) for i in range(4000))
        w.writeframes(frames)


if __name__ == "__main__":
    sys.exit(main())
