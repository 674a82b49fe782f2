#pragma once

// "Воспроизвести звук": the operator checks intercom cameras, picks an audio
// file and its codec, and plays the file in a loop to their devices, one
// sender thread per portal session. Closing the window stops every sender
// and closes the sessions.

#include <QDialog>
#include <QJsonArray>
#include <QList>

class PlayAudioThread;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class PlayAudioDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PlayAudioDialog(QWidget* parent = nullptr);
    ~PlayAudioDialog() override;

    // Lists the intercom cameras of `cameras` (in their order) and runs the
    // window modally; returns when it closes.
    void openDialog(const QJsonArray& cameras);
    // The listing alone (openDialog without the modal run).
    void setCameras(const QJsonArray& cameras);

    // Whether file senders are running.
    bool isPlaying() const { return !audioThreads.isEmpty(); }

public slots:
    void onButtonPlayAudioClicked();
    void onButtonStopAudioClicked();
    void onBrowseButtonClicked();
    void visualiseAudioPlaying();
    void onError(int errorType);
    void onSelectAll(int value);

private:
    // Starts one sender per session the portal opens for the checked
    // cameras; false (and a message shown) when nothing was started.
    bool startPlayAudioThread();
    // Stops every file sender and closes their sessions with the ids they
    // hold at that moment.
    void stopPlayAudioThread();
    // A warning box over the disabled window.
    void showNotification(const QString& title, const QString& text);
    void setIdleButtons(bool idle);

    QJsonArray intercomCameras;
    QListWidget* cameraList = nullptr;
    QPushButton* playButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLineEdit* filePathEdit = nullptr;
    QLabel* statusLabel = nullptr;
    QCheckBox* selectAllBox = nullptr;
    QComboBox* codecBox = nullptr;
    QList<PlayAudioThread*> audioThreads;
};
