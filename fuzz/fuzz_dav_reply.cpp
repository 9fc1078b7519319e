// Reads each input as a calendar server's reply is read: the characters XML
// forbids taken out, then read both as a listing of resources and as a
// small multistatus, and each resource's calendar data read as the sync
// reads an event. A reply may be refused (DavFailure), never crash, leak or
// hang; and the stops (libFuzzer's crashes) below hold for every input:
// - what was taken out leaves only characters XML allows;
// - the listing names the same resources as the small reader does.
//
// The computer's zone is Europe/Berlin and today is 1 March 2026, so that an
// input reads the same way at every run.
#include "ical/icalendar_import.h"
#include "sync/dav_failure.h"
#include "sync/dav_xml.h"

#include <QByteArray>
#include <QTimeZone>

#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdlib>

namespace {

const QDate kToday(2026, 3, 1);

void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        __sanitizer_report_error_summary(qPrintable(message));
        std::abort();
    }
}

[[noreturn]] void Fail(const char* what)
{
    __sanitizer_report_error_summary(what);
    std::abort();
}

bool OnlyAllowedBytes(const QByteArray& body)
{
    for (qsizetype i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        if (c == 0xEF && i + 2 < body.size() && static_cast<unsigned char>(body[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(body[i + 2]) & 0xFE) == 0xBE)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "Europe/Berlin", 1);
    qInstallMessageHandler(Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    RemoveCharactersXmlForbids(body);
    if (!OnlyAllowedBytes(body))
        Fail("a character XML forbids was left in the reply");

    std::optional<ResourceListing> listing;
    try {
        listing = ReadResourceListing(body, QStringLiteral("http://127.0.0.1:9"));
    } catch (const DavFailure&) {
    }
    std::optional<Multistatus> small;
    try {
        small = ParseMultistatus(body, QStringLiteral("http://127.0.0.1:9"));
    } catch (const DavFailure&) {
    }
    if (listing.has_value() != small.has_value())
        Fail("one reader refused a reply the other read");
    if (!listing)
        return 0;
    // The listing leaves out only the responses that say the server stopped short.
    qsizetype truncated = 0;
    for (const DavResponse& response : small->responses)
        truncated += response.status == 507;
    if (listing->resources.size() + truncated != small->responses.size())
        Fail("the two readers found a different number of resources");
    if (listing->syncToken != small->syncToken)
        Fail("the two readers found a different sync token");

    const ExpansionRange range = DefaultExpansionRange(kToday);
    const QTimeZone local = QTimeZone::systemTimeZone();
    for (const DavResource& resource : listing->resources) {
        if (!resource.data.isEmpty())
            ReadEventResource(resource.data, resource.href, range, local);
    }
    return 0;
}
