#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// The account's cameras as the portal's /api/getCameras lists them: camera
// records in the operator's display order. The main window owns the list
// and hands it down (as `const CameraList&`) to the panels and players that
// read it; every lookup by "CameraID" lives here.
//
// A record's id is its "CameraID" read as a JSON integer: absent, a string,
// a fraction or a record that is no object at all read as camera 0. Lookups
// by id find the first record with that id.
class CameraList
{
public:
    // Camera device type of an intercom.
    static constexpr int intercomDeviceType = 39;

    CameraList() = default;
    // Deliberately implicit: a portal reply or a stored array is a list.
    CameraList(const QJsonArray& records) : list(records) {} // NOLINT(google-explicit-constructor)

    // An empty list, for hosts that have no cameras.
    static const CameraList& none();
    // The id of one record ("CameraID"; 0 when it is no integer).
    static int idOf(const QJsonObject& record);
    // Whether a record is an intercom: its "Devices" hold an entry of type 39,
    // or else its "IsIntercom" is 1.
    static bool isIntercom(const QJsonObject& record);
    // Whether a record belongs to the object `name`: one of its
    // "AccountGroups" is so named, or, without "AccountGroups", its
    // "AccountObjectName" is `name`.
    static bool isOfObject(const QJsonObject& record, const QString& name);

    // The server's records in a stored order: first the stored records' ids
    // that the server lists (each once, the first server record of that id),
    // then the rest of the server's list in server order. Only "CameraID"
    // of a stored record is read.
    static CameraList inStoredOrder(const QJsonArray& serverRecords, const QJsonArray& storedOrder);

    const QJsonArray& records() const { return list; }
    int size() const { return list.size(); }
    bool isEmpty() const { return list.isEmpty(); }
    // The record at `index`; an empty object outside the list.
    QJsonObject at(int index) const;
    // The id of the record at `index`; 0 outside the list.
    int idAt(int index) const;
    // The ids in display order.
    QList<int> ids() const;
    // The ids of the records at `indexes` (those inside the list), in that order.
    QList<int> idsAt(const QList<int>& indexes) const;

    // --- lookups by id -----------------------------------------------------
    bool contains(int id) const { return indexOf(id) >= 0; }
    // The position of the first record of `id`; -1 when none.
    int indexOf(int id) const;
    // The positions of every record of `id`, in order.
    QList<int> indexesOf(int id) const;
    // The first record of `id`; an empty object when none.
    QJsonObject find(int id) const;
    // The "Name" of the first record of `id`; "" when none.
    QString name(int id) const;
    // The record after the first one of `id` (after the last: the first);
    // an empty object when `id` is not listed.
    QJsonObject after(int id) const;

    // --- views -------------------------------------------------------------
    // The intercom cameras, in order.
    CameraList intercoms() const;
    bool hasIntercom() const;
    // The cameras of the object `name` (isOfObject), in order.
    CameraList ofObject(const QString& name) const;
    // The cameras of a category ("ParentAccountGroupID"); 0: every camera.
    CameraList ofCategory(int categoryId) const;
    // The cameras whose id is one of `ids`, in list order.
    CameraList withIds(const QList<int>& ids) const;
    // The categories of the list: "ParentAccountGroupID" (not 0) to its
    // "ParentAccountGroupName" (a later camera's name wins).
    QMap<int, QString> categories() const;

    // --- changes -----------------------------------------------------------
    // Exchanges the records of two cameras (the last record of each id; a
    // record of `firstId` is never taken for `secondId`). Returns where the
    // first camera stands now, or -1 when either is missing (nothing changed).
    int swap(int firstId, int secondId);
    // Sets "Modules" of the first record of `id` to `modules`. `analytics`
    // starts as the record's "Analytics" when it has one (else as passed in)
    // and comes back as the record's new "Analytics". False when `id` is not
    // listed (nothing changed).
    bool setAnalyticsModules(int id, const QJsonArray& modules, QJsonObject& analytics);

    bool operator==(const CameraList& other) const { return list == other.list; }
    bool operator!=(const CameraList& other) const { return list != other.list; }

private:
    QJsonArray list;
};
