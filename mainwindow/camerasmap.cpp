/*
 * Shows the portal's map page with a scrollable column of live players beside it. The constructor
 * opens the page through the base class and sets up the empty column; after that
 * onWebBrowserBeforeNavigate() does the work. It looks at an address before the browser follows
 * it, and one with a '#' replaces the players in the column and is cancelled as a navigation.
 */
#include "camerasmap.h"

#include "camerastream.h"
#include "ffmpegplayer.h"
#include "mainwindow.h"
#include "portalloginform.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const int kColumnWidth = 360;

} // namespace

const QString CamerasMap::returnPath = "/account/map/embed";

CamerasMap::CamerasMap(MainWindow* window, QWidget* parent) : PortalWindow(window, parent)
{
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    openBrowser(layout, returnPath);

    // The players of the cameras a map link lists, in a column beside the map.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFixedWidth(kColumnWidth);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget(m_scrollArea);
    m_playerLayout = new QVBoxLayout(column);
    m_playerLayout->setContentsMargins(0, 0, 0, 0);
    m_playerLayout->setSpacing(0);
    m_scrollArea->setWidget(column);
    layout->addWidget(m_scrollArea);
}

void CamerasMap::clearPlayerLayout()
{
    // The layout item is deleted at once, but its widget only when control is back in the event
    // loop. An item without a widget is the stretch added at the end of a fill.
    while (QLayoutItem* item = m_playerLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

void CamerasMap::onWebBrowserBeforeNavigate(QString strURL, int, QString, QVariant&, QString, bool& bCancel)
{
    qDebug().noquote() << loggableAddress(QUrl(strURL));
    const int hash = strURL.indexOf('#');
    // Without a '#' bCancel stays as it came, and the column keeps its players.
    if (hash < 0)
        return;
    clearPlayerLayout();
    m_scrollArea->verticalScrollBar()->setValue(0);

    const QStringList parts = strURL.mid(hash).split(',');
    const CameraList cameras = m_window->getCameras();
    const int width = m_scrollArea->width() - 50;
    // Part 0 is the text from the '#' to the first comma: "#cams,12,15" splits into "#cams", "12"
    // and "15", so the ids start at 1.
    for (int i = 1; i < parts.size(); ++i) {
        const int cameraID = parts.at(i).toInt();
        // Title and links of the record; nothing else of it.
        CameraStream stream = CameraStream::fromList(cameras, cameraID);
        stream.isPTZ = false;
        stream.devices = QJsonArray();
        stream.isSound = false;
        stream.analytics = QJsonObject();
        auto* player = new FFmpegPlayer(m_window);
        player->setMinimumWidth(width);
        // The fixed column of 360 less 50 gives a width of 310 and a height of 182.
        player->setMinimumHeight(int(width / 1.7));
        player->open(stream, QDateTime(), 1.0, false);
        player->hideBottomControlsExceptTitle();
        m_playerLayout->addWidget(player);
    }
    m_playerLayout->addStretch(1);
    bCancel = true;
}
