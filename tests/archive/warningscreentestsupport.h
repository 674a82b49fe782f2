#pragma once

// What the alarm screen tests share: a host that gives the screen a grid of
// idle event players without a main window, event-stream messages, and the
// list of unavailable cameras as the operator opens it.

#include "apiclient.h"
#include "buttons.h"
#include "ffmpegplayer.h"
#include "modalwindows.h"
#include "warningscreenhost.h"
#include "warningscreenwidget.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QtTest>

// Players of the screen's grid without a main window; cameras whose links
// lead nowhere (the tests look at what the players were asked to show).
class TestHost : public WarningScreenHost
{
public:
    int rows = 2;
    int columns = 2;
    QJsonArray cameras;

    QGridLayout* createPlayersLayoutForWarningScreen() override
    {
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                auto* player = new FFmpegPlayer(nullptr);
                player->setEventPlayer(true, 0);
                player->init(CameraStream{});
                grid->addWidget(player, r, c);
            }
        }
        return grid;
    }
    // The list as the tests last set `cameras`.
    const CameraList& getCameras() const override { return list = cameras; }
    mutable CameraList list;
    PlayerHost* warningScreenPlayerHost() override { return nullptr; }
    int warningScreenMonitor() const override { return 0; }
};

// One event as the event source sends it.
inline QByteArray eventBytes(int cameraID, const QString& creationDate, int subjectID = 126,
                             const QString& comment = QString())
{
    QJsonObject event{{"CameraID", cameraID},
                      {"CreationDate", creationDate},
                      {"EventSubjectID", subjectID},
                      {"EventSubjectName", "Движение"}};
    if (!comment.isEmpty())
        event.insert("Comment", comment);
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// Where the screen finds its event source, and the session in its path.
inline void setSession(const QString& eventSource, const QString& sessionID)
{
    QMutexLocker lock(&APIClient::sessionMutex);
    APIClient::userSettings.insert("EventSourceAddress", eventSource);
    APIClient::sessionID = sessionID;
}

// Once the screen's panel lists unavailable cameras: the rows of the dialog
// that shows all of them (closed with "Закрыть"), and its title; nothing
// when the panel lists none within ten seconds.
inline QStringList offlineCameraRows(WarningScreenWidget& screen, QString* title = nullptr)
{
    const auto listed = [&screen] {
        for (QLabel* label : screen.findChild<QFrame*>("offline-cameras")->findChildren<QLabel*>()) {
            if (label->text().startsWith("1. "))
                return true;
        }
        return false;
    };
    if (!QTest::qWaitFor(listed, 10000))
        return {};
    QStringList rows;
    whenModal([&rows, title](QWidget* window) {
        if (title)
            *title = window->windowTitle();
        auto* list = window->findChild<QListWidget*>();
        for (int i = 0; list && i < list->count(); ++i)
            rows << list->item(i)->text();
        buttonWithText(window, "Закрыть")->click();
    });
    screen.showOfflineCamerasList();
    return rows;
}
