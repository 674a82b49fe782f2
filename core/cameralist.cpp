/*
 * Answers lookups over an ordered array of camera records by scanning it from the front; there is
 * no index, so a search by id costs a pass over the list. A miss travels as -1 from indexOf into
 * at, which turns it into an empty object that find returns and name reads as an empty string.
 * Views copy matching records into new lists, while swap and setAnalyticsModules change the list
 * in place.
 */
#include "cameralist.h"

bool CameraList::isOfObject(const QJsonObject& camera, const QString& name)
{
    if (camera.contains("AccountGroups")) {
        for (const QJsonValue& group : camera.value("AccountGroups").toArray()) {
            if (group.toObject().value("Name").toString() == name)
                return true;
        }
        // A record that has "AccountGroups" is settled here, even when the array is empty:
        // "AccountObjectName" is not consulted.
        return false;
    }
    if (camera.contains("AccountObjectName"))
        return camera.value("AccountObjectName").toString() == name;
    return false;
}

const CameraList& CameraList::none()
{
    static const CameraList empty;
    return empty;
}

int CameraList::idOf(const QJsonObject& record)
{
    return record.value("CameraID").toInt();
}

bool CameraList::isIntercom(const QJsonObject& record)
{
    for (const QJsonValue& device : record.value("Devices").toArray()) {
        const QJsonValue type = device.toObject().value("TypeID");
        // The type must be a JSON number: a text "39" does not match.
        if (type.isDouble() && type.toDouble() == intercomDeviceType)
            return true;
    }
    const QJsonValue intercom = record.value("IsIntercom");
    return intercom.isDouble() && intercom.toDouble() == 1;
}

CameraList CameraList::inStoredOrder(const QJsonArray& serverRecords, const QJsonArray& storedOrder)
{
    // Each match moves from `rest` to `ordered`, so a record is placed once and the leftovers keep
    // server order. Server ids 1, 2, 3 with stored ids 3, 9, 1 give 3, 1, 2; the 9 matches nothing
    // and is skipped.
    QJsonArray rest = serverRecords;
    QJsonArray ordered;
    for (const QJsonValue& stored : storedOrder) {
        const int id = idOf(stored.toObject());
        for (int i = 0; i < rest.size(); ++i) {
            if (idOf(rest.at(i).toObject()) == id) {
                ordered.append(rest.at(i));
                rest.removeAt(i);
                break;
            }
        }
    }
    for (const QJsonValue& camera : rest)
        ordered.append(camera);
    return ordered;
}

QJsonObject CameraList::at(int index) const
{
    return index >= 0 && index < list.size() ? list.at(index).toObject() : QJsonObject();
}

int CameraList::idAt(int index) const
{
    return idOf(at(index));
}

QList<int> CameraList::ids() const
{
    QList<int> out;
    for (const QJsonValue& camera : list)
        out << idOf(camera.toObject());
    return out;
}

QList<int> CameraList::idsAt(const QList<int>& indexes) const
{
    QList<int> out;
    for (int index : indexes) {
        if (index >= 0 && index < list.size())
            out << idAt(index);
    }
    return out;
}

int CameraList::indexOf(int id) const
{
    for (int i = 0; i < list.size(); ++i) {
        if (idAt(i) == id)
            return i;
    }
    return -1;
}

QList<int> CameraList::indexesOf(int id) const
{
    QList<int> out;
    for (int i = 0; i < list.size(); ++i) {
        if (idAt(i) == id)
            out << i;
    }
    return out;
}

QJsonObject CameraList::find(int id) const
{
    return at(indexOf(id));
}

QString CameraList::name(int id) const
{
    return find(id).value("Name").toString();
}

QJsonObject CameraList::after(int id) const
{
    const int index = indexOf(id);
    // An unknown id must be caught first: -1 + 1 would pick index 0, and an empty list would mean
    // a modulo by zero. With three records, index 2 wraps to (2 + 1) % 3 = 0.
    return index < 0 ? QJsonObject() : at((index + 1) % list.size());
}

CameraList CameraList::intercoms() const
{
    QJsonArray out;
    for (const QJsonValue& camera : list) {
        if (isIntercom(camera.toObject()))
            out.append(camera);
    }
    return out;
}

bool CameraList::hasIntercom() const
{
    for (const QJsonValue& camera : list) {
        if (isIntercom(camera.toObject()))
            return true;
    }
    return false;
}

CameraList CameraList::ofObject(const QString& name) const
{
    QJsonArray out;
    for (const QJsonValue& camera : list) {
        if (isOfObject(camera.toObject(), name))
            out.append(camera);
    }
    return out;
}

CameraList CameraList::ofCategory(int categoryId) const
{
    QJsonArray out;
    for (const QJsonValue& camera : list) {
        if (categoryId == 0 || camera.toObject().value("ParentAccountGroupID").toInt() == categoryId)
            out.append(camera);
    }
    return out;
}

CameraList CameraList::withIds(const QList<int>& ids) const
{
    QJsonArray out;
    for (const QJsonValue& camera : list) {
        // Repeated entries in `ids` do not repeat a record, while records that share a listed id
        // are all kept.
        if (ids.contains(idOf(camera.toObject())))
            out.append(camera);
    }
    return out;
}

QMap<int, QString> CameraList::categories() const
{
    QMap<int, QString> out;
    for (const QJsonValue& value : list) {
        const QJsonObject camera = value.toObject();
        const int id = camera.value("ParentAccountGroupID").toInt();
        if (id != 0)
            out.insert(id, camera.value("ParentAccountGroupName").toString());
    }
    return out;
}

int CameraList::swap(int firstId, int secondId)
{
    // The loop runs to the end, so the last match wins. Ids 7, 4, 7 with swap(7, 4) give first = 2
    // and second = 1; the list becomes 7, 7, 4 and 1 is returned. Equal arguments leave `second`
    // at -1, so nothing moves.
    int first = -1;
    int second = -1;
    for (int i = 0; i < list.size(); ++i) {
        const int id = idAt(i);
        if (id == firstId)
            first = i;
        else if (id == secondId)
            second = i;
    }
    if (first < 0 || second < 0)
        return -1;
    const QJsonValue moving = list.at(first);
    list[first] = list.at(second);
    list[second] = moving;
    return second;
}

bool CameraList::setAnalyticsModules(int id, const QJsonArray& modules, QJsonObject& analytics)
{
    const int index = indexOf(id);
    if (index < 0)
        return false;
    QJsonObject camera = at(index);
    if (camera.contains("Analytics"))
        analytics = camera.value("Analytics").toObject();
    analytics.insert("Modules", modules);
    camera.insert("Analytics", analytics);
    // `camera` is a copy, so the change reaches the list only through this assignment.
    list[index] = camera;
    return true;
}
