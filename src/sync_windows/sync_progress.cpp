/*
 * Formats the sending-progress text and builds the small tool window that shows it beside a Stop
 * button. The scheduler calls SetProgress as counts arrive. Stop disables itself and emits
 * StopAsked.
 */
#include "sync_windows/sync_progress.h"

#include "system/product.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

QString SendingText(int done, int total, std::optional<qint64> secondsLeft)
{
    // The program's texts are English; the counts group their digits alike.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QString text = QStringLiteral("Sending notes: %1 of %2").arg(english.toString(done), english.toString(total));
    if (!secondsLeft)
        return text;
    // Minutes are rounded to the nearest whole: 89 s gives 1, "about a minute", and 90 s gives
    // "about 2 minutes".
    if (*secondsLeft < 60)
        return text + QStringLiteral(", less than a minute left");
    const qint64 minutes = (*secondsLeft + 30) / 60;
    if (minutes <= 1)
        return text + QStringLiteral(", about a minute left");
    return text + QStringLiteral(", about %1 minutes left").arg(minutes);
}

SyncProgressWindow::SyncProgressWindow(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setObjectName("SyncProgress");
    setWindowTitle(kProductTitle);
    // Shown without taking focus, so typing in the calendar goes on undisturbed.
    setAttribute(Qt::WA_ShowWithoutActivating);
    text_ = new QLabel(this);
    text_->setObjectName("SyncProgressText");
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName("SyncStopButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(stop_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addLayout(buttons);
    connect(stop_, &QPushButton::clicked, this, [this] {
        // Disabled at once, so repeated clicks make a single stop request.
        stop_->setEnabled(false);
        emit StopAsked();
    });
}

void SyncProgressWindow::SetProgress(int done, int total, std::optional<qint64> secondsLeft)
{
    text_->setText(SendingText(done, total, secondsLeft));
}
