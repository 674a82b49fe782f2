#pragma once

// A black top-level window that shows a given list of cameras in a grid of
// its own, with a playback clock of its own that an outside timeline drives
// (play, pause, speed, chosen time).

#include <QDateTime>
#include <QList>
#include <QWidget>

class FFmpegPlayer;
class MainWindow;
class QGridLayout;
class QTimer;

class ViewsWindow : public QWidget
{
    Q_OBJECT
public:
    ViewsWindow(MainWindow* window, QList<int> cameraIDs, QWidget* parent);
    ~ViewsWindow() override;

    void setCamerasIDs(QList<int>) {}
    // (Re)starts the 5 s timer that hides the tools panel, and shows the panel.
    void startHideToolsTimer();

    // For the window's owner and tests.
    QGridLayout* playersLayout() const { return m_playersLayout; }
    QList<FFmpegPlayer*> players() const;
    QDateTime translationTime() const { return m_translationTime; }
    bool isLive() const { return m_live; }
    bool isPaused() const { return m_paused; }
    bool isReverse() const { return m_reverse; }
    double speed() const { return m_speed; }
    FFmpegPlayer* maximisedPlayer() const { return m_maximised; }
    QTimer* translationTimer() const { return m_translationTimer; }

signals:
    void onClose();

public slots:
    void closeLabelClicked(const QString& link);
    void timelineDateTimeSelected(QDateTime datetime, bool reverce);
    void timelinePauseButtonClicked();
    void timelinePlayButtonClicked();
    void timelineSpeedButtonClicked(double speed);

private slots:
    void onHideToolsTimer();
    void playerEventFilter(QEvent* event);
    void translationTimerTimeout();
    void onPlayerDoubleClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void translationTimeChanged(QDateTime time);
    void startPlayers(QGridLayout* layout, bool, bool, QDateTime at);

    MainWindow* m_window;
    QGridLayout* m_playersLayout = nullptr;
    QWidget* m_toolsWidget = nullptr;
    QTimer* m_toolsTimer = nullptr;
    QTimer* m_translationTimer = nullptr;
    QDateTime m_translationTime;
    bool m_live = true;
    bool m_paused = false;
    bool m_reverse = false;
    double m_speed = 1.0;
    FFmpegPlayer* m_maximised = nullptr;
};
