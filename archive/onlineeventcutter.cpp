#include "onlineeventcutter.h"

#include "jsonparse.h"

#include <QJsonDocument>

namespace {

const QByteArray kTerminator("}\0", 2);

} // namespace

QList<QJsonObject> OnlineEventCutter::feed(const QByteArray& bytes)
{
    buffer.append(bytes);
    QList<QJsonObject> objects;
    for (;;) {
        // What stands before a record's "{" belongs to no record (line
        // breaks, the rest of a record whose start was lost).
        const int start = scanned > 0 ? 0 : buffer.indexOf('{');
        if (start < 0) {
            buffer.clear();
            break;
        }
        buffer.remove(0, start);
        // Each byte is searched once, however small the pieces.
        const int end = buffer.indexOf(kTerminator, qMax(1, scanned - 1));
        if (end < 0) {
            scanned = buffer.size();
            // Its terminator would take it above the limit.
            if (buffer.size() >= limit) {
                ++oversize;
                clearBuffer();
            }
            break;
        }
        scanned = 0;
        if (end + kTerminator.size() > limit) {
            ++oversize;
            buffer.remove(0, end + kTerminator.size());
            continue;
        }
        const QJsonObject object = jsonparse::parse(buffer.left(end + 1)).object();
        buffer.remove(0, end + kTerminator.size());
        if (object.value("Qt").toString().isEmpty())
            objects.append(object);
    }
    return objects;
}
