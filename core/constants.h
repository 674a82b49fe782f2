#pragma once

#include <QObject>
#include <QString>

// Names shared by the whole program. Every including file gets its own copy.
const QString APP_ORGANIZATION_NAME = "Vantrel";
const QString APP_NAME = "Vantrel";
const QString APP_ICON_FILE = QObject::tr(":/images/logo.png");

const QString ICON_REVERCE_PLAY = ":/images/reverce-play-icon.png";
const QString ICON_PLAY = ":/images/play-icon.png";
const QString ICON_PAUSE = ":/images/pause-icon.png";
const QString ICON_SPEED_DOWN = ":/images/speed-down-button.png";
const QString ICON_SPEED_UP = ":/images/speed-up-button.png";
const QString ICON_PLUS = ":/images/plus-button.png";
const QString ICON_MINUS = ":/images/minus-button.png";
const QString ICON_MOVE_FRAME_BEFORE = ":/images/move-frame-before.png";
const QString ICON_MOVE_FRAME_AFTER = ":/images/move-frame-after.png";
const QString ICON_MOVE_FIRST_SEQ = ":/images/move-to-first.png";
const QString ICON_MOVE_NEXT_SEQ = ":/images/move-to-next.png";
const QString ICON_MOVE_PREV_SEQ = ":/images/move-to-previous.png";
const QString ICON_MOVE_LAST_SEQ = ":/images/move-to-last.png";
const QString ICON_FULLSCREEN = ":/images/fullscreen-button.png";
const QString ICON_DOWNLOAD = ":/images/download-button.png";
const QString ICON_CALENDAR = ":/images/events-button.png";
const QString ICON_LIST = ":/images/list-button.png";
const QString ICON_GRID_2x2 = ":/images/2x2.png";
const QString ICON_MAP = ":/images/map-button.png";
const QString ICON_MONITORS = ":/images/reload-second-screen.png";

// The machine settings file: on Linux a file of exactly this name in the
// working directory, read only.
const QString MACHINE_SETTINGS_FILE = "HKEY_LOCAL_MACHINE\\Software\\Vantrel";
