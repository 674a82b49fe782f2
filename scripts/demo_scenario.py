#!/usr/bin/env python3
"""Makes what the demo needs: synthetic camera media (with the ffmpeg tool),
the demo portal's scenario and the client's private settings.

    demo_scenario.py media DIR              -> media files in DIR; prints NAME=FILE lines for the stream server
    demo_scenario.py scenario DIR BASE_URL  -> DIR/scenario.json (BASE_URL: "http://127.0.0.1:PORT")
    demo_scenario.py password DIR KEYFILE   -> a fresh demo password and its saved form (DIR/password*.txt)
    demo_scenario.py settings DIR PORTAL    -> DIR/config/Vantrel.conf and DIR/config/Vantrel/Vantrel.conf
"""

import json
import os
import random
import secrets
import string
import subprocess
import sys
import time

# Camera: name, test pattern, main size, video codec, sound tone (0: none).
CAMERAS = [
    ("Вход", "testsrc2", "1280x720", "h264", 440),
    ("Склад", "smptebars", "640x360", "h264", 0),
    ("Парковка", "mandelbrot", "800x600", "h264", 660),
    ("Касса", "testsrc", "704x576", "h265", 0),
    ("Коридор", "rgbtestsrc", "640x480", "h264", 0),
    ("Лестница", "pal75bars", "720x576", "h264", 880),
    ("Двор", "yuvtestsrc", "960x540", "h264", 0),
    ("Офис", "cellauto", "640x360", "h264", 0),
    ("Серверная", "life", "480x360", "h264", 330),
    ("Ворота", "smptehdbars", "1280x720", "h264", 0),
]
SECONDS = 8
# A paced MPEG-TS stream ends with its file (the player then reconnects),
# so the H.265 camera gets a longer clip.
TS_SECONDS = 30
LIGHT_SIZE = "320x180"


def ffmpeg(args):
    cmd = ["ffmpeg", "-y", "-hide_banner", "-loglevel", "error"] + args
    subprocess.run(cmd, check=True, timeout=120)


def source(pattern, size):
    # Returns the input and the video filter.
    if pattern in ("life", "cellauto"):
        # These generators have their own sizes; scale to the wanted one.
        return ["-f", "lavfi", "-i", f"{pattern}=rate=25"], f"scale={size},format=yuv420p"
    return ["-f", "lavfi", "-i", f"{pattern}=size={size}:rate=25"], "format=yuv420p"


def make_clip(path, pattern, size, codec, tone, seconds=SECONDS):
    args, vf = source(pattern, size)
    if tone:
        args += ["-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=44100"]
    args += ["-vf", vf, "-t", str(seconds)]
    if codec == "h265":
        args += ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:keyint=25"]
    else:
        args += ["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25", "-bf", "0"]
    if tone:
        args += ["-c:a", "aac", "-b:a", "64k", "-ac", "1"]
    ffmpeg(args + [path])


def media(folder):
    os.makedirs(folder, exist_ok=True)
    lines = []
    for i, (name, pattern, size, codec, tone) in enumerate(CAMERAS, start=1):
        ext = "ts" if codec == "h265" else "flv"
        main = os.path.join(folder, f"cam{i}.{ext}")
        light = os.path.join(folder, f"cam{i}-light.{ext}")
        seconds = TS_SECONDS if ext == "ts" else SECONDS
        make_clip(main, pattern, size, codec, tone, seconds)
        make_clip(light, pattern, LIGHT_SIZE, codec, tone, seconds)
        lines += [f"cam{i}.{ext}={main}", f"cam{i}-light.{ext}={light}"]
    # The archive: one grey clip that every camera's archive requests get.
    archive = os.path.join(folder, "archive.flv")
    args = ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-vf", "hue=s=0,format=yuv420p",
            "-t", str(SECONDS), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", archive]
    ffmpeg(args)
    lines.append(f"archive.flv={archive}")
    print("\n".join(lines))


# Event kinds the day timeline draws: motion (blue bars) and camera
# unavailable (red bars).
MOTION = 126
CAMERA_UNAVAILABLE = 121


def events(camera_ids, offset):
    """Motion events of each camera, yesterday and today up to now, and a
    short outage now and then, as the portal's event records: Time in Unix
    seconds, the portal's wall clock being Time + offset."""
    now = int(time.time())
    wall_now = now + offset
    today = wall_now - wall_now % 86400
    records = []
    for camera in camera_ids:
        rng = random.Random(camera)
        wall = today - 86400 + rng.randint(0, 1800)
        while wall < wall_now - 120:
            if rng.random() < 0.05:
                records.append((wall, camera, CAMERA_UNAVAILABLE, rng.randint(300, 1800)))
            else:
                records.append((wall, camera, MOTION, rng.randint(10, 600)))
            wall += rng.randint(600, 3600)
    records.sort()
    return [{"ID": i, "CameraID": camera, "EventSubjectID": subject, "Time": wall - offset, "Duration": duration,
             "Name": "Движение" if subject == MOTION else "Камера недоступна"}
            for i, (wall, camera, subject, duration) in enumerate(records, start=1)]


def scenario(folder, base):
    # The demo portal's clock is this machine's: its offset from UTC too.
    offset = time.localtime().tm_gmtoff
    cameras = []
    for i, (name, _pattern, _size, codec, tone) in enumerate(CAMERAS, start=1):
        ext = "ts" if codec == "h265" else "flv"
        cameras.append({
            "CameraID": 100 + i,
            "Name": name,
            "PTZ": 0,
            "Sound": 1 if tone else 0,
            "LightStream": 1,
            "PermanentRecord": 1,
            "Quota": 7 * 86400,
            "StreamURL": f"{base}/cam{i}.{ext}",
            "LightStreamURL": f"{base}/cam{i}-light.{ext}",
            "ArchiveURL": f"{base}/archive.flv",
        })
    data = {
        "users": [{
            "login": "demo",
            "password": read_password(folder),
            "settings": {"IsAccountUserAdmin": 1, "OnlineEventServer": "http://127.0.0.1:1",
                         "DefaultPortalURL": "/account/admin/cameras.html", "IsSensorMode": 0,
                         "SchemaURL": "/account/schema/?plan=main"},
        }],
        "cameras": cameras,
        "events": events([c["CameraID"] for c in cameras], offset),
        "timeOffset": offset,
    }
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=2)


def read_password(folder):
    with open(os.path.join(folder, "password.txt"), encoding="ascii") as f:
        return f.read().strip()


def make_password(folder, key):
    """A fresh password whose saved (scrambled) form is plain ASCII letters
    and digits, so that it can go into the settings file as it stands."""
    alnum = string.ascii_letters + string.digits
    password, stored = [], []
    for i in range(12):
        k = ord(key[i % len(key)])
        while True:
            s = secrets.choice(alnum)
            p = chr(ord(s) ^ k)
            if p in alnum:
                break
        password.append(p)
        stored.append(s)
    with open(os.path.join(folder, "password.txt"), "w", encoding="ascii") as f:
        f.write("".join(password))
    with open(os.path.join(folder, "password-saved.txt"), "w", encoding="ascii") as f:
        f.write("".join(stored))


def ini_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def password(folder, keyfile):
    with open(keyfile, encoding="ascii") as f:
        key = f.read(64).strip()
    make_password(folder, key)


def settings(folder, portal):
    with open(os.path.join(folder, "password-saved.txt"), encoding="ascii") as f:
        stored = f.read().strip()
    config = os.path.join(folder, "config")
    os.makedirs(os.path.join(config, "Vantrel"), exist_ok=True)
    with open(os.path.join(config, "Vantrel.conf"), "w", encoding="utf-8") as f:
        f.write("[General]\n")
        f.write(f"server={portal}\n")
        f.write("login=demo\n")
        f.write(f"password={stored}\n")
        f.write("AutoLoginIsEnabled=1\n")
    pages = json.dumps([{"ScreenIndex": 0, "GridIndex": 1, "FirstCameraIndex": 0,
                         "Fullscreen": False, "lastScreenFilterIndex": 0}])
    with open(os.path.join(config, "Vantrel", "Vantrel.conf"), "w", encoding="utf-8") as f:
        f.write("[General]\n")
        f.write(f"CameraScreens={ini_text(pages)}\n")


def main(argv):
    if len(argv) >= 2 and argv[0] == "media":
        media(argv[1])
    elif len(argv) >= 3 and argv[0] == "scenario":
        scenario(argv[1], argv[2])
    elif len(argv) >= 3 and argv[0] == "password":
        password(argv[1], argv[2])
    elif len(argv) >= 3 and argv[0] == "settings":
        settings(argv[1], argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
