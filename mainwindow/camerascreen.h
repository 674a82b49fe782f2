#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "cameralist.h"

class QWidget;

// One camera page: the grid shown on one monitor. Pages live in a class-wide
// registry keyed by page index (the monitor index), which owns them: they go
// with clearScreens(), at the latest as the application ends. The pages, the current screen profile and the camera order are kept in the
// application settings.
class CameraScreen : public QObject
{
    Q_OBJECT
public:
    explicit CameraScreen(QObject* parent = nullptr);
    ~CameraScreen() override;

    int getGridIndex() const { return gridIndex; }
    int getColumns() const { return columns; }
    int getRows() const { return rows; }
    int getFirstColumnSpan() const { return firstColumnSpan; }
    int getFirstRowSpan() const { return firstRowSpan; }
    int getFirstCameraIndex() const { return firstCameraIndex; }
    void setFirstCameraIndex(int index) { firstCameraIndex = index; }
    int getLastScreenFilterIndex() const { return lastScreenFilterIndex; }
    void setLastScreenFilerIndex(int index) { lastScreenFilterIndex = index; }
    QWidget* getFullscreen() const { return fullscreen.data(); }
    void setFullscreen(QWidget* widget) { fullscreen = widget; }
    // A page whose monitor is missing waits for it with its saved record as
    // it was read: nothing is applied to it, and it is written back as it
    // stands until the monitor returns. An empty record: the page is not
    // waiting.
    QJsonObject getHeldRecord() const { return heldRecord; }
    void setHeldRecord(const QJsonObject& record) { heldRecord = record; }
    bool isWaitingForMonitor() const { return !heldRecord.isEmpty(); }
    // The output name of the monitor a full-screen page was opened on by
    // the operator ("MonitorName" in its record, written while the page is
    // full screen); empty for a page read from a record without one, which
    // is written back without it.
    QString getMonitorName() const { return monitorName; }
    void setMonitorName(const QString& name) { monitorName = name; }

    // Takes the grid button index and reads the grid string: a JSON array of
    // columns, rows and optionally the first cell's column and row spans.
    void setGrid(int gridIndex, QString grid);
    // First camera = position of the first record of `cameras` with that id;
    // unchanged when there is none.
    void setFirstCameraIndexByCameraID(int cameraID, const CameraList& cameras);

    // --- the registry --------------------------------------------------------
    static int getCurrentIndex();
    static void setCurrentIndex(int index);
    static CameraScreen* getCurrent();
    // The page of `index`, registered first when there is none; the current
    // page stays.
    static CameraScreen* getOrCreate(int index);
    static QMap<int, CameraScreen*> getScreens();
    // Deletes every page (and a full-screen window a page still has) and
    // leaves no current page, as before the first page was made.
    static void clearScreens();

    // The camera order stored in the current screen profile (camera records;
    // empty without a current profile or an order in it). It is read from
    // the store each time: the camera list itself is the main window's.
    static QJsonArray profileCameras();

    // Writes every page (and the current screen profile, which keeps its
    // camera order).
    Q_INVOKABLE static void save();
    // Writes every page, and `cameras` as the camera order of the current
    // screen profile (when there is one).
    static void saveCameraOrder(const QJsonArray& cameras);
    // The saved page records (the current profile's when it has any).
    static QJsonArray load();

    // --- screen profiles -----------------------------------------------------
    static int addProfile(QString name);
    static void editProfile(int index, const QString& name, const QJsonArray& cameraScreens,
                            const QJsonArray& cameras);
    static void deleteProfile(int index);
    static QJsonObject getProfile(int index);
    static QStringList getProfileNames();
    static int getCurrentProfileIndex();
    static void setCurrentProfileIndex(int index);

    // Remembered grid button per object title.
    static QMap<QString, int> getObjectGridIndexes();
    static void setObjectGridIndexes(QMap<QString, int> indexes);

    // Camera records as they may be written to a settings file: every member
    // that names a stream or page address (a "...Link" or "...URL" member, at
    // any depth) is left out, since such addresses can carry access tokens.
    // Readers of stored records use only `CameraID`.
    static QJsonArray storableCameras(const QJsonArray& cameras);

    static QMap<int, CameraScreen*> screens;
    static int currentIndex;

private:
    int gridIndex = -1;
    int columns = 0;
    int rows = 0;
    int firstColumnSpan = 1;
    int firstRowSpan = 1;
    int firstCameraIndex = -1;
    int lastScreenFilterIndex = 0;
    // Null once the window is gone, whoever deleted it.
    QPointer<QWidget> fullscreen;
    QJsonObject heldRecord;
    QString monitorName;
};
