#include "sync/address_shown.h"

#include <algorithm>

QString AddressShown(const QString& address)
{
    QString text = address.trimmed();
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isValid())
        text = url.toDisplayString(QUrl::RemoveUserInfo);
    // What QUrl could not read, or read as a path ("user:password@host"):
    // everything up to an "@" in the authority goes. An address QUrl cannot
    // read is not trusted to end its authority where it should, so there
    // the last "@" of all counts.
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    const qsizetype from = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype end = text.size();
    if (url.isValid()) {
        for (const QChar stop : {u'/', u'?', u'#'}) {
            const qsizetype at = text.indexOf(stop, from);
            if (at >= 0)
                end = std::min(end, at);
        }
    }
    const qsizetype at = QStringView(text).mid(from, end - from).lastIndexOf(u'@');
    if (at >= 0)
        text.remove(from, at + 1);
    return text;
}

QString AddressShown(const QUrl& address)
{
    if (!address.isValid())
        return {};
    return AddressShown(address.toDisplayString(QUrl::RemoveUserInfo));
}
