#pragma once

#include <QString>
#include <QUrl>

// An address as a message or a log line may show it: without the user name
// and password written in it, even when it cannot be parsed as a URL.
QString AddressShown(const QString& address);
QString AddressShown(const QUrl& address);
