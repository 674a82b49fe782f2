#include "playaudiodialog.h"

#include "apiclient.h"
#include "helper.h"
#include "playaudiothread.h"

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
#include <QVBoxLayout>

namespace {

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

    // The microphone button joins this row when the microphone is built.
    QHBoxLayout* buttonRow = addRow(layout);
    buttonRow->addStretch();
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

    setIdleButtons(true);
}

PlayAudioDialog::~PlayAudioDialog()
{
    stopPlayAudioThread();
}

void PlayAudioDialog::setCameras(const QJsonArray& cameras)
{
    intercomCameras = QJsonArray();
    cameraList->clear();
    for (const QJsonValue& value : cameras) {
        const QJsonObject camera = value.toObject();
        if (!Helper::isIntercomCamera(camera))
            continue;
        intercomCameras.append(camera);
        auto* item = new QListWidgetItem(camera.value("Name").toString(), cameraList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void PlayAudioDialog::openDialog(const QJsonArray& cameras)
{
    setCameras(cameras);
    exec();
}

void PlayAudioDialog::onSelectAll(int value)
{
    for (int row = 0; row < cameraList->count(); ++row)
        cameraList->item(row)->setCheckState(Qt::CheckState(value));
}

void PlayAudioDialog::onBrowseButtonClicked()
{
    filePathEdit->setText(QFileDialog::getOpenFileName(this, "Выбор файла"));
}

void PlayAudioDialog::setIdleButtons(bool idle)
{
    playButton->setEnabled(idle);
    stopButton->setEnabled(!idle);
}

void PlayAudioDialog::onButtonPlayAudioClicked()
{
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
    QList<int> cameraIDs;
    for (int row = 0; row < cameraList->count() && row < intercomCameras.size(); ++row) {
        if (cameraList->item(row)->checkState() != Qt::Unchecked)
            cameraIDs << intercomCameras.at(row).toObject().value("CameraID").toInt();
    }
    if (cameraIDs.isEmpty()) {
        showNotification("Ошибка!", "Необходимо выбрать хотя бы один домофон.");
        return false;
    }
    const QString path = filePathEdit->text();
    if (path.isEmpty()) {
        showNotification("Ошибка!", "Необходимо выбрать аудио файл.");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showNotification("Ошибка!", "Невозможно открыть файл.");
        return false;
    }
    const QByteArray data = file.readAll();
    file.close();

    QPointer<PlayAudioDialog> self(this);
    const QJsonArray sessions = APIClient::openIntercomAudioSessions(cameraIDs);
    if (!self)
        return false;
    if (sessions.isEmpty()) {
        showNotification("Ошибка!", "Данные для связи не получены.");
        return false;
    }
    const QString codec = codecBox->currentText();
    for (const QJsonValue& session : sessions) {
        auto* thread = new PlayAudioThread(session.toObject(), data, codec);
        connect(thread, &PlayAudioThread::error, this, &PlayAudioDialog::onError);
        connect(thread, &PlayAudioThread::playing, this, &PlayAudioDialog::visualiseAudioPlaying);
        connect(thread, &QThread::finished, statusLabel, &QLabel::clear);
        audioThreads.append(thread);
        thread->start();
    }
    return true;
}

void PlayAudioDialog::stopPlayAudioThread()
{
    setIdleButtons(true);
    QList<int> ids;
    const QList<PlayAudioThread*> threads = audioThreads;
    audioThreads.clear();
    for (PlayAudioThread* thread : threads) {
        thread->stop();
        // A portal call in progress on the thread ends at once.
        thread->exit(0);
    }
    // Every wait of a sender looks at its stop flag, so they all end
    // promptly; none is ever terminated (it could hold the portal client's
    // lock).
    for (PlayAudioThread* thread : threads) {
        thread->wait();
        ids << thread->sessionID();
        delete thread;
    }
    if (!ids.isEmpty())
        APIClient::closeIntercomAudioSessions(ids);
}

void PlayAudioDialog::onError(int errorType)
{
    if (errorType == PlayAudioThread::FileSenderFailed) {
        // Signals of senders that were stopped already are late news.
        auto* thread = qobject_cast<PlayAudioThread*>(sender());
        if (!thread || !audioThreads.contains(thread))
            return;
        // Every file sender stops, not only the failed one.
        stopPlayAudioThread();
        showNotification("Ошибка.", "Не удалось подключиться ко всем устройствам.");
    } else if (errorType == PlayAudioThread::MicrophoneSenderFailed) {
        showNotification("Предупреждение.", "Удалось подключиться не ко всем устройствам.");
    }
}

void PlayAudioDialog::visualiseAudioPlaying()
{
    if (statusLabel->text().size() <= 8)
        statusLabel->setText(statusLabel->text() + ".");
    else
        statusLabel->clear();
}

void PlayAudioDialog::showNotification(const QString& title, const QString& text)
{
    QPointer<PlayAudioDialog> self(this);
    setEnabled(false);
    Helper::showNotification(title, text);
    if (self)
        setEnabled(true);
}
