#include "viewswindow.h"

#include "apiclient.h"
#include "ffmpegplayer.h"
#include "mainwindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QTimer>
#include <QVBoxLayout>

ViewsWindow::ViewsWindow(MainWindow* window, QList<int> cameraIDs, QWidget* parent)
    : QWidget(parent), m_window(window)
{
    setObjectName("ViewsWindow");
    setStyleSheet("QWidget#ViewsWindow {background-color: #000000;}");
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    setMouseTracking(true);
    installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_playersLayout = m_window->createPlayersLayout(cameraIDs);
    layout->addLayout(m_playersLayout);
    m_playersLayout->setObjectName("playersLayout");

    const QList<FFmpegPlayer*> all = players();
    if (all.size() == 1) {
        connect(all.first(), QOverload<>::of(&FFmpegPlayer::mouseDoubleClickEvent), this, &QWidget::close);
    } else {
        for (FFmpegPlayer* player : all) {
            connect(player, QOverload<>::of(&FFmpegPlayer::mouseDoubleClickEvent), this, &ViewsWindow::onPlayerDoubleClick);
            connect(player, &FFmpegPlayer::eventFilterSignal, this, &ViewsWindow::playerEventFilter);
        }
    }

    m_translationTime = m_window->serverTime();
    m_translationTimer = new QTimer(this);
    connect(m_translationTimer, &QTimer::timeout, this, &ViewsWindow::translationTimerTimeout);
    m_translationTimer->start(1000);
}

ViewsWindow::~ViewsWindow()
{
    while (QLayoutItem* item = m_playersLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QList<FFmpegPlayer*> ViewsWindow::players() const
{
    QList<FFmpegPlayer*> out;
    for (int i = 0; m_playersLayout && i < m_playersLayout->count(); ++i) {
        if (auto* player = qobject_cast<FFmpegPlayer*>(m_playersLayout->itemAt(i)->widget()))
            out << player;
    }
    return out;
}

bool ViewsWindow::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

void ViewsWindow::closeEvent(QCloseEvent* event)
{
    emit onClose();
    event->accept();
}

void ViewsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}

void ViewsWindow::closeLabelClicked(const QString&)
{
    close();
}

void ViewsWindow::startHideToolsTimer()
{
    delete m_toolsTimer;
    m_toolsTimer = new QTimer(this);
    m_toolsTimer->setSingleShot(true);
    connect(m_toolsTimer, &QTimer::timeout, this, &ViewsWindow::onHideToolsTimer);
    m_toolsTimer->start(5000);
    if (m_toolsWidget) {
        m_toolsWidget->move((width() - m_toolsWidget->width()) / 2, 50);
        m_toolsWidget->show();
    }
}

void ViewsWindow::onHideToolsTimer()
{
    if (m_toolsWidget)
        m_toolsWidget->hide();
}

void ViewsWindow::translationTimeChanged(QDateTime time)
{
    m_translationTime = time;
    const QDateTime now = m_window->serverTime();
    if (now.isValid() && now < time && !m_live) {
        m_translationTime = now;
        m_live = true;
    }
}

void ViewsWindow::translationTimerTimeout()
{
    if (m_paused)
        return;
    QDateTime next = m_translationTime;
    if (m_speed == 1.0) {
        next = m_translationTime.addSecs(m_reverse ? -1 : 1);
    } else if (m_playersLayout) {
        const QList<FFmpegPlayer*> all = players();
        if (!all.isEmpty())
            next = all.first()->getCurrentTranslationDateTime();
    }
    translationTimeChanged(next);
}

void ViewsWindow::timelineSpeedButtonClicked(double speed)
{
    if (speed < 0.03125 || speed > 32)
        return;
    m_speed = speed;
    m_translationTimer->setInterval(int(1000 / speed));
    for (FFmpegPlayer* player : players())
        player->setTranslationSpeed(speed);
}

void ViewsWindow::timelinePauseButtonClicked()
{
    m_paused = true;
    for (FFmpegPlayer* player : players())
        player->pause();
}

void ViewsWindow::timelinePlayButtonClicked()
{
    m_paused = false;
}

void ViewsWindow::timelineDateTimeSelected(QDateTime datetime, bool reverce)
{
    if (m_paused)
        return;
    m_reverse = reverce;
    if (!datetime.isNull()) {
        m_live = false;
        translationTimeChanged(datetime);
    } else if (!m_live) {
        m_live = true;
        translationTimeChanged(APIClient::getCurrentTime());
    }
    startPlayers(m_playersLayout, false, false, m_translationTime);
}

void ViewsWindow::startPlayers(QGridLayout* layout, bool, bool, QDateTime at)
{
    m_paused = false;
    for (int i = 0; layout && i < layout->count(); ++i) {
        auto* player = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget());
        if (!player || player->getCameraID() == 0)
            continue;
        player->open(player->getStream(), at.isValid() ? at : m_translationTime, m_speed, m_reverse);
    }
}

void ViewsWindow::onPlayerDoubleClick()
{
    if (m_maximised) {
        for (FFmpegPlayer* player : players())
            player->show();
        m_maximised = nullptr;
        return;
    }
    auto* sender = qobject_cast<FFmpegPlayer*>(QObject::sender());
    if (!sender || sender->getCameraID() == 0)
        return;
    for (FFmpegPlayer* player : players()) {
        if (player != sender)
            player->hide();
    }
    m_maximised = sender;
}

void ViewsWindow::playerEventFilter(QEvent* event)
{
    auto* sender = qobject_cast<FFmpegPlayer*>(QObject::sender());
    if (!event || event->type() != QEvent::MouseButtonPress || !sender || sender->getCameraID() == 0)
        return;
    for (FFmpegPlayer* player : players())
        player->setStyleSheet(player == sender ? "QWidget { border: 1px solid #00a86b; }" : "QWidget { border: 0px;}");
}
