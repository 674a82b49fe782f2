#pragma once

// The small widgets of a player's title bar: the bar itself, the audio
// button, and the digital-zoom and PTZ buttons with their pop-up panels.

#include <QFrame>
#include <QFont>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QMutex>
#include <QPushButton>
#include <QStaticText>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

// The title bar: tracks the mouse and leaves mouse moves to its parent.
class PlayerButtonsWidget : public QWidget
{
public:
    explicit PlayerButtonsWidget(QWidget* parent = nullptr);
    ~PlayerButtonsWidget() override;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};

// The camera's name in the title bar: a plain-text label that keeps its text
// laid out between paints. The bar lies over the video, so it is painted
// again with every frame; a label would lay its text out each time.
class TitleLabel : public QLabel
{
public:
    explicit TitleLabel(QWidget* parent = nullptr);
    ~TitleLabel() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStaticText laidOut;
    QString laidOutText;
    QFont laidOutFont;
};

// The sound on/off button (checked = muted).
class AudioButton : public QPushButton
{
public:
    explicit AudioButton(QWidget* parent = nullptr);
    ~AudioButton() override;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// Frameless tool window shown above its checkable button.
class PopupFrame : public QFrame
{
    Q_OBJECT
public:
    PopupFrame(QWidget* parent, Qt::WindowFlags flags);
    ~PopupFrame() override;

signals:
    void wasHidden();

protected:
    void hideEvent(QHideEvent* event) override;
};

// Digital zoom: a caption "x1.5" and a panel with plus and minus.
class ZoomButton : public QPushButton
{
    Q_OBJECT
public:
    explicit ZoomButton(QWidget* parent = nullptr);
    ~ZoomButton() override;

    PopupFrame* popup;

signals:
    void zoomed(bool plus);

public slots:
    void buttonClicked();
    void popupWasHidden();
    void plusButtonClicked();
    void minusButtonClicked();
    void zoomChanged(double zoom);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void placePopup();
};

// A panel button that reports presses and releases, never clicks.
class PtzActionButton : public QPushButton
{
    Q_OBJECT
public:
    explicit PtzActionButton(QWidget* parent = nullptr);
    ~PtzActionButton() override;

signals:
    void pressed(bool pressed);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// PTZ control: the arrow panel, the camera's PTZ configuration and the queue
// of commands, sent to the portal one at a time in the order of the presses.
//
// The portal calls run on the thread of the global PTZ caller (`apiCaller`)
// when there is one, so the GUI never waits in a nested event loop for them;
// the answer comes back queued and is dropped when the button is gone.
class PtzButton : public QPushButton
{
    Q_OBJECT
public:
    explicit PtzButton(QWidget* parent = nullptr);
    ~PtzButton() override;

    void setPtzConfig(QJsonObject config, int cameraID);
    void ptzButtonClicked(QString group, QString button, QString event);

    // For tests and diagnostics.
    QJsonObject getPtzConfig() const { return ptzConfig; }
    int getCameraID() const { return cameraID; }
    int queuedCommandCount();
    PopupFrame* getPopup() const { return popup; }
    bool hasZoomRow() const { return zoomRow != nullptr; }

    // Pause between the answer to one command and the next command.
    static constexpr int commandPauseMs = 50;

public slots:
    void buttonClicked();
    void popupWasHidden();
    void upButtonPressed(bool pressed);
    void downButtonPressed(bool pressed);
    void leftButtonPressed(bool pressed);
    void rightButtonPressed(bool pressed);
    void plusButtonPressed(bool pressed);
    void minusButtonPressed(bool pressed);
    void sendQueuedCommand();

private:
    // The oldest command has been answered (or dropped): remove it and
    // schedule the next one.
    void commandFinished();
    void placePopup();

    PopupFrame* popup;
    QJsonObject ptzConfig;
    int cameraID = 0;
    QHBoxLayout* zoomRow = nullptr;
    QVBoxLayout* popupLayout;
    QMutex commandsMutex;
    QList<QList<QString>> queuedCommands;
};
