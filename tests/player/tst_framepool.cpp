// The picture buffers of the frame delivery: reused once the player lets go
// of a picture, never while a picture or pixmap still shows them, and safe
// to outlive the stream thread that made them.

#include <QPixmap>
#include <QThread>

#include <memory>
#include <set>

#include "framepool.h"
#include "testenv.h"

class TestFramePool : public QObject
{
    Q_OBJECT

private slots:
    // A released picture's buffer serves the next one; the pictures are in
    // the screen's format with rows aligned for the scaler.
    void reuseAfterRelease()
    {
        FramePool pool;
        const uchar* first = nullptr;
        {
            QImage image = pool.take(641, 361);
            QCOMPARE(image.size(), QSize(641, 361));
            QCOMPARE(image.format(), QImage::Format_RGB32);
            QCOMPARE(int(image.bytesPerLine()), FramePool::bytesPerLine(641));
            QCOMPARE(FramePool::bytesPerLine(641) % 64, 0);
            QVERIFY(FramePool::bytesPerLine(641) >= 641 * 4);
            image.fill(Qt::red);
            first = image.constBits();
            QCOMPARE(pool.idleCount(), 0);
        }
        QCOMPARE(pool.idleCount(), 1);
        QImage again = pool.take(641, 361);
        QCOMPARE(again.constBits(), first);
        QCOMPARE(pool.idleCount(), 0);
    }

    // A pixmap made from a picture shares its pixels (no copy on the way to
    // the screen) and keeps the buffer out of the pool until it is gone: the
    // next pictures never overwrite a picture still shown.
    void pixmapHoldsTheBuffer()
    {
        FramePool pool;
        std::unique_ptr<QPixmap> shown;
        const uchar* shownBits = nullptr;
        {
            QImage image = pool.take(320, 240);
            image.fill(QColor(10, 200, 30));
            shownBits = image.constBits();
            shown = std::make_unique<QPixmap>(QPixmap::fromImage(std::move(image)));
        }
        QCOMPARE(shown->toImage().constBits(), shownBits);
        QCOMPARE(pool.idleCount(), 0);
        for (int i = 0; i < 5; ++i) {
            QImage next = pool.take(320, 240);
            QVERIFY(next.constBits() != shownBits);
            next.fill(Qt::blue);
        }
        QCOMPARE(shown->toImage().pixelColor(100, 100), QColor(10, 200, 30));
        QCOMPARE(pool.idleCount(), 1); // the five pictures above took turns with one buffer
        shown.reset();
        QCOMPARE(pool.idleCount(), 2);
    }

    // After a size change, buffers of the old size coming back are freed,
    // not handed out again; the pool keeps a bounded number idle.
    void sizeChangeAndBound()
    {
        FramePool pool;
        std::vector<QImage> old;
        for (int i = 0; i < 3; ++i)
            old.push_back(pool.take(200, 100));
        QImage current = pool.take(100, 50);
        old.clear();
        QCOMPARE(pool.idleCount(), 0);
        current = QImage();
        QCOMPARE(pool.idleCount(), 1);

        std::vector<QImage> many;
        std::set<const uchar*> distinct;
        for (int i = 0; i < 15; ++i) {
            many.push_back(pool.take(100, 50));
            distinct.insert(many.back().constBits());
        }
        QCOMPARE(int(distinct.size()), 15);
        many.clear();
        QCOMPARE(pool.idleCount(), 4); // the rest freed
        QVERIFY(pool.take(0, 10).isNull());
    }

    // The player keeps the last picture on its label after the stream
    // thread, and with it the pool, is gone; pictures released on another
    // thread go back to the pool as well.
    void picturesOutliveThePool()
    {
        QPixmap kept;
        {
            FramePool pool;
            QImage image = pool.take(64, 48);
            image.fill(Qt::green);
            kept = QPixmap::fromImage(std::move(image));

            QImage elsewhere = pool.take(64, 48);
            std::unique_ptr<QThread> thread(QThread::create([picture = std::move(elsewhere)]() mutable {
                picture = QImage();
            }));
            thread->start();
            QVERIFY(thread->wait(5000));
            QCOMPARE(pool.idleCount(), 1);
        }
        QCOMPARE(kept.toImage().pixelColor(10, 10), QColor(Qt::green));
        kept = QPixmap();
    }
};

VANTREL_TEST_MAIN(TestFramePool)
#include "tst_framepool.moc"
