/*
 * Decides whether an href from a server names a resource directly inside a calendar collection on
 * the same scheme, host and port, and builds resource file names from UIDs. CalendarMemberPath
 * resolves the href against the collection, checks the origin with SameOrigin, then checks the
 * decoded path against the collection's folder. ResourceFileName percent-encodes a UID one byte at
 * a time.
 */
#include "sync/calendar_member.h"

namespace {

int PortOf(const QUrl& url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool IsHttp(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ||
           url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    return IsHttp(a) && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && PortOf(a) == PortOf(b);
}

// Backslashes, encodings that StrictMode refuses, user info, a query and a fragment all fail
// before resolving. For example, with collection /cal/, the href a%2Fb.ics decodes to
// /cal/a/b.ics, whose name holds a slash, so it fails.
std::optional<QString> CalendarMemberPath(const QUrl& collection, const QString& href)
{
    const QString trimmed = href.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(u'\\'))
        return std::nullopt;
    const QUrl given = QUrl::fromEncoded(trimmed.toUtf8(), QUrl::StrictMode);
    if (!given.isValid() || !given.userInfo().isEmpty() || given.hasQuery() || given.hasFragment())
        return std::nullopt;
    const QUrl resolved = collection.resolved(given);
    if (!SameOrigin(resolved, collection))
        return std::nullopt;
    QString folder = collection.path(QUrl::FullyDecoded);
    if (!folder.endsWith(u'/'))
        folder += u'/';
    // Decoded, an encoded "/" or ".." shows as what it would be on a server
    // that decodes before it looks: neither may pass.
    const QString path = resolved.path(QUrl::FullyDecoded);
    if (!path.startsWith(folder))
        return std::nullopt;
    const QString name = path.mid(folder.size());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/') ||
        name.contains(QChar(0)))
        return std::nullopt;
    return path;
}

// Works on bytes, so each byte of a multibyte UTF-8 character is encoded on its own: é becomes
// %C3%A9.
QString ResourceFileName(const QByteArray& uid)
{
    QString name;
    for (const char c : uid) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (plain)
            name += QLatin1Char(c);
        else
            name += QStringLiteral("%%1").arg(uchar(c), 2, 16, QChar('0')).toUpper();
    }
    return name + QStringLiteral(".ics");
}
