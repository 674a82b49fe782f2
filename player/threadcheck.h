#pragma once

// Thread-affinity checks for the stream and decoding threads.
//
//   VANTREL_ASSERT_THREAD(this);       // in a function of a QThread's own run()
//   VANTREL_ASSERT_THREAD(thread());   // in a function for the object's own (GUI) thread
//
// A call on another thread is reported with the function, the file and the
// line: as a critical message in the program, which goes on (an operator's
// session is not ended for it), and as a stop where VANTREL_THREAD_CHECKS is
// "fatal" (the tests set it). Unlike Q_ASSERT, which builds with QT_NO_DEBUG
// (every build type but Debug) leave out, the check is in every build;
// -DVANTREL_NO_THREAD_CHECKS leaves it out.

#include <QThread>
#include <QtGlobal>

namespace vantrel {

inline void threadCheckFailed(const char* expected, const char* function, const char* file, int line)
{
    static const bool fatal = qEnvironmentVariable("VANTREL_THREAD_CHECKS") == QLatin1String("fatal");
    const char* format = "Thread check failed: %s runs on thread %p, expected %s (%s:%d)";
    if (fatal)
        qFatal(format, function, static_cast<void*>(QThread::currentThread()), expected, file, line);
    qCritical(format, function, static_cast<void*>(QThread::currentThread()), expected, file, line);
}

} // namespace vantrel

#if defined(VANTREL_NO_THREAD_CHECKS)
#define VANTREL_ASSERT_THREAD(expected) static_cast<void>(0)
#else
#define VANTREL_ASSERT_THREAD(expected)                                                                    \
    (QThread::currentThread() == (expected)                                                                \
         ? static_cast<void>(0)                                                                            \
         : vantrel::threadCheckFailed(#expected, Q_FUNC_INFO, __FILE__, __LINE__))
#endif
