#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

// An HTTP/1.1 reply as it came: status line, headers and the decoded body.
struct HttpReply {
    int status = 0;
    QByteArray reason;
    bool http10 = false;
    QList<std::pair<QByteArray, QByteArray>> headers;  // names as sent
    QByteArray body;

    // The first header of that name, whatever its case; empty when absent.
    QByteArray Header(const QByteArray& name) const;
};

// Reads one reply from the bytes of a connection as they come, within
// limits: the head (and any trailers) at most kMaxHeadBytes, the decoded
// body at most the given cap, refused as soon as either is passed so that
// memory never grows past them. Bodies come by Content-Length, chunked,
// or until the connection closes; HEAD, 204, 304 and 1xx carry none.
class HttpReplyReader {
public:
    enum class State { Head, Body, Done, Failed };
    enum class Failure { None, NotHttp, HeadTooLarge, TooLarge, CutShort };

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    HttpReplyReader(bool headRequest, qint64 maxBody) : headRequest_(headRequest), maxBody_(maxBody) {}

    // Takes the next bytes. Bytes past the end of the reply are not part
    // of it, and make the connection unfit for another request.
    void Feed(const char* data, qsizetype size);
    // The connection closed: the end of a body read until then, a reply
    // cut short otherwise.
    void Closed();

    State state() const { return state_; }
    Failure failure() const { return failure_; }
    // Whether any byte of a reply came.
    bool Started() const { return started_; }
    // Whether the connection may carry another request once this reply is done.
    bool KeepAlive() const;
    // The reply; only once state() is Done.
    HttpReply Take() { return std::move(reply_); }

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd, Trailers };

    void Fail(Failure failure);
    // Consumes from data the head's bytes; false while the head is incomplete.
    qsizetype FeedHead(const char* data, qsizetype size);
    bool ReadHead();
    qsizetype FeedBody(const char* data, qsizetype size);
    // Adds a line's bytes to line_ up to its LF; the bytes used, and whether
    // the line is whole.
    qsizetype TakeLine(const char* data, qsizetype size, qsizetype limit, bool* whole);
    bool AppendBody(const char* data, qsizetype size);

    const bool headRequest_;
    const qint64 maxBody_;
    State state_ = State::Head;
    Failure failure_ = Failure::None;
    bool started_ = false;
    bool trailing_ = false;  // bytes came after the reply's end
    bool closeAfter_ = false;
    QByteArray head_;
    HttpReply reply_;
    Framing framing_ = Framing::None;
    qint64 remaining_ = 0;  // of the body by length, or of the chunk
    ChunkStep chunkStep_ = ChunkStep::Size;
    QByteArray line_;
    qsizetype trailerBytes_ = 0;
};
