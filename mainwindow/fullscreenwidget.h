#pragma once

#include <QJsonArray>
#include <QPointer>
#include <QWidget>

#include "cameralist.h"

class MainWindow;
class QDialog;
class QFrame;
class QLabel;
class QTimer;

// A camera page shown full screen on its own monitor: a black window that
// holds the page's players (or a single camera), with a translucent tool
// strip that appears while the mouse moves. It can run a camera tour: at a
// fixed interval, and with sorting on whenever online events arrive, every
// cell switches to the next cameras of the account, cameras with fresh
// online events first.
//
// The main window creates, shows and closes it; closing emits onClose(),
// and the main window deletes it afterwards. It never deletes itself.
class FullscreenWidget : public QWidget
{
    Q_OBJECT
public:
    FullscreenWidget(QWidget* parent, MainWindow* window);
    ~FullscreenWidget() override;

    // The cameras a tour walks through: the account's cameras grouped by
    // object, groups in name order, each group's cameras in list order,
    // then the cameras of no group. A camera of several groups stands once
    // per group.
    static CameraList tourCameras(const CameraList& cameras);

    // Stops the tour and the tool strip's timer (the main window, before it
    // deletes a closed page).
    void takeDown();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void onClose();

public slots:
    void onTourTimer();
    void closeLabelClicked(const QString& link);
    void tourLabelClicked(const QString& link);
    void applyButtonClicked();
    void tourSettingsDialogRejected();
    void onHideToolsTimer();
    void playerEventFilter(QEvent* event);
    void onOnlineEventsState(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class TestFullscreen;

    void startTourTimer(int seconds);
    void startHideToolsTimer();
    void tourStateUpdated();
    void startOnlineEventsThread();
    void stopOnlineEventsThread();
    void placeTools();

    QFrame* toolsFrame = nullptr;
    QTimer* tourTimer = nullptr;
    QPointer<MainWindow> mainWindow;
    QTimer* hideToolsTimer = nullptr;
    bool busy = false;
    QLabel* tourLabel = nullptr;
    QDialog* settingsDialog = nullptr;
};
