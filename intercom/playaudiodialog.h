#pragma once

// "Воспроизвести звук": the operator checks intercom cameras and either
// plays an audio file in a loop to their devices or speaks into the
// microphone, one sender thread per portal session. Closing the window
// stops every sender and closes the sessions. A recorder (reached by no
// control of the window) records the microphone into a WAV file and a
// mu-law file ready to be played.

#include <QAudio>
#include <QByteArray>
#include <QDialog>
#include <QJsonArray>
#include <QList>
#include <QPointer>

#include <memory>
#include <vector>

#include "cameralist.h"

class MicrophoneLevel;
class MicrophoneSocket;
class PlayAudioThread;
class QAudioInput;
class QCheckBox;
class QComboBox;
class QIODevice;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTemporaryFile;
class QThread;

class PlayAudioDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PlayAudioDialog(QWidget* parent = nullptr);
    ~PlayAudioDialog() override;

    // Lists the intercom cameras of `cameras` (in their order) and runs the
    // window modally; returns when it closes.
    void openDialog(const CameraList& cameras);
    // The listing alone (openDialog without the modal run); the rows keep
    // the camera ids, nothing else of the list.
    void setCameras(const CameraList& cameras);

    // Whether file senders are running.
    bool isPlaying() const { return !audioThreads.empty(); }
    // Whether microphone senders are running.
    bool isMicrophoneOn() const { return !microphoneSenders.empty(); }
    // Whether the recorder records, and how many bytes of PCM it has so far.
    bool isRecording() const;
    qint64 recordedBytes() const;

    // Mu-law bytes of little-endian 16-bit PCM (an odd last byte is ignored).
    static QByteArray convertRawToG711u(const QByteArray& pcm);
    // Writes the mu-law bytes of the 16-bit PCM file `source` to `target`;
    // nothing when either cannot be opened. A header counts as samples.
    static void convertWavToG711u(const QString& source, const QString& target);

signals:
    // One captured block of microphone PCM, for every microphone sender.
    void audioData(QByteArray block);

public slots:
    void onButtonPlayAudioClicked();
    // Opens the recorder's settings window, or ends a running recording.
    void onButtonRecordAudioClicked();
    void onButtonStopAudioClicked();
    void onBrowseButtonClicked();
    // Asks where to save the recording and starts it.
    void startRecorder();
    // Ends the recording: the WAV file, its mu-law twin (path + ".g711u")
    // and that twin in the file field, ready to be played.
    void stopRecorder();
    void handleStateChanged(QAudio::State newState);
    void readDataFromAudioInput();
    // The microphone toggle.
    void onButtonMicrophoneClicked();
    // Takes what the microphone captured: to the senders and the level bar.
    void processReadData();
    void visualiseAudioPlaying();
    void onError(int errorType);
    void visualiseMicrophoneLevel(double level);
    void onSelectAll(int value);

private:
    // A microphone sender and the thread it runs on; the sender goes first.
    struct MicrophoneSender
    {
        std::unique_ptr<QThread> thread;
        std::unique_ptr<MicrophoneSocket> socket;
    };

    // Starts one sender per session the portal opens for the checked
    // cameras; false (and a message shown) when nothing was started.
    bool startPlayAudioThread();
    // Stops every file sender and closes every session they were given or
    // renewed (the ones renewals replaced included).
    void stopPlayAudioThread();
    // A warning box over the disabled window.
    void showNotification(const QString& title, const QString& text);
    void setIdleButtons(bool idle);
    // The checked cameras (a partly checked row counts).
    QList<int> checkedCameraIDs() const;

    // Starts one microphone sender per session the portal opens for the
    // checked cameras, and the capture; false (and a message shown) when
    // nothing was started.
    bool startMicrophoneThread();
    // Ends the capture and every microphone sender, and closes every session
    // they were given or renewed, also of those that never connected.
    void stopMicrophoneThread();
    // The input of the capture format (or the device's nearest one) on the
    // default input device, for the dialog's whole life.
    QAudioInput* createAudioInput();
    // Writes the WAV file and the mu-law file of what was recorded; false
    // when the WAV file could not be written or the recording lost blocks.
    bool finishRecording();

    QListWidget* cameraList = nullptr;
    QPushButton* microphoneButton = nullptr;
    QPushButton* playButton = nullptr;
    // The recorder has no control in the window.
    QPushButton* recordButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLineEdit* filePathEdit = nullptr;
    QLabel* statusLabel = nullptr;
    QAudioInput* audioInput = nullptr;
    QJsonArray sessions;
    // Both go when the settings window closes.
    QPointer<QDialog> recordSettingsDialog;
    QPointer<QComboBox> recordDeviceBox;
    // The recording's raw PCM, beside the file chosen for it until it is
    // turned into that WAV file.
    std::unique_ptr<QTemporaryFile> recordFile;
    QString recordPath;
    bool recordWriteFailed = false;
    QIODevice* audioInputDevice = nullptr;
    // Bytes of a frame cut by the end of a captured block, put before the
    // next block so that every block holds whole samples.
    QByteArray partialFrame;
    MicrophoneLevel* microphoneLevel = nullptr;
    QCheckBox* selectAllBox = nullptr;
    QComboBox* codecBox = nullptr;
    std::vector<std::unique_ptr<PlayAudioThread>> audioThreads;
    std::vector<MicrophoneSender> microphoneSenders;
};
