#pragma once

// The two settings stores of the program, read once and held for the whole
// process: the application settings (QSettings(APP_ORGANIZATION_NAME,
// APP_NAME), $XDG_CONFIG_HOME/Vantrel/Vantrel.conf) and the client settings
// (QSettings(APP_NAME, ""), $XDG_CONFIG_HOME/Vantrel.conf). AppSettings and
// Helper::getSettings / setSettings reach them through here; any thread may
// call.
//
// Reading: before a store is first opened, its file is checked line by line.
// A line Qt cannot read as a key (garbage, a value cut inside its quotes) is
// dropped; Qt would otherwise skip it silently or, after a cut quote, swallow
// the lines that follow. A value that looks like JSON ("{" or "[") and does not
// parse is left as it is. In both cases the original file is first kept
// beside it as a dated copy ("Vantrel.conf.damaged-yyyyMMdd-HHmmss"), the
// readable lines are written back, and loadReport() tells the operator, in
// Russian, what could not be read and where the copy is. When no copy can be
// made the file is never written: the session's changes are held in memory
// only, and the report says so.
//
// Each read looks whether another program copy changed the file meanwhile
// (size and time, as Qt does) and reads it again only then; a huge value thus
// costs its size once, not on every call. Changes are written to the file as
// soon as the current event is through (at once when no application runs,
// and at the latest as the application goes), all changes made meanwhile in
// one write, merged with what another program copy wrote; a change to the
// value already held is no change. A write Qt reports as failed is reported
// through notifier().

#include <QObject>
#include <QString>
#include <QVariant>

class SettingsStoreNotifier : public QObject
{
    Q_OBJECT
signals:
    // A write to a settings file failed: a Russian text for the operator.
    // Emitted on the writing thread, once until a write to that file succeeds.
    void writeFailed(const QString& text);
};

class SettingsStore
{
public:
    enum Which { Application, Client };

    static QVariant value(Which store, const QString& key, const QVariant& defaultValue = QVariant());
    static void setValue(Which store, const QString& key, const QVariant& value);
    static void remove(Which store, const QString& key);

    // What could not be read when the stores were opened, for the operator
    // (Russian, plain text); empty when both files read whole. Opens the
    // stores if they are not open yet.
    static QString loadReport();

    // Writes the changes not written yet (tests that read the files).
    static void flush();

    // The file behind a store.
    static QString fileName(Which store);

    static SettingsStoreNotifier* notifier();

    // Drops the held stores: the next call checks and reads the files again.
    // For tests, which change the files behind the program's back.
    static void reopen();
};
