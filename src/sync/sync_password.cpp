// GLib's headers name struct members "signals", which Qt's headers would
// turn into a keyword: they come first.
#include <libsecret/secret.h>

#include "sync/sync_password.h"

#include "sync/sync_log.h"

#include <QByteArray>

namespace {

// Built once on first call; lookup, store and clear all pass this same schema, so all three match
// items by the same name and the same two string attributes, user and host.
const SecretSchema* Schema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quorvale.CalendarSync";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"host", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

QString Account(const QString& user, const QString& host)
{
    // User "me" and host "cal.example.org:8443" give "me at cal.example.org:8443", the form every
    // message here uses.
    return QStringLiteral("%1 at %2").arg(user, host);
}

}  // namespace

PasswordLookup FindSyncPassword(const QString& user, const QString& host)
{
    PasswordLookup lookup;
    // A non-empty variable wins and the keyring is never asked, so a script's run needs no keyring
    // at all.
    const QString given = qEnvironmentVariable(kSyncPasswordVariable);
    if (!given.isEmpty()) {
        lookup.found = true;
        lookup.password = given;
        return lookup;
    }
    // The byte arrays must outlive the call, since their pointers go into libsecret's variadic
    // attribute list, which the final nullptr ends.
    const QByteArray userBytes = user.toUtf8();
    const QByteArray hostBytes = host.toUtf8();
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &error, "user", userBytes.constData(), "host",
                                                hostBytes.constData(), nullptr);
    // A keyring error and an empty answer each get their own problem line; found stays false in
    // both.
    if (error) {
        lookup.problem = QStringLiteral("No password for the calendar sync of %1: the keyring could not be asked "
                                        "(%2), and %3 is not set.")
                             .arg(Account(user, host), QString::fromUtf8(error->message),
                                  QString::fromLatin1(kSyncPasswordVariable));
        qCWarning(lcSync).noquote() << "Keyring lookup failed:" << error->message;
        g_error_free(error);
        return lookup;
    }
    if (!secret) {
        lookup.problem = QStringLiteral("No password for the calendar sync of %1: the keyring holds none, and %2 "
                                        "is not set.")
                             .arg(Account(user, host), QString::fromLatin1(kSyncPasswordVariable));
        return lookup;
    }
    lookup.found = true;
    // The string belongs to libsecret, so it is copied out first and then handed back to
    // secret_password_free.
    lookup.password = QString::fromUtf8(secret);
    secret_password_free(secret);
    return lookup;
}

QString StoreSyncPassword(const QString& user, const QString& host, const QString& password)
{
    const QByteArray label = QStringLiteral("Quorvale calendar sync for %1").arg(Account(user, host)).toUtf8();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray hostBytes = host.toUtf8();
    QByteArray secret = password.toUtf8();
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(),
                                   nullptr, &error, "user", userBytes.constData(), "host", hostBytes.constData(),
                                   nullptr);
    // The UTF-8 copy is zeroed as soon as the store call returns, whether it succeeded or not.
    secret.fill('\0');
    if (stored)
        return {};
    QString problem = QStringLiteral("The password for the calendar sync of %1 could not be stored in the keyring")
                          .arg(Account(user, host));
    // A failure may come without an error; the problem then ends after the account.
    if (error) {
        problem += QStringLiteral(": %1").arg(QString::fromUtf8(error->message));
        g_error_free(error);
    }
    qCWarning(lcSync).noquote() << problem;
    return problem + u'.';
}

QString RemoveSyncPassword(const QString& user, const QString& host)
{
    const QByteArray userBytes = user.toUtf8();
    const QByteArray hostBytes = host.toUtf8();
    GError* error = nullptr;
    // False with no error means there was none to remove.
    secret_password_clear_sync(Schema(), nullptr, &error, "user", userBytes.constData(), "host",
                               hostBytes.constData(), nullptr);
    // Only an error counts as failure, so removing a password that was never stored succeeds.
    if (!error)
        return {};
    const QString problem =
        QStringLiteral("The password for the calendar sync of %1 could not be removed from the keyring: %2")
            .arg(Account(user, host), QString::fromUtf8(error->message));
    g_error_free(error);
    qCWarning(lcSync).noquote() << problem;
    return problem + u'.';
}
