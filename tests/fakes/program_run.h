#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// This test's environment with every display taken away, so that the
// program started in it must answer without one.
inline QProcessEnvironment EnvironmentWithoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    return env;
}

struct ProgramRun {
    int status = -1;  // -1 when it did not end normally within a minute
    QString out;
    QString err;
};

// The program itself, run with arguments in directory and env (by default
// this test's, with no display).
inline ProgramRun RunProgram(const QStringList& arguments, const QString& directory,
                             const QProcessEnvironment& env = EnvironmentWithoutDisplay())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(directory);
    process.start(QUORVALE_EXE, arguments);
    ProgramRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}
