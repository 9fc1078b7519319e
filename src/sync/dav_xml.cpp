/*
 * Reads and writes the XML bodies of WebDAV and CalDAV requests. Element names are held as
 * "{namespace}local" strings built by dav::Name, and SplitName takes them apart again when a body
 * is written. ParseMultistatus reads a multistatus into responses with the properties of their 2xx
 * propstats; ReadResourceListing reads one into resources with href, status, ETag and calendar
 * data, and streams its input from a buffer. Both read on to the document's end, so a reply that
 * was cut short raises Garbage. RemoveCharactersXmlForbids strips, in place, the characters and
 * character references that would make the reader fail. The *Body functions build request bodies
 * on BodyWriter, which declares the d, c and cs prefixes on the root element.
 */
#include "sync/dav_xml.h"

#include "sync/dav_failure.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cctype>
#include <optional>

namespace dav {

QString Name(QStringView ns, QStringView local)
{
    // With ns "urn:x" and local "a" this gives "{urn:x}a", the form that SplitName takes apart.
    return u'{' + ns.toString() + u'}' + local.toString();
}

QString DavName(const char* local)
{
    return Name(QString(kDavNs), QString::fromLatin1(local));
}

QString CalDavName(const char* local)
{
    return Name(QString(kCalDavNs), QString::fromLatin1(local));
}

}  // namespace dav

namespace {

QString ElementName(const QXmlStreamReader& xml)
{
    // The resolved namespace URI is used, not the prefix, so elements written with different
    // prefixes for one namespace compare equal.
    return dav::Name(xml.namespaceUri(), xml.name());
}

bool IsDav(const QXmlStreamReader& xml, QLatin1String local)
{
    return xml.namespaceUri() == dav::kDavNs && xml.name() == local;
}

// Names the server in a message about its reply.
class ReplyReader : public QXmlStreamReader {
public:
    ReplyReader(const QByteArray& body, const QString& server) : QXmlStreamReader(body), server_(server) {}
    // Read from a device, the reader decodes a few kilobytes at a time; from
    // a byte array, it decodes the whole reply into a string twice its size.
    ReplyReader(QIODevice* device, const QString& server) : QXmlStreamReader(device), server_(server) {}

    [[noreturn]] void ThrowUnreadable(const QString& what) const
    {
        // An empty server name gives a message that names no server.
        QString message = server_.isEmpty()
                              ? QStringLiteral("The calendar server's reply could not be read: %1").arg(what)
                              : QStringLiteral("The calendar server %1 sent a reply that could not be read: %2")
                                    .arg(server_, what);
        // The reader's own error and its line are added only when it has one, that is, when the
        // XML itself was broken rather than of the wrong shape.
        if (hasError())
            message += QStringLiteral(" (%1 at line %2)").arg(errorString()).arg(lineNumber());
        throw DavFailure(DavFailure::Kind::Garbage, message + u'.');
    }

private:
    QString server_;
};

// The reader stands on a property's start element; leaves it on its end.
DavProperty ReadProperty(QXmlStreamReader& xml)
{
    // Text is concatenated, since the reader may hand one run of text over as several Characters
    // tokens.
    DavProperty property;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::Characters) {
            property.text += xml.text();
        } else if (token == QXmlStreamReader::StartElement) {
            property.children << ElementName(xml);
            // Name attributes are kept, for example "VEVENT" from a comp element in
            // supported-calendar-component-set.
            if (xml.attributes().hasAttribute(QStringLiteral("name")))
                property.childNames << xml.attributes().value(QStringLiteral("name")).toString();
            // Skipping each other child whole means that the next EndElement met belongs to the
            // property itself, which ends the loop.
            if (IsDav(xml, QLatin1String("href")))
                property.hrefs << xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            else
                xml.skipCurrentElement();
        } else if (token == QXmlStreamReader::EndElement) {
            break;
        }
    }
    return property;
}

// Merges the properties of one propstat into found when its status is 2xx.
void ReadPropstat(QXmlStreamReader& xml, QHash<QString, DavProperty>& found)
{
    // Properties are buffered until the status is known, so a 404 propstat that lists the
    // properties the server lacks does not mark them as found.
    QHash<QString, DavProperty> properties;
    int status = 0;
    while (xml.readNextStartElement()) {
        if (IsDav(xml, QLatin1String("prop"))) {
            while (xml.readNextStartElement())
                properties.insert(ElementName(xml), ReadProperty(xml));
        } else if (IsDav(xml, QLatin1String("status"))) {
            status = StatusLineCode(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else {
            xml.skipCurrentElement();
        }
    }
    // A propstat with no status element leaves status at 0 and is dropped. A later 2xx propstat
    // replaces same-named entries from an earlier one.
    if (status >= 200 && status < 300)
        found.insert(properties);
}

void ReadResponse(ReplyReader& xml, QList<DavResponse>& responses)
{
    QStringList hrefs;
    DavResponse response;
    while (xml.readNextStartElement()) {
        if (IsDav(xml, QLatin1String("href")))
            hrefs << xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        else if (IsDav(xml, QLatin1String("status")))
            response.status = StatusLineCode(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        else if (IsDav(xml, QLatin1String("propstat")))
            ReadPropstat(xml, response.found);
        else
            xml.skipCurrentElement();
    }
    // On a reader error nothing is thrown here: the caller's loop stops, and its final
    // well-formedness check raises with the reader's message.
    if (xml.hasError())
        return;
    // A response that names no resource, or only an empty href, is refused rather than listed
    // under an empty name.
    if (hrefs.isEmpty() || hrefs.contains(QString()))
        xml.ThrowUnreadable(QStringLiteral("a response names no resource"));
    // One response may name several resources that share its status.
    for (const QString& href : hrefs) {
        response.href = href;
        responses << response;
    }
}

// The element's own text, its children's skipped; the reader stands on its
// start and is left on its end.
QString OwnText(QXmlStreamReader& xml)
{
    // Unlike ReadProperty, nested elements add nothing, so markup inside getetag or calendar-data
    // cannot leak into their text.
    QString text;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::Characters)
            text += xml.text();
        else if (token == QXmlStreamReader::StartElement)
            xml.skipCurrentElement();
        else if (token == QXmlStreamReader::EndElement)
            break;
    }
    return text;
}

// Takes the ETag and data of one propstat into resource when its status is
// 2xx; found tells whether it gave either.
void ReadResourcePropstat(QXmlStreamReader& xml, DavResource& resource, bool& found)
{
    // Optional tells an absent element from an empty one: an empty getetag still sets an empty
    // ETag and counts as found.
    std::optional<QByteArray> etag;
    std::optional<QByteArray> data;
    int status = 0;
    while (xml.readNextStartElement()) {
        if (IsDav(xml, QLatin1String("prop"))) {
            while (xml.readNextStartElement()) {
                if (IsDav(xml, QLatin1String("getetag")))
                    etag = OwnText(xml).trimmed().toUtf8();
                else if (xml.namespaceUri() == dav::kCalDavNs && xml.name() == QLatin1String("calendar-data"))
                    data = OwnText(xml).toUtf8();
                else
                    xml.skipCurrentElement();
            }
        } else if (IsDav(xml, QLatin1String("status"))) {
            status = StatusLineCode(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else {
            xml.skipCurrentElement();
        }
    }
    // Properties from a non-2xx propstat are discarded, and so is a propstat that gave no status.
    if (status < 200 || status >= 300)
        return;
    if (etag) {
        resource.etag = std::move(*etag);
        found = true;
    }
    if (data) {
        resource.data = std::move(*data);
        found = true;
    }
}

void ReadListedResponse(ReplyReader& xml, ResourceListing& listing)
{
    QStringList hrefs;
    int status = 0;
    bool found = false;
    DavResource resource;
    while (xml.readNextStartElement()) {
        if (IsDav(xml, QLatin1String("href")))
            hrefs << xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        else if (IsDav(xml, QLatin1String("status")))
            status = StatusLineCode(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        else if (IsDav(xml, QLatin1String("propstat")))
            ReadResourcePropstat(xml, resource, found);
        else
            xml.skipCurrentElement();
    }
    if (xml.hasError())
        return;
    if (hrefs.isEmpty() || hrefs.contains(QString()))
        xml.ThrowUnreadable(QStringLiteral("a response names no resource"));
    // A 507 response is taken to mean the listing is incomplete and the server wants to be asked
    // again. It adds no resource, whatever its href.
    if (status == 507) {
        listing.truncated = true;
        return;
    }
    // A response-level status wins, for example 404 for a member removed since the sync token.
    // Without one, a propstat that gave an ETag or data means 200, and none means 404.
    resource.status = status != 0 ? status : found ? 200 : 404;
    // Every href but the last gets a copy; the last takes the resource by move, so calendar data
    // is copied only when one response names several resources.
    for (qsizetype i = 0; i + 1 < hrefs.size(); ++i) {
        DavResource shared = resource;
        shared.href = hrefs[i];
        listing.resources << std::move(shared);
    }
    resource.href = hrefs.last();
    listing.resources << std::move(resource);
}

bool XmlAllows(char32_t c)
{
    // The Char production of XML 1.0: tab, LF, CR and the code points outside the surrogates,
    // U+FFFE and U+FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the character reference at text[at] ("&#7;", "&#x1b;") when
// it names a character XML does not allow; 0 for anything else.
qsizetype ForbiddenReferenceLength(const char* text, qsizetype at, qsizetype size)
{
    // Worked example: "&#7;" at 0 gives i = 2, value 7, i = 3 on ';', so the length is 4. "&#x41;"
    // gives 0x41, which XML allows, so 0. A missing ';' or no digits also give 0.
    qsizetype i = at + 1;
    if (i >= size || text[i] != '#')
        return 0;
    ++i;
    int base = 10;
    if (i < size && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    char32_t value = 0;
    qsizetype digits = 0;
    for (; i < size; ++i, ++digits) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        // Past the last code point it stays past it, however many digits follow.
        value = std::min<char32_t>(value * char32_t(base) + char32_t(digit), 0x110000);
    }
    if (digits == 0 || i >= size || text[i] != ';')
        return 0;
    return XmlAllows(value) ? 0 : i + 1 - at;
}

QStringList SplitName(const QString& name)
{
    // "{urn:x}a" gives close 6, so mid(1, 5) is "urn:x" and mid(7) is "a".
    const qsizetype close = name.indexOf(u'}');
    return {name.mid(1, close - 1), name.mid(close + 1)};
}

// A writer that declares the three namespaces on the root element.
class BodyWriter {
public:
    // body_ is declared before xml_, so it is constructed first and is ready when the constructor
    // writes the document start. The namespaces are declared before any element and therefore land
    // on the root.
    BodyWriter() : xml_(&body_)
    {
        xml_.writeStartDocument();
        xml_.writeNamespace(QString(dav::kDavNs), QStringLiteral("d"));
        xml_.writeNamespace(QString(dav::kCalDavNs), QStringLiteral("c"));
        xml_.writeNamespace(QString(dav::kCalendarServerNs), QStringLiteral("cs"));
    }
    QXmlStreamWriter& operator*() { return xml_; }
    QXmlStreamWriter* operator->() { return &xml_; }
    QByteArray Finish()
    {
        // writeEndDocument also closes any start element still open.
        xml_.writeEndDocument();
        return body_;
    }

private:
    QByteArray body_;
    QXmlStreamWriter xml_;
};

void WriteProp(QXmlStreamWriter& xml, const QStringList& properties)
{
    xml.writeStartElement(QString(dav::kDavNs), QStringLiteral("prop"));
    for (const QString& property : properties) {
        const QStringList name = SplitName(property);
        xml.writeEmptyElement(name[0], name[1]);
    }
    xml.writeEndElement();
}

QString UtcStamp(const QDateTime& time)
{
    // CalDAV time ranges take the UTC basic form with a trailing "Z", so the time is converted to
    // UTC before it is formatted.
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

}  // namespace

Multistatus ParseMultistatus(const QByteArray& body, const QString& server)
{
    ReplyReader xml(body, server);
    // The whole body is handed to the reader as a byte array; ReadResourceListing streams it
    // instead.
    if (!xml.readNextStartElement())
        xml.ThrowUnreadable(QStringLiteral("it is not XML"));
    if (!IsDav(xml, QLatin1String("multistatus")))
        xml.ThrowUnreadable(QStringLiteral("it is %1, not a multistatus").arg(xml.name()));
    Multistatus result;
    while (xml.readNextStartElement()) {
        if (IsDav(xml, QLatin1String("response")))
            ReadResponse(xml, result.responses);
        else if (IsDav(xml, QLatin1String("sync-token")))
            result.syncToken = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        else
            xml.skipCurrentElement();
    }
    // Whatever follows the root must still be well-formed: a cut reply ends here.
    while (!xml.atEnd())
        xml.readNext();
    // The reader's own error is reported, and it covers what followed the root element too.
    if (xml.hasError())
        xml.ThrowUnreadable(QStringLiteral("it is not well-formed"));
    return result;
}

ResourceListing ReadResourceListing(const QByteArray& body, const QString& server)
{
    // The buffer serves the body to the reader a few kilobytes at a time, which keeps a large
    // REPORT reply from being decoded whole into a string.
    QBuffer device;
    device.setData(body);
    device.open(QIODevice::ReadOnly);
    ReplyReader xml(&device, server);
    if (!xml.readNextStartElement())
        xml.ThrowUnreadable(QStringLiteral("it is not XML"));
    if (!IsDav(xml, QLatin1String("multistatus")))
        xml.ThrowUnreadable(QStringLiteral("it is %1, not a multistatus").arg(xml.name()));
    ResourceListing listing;
    while (xml.readNextStartElement()) {
        if (IsDav(xml, QLatin1String("response")))
            ReadListedResponse(xml, listing);
        else if (IsDav(xml, QLatin1String("sync-token")))
            listing.syncToken = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        else
            xml.skipCurrentElement();
    }
    // As in ParseMultistatus, reading on to the end catches a reply cut off after the last
    // response.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        xml.ThrowUnreadable(QStringLiteral("it is not well-formed"));
    return listing;
}

qsizetype RemoveCharactersXmlForbids(QByteArray& body)
{
    // Returns the number of characters and references taken out, each counting once; the body is
    // shortened only when it is above zero.
    const qsizetype size = body.size();
    const char* in = body.constData();
    // Written only from the first character removed on, so that a clean
    // reply, the usual one, is neither copied nor touched. Until then what
    // is written is what was read, in the same place.
    char* out = nullptr;
    qsizetype write = 0;
    qsizetype removed = 0;
    bool inCdata = false;
    // The pointer taken from body.data() may differ from constData's when the reply was shared, so
    // in is pointed at the same buffer; write never runs ahead of read, so reading on from it is
    // unaffected.
    auto writable = [&] {
        if (!out) {
            out = body.data();  // detaches a shared reply; the bytes stay where they were
            in = out;
        }
    };
    auto removeFrom = [&](qsizetype from) {
        writable();
        // Rewinding write drops the bytes of the sequence just written, from its first byte on.
        write = from;
        ++removed;
    };
    // The rules look at what has been written, not at what was read: taking
    // one character out can join its neighbours into another one that XML
    // forbids ("\xEF\xBF" BEL "\xBF", "&#" BEL "7;").
    for (qsizetype read = 0; read < size; ++read) {
        const auto c = static_cast<unsigned char>(in[read]);
        // C0 control characters other than tab, LF and CR are dropped before they are written.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            writable();
            ++removed;
            continue;
        }
        // Until the first removal, write equals read and the byte is already in place.
        if (out)
            out[write] = char(c);
        ++write;
        const char* text = out ? out : in;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8; they are matched in what was
        // written, so a sequence joined up by an earlier removal is caught too.
        if ((c == 0xBE || c == 0xBF) && write >= 3 && static_cast<unsigned char>(text[write - 3]) == 0xEF &&
            static_cast<unsigned char>(text[write - 2]) == 0xBF) {
            removeFrom(write - 3);  // U+FFFE, U+FFFF
        } else if (c == '[' && !inCdata && write >= 9 && QByteArrayView(text + write - 9, 9) == "<![CDATA[") {
            inCdata = true;
        } else if (c == '>' && inCdata && write >= 3 && QByteArrayView(text + write - 3, 3) == "]]>") {
            inCdata = false;
        } else if (c == ';' && !inCdata) {
            // Walks back over hex digits, "#" and "x" to the "&". For "&#x1b;" written at 0 to 5,
            // amp stops at 1, the reference length is 6, and write - amp + 1 is 6, so all six
            // bytes go. "&amp;" stops on "p" with no "&" before it, and stays.
            qsizetype amp = write - 1;
            while (amp > 0 && (std::isxdigit(static_cast<unsigned char>(text[amp - 1])) || text[amp - 1] == '#' ||
                               text[amp - 1] == 'x' || text[amp - 1] == 'X'))
                --amp;
            if (amp > 0 && text[amp - 1] == '&' && ForbiddenReferenceLength(text, amp - 1, write) == write - amp + 1)
                removeFrom(amp - 1);
        }
    }
    if (out)
        body.truncate(write);
    return removed;
}

int StatusLineCode(const QString& line)
{
    // "HTTP/1.1 404 Not Found" gives 404, as does a version with no minor part such as "HTTP/2
    // 404". Any other line gives 0.
    static const QRegularExpression pattern(QStringLiteral("^\\s*HTTP/\\d(?:\\.\\d)?\\s+(\\d{3})\\b"));
    const QRegularExpressionMatch match = pattern.match(line);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool ErrorNamesCondition(const QByteArray& body, const QString& condition)
{
    QXmlStreamReader xml(body);
    // Only a DAV error root counts; its direct children are then compared by local name alone,
    // whatever their namespace.
    if (!xml.readNextStartElement() || !IsDav(xml, QLatin1String("error")))
        return false;
    while (xml.readNextStartElement()) {
        // For example, condition "no-uid-conflict" matches
        // "<d:error><c:no-uid-conflict/></d:error>".
        if (xml.name() == condition)
            return true;
        xml.skipCurrentElement();
    }
    return false;
}

QByteArray PropfindBody(const QStringList& properties)
{
    BodyWriter xml;
    xml->writeStartElement(QString(dav::kDavNs), QStringLiteral("propfind"));
    // Each property is written as an empty element in its own namespace inside the prop element.
    WriteProp(*xml, properties);
    xml->writeEndElement();
    return xml.Finish();
}

QByteArray MkcalendarBody(const QString& displayName)
{
    BodyWriter xml;
    xml->writeStartElement(QString(dav::kCalDavNs), QStringLiteral("mkcalendar"));
    xml->writeStartElement(QString(dav::kDavNs), QStringLiteral("set"));
    xml->writeStartElement(QString(dav::kDavNs), QStringLiteral("prop"));
    xml->writeTextElement(QString(dav::kDavNs), QStringLiteral("displayname"), displayName);
    // Limiting the component set to VEVENT asks the server for a calendar that holds only events.
    xml->writeStartElement(QString(dav::kCalDavNs), QStringLiteral("supported-calendar-component-set"));
    xml->writeEmptyElement(QString(dav::kCalDavNs), QStringLiteral("comp"));
    xml->writeAttribute(QStringLiteral("name"), QStringLiteral("VEVENT"));
    xml->writeEndElement();
    xml->writeEndElement();
    xml->writeEndElement();
    xml->writeEndElement();
    return xml.Finish();
}

QByteArray SyncCollectionBody(const QString& token)
{
    BodyWriter xml;
    xml->writeStartElement(QString(dav::kDavNs), QStringLiteral("sync-collection"));
    // An empty token is written as an empty element, which RFC 6578 takes as a request for the
    // whole collection.
    xml->writeTextElement(QString(dav::kDavNs), QStringLiteral("sync-token"), token);
    // Level 1 asks for the collection's direct members only, each with just its ETag.
    xml->writeTextElement(QString(dav::kDavNs), QStringLiteral("sync-level"), QStringLiteral("1"));
    WriteProp(*xml, {dav::DavName("getetag")});
    xml->writeEndElement();
    return xml.Finish();
}

QByteArray MultigetBody(const QStringList& hrefs)
{
    BodyWriter xml;
    xml->writeStartElement(QString(dav::kCalDavNs), QStringLiteral("calendar-multiget"));
    WriteProp(*xml, {dav::DavName("getetag"), dav::CalDavName("calendar-data")});
    // The hrefs follow the prop element, as calendar-multiget expects.
    for (const QString& href : hrefs)
        xml->writeTextElement(QString(dav::kDavNs), QStringLiteral("href"), href);
    xml->writeEndElement();
    return xml.Finish();
}

QByteArray CalendarQueryBody(const QDateTime& start, const QDateTime& end, bool withData)
{
    BodyWriter xml;
    xml->writeStartElement(QString(dav::kCalDavNs), QStringLiteral("calendar-query"));
    QStringList properties{dav::DavName("getetag")};
    if (withData)
        properties << dav::CalDavName("calendar-data");
    WriteProp(*xml, properties);
    xml->writeStartElement(QString(dav::kCalDavNs), QStringLiteral("filter"));
    xml->writeStartElement(QString(dav::kCalDavNs), QStringLiteral("comp-filter"));
    xml->writeAttribute(QStringLiteral("name"), QStringLiteral("VCALENDAR"));
    // The VEVENT filter sits inside the VCALENDAR one, so only calendar objects holding events
    // match.
    xml->writeStartElement(QString(dav::kCalDavNs), QStringLiteral("comp-filter"));
    xml->writeAttribute(QStringLiteral("name"), QStringLiteral("VEVENT"));
    // No range at all rather than one from long ago: a server need not
    // work out when each event falls to hand it over.
    if (start.isValid() || end.isValid()) {
        // The time-range element takes start, end or both, depending on which of the two times are
        // valid.
        xml->writeEmptyElement(QString(dav::kCalDavNs), QStringLiteral("time-range"));
        if (start.isValid())
            xml->writeAttribute(QStringLiteral("start"), UtcStamp(start));
        if (end.isValid())
            xml->writeAttribute(QStringLiteral("end"), UtcStamp(end));
    }
    // These close, in order, the VEVENT comp-filter, the VCALENDAR comp-filter, filter and
    // calendar-query.
    xml->writeEndElement();
    xml->writeEndElement();
    xml->writeEndElement();
    xml->writeEndElement();
    return xml.Finish();
}
