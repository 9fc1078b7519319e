#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// Which hrefs from a server name one of the calendar's own resources. A
// server's replies are outside input: an href that leaves the collection
// (another user's calendar, "..", another host, another scheme) must never
// become a request sent with the user's login, nor a link.

// The decoded path of href when, resolved against collection and with its
// "." and ".." segments and percent-encoding undone, it names a resource
// directly inside the collection on the collection's own scheme, host and
// port; none otherwise. The collection itself is not one of its members.
std::optional<QString> CalendarMemberPath(const QUrl& collection, const QString& href);

// The file name of a resource this program makes for uid: the UID with
// every character outside A-Z a-z 0-9 . _ - percent-encoded, and ".ics".
QString ResourceFileName(const QByteArray& uid);

// Whether two addresses share scheme, host and port (default ports counted).
bool SameOrigin(const QUrl& a, const QUrl& b);
