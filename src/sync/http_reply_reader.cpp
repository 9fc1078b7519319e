/*
 * Parses an HTTP/1.x reply from bytes fed in pieces of any size. Feed passes each piece to
 * FeedHead until the blank line after the head is found. ReadHead then turns the head into status,
 * reason and headers and chooses the body's framing. FeedBody gathers the body by Content-Length,
 * by chunked coding, or until the connection closes. Each Feed step returns the bytes it used, so
 * Feed loops over the rest. The state goes from Head through Body to Done, or to Failed with a
 * reason. Interim 1xx heads are read and skipped. Closed and KeepAlive settle whether the
 * connection can carry another request.
 */
#include "sync/http_reply_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

// Chunk-size lines are short; one that is not is not HTTP.
constexpr qsizetype kMaxChunkLine = 4096;

// Only plain decimal digits are accepted, at most 18 of them, so the value always fits in a
// qint64. "+5", "-1" and "0x10" fail.
bool ParseLength(const QByteArray& text, qint64* length)
{
    const QByteArray digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 18)
        return false;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return false;
    *length = digits.toLongLong();
    return true;
}

// Items are trimmed and compared without case, so "Keep-Alive, Upgrade" holds "keep-alive".
bool HasToken(const QByteArray& list, const char* token)
{
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

// Returns the first header of that name, compared without case; a missing header gives an empty
// value.
QByteArray HttpReply::Header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool HttpReplyReader::KeepAlive() const
{
    // The connection is not reused when the reply is not done, when bytes came after it, when the
    // peer closed, or when the body ran until the close.
    if (state_ != State::Done || trailing_ || closeAfter_ || framing_ == Framing::UntilClose)
        return false;
    const QByteArray connection = reply_.Header("Connection");
    // HTTP/1.0 keeps the connection only when the server asks for it; HTTP/1.1 keeps it unless the
    // server says close.
    if (reply_.http10)
        return HasToken(connection, "keep-alive");
    return !HasToken(connection, "close");
}

void HttpReplyReader::Fail(Failure failure)
{
    state_ = State::Failed;
    failure_ = failure;
}

void HttpReplyReader::Feed(const char* data, qsizetype size)
{
    // started_ records that the server sent anything at all, which decides whether a failed
    // exchange may be repeated.
    if (size > 0)
        started_ = true;
    while (size > 0) {
        qsizetype used = 0;
        switch (state_) {
        case State::Head:
            used = FeedHead(data, size);
            break;
        case State::Body:
            used = FeedBody(data, size);
            break;
        case State::Done:
            // Bytes past a finished reply are dropped, and their presence forbids reuse.
            trailing_ = true;
            return;
        case State::Failed:
            return;
        }
        data += used;
        size -= used;
    }
}

// A close finishes a body framed by the close. A close during the head or another body is
// CutShort. A finished reply stays Done but is not reused.
void HttpReplyReader::Closed()
{
    if (state_ == State::Body && framing_ == Framing::UntilClose) {
        state_ = State::Done;
        closeAfter_ = true;
        return;
    }
    if (state_ == State::Head || state_ == State::Body)
        Fail(Failure::CutShort);
    closeAfter_ = true;
}

qsizetype HttpReplyReader::FeedHead(const char* data, qsizetype size)
{
    const qsizetype before = head_.size();
    // What came is not the start of a status line: say so at once rather
    // than wait for a blank line that may never come.
    const qsizetype room = kMaxHeadBytes - before;
    // take never exceeds room, so head_ never grows past kMaxHeadBytes.
    const qsizetype take = std::min(size, room);
    head_.append(data, take);
    // Only the bytes that have come are compared: "HT" passes for now, while "GET" fails at once.
    const qsizetype known = std::min<qsizetype>(head_.size(), 5);
    if (std::memcmp(head_.constData(), "HTTP/", size_t(known)) != 0) {
        Fail(Failure::NotHttp);
        return size;
    }
    qsizetype end = -1;
    qsizetype endLength = 0;
    // The search starts three bytes back so that a "\n\r\n" split across pieces is still found.
    // Both LF LF and LF CR LF end the head.
    for (qsizetype at = std::max<qsizetype>(before - 3, 0); at < head_.size(); ++at) {
        if (head_[at] != '\n')
            continue;
        if (at + 1 < head_.size() && head_[at + 1] == '\n') {
            end = at;
            endLength = 2;
            break;
        }
        if (at + 2 < head_.size() && head_[at + 1] == '\r' && head_[at + 2] == '\n') {
            end = at;
            endLength = 3;
            break;
        }
    }
    if (end < 0) {
        if (head_.size() >= kMaxHeadBytes)
            Fail(Failure::HeadTooLarge);
        return take;
    }
    const qsizetype headLength = end + endLength;
    // used counts only this piece's bytes up to the blank line, and the rest goes back to Feed for
    // the body. With 100 bytes held, the head's last LF at 120 and a CRLF ending, headLength is
    // 123 and used is 23.
    const qsizetype used = headLength - before;
    head_.truncate(end);
    if (!ReadHead())
        return size;
    // Cleared so that the head of a final reply after an interim one starts empty.
    head_.clear();
    return used;
}

bool HttpReplyReader::ReadHead()
{
    QList<QByteArray> lines = head_.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    const QByteArray statusLine = lines.takeFirst();
    // "HTTP/1.1 207 Multi-Status"; the reason may be empty.
    if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' ')) {
        Fail(Failure::NotHttp);
        return false;
    }
    const QByteArray code = statusLine.mid(9, 3);
    // Codes must be three digits starting with 1 to 5.
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) || code[0] == '0' ||
        code[0] > '5') {
        Fail(Failure::NotHttp);
        return false;
    }
    HttpReply reply;
    reply.status = code.toInt();
    reply.reason = statusLine.mid(13);
    // "HTTP/1.0" is the only version read as 1.0; any other minor digit is treated as 1.1.
    reply.http10 = statusLine[7] == '0';
    for (const QByteArray& line : std::as_const(lines)) {
        if (line.isEmpty())
            continue;
        // A folded line continues the header before it.
        if ((line[0] == ' ' || line[0] == '\t') && !reply.headers.isEmpty()) {
            reply.headers.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one that starts with a colon, is not a header.
        if (colon <= 0) {
            Fail(Failure::NotHttp);
            return false;
        }
        reply.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // An interim reply (100 Continue and the like): the real one follows.
    if (reply.status < 200) {
        // 101 switches the connection away from HTTP, which this reader cannot follow.
        if (reply.status == 101) {
            Fail(Failure::NotHttp);
            return false;
        }
        return true;
    }
    reply_ = std::move(reply);
    const QByteArray coding = reply_.Header("Transfer-Encoding");
    qint64 length = -1;
    bool hasLength = false;
    for (const auto& [key, value] : std::as_const(reply_.headers)) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        qint64 value64 = 0;
        // Every Content-Length is checked, and repeats must agree: "10" twice passes, while "10"
        // and "12" fail.
        if (!ParseLength(value, &value64) || (hasLength && value64 != length)) {
            Fail(Failure::NotHttp);
            return false;
        }
        length = value64;
        hasLength = true;
    }
    // A HEAD reply, 204 or 304 has no body whatever its headers say. Transfer-Encoding wins over
    // Content-Length. A coding list whose last item is not chunked is read until the close.
    if (headRequest_ || reply_.status == 204 || reply_.status == 304) {
        framing_ = Framing::None;
        state_ = State::Done;
    } else if (!coding.isEmpty()) {
        const QList<QByteArray> codings = coding.split(',');
        framing_ = codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0 ? Framing::Chunked
                                                                                          : Framing::UntilClose;
        chunkStep_ = ChunkStep::Size;
        state_ = State::Body;
    } else if (hasLength) {
        // A declared length over the cap fails before any body is read. One within the cap is
        // reserved whole.
        if (length > maxBody_) {
            Fail(Failure::TooLarge);
            return false;
        }
        framing_ = Framing::Length;
        remaining_ = length;
        reply_.body.reserve(length);
        state_ = length == 0 ? State::Done : State::Body;
    } else {
        framing_ = Framing::UntilClose;
        state_ = State::Body;
    }
    return true;
}

bool HttpReplyReader::AppendBody(const char* data, qsizetype size)
{
    if (reply_.body.size() + size > maxBody_) {
        Fail(Failure::TooLarge);
        return false;
    }
    // Grown here, never past the cap: QByteArray's own growth on append
    // copies the body into a block twice its size, and near the cap that
    // copy is what memory peaks at.
    QByteArray& body = reply_.body;
    if (body.size() + size > body.capacity())
        body.reserve(qsizetype(std::min<qint64>(std::max<qint64>(2 * body.capacity(), body.size() + size), maxBody_)));
    body.append(data, size);
    return true;
}

// Gathers one line into line_ across pieces, up to and including its LF, and strips the LF and any
// CR. It returns -1 when line_ would pass limit; whole says whether the LF came.
qsizetype HttpReplyReader::TakeLine(const char* data, qsizetype size, qsizetype limit, bool* whole)
{
    const void* found = std::memchr(data, '\n', size_t(size));
    const qsizetype used = found ? static_cast<const char*>(found) - data + 1 : size;
    if (line_.size() + used > limit) {
        *whole = false;
        return -1;
    }
    line_.append(data, used);
    *whole = found != nullptr;
    if (*whole) {
        line_.chop(1);
        if (line_.endsWith('\r'))
            line_.chop(1);
    }
    return used;
}

qsizetype HttpReplyReader::FeedBody(const char* data, qsizetype size)
{
    if (framing_ == Framing::UntilClose) {
        // Past the cap AppendBody marks the reader Failed, and returning size ends Feed's loop.
        AppendBody(data, size);
        return size;
    }
    if (framing_ == Framing::Length) {
        // At most remaining_ is taken, so bytes after the body go back to Feed, which marks them
        // as trailing.
        const qsizetype take = qsizetype(std::min<qint64>(size, remaining_));
        if (!AppendBody(data, take))
            return size;
        remaining_ -= take;
        if (remaining_ == 0)
            state_ = State::Done;
        return take;
    }
    if (chunkStep_ == ChunkStep::Data) {
        const qsizetype take = qsizetype(std::min<qint64>(size, remaining_));
        if (!AppendBody(data, take))
            return size;
        remaining_ -= take;
        if (remaining_ == 0)
            chunkStep_ = ChunkStep::DataEnd;
        return take;
    }
    bool whole = false;
    // All trailer lines together share what is left of kMaxHeadBytes; each chunk-size line or
    // data-end line may be up to kMaxChunkLine.
    const qsizetype limit = chunkStep_ == ChunkStep::Trailers ? kMaxHeadBytes - trailerBytes_ : kMaxChunkLine;
    const qsizetype used = TakeLine(data, size, limit, &whole);
    if (used < 0) {
        Fail(chunkStep_ == ChunkStep::Trailers ? Failure::HeadTooLarge : Failure::NotHttp);
        return size;
    }
    if (chunkStep_ == ChunkStep::Trailers)
        trailerBytes_ += used;
    // A partial line stays in line_ until its LF comes.
    if (!whole)
        return used;
    const QByteArray line = std::exchange(line_, QByteArray());
    switch (chunkStep_) {
    case ChunkStep::Size: {
        // "1a2b;name=value": the size in hex, any extension ignored.
        const qsizetype extension = line.indexOf(';');
        const QByteArray hex = (extension < 0 ? line : line.left(extension)).trimmed();
        // At most 15 hex digits, so the size fits in a qint64. "1a2b;name=value" gives 6699.
        bool ok = !hex.isEmpty() && hex.size() <= 15;
        for (const char c : hex)
            ok = ok && std::isxdigit(static_cast<unsigned char>(c));
        if (!ok) {
            Fail(Failure::NotHttp);
            return size;
        }
        remaining_ = hex.toLongLong(nullptr, 16);
        // The cap is checked against the announced chunk before its data is read.
        if (reply_.body.size() + remaining_ > maxBody_) {
            Fail(Failure::TooLarge);
            return size;
        }
        // A zero-size chunk is the last one, and trailers follow it.
        chunkStep_ = remaining_ == 0 ? ChunkStep::Trailers : ChunkStep::Data;
        break;
    }
    case ChunkStep::DataEnd:
        // The line after a chunk's data must be empty, which is the CRLF that closes the chunk.
        if (!line.isEmpty()) {
            Fail(Failure::NotHttp);
            return size;
        }
        chunkStep_ = ChunkStep::Size;
        break;
    case ChunkStep::Trailers:
        // Trailers are read past and dropped; the blank line ends the reply.
        if (line.isEmpty())
            state_ = State::Done;
        break;
    case ChunkStep::Data:
        break;
    }
    return used;
}
