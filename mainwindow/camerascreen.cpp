/*
 * Keeps the camera pages and moves their state to and from the settings as JSON. Pages sit in a
 * static map by index and are made on first request; save() and saveCameraOrder() turn them into
 * records, written to the general settings and to the current screen profile, and load() prefers
 * the profile's records. Profiles are one stored array addressed by position, and a change reads
 * the whole array, alters it and writes it back. Camera records pass through storableCameras() on
 * their way into a profile.
 */
#include "camerascreen.h"

#include "settingkeys.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonValue>
#include <QWidget>

QMap<int, CameraScreen*> CameraScreen::screens;
int CameraScreen::currentIndex = -1;

namespace {


QString indented(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

// The stored profiles when the text holds a non-empty array; else null.
bool readProfiles(QJsonArray& profiles)
{
    // When this returns false the caller's array is left as it was, so addProfile() starts from an
    // empty one and its profile gets index 0.
    const QString text = settingkeys::screenProfiles.text();
    qDebug().noquote() << text;
    if (text.isEmpty())
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray() || doc.array().isEmpty())
        return false;
    profiles = doc.array();
    return true;
}

void writeProfiles(const QJsonArray& profiles)
{
    settingkeys::screenProfiles.set(QJsonDocument(profiles));
}

bool isAddressMember(const QString& name)
{
    // The two tests differ: "link" must end the name, while "url" counts anywhere in it, so
    // LiveLink and UrlList match but LinkCount does not.
    return name.endsWith("link", Qt::CaseInsensitive) || name.contains("url", Qt::CaseInsensitive);
}

QJsonValue withoutAddresses(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it) {
            // A matching member goes with everything below it; the others are searched in turn.
            if (!isAddressMember(it.key()))
                out.insert(it.key(), withoutAddresses(it.value()));
        }
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& item : value.toArray())
            out.append(withoutAddresses(item));
        return out;
    }
    return value;
}

} // namespace

CameraScreen::CameraScreen(QObject* parent) : QObject(parent) {}

CameraScreen::~CameraScreen()
{
    delete fullscreen.data();
}

void CameraScreen::setGrid(int gridIndex, QString grid)
{
    this->gridIndex = gridIndex;
    // Cleared first, so text that is not a non-empty JSON array leaves a grid of 0 by 0 with a
    // first cell of 1 by 1.
    columns = 0;
    rows = 0;
    firstColumnSpan = 1;
    firstRowSpan = 1;
    qDebug().noquote() << grid;

    const QJsonDocument doc = QJsonDocument::fromJson(grid.toUtf8());
    if (!doc.isArray() || doc.array().isEmpty())
        return;
    const QJsonArray values = doc.array();
    if (values.size() >= 2) {
        columns = values.at(0).toInt();
        rows = values.at(1).toInt();
    }
    // The spans count only as a pair of positive numbers: [4,3,2,2] makes the first cell 2 columns
    // by 2 rows, while [4,3,2] and [4,3,0,2] leave it 1 by 1.
    if (values.size() >= 4 && values.at(2).toInt() > 0 && values.at(3).toInt() > 0) {
        firstColumnSpan = values.at(2).toInt();
        firstRowSpan = values.at(3).toInt();
    }
}

void CameraScreen::setFirstCameraIndexByCameraID(int cameraID, const CameraList& cameras)
{
    const int index = cameras.indexOf(cameraID);
    if (index >= 0)
        firstCameraIndex = index;
}

// --- registry -------------------------------------------------------------------

int CameraScreen::getCurrentIndex()
{
    return currentIndex;
}

void CameraScreen::setCurrentIndex(int index)
{
    // Creating the page first keeps the current index on a page that exists.
    getOrCreate(index);
    currentIndex = index;
}

CameraScreen* CameraScreen::getCurrent()
{
    return getOrCreate(currentIndex);
}

CameraScreen* CameraScreen::getOrCreate(int index)
{
    if (!screens.contains(index)) {
        // The pages hold widgets: they go while the application still
        // stands, not with the static data after it.
        static const bool cleanedUpAtExit = [] {
            // The initialiser of a function-local static runs once, so the routine is registered
            // with the first page only, however often pages are cleared and made again.
            qAddPostRoutine(&CameraScreen::clearScreens);
            return true;
        }();
        Q_UNUSED(cleanedUpAtExit);
        screens.insert(index, new CameraScreen());
    }
    return screens.value(index);
}

void CameraScreen::clearScreens()
{
    // Deleting a page also deletes its full-screen window, and code that runs then could look at
    // the registry. It is emptied beforehand, so that no pointer to a deleted page can be found in
    // it.
    const QMap<int, CameraScreen*> pages = screens;
    screens.clear();
    currentIndex = -1;
    qDeleteAll(pages);
}

QMap<int, CameraScreen*> CameraScreen::getScreens()
{
    return screens;
}

QJsonArray CameraScreen::profileCameras()
{
    const QJsonValue cameras = getProfile(getCurrentProfileIndex()).value("Cameras");
    return cameras.isArray() ? cameras.toArray() : QJsonArray();
}

void CameraScreen::save()
{
    saveCameraOrder(profileCameras());
}

void CameraScreen::saveCameraOrder(const QJsonArray& cameras)
{
    // The map iterates by ascending page index, so the records come out in that order.
    QJsonArray records;
    for (auto it = screens.constBegin(); it != screens.constEnd(); ++it) {
        const CameraScreen* screen = it.value();
        if (screen->isWaitingForMonitor()) {
            // The page's own fields were not filled from this record, so they must not overwrite
            // it.
            records.append(screen->heldRecord);
            continue;
        }
        QJsonObject record;
        record.insert("ScreenIndex", it.key());
        record.insert("GridIndex", screen->gridIndex);
        record.insert("FirstCameraIndex", screen->firstCameraIndex);
        // The QPointer is null once the window is destroyed, so such a page is saved as not full
        // screen.
        record.insert("Fullscreen", screen->fullscreen != nullptr);
        if (screen->fullscreen && !screen->monitorName.isEmpty())
            record.insert("MonitorName", screen->monitorName);
        record.insert("lastScreenFilterIndex", screen->lastScreenFilterIndex);
        records.append(record);
    }
    settingkeys::cameraScreens.set(QJsonDocument(records));

    const int profileIndex = getCurrentProfileIndex();
    if (profileIndex >= 0) {
        // An index past the stored array gives an empty object, and then only the general settings
        // are written.
        const QJsonObject profile = getProfile(profileIndex);
        if (!profile.isEmpty())
            editProfile(profileIndex, profile.value("Name").toString(), records, cameras);
    }
}

QJsonArray CameraScreen::load()
{
    // These records are the fallback, used when there is no current profile or its list of pages
    // is empty.
    QString text = settingkeys::cameraScreens.text();

    const int profileIndex = getCurrentProfileIndex();
    if (profileIndex >= 0) {
        const QJsonObject profile = getProfile(profileIndex);
        if (!profile.isEmpty()) {
            const QJsonValue profileScreens = profile.value("CameraScreens");
            if (profileScreens.isArray() && !profileScreens.toArray().isEmpty())
                text = indented(profileScreens.toArray());
        }
    }

    qDebug().noquote() << text;
    if (text.isEmpty())
        return QJsonArray();
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray() || doc.array().isEmpty())
        return QJsonArray();
    return doc.array();
}

// --- screen profiles ------------------------------------------------------------

int CameraScreen::addProfile(QString name)
{
    QJsonArray profiles;
    readProfiles(profiles);
    profiles.append(QJsonObject{{"Name", name}, {"CameraScreens", QJsonArray()}, {"Cameras", QJsonArray()}});
    writeProfiles(profiles);
    return profiles.size() - 1;
}

void CameraScreen::editProfile(int index, const QString& name, const QJsonArray& cameraScreens,
                               const QJsonArray& cameras)
{
    QJsonArray profiles;
    // A negative index matches no entry, so the list is then written back with nothing replaced.
    if (!readProfiles(profiles) || index >= profiles.size())
        return;
    QJsonArray changed;
    for (int i = 0; i < profiles.size(); ++i) {
        if (i == index) {
            changed.append(QJsonObject{{"Name", name},
                                       {"CameraScreens", cameraScreens},
                                       {"Cameras", storableCameras(cameras)}});
        } else {
            changed.append(profiles.at(i).toObject());
        }
    }
    writeProfiles(changed);
}

void CameraScreen::deleteProfile(int index)
{
    QJsonArray profiles;
    if (!readProfiles(profiles) || index >= profiles.size())
        return;
    // Later profiles move down: deleting index 1 of 3 makes the old index 2 the new 1. The stored
    // current index is not touched here, so whoever deletes has to keep it in step.
    QJsonArray changed;
    for (int i = 0; i < profiles.size(); ++i) {
        if (i != index)
            changed.append(profiles.at(i).toObject());
    }
    writeProfiles(changed);
}

QJsonObject CameraScreen::getProfile(int index)
{
    QJsonArray profiles;
    if (!readProfiles(profiles) || index < 0 || index >= profiles.size())
        return QJsonObject();
    return profiles.at(index).toObject();
}

QStringList CameraScreen::getProfileNames()
{
    QStringList names;
    const QString text = settingkeys::screenProfiles.text();
    qDebug().noquote() << text;
    if (text.isEmpty())
        return names;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray())
        return names;
    // A profile without a name still adds an empty string, so a position in the list is also the
    // profile's index.
    for (const QJsonValue& profile : doc.array())
        names << profile.toObject().value("Name").toString();
    return names;
}

int CameraScreen::getCurrentProfileIndex()
{
    return settingkeys::currentScreenProfileIndex.get();
}

void CameraScreen::setCurrentProfileIndex(int index)
{
    settingkeys::currentScreenProfileIndex.set(index);
}

// --- remembered object grids --------------------------------------------------------

QMap<QString, int> CameraScreen::getObjectGridIndexes()
{
    QMap<QString, int> indexes;
    const QString text = settingkeys::objectGridIndexes.text();
    qDebug().noquote() << text;
    // Empty or malformed text gives a document that is no object, hence an empty map.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject() || doc.object().isEmpty())
        return indexes;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        indexes.insert(it.key(), it.value().toInt());
    return indexes;
}

void CameraScreen::setObjectGridIndexes(QMap<QString, int> indexes)
{
    QJsonObject object;
    for (auto it = indexes.constBegin(); it != indexes.constEnd(); ++it)
        object.insert(it.key(), it.value());
    settingkeys::objectGridIndexes.set(QJsonDocument(object));
}

QJsonArray CameraScreen::storableCameras(const QJsonArray& cameras)
{
    return withoutAddresses(cameras).toArray();
}
