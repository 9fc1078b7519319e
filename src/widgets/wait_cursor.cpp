#include "widgets/wait_cursor.h"

#include "db/sqlite_db.h"

#include <QCursor>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

namespace {

bool shown = false;

void ShowWait()
{
    // The quick check waits on a thread of its own, where no cursor is shown.
    if (!qApp || QThread::currentThread() != qApp->thread() || shown)
        return;
    shown = true;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QTimer::singleShot(0, qApp, [] {
        shown = false;
        QGuiApplication::restoreOverrideCursor();
    });
}

}  // namespace

void InstallWaitCursor()
{
    SqliteDb::SetWaitHook(&ShowWait);
}
