#!/usr/bin/env python3
"""Makes what the demo needs: synthetic camera media (with the ffmpeg tool),
the demo portal's scenario and the client's private settings.

    demo_scenario.py media DIR              -> media files in DIR; prints NAME=FILE lines for the stream server
    demo_scenario.py feed DIR               -> DIR/feed.json, the analytics feed of the stream server (--feed)
    demo_scenario.py scenario DIR BASE_URL  -> DIR/scenario.json (BASE_URL: "http://127.0.0.1:PORT")
    demo_scenario.py password DIR KEYFILE   -> a fresh demo password and its saved form (DIR/password*.txt)
    demo_scenario.py settings DIR PORTAL    -> DIR/config/Vantrel.conf and DIR/config/Vantrel/Vantrel.conf
"""

import base64
import json
import math
import os
import random
import secrets
import string
import struct
import subprocess
import sys
import time
import zlib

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


def held(answers, state):
    return [state] * answers


# Analytics drawn over the video. Each detector: the module as the camera
# record lists it, and the states its feed records go through, one per feed
# answer (about a second each), over and over. A further detector is one
# more entry here (or in all_detectors, where its records need more than
# literals) and its name under a camera in ANALYTICS.
DETECTORS = {
    "fire": {
        "module": {"algorithm": "FireAndSmokeDetection", "Settings": {"SmokeDetection": 1}},
        "states": held(4, {"FireDetectionEvent": {"StatusText": "NORMAL"},
                           "SmokeDetectionEvent": {"StatusText": "NORMAL"}})
        + held(2, {"FireDetectionEvent": {"StatusText": "WARNING"},
                   "SmokeDetectionEvent": {"StatusText": "SMOKE", "Detections": [{"Rect": [58, 5, 35, 30]}]}})
        + held(4, {"FireDetectionEvent": {"StatusText": "FIRE", "Detections": [{"Rect": [60, 50, 28, 38]}]},
                   "SmokeDetectionEvent": {"StatusText": "SMOKE", "Detections": [{"Rect": [58, 5, 35, 30]}]}}),
    },
    "sabotage": {
        "module": {"algorithm": "SabotageDetection", "Settings": {}},
        "states": held(5, {"SabotageDetectionEvent": {"StatusText": "NORMAL"}})
        + held(2, {"SabotageDetectionEvent": {"StatusText": "WARNING"}})
        + held(3, {"SabotageDetectionEvent": {"StatusText": "SABOTAGE"}}),
    },
    "sound": {
        "module": {"algorithm": "LoudSoundDetection", "Settings": {}},
        "states": held(5, {"LoudSoundDetectionEvent": {"StatusText": "NORMAL"}})
        + held(3, {"LoudSoundDetectionEvent": {"StatusText": "LOUDSOUND"}}),
    },
}


def activity_grid_size(size):
    """Columns and rows of the heat map module's grid for a picture of
    size "WxH": one per whole 16 x 16 block, as the player reads it."""
    width, height = (int(v) for v in size.split("x"))
    return width // 16, height // 16


def activity(size, centre_x, centre_y):
    """The heat map module's activity grid for a picture of size "WxH" (one
    signed byte per 16 x 16 block, row by row, 1 to 127: activity), base64:
    a warm spot about the given point (fractions of the picture) fading
    outwards."""
    columns, rows = activity_grid_size(size)
    radius = max(2.0, rows * 0.14)
    grid = bytearray(columns * rows)
    for y in range(rows):
        for x in range(columns):
            d = math.hypot(x - centre_x * columns, y - centre_y * rows)
            if d < radius:
                grid[y * columns + x] = int(120 * (1 - d / radius)) + 1
    return base64.b64encode(bytes(grid)).decode("ascii")


def face_jpeg():
    """The portrait the portal serves for recognised faces, as the JPEG a
    face card takes."""
    done = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "png_pipe", "-i", "-",
                           "-frames:v", "1", "-c:v", "mjpeg", "-f", "image2pipe", "-"],
                          input=face_png(), capture_output=True, check=True, timeout=60)
    return base64.b64encode(done.stdout).decode("ascii")


def all_detectors(face="", size="640x360"):
    """DETECTORS and the detectors with boxes, cards and panels; their
    records follow the modules' own formats (boxes in percent of the
    picture unless noted). face: the base64 JPEG of the face cards; size:
    the picture size of the stream the records go with (the heat map's
    grid has a byte per 16 x 16 block of it).

    The boxes, zones and lines are placed clear of what the player puts
    over the picture itself: the status labels down the left side from
    the top, the side panels left to right along the top (the face and
    plate lists run the player's full height)."""
    no_faces = {"FaceRecognitionEvents": []}
    no_plates = {"PlateDetectionEvents": []}
    # Under the panels of their camera, left of its counting lines.
    shelves = [{"ID": 1, "Name": "Молоко", "Coordinates": [[2, 56], [28, 56], [28, 74], [2, 74]]},
               {"ID": 2, "Name": "Хлеб", "Coordinates": [[2, 79], [28, 79], [28, 97], [2, 97]]}]

    def shelf(milk, bread):
        return {"ProductDetectionEvents": [
            dict(shelves[0], Area=milk, FullArea=100, ProductArea=10),
            dict(shelves[1], Area=bread, FullArea=100, ProductArea=10)]}

    def crossing(came, left):
        return {"In": came, "Out": left}

    def abandoned(status):
        return {"AbandonedObjectsDetectionEvents": [{"ID": 1, "Status": status, "Rect": [62, 58, 14, 22]}]}

    def objects(x):
        # Neuroscan boxes are fractions of the picture. No vehicles: the
        # counter's panel would widen over the panel made after it.
        return {"NeuroscanEvents": [{"ClassName": "person", "Rect": [x, 0.6, 0.08, 0.34]},
                                    {"ClassName": "chair", "Rect": [0.88, 0.7, 0.08, 0.2]}]}

    return dict(DETECTORS, **{
        "activity": {
            "module": {"algorithm": "ActivityIndexer", "Settings": {}},
            # A spot wandering about the lower left, below the status labels.
            "states": [{"ActivityIndexerEvent": {"Activity": activity(size, 0.1 + 0.04 * k, 0.78 + k % 3 * 0.05)}}
                       for k in range(8)] + held(2, {"ActivityIndexerEvent": {}}),
        },
        "faces": {
            "module": {"algorithm": "FaceRecognition", "Settings": {}},
            "states": [{"FaceRecognitionEvents": [{"TrackOnly": 0, "FaceImage": face, "Gender": "M",
                                                   "Age": 35, "Persons": [{"Name": "Посетитель"}]}]}]
            + held(4, no_faces)
            + [{"FaceRecognitionEvents": [{"TrackOnly": 0, "FaceImage": face, "Gender": "F", "Age": 28}]}]
            + held(4, no_faces),
        },
        "plates": {
            "module": {"algorithm": "PlateDetection", "Settings": {}},
            "states": held(3, {"PlateDetectionEvents": [{"Plate": [72, 50, 16, 7], "Number": "А123ВС77"}]})
            + held(2, no_plates)
            + held(3, {"PlateDetectionEvents": [{"Plate": [78, 72, 16, 7], "Number": "М456ОР50"}]})
            + held(2, no_plates),
        },
        "abandoned": {
            "module": {"algorithm": "AbandonedObjectsDetection", "Settings": {}},
            "states": held(7, abandoned("ABANDONED")) + held(3, abandoned("LOST")),
        },
        "objects": {
            "module": {"algorithm": "Neuroscan", "Settings": {}},
            "states": [objects(0.32 + 0.04 * k) for k in range(5)] + [objects(0.48 - 0.04 * k) for k in range(5)],
        },
        "shelves": {
            "module": {"algorithm": "ProductDetection", "Settings": {"Zones": [
                {"ID": z["ID"], "Name": z["Name"], "Coordinates": z["Coordinates"], "ProductSize": [1, 1]}
                for z in shelves]}},
            "states": held(4, shelf(90, 70)) + held(3, shelf(40, 0)) + held(3, shelf(0, 80)),
        },
        "crossing": {
            # Two upright lines in the lower right, below the panels.
            "module": {"algorithm": "CrossingLine", "Settings": {
                "DetectionLine1.A.x": 66, "DetectionLine1.A.y": 56, "DetectionLine1.B.x": 66, "DetectionLine1.B.y": 96,
                "DetectionLine2.A.x": 80, "DetectionLine2.A.y": 56, "DetectionLine2.B.x": 80, "DetectionLine2.B.y": 96}},
            # The counters add up what each record reports.
            "states": held(2, crossing(0, 0)) + [crossing(2, 0)] + held(4, crossing(0, 0)) + [crossing(1, 1)]
            + held(2, crossing(0, 0)),
        },
    })


# Camera (its place in CAMERAS, from 1) -> the detectors drawn on its video.
# The first four are the 2x2 grid the demo opens with. The player draws the
# status labels (sabotage, fire and smoke, sound) down the left side of the
# picture and the side panels (faces, plates, shelves, counters, objects)
# along the top from the left, so no camera has both; the heat map covers
# the whole picture and goes with labels whose spot it leaves clear.
LABEL_DETECTORS = {"fire", "sabotage", "sound"}
PANEL_DETECTORS = {"faces", "plates", "shelves", "crossing", "objects"}
ANALYTICS = {1: ["sabotage", "sound", "abandoned"], 2: ["fire", "activity"], 3: ["faces", "plates"],
             4: ["shelves", "crossing", "objects"]}
# The labels are drawn in the picture's own pixels: the grid's light streams
# of these cameras are large enough to hold them.
ANALYTICS_LIGHT_SIZE = "640x360"


def stream_names(index, codec):
    """The stream server's names of a camera's main and light streams. A
    camera with analytics is served under "rtsp/": the player asks for its
    feed at the same path with "rtsp" replaced by "va"."""
    ext = "ts" if codec == "h265" else "flv"
    prefix = "rtsp/" if index in ANALYTICS else ""
    return f"{prefix}cam{index}.{ext}", f"{prefix}cam{index}-light.{ext}"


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
        make_clip(light, pattern, ANALYTICS_LIGHT_SIZE if i in ANALYTICS else LIGHT_SIZE, codec, tone, seconds)
        main_name, light_name = stream_names(i, codec)
        lines += [f"{main_name}={main}", f"{light_name}={light}"]
    # The archive: one grey clip that every camera's archive requests get.
    archive = os.path.join(folder, "archive.flv")
    args = ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-vf", "hue=s=0,format=yuv420p",
            "-t", str(SECONDS), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", archive]
    ffmpeg(args)
    lines.append(f"archive.flv={archive}")
    # A door chime for the intercom dialog: G.711 mu-law, 8 kHz mono, as
    # the devices take it.
    ffmpeg(["-f", "lavfi", "-i", "sine=frequency=660:duration=2", "-ar", "8000", "-ac", "1",
            "-f", "mulaw", os.path.join(folder, "door-chime.g711u")])
    # Archive downloads: the same clip as a whole file, FLV and MP4.
    download_mp4 = os.path.join(folder, "archive-download.mp4")
    ffmpeg(["-i", archive, "-c", "copy", "-movflags", "+faststart", download_mp4])
    lines += [f"archive-download.flv={archive}:plain", f"archive-download.mp4={download_mp4}:plain"]
    print("\n".join(lines))


def stream_sizes(index):
    """The picture sizes of a camera's main and light streams."""
    return CAMERAS[index - 1][2], ANALYTICS_LIGHT_SIZE if index in ANALYTICS else LIGHT_SIZE


def feed(folder):
    """The stream server's analytics feed: for each camera with analytics,
    the bodies its feed paths answer with in turn, each one record per
    detector (PTS 0: shown at once, whatever the stream's time). Each
    stream's records fit its own picture size."""
    face = face_jpeg()
    paths = {}
    for index, detectors in ANALYTICS.items():
        names = stream_names(index, CAMERAS[index - 1][3])
        for name, size in zip(names, stream_sizes(index)):
            known = all_detectors(face, size)
            states = [known[d]["states"] for d in detectors]
            steps = math.lcm(*(len(s) for s in states))
            bodies = [[dict(s[step % len(s)], PTS=0) for s in states] for step in range(steps)]
            paths["/" + name.replace("rtsp", "va", 1)] = bodies
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "feed.json"), "w", encoding="utf-8") as f:
        json.dump(paths, f, ensure_ascii=False)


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
    listed = [{"ID": i, "CameraID": camera, "EventSubjectID": subject, "Time": wall - offset, "Duration": duration,
               "Name": "Движение" if subject == MOTION else "Камера недоступна"}
              for i, (wall, camera, subject, duration) in enumerate(records, start=1)]
    # A few events that happen while the demo runs: the events panel's bell
    # is on, so they pop up in the "Новые события" window with the alert.
    for k, (delay, subject) in enumerate([(40, MOTION), (50, CAMERA_UNAVAILABLE), (60, MOTION)]):
        listed.append({"ID": len(records) + 1 + k, "CameraID": camera_ids[k % len(camera_ids)],
                       "EventSubjectID": subject, "Time": now + delay, "AppearsAt": now + delay,
                       "Duration": 15, "Name": "Движение" if subject == MOTION else "Камера недоступна"})
    return listed


def face_png(width=48, height=60):
    """A small PNG portrait (a face-coloured oval on grey), made without
    any imaging library."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            dx, dy = (x - width / 2) / (width * 0.38), (y - height / 2) / (height * 0.42)
            row += bytes((230, 190, 160) if dx * dx + dy * dy <= 1 else (90, 90, 90))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows)))
            + chunk(b"IEND", b""))


def online_events(camera_ids):
    """What the online-event server sends, one record every few seconds: a
    recognised face and analytics values on the first cameras of the page."""
    first, second = camera_ids[0], camera_ids[1]
    return [
        {"CameraID": str(first), "EventSubjectID": "716", "Param": {"FacePersonID": 7}},
        {"CameraID": str(second), "EventSubjectID": "100", "Param": {"Temperature": 36.6}},
        {"CameraID": str(first), "EventSubjectID": "100", "Param": {"Feed1": {"People": 3}}},
    ]


def alarm_events(camera_ids):
    """What the demo portal's event source sends on every connection: motion
    on a few cameras, a minute to a few seconds ago (the portal stamps them)."""
    return [{"CameraID": camera, "EventSubjectID": MOTION, "EventSubjectName": "Движение",
             "Comment": "Движение в кадре", "AgoSeconds": 60 - 12 * i}
            for i, camera in enumerate(camera_ids[:5])]


def scenario(folder, base):
    # The demo portal's clock is this machine's: its offset from UTC too.
    offset = time.localtime().tm_gmtoff
    known = all_detectors()
    cameras = []
    for i, (name, _pattern, _size, codec, tone) in enumerate(CAMERAS, start=1):
        main_name, light_name = stream_names(i, codec)
        cameras.append({
            "CameraID": 100 + i,
            "Name": name,
            "PTZ": 0,
            "Sound": 1 if tone else 0,
            "LightStream": 1,
            "PermanentRecord": 1,
            "Quota": 7 * 86400,
            "StreamURL": f"{base}/{main_name}",
            "LightStreamURL": f"{base}/{light_name}",
            "ArchiveURL": f"{base}/archive.flv",
            "DownloadURL": f"{base}/archive-download.flv",
            "DownloadMp4URL": f"{base}/archive-download.mp4",
        })
        if i in ANALYTICS:
            cameras[-1]["Analytics"] = {"Modules": [known[d]["module"] for d in ANALYTICS[i]]}
    cameras[0]["IsIntercom"] = 1
    data = {
        "users": [{
            "login": "demo",
            "password": read_password(folder),
            "settings": {"IsAccountUserAdmin": 1, "OnlineEventServer": "http://127.0.0.1:1",
                         "DefaultPortalURL": "/account/admin/cameras.html", "IsSensorMode": 0,
                         "SchemaURL": "/account/schema/?plan=main"},
        }, {
            "login": "night",
            "password": read_password(folder, "password-night"),
            "settings": {"OnlineEventServer": "http://127.0.0.1:1", "IsSensorMode": 0},
        }],
        "cameras": cameras,
        # The first camera stands at a door: the fake portal's intercom
        # (--intercom) takes its audio.
        "intercoms": {str(cameras[0]["CameraID"]): {"IntercomType": "Beward", "IP": "127.0.0.1", "Port": 0,
                                                     "Login": "door", "Password": secrets.token_hex(8)}},
        "events": events([c["CameraID"] for c in cameras], offset),
        "timeOffset": offset,
        "onlineEvents": online_events([c["CameraID"] for c in cameras]),
        "faces": {"7": {"Name": "Посетитель", "FacePhoto": base64.b64encode(face_png()).decode("ascii")}},
        "alarmEvents": alarm_events([c["CameraID"] for c in cameras]),
        "unavailableCameras": [
            {"CameraID": cameras[-1]["CameraID"], "LastNotAvailableDate": time.strftime("%Y-%m-%d %H:%M:%S")},
        ],
        "eventSubjects": [{"ID": MOTION, "Name": "Движение"}, {"ID": CAMERA_UNAVAILABLE, "Name": "Камера недоступна"}],
        "eventSubjectsWithCameras": [{"ID": MOTION, "CameraIDs": [c["CameraID"] for c in cameras]}],
    }
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=2)


def read_password(folder, name="password"):
    with open(os.path.join(folder, f"{name}.txt"), encoding="ascii") as f:
        return f.read().strip()


def make_password(folder, key, name="password"):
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
    with open(os.path.join(folder, f"{name}.txt"), "w", encoding="ascii") as f:
        f.write("".join(password))
    with open(os.path.join(folder, f"{name}-saved.txt"), "w", encoding="ascii") as f:
        f.write("".join(stored))


def ini_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def password(folder, keyfile):
    with open(keyfile, encoding="ascii") as f:
        key = f.read(64).strip()
    make_password(folder, key)
    # A second saved user of the settings dialog, to log in as without a restart.
    make_password(folder, key, "password-night")


def settings(folder, portal):
    stored = read_password(folder, "password-saved")
    # The saved users of the settings dialog, as the client stores them.
    users = json.dumps([{"login": "demo", "password": stored},
                        {"login": "night", "password": read_password(folder, "password-night-saved")}])
    config = os.path.join(folder, "config")
    os.makedirs(os.path.join(config, "Vantrel"), exist_ok=True)
    with open(os.path.join(config, "Vantrel.conf"), "w", encoding="utf-8") as f:
        f.write("[General]\n")
        f.write(f"server={portal}\n")
        f.write("login=demo\n")
        f.write(f"password={stored}\n")
        f.write("AutoLoginIsEnabled=1\n")
        f.write(f"users={ini_text(users)}\n")
        f.write("event-notification=true\n")
        # Analytics drawn over the video of the cameras that have them.
        f.write("ShowVA=true\n")
    pages = json.dumps([{"ScreenIndex": 0, "GridIndex": 1, "FirstCameraIndex": 0,
                         "Fullscreen": False, "lastScreenFilterIndex": 0}])
    with open(os.path.join(config, "Vantrel", "Vantrel.conf"), "w", encoding="utf-8") as f:
        f.write("[General]\n")
        f.write(f"CameraScreens={ini_text(pages)}\n")
        # Archive downloads stay in the demo's folder.
        f.write(f"DownloadsPath={os.path.join(folder, 'downloads')}\n")


def main(argv):
    if len(argv) >= 2 and argv[0] == "media":
        media(argv[1])
    elif len(argv) >= 2 and argv[0] == "feed":
        feed(argv[1])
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
