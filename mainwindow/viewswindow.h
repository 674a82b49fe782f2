#pragma once

// A black top-level window that shows a given list of cameras in a grid of
// its own. It plays on the main window's playback clock, which an outside
// timeline may drive from here (play, pause, speed, chosen time); a speed or
// a chosen time given to either window reaches the players of both.

#include <QDateTime>
#include <QList>
#include <QWidget>

class FFmpegPlayer;
class MainWindow;
class PlaybackClock;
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
    QDateTime translationTime() const;
    bool isLive() const;
    bool isPaused() const;
    bool isReverse() const;
    double speed() const;
    FFmpegPlayer* maximisedPlayer() const { return m_maximised; }
    QTimer* translationTimer() const;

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
    // Its grid: the cameras `cameraIDs` (at most 20) live, in a square-ish
    // grid for their number.
    QGridLayout* createPlayersLayout(const QList<int>& cameraIDs);
    void startPlayers(QGridLayout* layout, bool, bool, QDateTime at);

    MainWindow* m_window;
    PlaybackClock* m_clock;
    QGridLayout* m_playersLayout = nullptr;
    QWidget* m_toolsWidget = nullptr;
    QTimer* m_toolsTimer = nullptr;
    FFmpegPlayer* m_maximised = nullptr;
};
