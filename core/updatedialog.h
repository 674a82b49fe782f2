#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

class QCloseEvent;
class QNetworkReply;
class QPushButton;
class QTextBrowser;

// Progress of an update download: cannot be closed or cancelled by the user.
class DownloadProgressDialog : public QProgressDialog
{
    Q_OBJECT
public:
    explicit DownloadProgressDialog(QWidget* parent = nullptr);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Shows an update offer of the update service and downloads the offered file
// beside the running program. A download becomes ready only when it has the
// offered size and carries a valid signature of the update publisher
// (updatesignature.h); the main window then installs it.
class UpdateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // Forgets any earlier download, shows the offer's change list and the dialog.
    void open(const QJsonObject& offer);

    bool isUpdateReady() const;
    // The download's path (program path + ".download"); "" before the first download.
    QString getUpdateFilePath() const;

    DownloadProgressDialog* progressWindow() { return &progressDialog; }
    QPushButton* updateButton() const { return button; }

public slots:
    void onUpdateButtonClicked();
    void onDownloadProgress(qint64 nBytesReceived, qint64 nBytesTotal);
    // Esc and the window's close button leave the dialog open.
    void reject() override;

private:
    // Writes the body, checks size and signature; returns the error text or "".
    QString storeDownload(const QByteArray& body, quint32 expectedSize);

    QTextBrowser* historyView = nullptr;
    DownloadProgressDialog progressDialog;
    QNetworkAccessManager networkManager;
    QPointer<QNetworkReply> currentReply;
    bool updateReady = false;
    QJsonObject offer;
    QString updateFilePath;
    QPushButton* button = nullptr;
};
