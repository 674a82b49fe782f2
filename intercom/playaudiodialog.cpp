/*
 * Drives a modal window that sends sound to the intercoms checked in its list, either a file or
 * the live microphone, and can also record the microphone to disk. Both kinds of sending open
 * portal sessions for the checked camera ids, run one worker per session, and on stopping wait for
 * the workers before closing the sessions those report. The microphone senders and the recorder
 * share one audio input, so each refuses to start while the other holds it. A worker reports back
 * through signals, and reports from workers already taken off the running lists are ignored.
 */
#include "playaudiodialog.h"

#include "apiclient.h"
#include "helper.h"
#include "intercomprotocol.h"
#include "microphonelevel.h"
#include "microphonesocket.h"
#include "playaudiothread.h"
#include "wavfile.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryFile>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Adds the sessions of one sender to the ids to close, each once (two
// senders' renewals may bring the same session).
void addSessions(QList<int>& ids, const QList<int>& sender)
{
    // With 4 and 7 already collected, a sender that reports 7 and 9 leaves 4, 7, 9, so the portal
    // is asked to close 7 once.
    for (int id : sender) {
        if (!ids.contains(id))
            ids << id;
    }
}

// The new row belongs to the given layout, so callers may fill it but must not delete it.
QHBoxLayout* addRow(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 5, 0, 0);
    row->setSpacing(5);
    layout->addLayout(row);
    return row;
}

} // namespace

PlayAudioDialog::PlayAudioDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Воспроизвести звук");
    setFixedSize(500, 500);
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel("Выберите домофоны для воспроизведения аудио."));

    QHBoxLayout* selectRow = addRow(layout);
    selectAllBox = new QCheckBox("Выделить все");
    selectAllBox->setObjectName("select-all");
    connect(selectAllBox, &QCheckBox::stateChanged, this, &PlayAudioDialog::onSelectAll);
    selectRow->addWidget(selectAllBox, 1);
    auto* codecRow = new QHBoxLayout;
    codecRow->addWidget(new QLabel("Кодек:"));
    codecBox = new QComboBox;
    codecBox->setObjectName("codec-box");
    // The chosen text itself is handed to each PlayAudioThread as its codec, so changing an entry
    // changes what the threads receive.
    codecBox->addItems({"G.711U", "G.711A"});
    codecRow->addWidget(codecBox, 2);
    selectRow->addLayout(codecRow);

    cameraList = new QListWidget;
    cameraList->setObjectName("camera-list");
    layout->addWidget(cameraList, 1);

    QHBoxLayout* fileRow = addRow(layout);
    filePathEdit = new QLineEdit;
    filePathEdit->setObjectName("file-path");
    fileRow->addWidget(filePathEdit);
    auto* browseButton = new QPushButton("Файл...");
    browseButton->setObjectName("browse-button");
    browseButton->setToolTip("Выбрать файл");
    connect(browseButton, &QPushButton::clicked, this, &PlayAudioDialog::onBrowseButtonClicked);
    fileRow->addWidget(browseButton);

    QHBoxLayout* buttonRow = addRow(layout);
    buttonRow->addStretch();
    microphoneButton = new QPushButton("Микрофон");
    microphoneButton->setObjectName("microphone-button");
    connect(microphoneButton, &QPushButton::clicked, this, &PlayAudioDialog::onButtonMicrophoneClicked);
    buttonRow->addWidget(microphoneButton);
    playButton = new QPushButton("Воспроизвести");
    playButton->setObjectName("play-button");
    connect(playButton, &QPushButton::clicked, this, &PlayAudioDialog::onButtonPlayAudioClicked);
    buttonRow->addWidget(playButton);
    stopButton = new QPushButton("Остановить");
    stopButton->setObjectName("stop-button");
    connect(stopButton, &QPushButton::clicked, this, &PlayAudioDialog::onButtonStopAudioClicked);
    buttonRow->addWidget(stopButton);
    buttonRow->addStretch();

    QHBoxLayout* statusRow = addRow(layout);
    statusLabel = new QLabel;
    statusLabel->setObjectName("status-label");
    statusLabel->setFixedSize(150, 20);
    statusRow->addWidget(statusLabel);
    microphoneLevel = new MicrophoneLevel;
    microphoneLevel->setObjectName("microphone-level");
    microphoneLevel->setFixedSize(150, 20);
    // The level bar and the status text share this row: the bar stays hidden until a microphone
    // sender connects, and the text is hidden at that moment.
    microphoneLevel->hide();
    statusRow->addWidget(microphoneLevel);

    // Needs all three buttons to exist, so it comes after they are built.
    setIdleButtons(true);
    // The microphone and recorder slots use audioInput without a null check, so it has to be
    // created before the window can receive a click.
    audioInput = createAudioInput();
}

// Running work is ended while the widgets and the input still exist. A recording is finished
// before stopMicrophoneThread(), because that call closes the input device and stops the input,
// which would lose the sound still held there. A failed save is only logged here, as no message
// box should open from a dialog being destroyed.
PlayAudioDialog::~PlayAudioDialog()
{
    stopPlayAudioThread();
    if (isRecording() && !finishRecording())
        Helper::logMessage("PlayAudioDialog, the recording could not be saved");
    stopMicrophoneThread();
}

void PlayAudioDialog::setCameras(const CameraList& cameras)
{
    cameraList->clear();
    const CameraList intercoms = cameras.intercoms();
    for (int i = 0; i < intercoms.size(); ++i) {
        // Passing the list to the constructor also appends the item, and the list then owns it.
        auto* item = new QListWidgetItem(intercoms.at(i).value("Name").toString(), cameraList);
        // The id travels with the row, so checkedCameraIDs() does not depend on row positions or
        // on the camera list staying alive.
        item->setData(Qt::UserRole, intercoms.idAt(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void PlayAudioDialog::openDialog(const CameraList& cameras)
{
    setCameras(cameras);
    exec();
}

void PlayAudioDialog::onSelectAll(int value)
{
    // The box's state number is used directly as the state of the rows: 0 unchecks every row and 2
    // checks every row.
    for (int row = 0; row < cameraList->count(); ++row)
        cameraList->item(row)->setCheckState(Qt::CheckState(value));
}

void PlayAudioDialog::onBrowseButtonClicked()
{
    // Cancelling the file dialog returns an empty string, which clears the field;
    // startPlayAudioThread() then asks for a file.
    filePathEdit->setText(QFileDialog::getOpenFileName(this, "Выбор файла"));
}

// Idle means no file is being played. The stop button is the opposite of the other two, since it
// ends file senders only; the microphone is switched off with its own button.
void PlayAudioDialog::setIdleButtons(bool idle)
{
    microphoneButton->setEnabled(idle);
    playButton->setEnabled(idle);
    stopButton->setEnabled(!idle);
}

QList<int> PlayAudioDialog::checkedCameraIDs() const
{
    QList<int> cameraIDs;
    for (int row = 0; row < cameraList->count(); ++row) {
        if (cameraList->item(row)->checkState() != Qt::Unchecked)
            cameraIDs << cameraList->item(row)->data(Qt::UserRole).toInt();
    }
    return cameraIDs;
}

void PlayAudioDialog::onButtonPlayAudioClicked()
{
    // Switched before the sessions are opened, so that a second click during that call cannot
    // start another set of senders.
    setIdleButtons(false);
    if (!startPlayAudioThread())
        setIdleButtons(true);
}

void PlayAudioDialog::onButtonStopAudioClicked()
{
    stopPlayAudioThread();
}

bool PlayAudioDialog::startPlayAudioThread()
{
    const QList<int> cameraIDs = checkedCameraIDs();
    if (cameraIDs.isEmpty()) {
        showNotification("Ошибка!", "Необходимо выбрать хотя бы один домофон.");
        return false;
    }
    const QString path = filePathEdit->text();
    if (path.isEmpty()) {
        showNotification("Ошибка!", "Необходимо выбрать аудио файл.");
        return false;
    }
    // The file is read completely before the portal is called, so an unreadable file leaves no
    // opened session behind that would need closing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showNotification("Ошибка!", "Невозможно открыть файл.");
        return false;
    }
    const QByteArray data = file.readAll();
    file.close();

    QPointer<PlayAudioDialog> self(this);
    const QJsonArray opened = APIClient::openIntercomAudioSessions(cameraIDs);
    if (!self)
        return false;
    sessions = opened;
    if (sessions.isEmpty()) {
        showNotification("Ошибка!", "Данные для связи не получены.");
        return false;
    }
    const QString codec = codecBox->currentText();
    for (const QJsonValue& session : sessions) {
        auto* thread = new PlayAudioThread(session.toObject(), data, codec);
        // The vector takes ownership before the thread starts, so onError() can find the thread
        // among the running ones as soon as it reports.
        audioThreads.emplace_back(thread);
        connect(thread, &PlayAudioThread::error, this, &PlayAudioDialog::onError);
        connect(thread, &PlayAudioThread::playing, this, &PlayAudioDialog::visualiseAudioPlaying);
        connect(thread, &QThread::finished, statusLabel, &QLabel::clear);
        thread->start();
    }
    return true;
}

// Also called when nothing is playing, as the destructor does: the loops then do nothing, no id is
// collected and the portal is not called.
void PlayAudioDialog::stopPlayAudioThread()
{
    setIdleButtons(true);
    QList<int> ids;
    // Taking the threads off the member first makes isPlaying() false and lets onError() recognise
    // any report still queued from them as outdated.
    std::vector<std::unique_ptr<PlayAudioThread>> threads = std::move(audioThreads);
    audioThreads.clear();
    // All threads are told to stop before any is waited for, so they wind down side by side and
    // the total wait is about that of the slowest, not the sum of all.
    for (const auto& thread : threads) {
        thread->stop();
        // A portal call in progress on the thread ends at once.
        thread->exit(0);
    }
    // Every wait of a sender looks at its stop flag, so they all end
    // promptly; none is ever terminated (it could hold the portal client's
    // lock).
    for (auto& thread : threads) {
        // The ids are read only after the thread has ended, because a running sender may still
        // renew its session and add another id.
        thread->wait();
        addSessions(ids, thread->openedSessionIDs());
        thread.reset();
    }
    if (!ids.isEmpty())
        APIClient::closeIntercomAudioSessions(ids);
    sessions = QJsonArray();
}

void PlayAudioDialog::onError(int errorType)
{
    if (errorType == PlayAudioThread::FileSenderFailed) {
        // Signals of senders that were stopped already are late news.
        auto* thread = qobject_cast<PlayAudioThread*>(sender());
        // sender() gives null once the sending object is gone, and a thread that is merely
        // stopping is no longer in audioThreads; both cases end here.
        if (!thread || std::none_of(audioThreads.cbegin(), audioThreads.cend(),
                                    [thread](const auto& running) { return running.get() == thread; }))
            return;
        // Every file sender stops, not only the failed one.
        stopPlayAudioThread();
        showNotification("Ошибка.", "Не удалось подключиться ко всем устройствам.");
    } else if (errorType == PlayAudioThread::MicrophoneSenderFailed
               || errorType == PlayAudioThread::MicrophoneConnectionLost) {
        // Only senders still running are news; the others keep sending.
        auto* socket = qobject_cast<MicrophoneSocket*>(sender());
        const auto isSocket = [socket](const MicrophoneSender& running) { return running.socket.get() == socket; };
        if (!socket || std::none_of(microphoneSenders.cbegin(), microphoneSenders.cend(), isSocket))
            return;
        if (errorType == PlayAudioThread::MicrophoneSenderFailed)
            showNotification("Предупреждение.", "Удалось подключиться не ко всем устроствам.");
        else
            showNotification("Предупреждение.", "Связь с одним из домофонов прервана.");
    }
}

void PlayAudioDialog::visualiseAudioPlaying()
{
    // Each playing signal adds a dot until there are nine; the next one finds a length of 9 and
    // clears the text, so the pattern repeats every ten signals.
    if (statusLabel->text().size() <= 8)
        statusLabel->setText(statusLabel->text() + ".");
    else
        statusLabel->clear();
}

void PlayAudioDialog::showNotification(const QString& title, const QString& text)
{
    // The dialog may be destroyed while the message is up, so its members are touched afterwards
    // only if the guard still holds. Callers have to expect the same and not rely on the dialog
    // after this call.
    QPointer<PlayAudioDialog> self(this);
    setEnabled(false);
    Helper::showNotification(title, text);
    if (self)
        setEnabled(true);
}

// Microphone ------------------------------------------------------------

QAudioInput* PlayAudioDialog::createAudioInput()
{
    // The format MicrophoneSocket takes: one 16-bit channel at 8000 Hz gives 2 bytes a frame and
    // 16000 bytes a second.
    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setCodec("audio/pcm");
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);

    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
    Helper::logMessage(QString("PlayAudioDialog, Default audio device name %1").arg(device.deviceName()));
    Helper::logMessage("PlayAudioDialog, availableDevices devices: ");
    for (const QAudioDeviceInfo& other : QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
        if (other != device)
            Helper::logMessage(QString("PlayAudioDialog, %1").arg(other.deviceName()));
    }
    Helper::logMessage(QString("PlayAudioDialog: Default audio device supported codecs: %1")
                           .arg(device.supportedCodecs().join(",")));
    for (int rate : device.supportedSampleRates())
        Helper::logMessage(QString("PlayAudioDialog: Default audio device supported sample rate: %1").arg(rate));
    for (int size : device.supportedSampleSizes())
        Helper::logMessage(QString("PlayAudioDialog: Default audio device supported sample size: %1").arg(size));
    for (QAudioFormat::Endian order : device.supportedByteOrders())
        Helper::logMessage(QString("PlayAudioDialog: Default audio device supported byte order: %1").arg(int(order)));
    for (QAudioFormat::SampleType type : device.supportedSampleTypes())
        Helper::logMessage(QString("PlayAudioDialog: Default audio device supported sample type: %1").arg(int(type)));

    if (!device.isFormatSupported(format)) {
        qDebug() << "Default format not supported, trying to use the nearest.";
        format = device.nearestFormat(format);
        Helper::logMessage("PlayAudioDialog, Default format not supported, trying to use the nearest");
        Helper::logMessage(QString("PlayAudioDialog, format: Sample rate %1, chanels %2, sample size %3, codec %4")
                               .arg(format.sampleRate())
                               .arg(format.channelCount())
                               .arg(format.sampleSize())
                               .arg(format.codec()));
    }
    // The dialog is the parent and deletes the input; the other methods only start and stop it.
    return new QAudioInput(device, format, this);
}

void PlayAudioDialog::onButtonMicrophoneClicked()
{
    // The recorder holds the input.
    if (isRecording())
        return;
    // Both buttons are off while the switch is under way; each path below that keeps the dialog
    // sets them again.
    microphoneButton->setEnabled(false);
    playButton->setEnabled(false);
    // An input that is running without senders also counts as switched on, so this click stops it
    // instead of starting it twice.
    if (isMicrophoneOn() || audioInput->state() != QAudio::StoppedState) {
        stopMicrophoneThread();
        microphoneButton->setText("Микрофон");
        setIdleButtons(true);
        return;
    }

    // Whether the device can be opened at all.
    audioInput->start();
    if (audioInput->error() != QAudio::NoError) {
        // The error is read before stop(), so that the log shows why the start failed and not the
        // state after stopping.
        const int error = int(audioInput->error());
        audioInput->stop();
        setIdleButtons(true);
        Helper::logMessage(QString("PlayAudioDialog, audio input start error: %1").arg(error));
        showNotification("Ошибка!", "Не удалось инициализировать устройство записи.");
        return;
    }
    // The trial run ends here. startMicrophoneThread() starts the input again once the sessions
    // are open, so sound captured during the trial is not sent.
    audioInput->stop();

    // Opening the sessions or showing a message can outlast the dialog. A false result alone does
    // not tell a failed start from a destroyed dialog, hence the separate check.
    QPointer<PlayAudioDialog> self(this);
    const bool started = startMicrophoneThread();
    if (!self)
        return;
    // While the microphone is on, only its own button stays enabled, now as the off switch. The
    // stop button would end file senders, of which there are none.
    if (started) {
        microphoneButton->setText("Откл. микрофон");
        microphoneButton->setEnabled(true);
        playButton->setEnabled(false);
        stopButton->setEnabled(false);
    } else {
        setIdleButtons(true);
    }
}

bool PlayAudioDialog::startMicrophoneThread()
{
    const QList<int> cameraIDs = checkedCameraIDs();
    if (cameraIDs.isEmpty()) {
        showNotification("Ошибка!", "Необходимо выбрать хотя бы один домофон.");
        return false;
    }
    // The waiting text stays until the first sender connects, which swaps it for the level bar.
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setText("Подождите...");
    statusLabel->show();

    QPointer<PlayAudioDialog> self(this);
    const QJsonArray opened = APIClient::openIntercomAudioSessions(cameraIDs);
    if (!self)
        return false;
    sessions = opened;
    if (sessions.isEmpty()) {
        statusLabel->hide();
        statusLabel->clear();
        showNotification("Ошибка!", "Данные для связи не получены.");
        return false;
    }

    for (const QJsonValue& session : sessions) {
        auto* socket = new MicrophoneSocket(session.toObject());
        auto* thread = new QThread;
        // The socket is created without a parent because Qt does not move an object that has one
        // to another thread; the pair in microphoneSenders owns both objects instead.
        microphoneSenders.push_back({std::unique_ptr<QThread>(thread), std::unique_ptr<MicrophoneSocket>(socket)});
        connect(thread, &QThread::finished, microphoneLevel, qOverload<>(&QWidget::update));
        connect(socket, &MicrophoneSocket::onConnected, microphoneLevel, &QWidget::show);
        connect(socket, &MicrophoneSocket::onConnected, statusLabel, &QWidget::hide);
        connect(socket, &MicrophoneSocket::onDisconnected, microphoneLevel, &QWidget::hide);
        connect(socket, &MicrophoneSocket::onDisconnected, statusLabel, &QWidget::show);
        connect(socket, &MicrophoneSocket::error, this, &PlayAudioDialog::onError);
        // Once the socket lives on its thread, an emitted block is queued to that thread, so
        // capturing does not wait for a slow device.
        connect(this, &PlayAudioDialog::audioData, socket, &MicrophoneSocket::processReadData);
        socket->moveToThread(thread);
        connect(thread, &QThread::started, socket, &MicrophoneSocket::start);
        // QThread emits finished on the ending thread, which is also the socket's thread, so
        // stop() runs there directly and is done before wait() returns in stopMicrophoneThread().
        connect(thread, &QThread::finished, socket, &MicrophoneSocket::stop);
        thread->start();
    }

    // A leftover byte from an earlier capture would shift every sample of the new one.
    partialFrame.clear();
    audioInputDevice = audioInput->start();
    if (audioInputDevice)
        connect(audioInputDevice, &QIODevice::readyRead, this, &PlayAudioDialog::processReadData);
    return true;
}

void PlayAudioDialog::processReadData()
{
    if (!audioInputDevice)
        return;
    QByteArray block = partialFrame + audioInputDevice->readAll();
    const QAudioFormat format = audioInput->format();
    // An invalid format reports 0 bytes per frame; the lower limit of 1 keeps the remainder below
    // from dividing by zero.
    const int frameBytes = qMax(1, format.bytesPerFrame());
    // With 2-byte frames, 1 byte kept from before and 320 new ones make 321: 320 are sent and the
    // last byte waits in partialFrame. A lone byte gives 0 whole bytes, is kept, and nothing is
    // sent.
    const int whole = block.size() - block.size() % frameBytes;
    partialFrame = block.mid(whole);
    block.truncate(whole);
    if (block.isEmpty())
        return;
    emit audioData(block);
    const double level = microphonePeakLevel(block, format);
    qDebug() << "microphone level" << level;
    visualiseMicrophoneLevel(level);
}

void PlayAudioDialog::visualiseMicrophoneLevel(double level)
{
    microphoneLevel->setLevel(level);
}

// The capture ends first so that no new block is emitted while the senders are taken down. Safe to
// call with no sender running: the input is stopped and the portal is not called.
void PlayAudioDialog::stopMicrophoneThread()
{
    statusLabel->hide();
    statusLabel->clear();
    if (audioInputDevice) {
        // Removes the readyRead connection to processReadData() before the device closes; the
        // pointer belongs to audioInput, so it is only cleared, not deleted.
        audioInputDevice->disconnect(this);
        audioInputDevice->close();
        audioInputDevice = nullptr;
    }
    if (audioInput)
        audioInput->stop();
    partialFrame.clear();

    std::vector<MicrophoneSender> senders = std::move(microphoneSenders);
    microphoneSenders.clear();
    // Every wait of a sender looks at its stop flag and a portal call in
    // progress ends with the thread's exit, so they all end promptly; none
    // is ever terminated (it could hold the portal client's lock).
    for (const MicrophoneSender& running : senders) {
        // The flag and the exit work on different parts: the flag ends a start() that is still
        // blocking the thread, and the exit ends the event loop it returns to.
        running.socket->requestStop();
        running.thread->exit(0);
    }
    QList<int> ids;
    for (MicrophoneSender& running : senders) {
        running.thread->wait();
        // Every session the sender was given or renewed, connected or not.
        addSessions(ids, running.socket->openedSessionIDs());
        // The thread has ended, so the socket can be destroyed from here although it lived on that
        // thread.
        running.socket.reset();
        running.thread.reset();
    }
    if (!ids.isEmpty())
        APIClient::closeIntercomAudioSessions(ids);
    sessions = QJsonArray();
}

// Recorder --------------------------------------------------------------

QByteArray PlayAudioDialog::convertRawToG711u(const QByteArray& pcm)
{
    // Each 16-bit sample becomes one byte, so 320 bytes of PCM give 160 bytes.
    return intercom::g711uEncode(pcm);
}

void PlayAudioDialog::convertWavToG711u(const QString& source, const QString& target)
{
    QFile in(source);
    // The source is opened first, so a missing source leaves an existing target as it was; the
    // target is emptied only after that.
    if (!in.open(QIODevice::ReadOnly))
        return;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // The whole file is held in memory: a minute of 8000 Hz mono is 960000 bytes of PCM and 480000
    // bytes of mu-law.
    out.write(intercom::g711uEncode(in.readAll()));
}

bool PlayAudioDialog::isRecording() const
{
    // The open temporary file is what marks a running recording; there is no separate flag. It
    // turns false as soon as finishRecording() takes the file.
    return recordFile && recordFile->isOpen();
}

qint64 PlayAudioDialog::recordedBytes() const
{
    return recordFile ? recordFile->size() : 0;
}

void PlayAudioDialog::onButtonRecordAudioClicked()
{
    if (isRecording()) {
        if (recordButton)
            recordButton->setText("Записать");
        stopRecorder();
        return;
    }
    // The microphone holds the input.
    if (isMicrophoneOn() || audioInput->state() != QAudio::StoppedState)
        return;

    recordSettingsDialog = new QDialog(this);
    recordSettingsDialog->setObjectName("record-settings");
    // Closing the window by any button deletes it, and both QPointer members then become null by
    // themselves.
    recordSettingsDialog->setAttribute(Qt::WA_DeleteOnClose);
    recordSettingsDialog->setFixedSize(300, 100);
    recordSettingsDialog->setWindowTitle("Настройки записи");
    auto* layout = new QVBoxLayout(recordSettingsDialog);
    layout->addWidget(new QLabel("Выберите записывающее устройство."));
    recordDeviceBox = new QComboBox;
    recordDeviceBox->setObjectName("record-device-box");
    recordDeviceBox->addItem(tr("По умолчанию"), QString());
    const QAudioDeviceInfo defaultDevice = QAudioDeviceInfo::defaultInputDevice();
    if (!defaultDevice.isNull())
        recordDeviceBox->addItem(defaultDevice.deviceName(), QVariant::fromValue(defaultDevice));
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
        if (device != defaultDevice)
            recordDeviceBox->addItem(device.deviceName(), QVariant::fromValue(device));
    }
    layout->addWidget(recordDeviceBox);
    QHBoxLayout* row = addRow(layout);
    auto* okButton = new QPushButton("Ок");
    okButton->setObjectName("record-ok");
    auto* cancelButton = new QPushButton("Отмена");
    cancelButton->setObjectName("record-cancel");
    // Slots run in the order they were connected, so the settings window closes before
    // startRecorder() opens the file dialog.
    connect(okButton, &QPushButton::clicked, recordSettingsDialog, &QWidget::close);
    connect(okButton, &QPushButton::clicked, this, &PlayAudioDialog::startRecorder);
    connect(cancelButton, &QPushButton::clicked, recordSettingsDialog, &QWidget::close);
    row->addWidget(okButton);
    row->addWidget(cancelButton);
    recordSettingsDialog->setModal(true);
    recordSettingsDialog->show();
    recordSettingsDialog->raise();
    recordSettingsDialog->activateWindow();
}

void PlayAudioDialog::startRecorder()
{
    // Checked again because this slot is public and can be reached without the settings window.
    if (isRecording() || isMicrophoneOn() || audioInput->state() != QAudio::StoppedState)
        return;
    qDebug() << "recording";

    QPointer<PlayAudioDialog> self(this);
    const QString path = QFileDialog::getSaveFileName();
    // An empty path means the operator cancelled; nothing has been created or changed yet.
    if (!self || path.isEmpty())
        return;
    // The PCM goes to a file of its own beside the chosen one until the
    // recording ends; the chosen file is only written then, as WAV.
    auto file = std::make_unique<QTemporaryFile>(path + ".XXXXXX.pcm");
    // Opening creates the file and replaces the XXXXXX part with unique characters, so a folder
    // that cannot be written to is noticed before the input starts.
    if (!file->open()) {
        Helper::logMessage(QString("PlayAudioDialog, recorder: %1").arg(file->errorString()));
        showNotification("Ошибка!", "Не удалось создать файл записи.");
        return;
    }
    // From here isRecording() is true, which readDataFromAudioInput() requires before it stores a
    // block, so this precedes the start of the input.
    recordFile = std::move(file);
    recordPath = path;
    recordWriteFailed = false;
    if (recordButton)
        recordButton->setText("Стоп");

    audioInputDevice = audioInput->start();
    if (!audioInputDevice || audioInput->error() != QAudio::NoError) {
        Helper::logMessage(QString("PlayAudioDialog, audio input start error: %1").arg(int(audioInput->error())));
        audioInput->stop();
        audioInputDevice = nullptr;
        // Destroying the temporary file also removes it from disk, and isRecording() becomes
        // false, so another attempt can be made.
        recordFile.reset();
        if (recordButton)
            recordButton->setText("Записать");
        showNotification("Ошибка!", "Не удалось инициализировать устройство записи.");
        return;
    }
    connect(audioInputDevice, &QIODevice::readyRead, this, &PlayAudioDialog::readDataFromAudioInput);
}

void PlayAudioDialog::readDataFromAudioInput()
{
    if (!audioInputDevice || !isRecording())
        return;
    const QByteArray pcm = audioInputDevice->readAll();
    // A short write counts as a failure too. It is logged only the first time, later blocks are
    // still tried, and the flag makes finishRecording() report the recording as incomplete.
    if (recordFile->write(pcm) != pcm.size() && !recordWriteFailed) {
        recordWriteFailed = true;
        Helper::logMessage(QString("PlayAudioDialog, recorder: %1").arg(recordFile->errorString()));
    }
}

// Shows no message, so the destructor can use it as well as stopRecorder(). The read of the
// remaining sound must come before the input is stopped and while recordFile is still set.
bool PlayAudioDialog::finishRecording()
{
    if (audioInputDevice) {
        // What the input holds already belongs to the recording: stopping
        // the input would drop it.
        readDataFromAudioInput();
        audioInputDevice->disconnect(this);
        audioInputDevice = nullptr;
    }
    audioInput->stop();
    if (!recordFile)
        return false;
    // Moving the file out ends the recording state at once, and the local owner deletes the raw
    // PCM from disk on every return.
    const std::unique_ptr<QTemporaryFile> raw = std::move(recordFile);
    // Closing writes out buffered bytes, which the two conversions need because they read the file
    // by its name.
    raw->close();
    const qint64 written = CreateWavFile(raw->fileName(), recordPath);
    if (written < 0) {
        Helper::logMessage(QString("PlayAudioDialog, recorder: the WAV file was not written (%1)").arg(written));
        return false;
    }
    // The raw PCM is converted, not the finished WAV file, so no header bytes turn into a click at
    // the start.
    convertWavToG711u(raw->fileName(), recordPath + ".g711u");
    // After a lost block both files are still written and kept, but the result is false and
    // stopRecorder() reports it.
    return !recordWriteFailed;
}

void PlayAudioDialog::stopRecorder()
{
    if (recordButton)
        recordButton->setText("Записать");
    // A second call finds no open file and returns without a message or a change to the file
    // field.
    if (!isRecording())
        return;
    if (!finishRecording()) {
        showNotification("Ошибка!", "Не удалось сохранить запись.");
        return;
    }
    // For a recording saved as talk.wav the field receives talk.wav.g711u.
    filePathEdit->setText(recordPath + ".g711u");
}

void PlayAudioDialog::handleStateChanged(QAudio::State newState)
{
    switch (newState) {
    case QAudio::ActiveState:
        qDebug() << "Started recording - read from IO device";
        break;
    case QAudio::StoppedState:
        // The input reaches this state after a normal stop as well as after a failure, and only
        // the error value tells them apart.
        if (audioInput->error() != QAudio::NoError)
            qDebug() << " Recording Error: " << int(audioInput->error());
        else
            qDebug() << " Finished recording";
        break;
    default:
        break;
    }
}
