#pragma once

// Thread-affinity checks for the stream and decoding threads.
//
//   VANTREL_ASSERT_THREAD(this);       // in a function of a QThread's own run()
//   VANTREL_ASSERT_THREAD(thread());   // in a function for the object's own (GUI) thread
//
// A call on another thread stops the program with the function, the file and
// the line. Unlike Q_ASSERT, which builds with QT_NO_DEBUG (every build type
// but Debug) leave out, the check is in every build, tests included;
// -DVANTREL_NO_THREAD_CHECKS leaves it out.

#include <QThread>
#include <QtGlobal>

namespace vantrel {

[[noreturn]] inline void threadCheckFailed(const char* expected, const char* function, const char* file, int line)
{
    qFatal("Thread check failed: %s runs on thread %p, expected %s (%s:%d)", function,
           static_cast<void*>(QThread::currentThread()), expected, file, line);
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
