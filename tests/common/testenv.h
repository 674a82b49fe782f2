#pragma once

// Every test runs in a home of its own: settings, runtime files and caches go
// to a temporary folder, never to the user's.

#include <QCoreApplication>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cstdlib>

namespace testenv {

// Creates the temporary home (kept until the process ends) and points the
// XDG and HOME variables at it. Call before any Qt object exists.
inline QString isolate()
{
    static QTemporaryDir* home = nullptr;
    if (!home) {
        home = new QTemporaryDir(QDir::tempPath() + "/vantrel-test-XXXXXX");
        const QByteArray root = home->path().toLocal8Bit();
        for (const char* sub : {"config", "data", "cache", "runtime"})
            QDir(home->path()).mkpath(sub);
        setenv("HOME", root.constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
        QDir(home->path()).mkpath("runtime");
        QFile::setPermissions(home->path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return home->path();
}

} // namespace testenv

#ifdef QT_WIDGETS_LIB
// Like QTEST_MAIN, but in an isolated home and with C number formatting.
#define VANTREL_TEST_MAIN(TestObject)                                   \
    int main(int argc, char** argv)                                     \
    {                                                                   \
        testenv::isolate();                                             \
        QApplication app(argc, argv);                                   \
        setlocale(LC_NUMERIC, "C");                                     \
        app.setAttribute(Qt::AA_Use96Dpi, true);                        \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }

#endif

// For tests of code that needs no widgets.
#define VANTREL_TEST_CORE_MAIN(TestObject)                              \
    int main(int argc, char** argv)                                     \
    {                                                                   \
        testenv::isolate();                                             \
        QCoreApplication app(argc, argv);                               \
        setlocale(LC_NUMERIC, "C");                                     \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }
