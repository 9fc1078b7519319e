#!/usr/bin/env python3
"""A small CalDAV server on loopback that a test scripts to misbehave.

It holds one calendar at /cal/ in memory and answers the requests the sync
makes (PROPFIND, REPORT sync-collection, calendar-query and multiget, GET,
PUT, DELETE), then departs from that as its scenario says. Every request it
receives is appended to the log file as "METHOD PATH", the path as sent.

  hostile_server.py SCENARIO LOG [OTHER_PORT]

It prints "PORT n" once it listens on a free 127.0.0.1 port. A test changes
the calendar between runs with "POST /control/COMMAND", which is not logged:
  phone-event?href=H&uid=U&day=YYYYMMDD&hour=HH&text=T  stores a phone's event
  drop?href=H        removes a resource, as a phone's deletion does
  nul-all            puts a NUL into every resource's text, each with a new ETag
"""

import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

SCENARIO = sys.argv[1]
LOG = sys.argv[2]
OTHER_PORT = int(sys.argv[3]) if len(sys.argv) > 3 else 0
COLLECTION = "/cal/"
LOCK = threading.Lock()

# href -> [etag, data]; history of (token number, href) for sync reports.
resources = {}
history = []
version = [1]


def event(uid, day, hour, text):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:%s\r\n"
            "DTSTAMP:20261214T120000Z\r\nDTSTART:%sT%s0000\r\nDTEND:%sT%s3000\r\nSUMMARY:%s\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n" % (uid, day, hour, day, hour, text))


def store(href, data):
    with LOCK:
        version[0] += 1
        resources[href] = ['"%d"' % version[0], data]
        history.append((version[0], href))


def drop(href):
    with LOCK:
        version[0] += 1
        resources.pop(href, None)
        history.append((version[0], href))


def token():
    return "http://127.0.0.1/token/%d" % version[0]


def response(href, etag=None, data=None, status=None):
    out = "<d:response><d:href>%s</d:href>" % escape(href)
    if status:
        return out + "<d:status>HTTP/1.1 %s</d:status></d:response>" % status
    prop = ""
    if etag is not None:
        prop += "<d:getetag>%s</d:getetag>" % escape(etag)
    if data is not None:
        prop += "<c:calendar-data>%s</c:calendar-data>" % escape(data)
    return out + ("<d:propstat><d:prop>%s</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                  "</d:response>" % prop)


def multistatus(parts, sync_token=None):
    body = ('<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" '
            'xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:cs="http://calendarserver.org/ns/">')
    body += "".join(parts)
    if sync_token:
        body += "<d:sync-token>%s</d:sync-token>" % escape(sync_token)
    return (body + "</d:multistatus>").encode("utf-8")


# Hrefs that lie outside the calendar, each listed beside the calendar's own.
OUTSIDE = ["/otheruser/cal/stolen.ics", "../../up.ics", "file:///etc/passwd",
           "http://other-host.invalid/x/y.ics"]


def setup():
    if SCENARIO == "hrefs-outside":
        for i, href in enumerate(OUTSIDE):
            store(href, event("outside-%d" % i, "20261216", "%02d" % (9 + i), "Outside %d" % i))
        store("/cal/own.ics", event("own", "20261216", "15", "Own event"))
    elif SCENARIO == "duplicate-href":
        store("/cal/twice.ics", event("first", "20261216", "09", "First of two"))
    elif SCENARIO == "control-characters":
        store("/cal/bell.ics", event("bell", "20261216", "09", "Ring\x07 \x1b[1mnow"))
        store("/cal/plain.ics", event("plain", "20261216", "10", "Plain event"))


HUGE = [None]


def huge_reply():
    # 200,000 resources of which none holds an event: 47 MB.
    if HUGE[0] is None:
        filler = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"
        parts = [response("/cal/f%06d.ics" % i, '"%d"' % i, filler) for i in range(200000)]
        HUGE[0] = multistatus(parts)
    return HUGE[0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, body=b"", headers=None, content_type="application/xml; charset=utf-8"):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if body:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def trickle(self, body):
        self.send_response(207)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        for i in range(len(body)):
            self.wfile.write(body[i:i + 1])
            self.wfile.flush()
            time.sleep(1)

    def endless(self):
        self.send_response(207)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = b"<d:x>" + b"x" * 65530 + b"</d:x>"
        self.wfile.write(b"%x\r\n" % 6 + b"<d:m>\n" + b"\r\n")
        while True:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def control(self):
        command = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(command.query))
        name = command.path.rsplit("/", 1)[-1]
        if name == "phone-event":
            store(query["href"], event(query["uid"], query["day"], query["hour"], query["text"]))
        elif name == "drop":
            drop(query["href"])
        elif name == "nul-all":
            with LOCK:
                held = dict(resources)
            for href, (etag, data) in held.items():
                store(href, data.replace("SUMMARY:", "SUMMARY:Phone\x00edit "))
        self.send(204)

    def do_any(self):
        if self.command == "POST" and self.path.startswith("/control/"):
            self.body()
            return self.control()
        with open(LOG, "a") as log:
            log.write("%s %s\n" % (self.command, self.path))
        request = self.body()
        if SCENARIO == "other":
            return self.send(404)
        if SCENARIO == "redirect-elsewhere":
            return self.send(307, headers={"Location": "http://127.0.0.1:%d/cal/" % OTHER_PORT})
        if SCENARIO == "trickle":
            return self.trickle(multistatus([response(COLLECTION, etag='"c"')]))
        if SCENARIO == "endless":
            return self.endless()
        path = urllib.parse.urlsplit(self.path).path
        method = self.command
        if method == "PROPFIND":
            return self.propfind(path, request)
        if method == "REPORT":
            return self.report(request)
        href = path
        if method == "GET":
            with LOCK:
                found = resources.get(href)
            if not found:
                return self.send(404)
            return self.send(200, found[1].encode("utf-8"), {"ETag": found[0]}, "text/calendar; charset=utf-8")
        if method == "PUT":
            if SCENARIO == "refuse-puts":
                return self.send(412)
            with LOCK:
                found = resources.get(href)
            match = self.headers.get("If-Match")
            if (self.headers.get("If-None-Match") == "*" and found) or (match and (not found or found[0] != match)):
                return self.send(412)
            store(href, request.decode("utf-8", "replace"))
            return self.send(201 if not found else 204, headers={"ETag": resources[href][0]})
        if method == "DELETE":
            with LOCK:
                found = resources.get(href)
            if not found:
                return self.send(404)
            if self.headers.get("If-Match") not in (None, found[0]):
                return self.send(412)
            drop(href)
            return self.send(204)
        return self.send(405)

    def propfind(self, path, request):
        if SCENARIO == "home-elsewhere":
            if path == "/":
                return self.send(207, multistatus([
                    '<d:response><d:href>/</d:href><d:propstat><d:prop><d:current-user-principal><d:href>/p/'
                    '</d:href></d:current-user-principal></d:prop><d:status>HTTP/1.1 200 OK</d:status>'
                    '</d:propstat></d:response>']))
            if path == "/p/":
                return self.send(207, multistatus([
                    '<d:response><d:href>/p/</d:href><d:propstat><d:prop><c:calendar-home-set><d:href>'
                    'http://127.0.0.1:%d/home/</d:href></c:calendar-home-set></d:prop><d:status>HTTP/1.1 200 OK'
                    '</d:status></d:propstat></d:response>' % OTHER_PORT]))
            return self.send(404)
        if path != COLLECTION:
            return self.send(404)
        parts = ['<d:response><d:href>%s</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>'
                 '<c:calendar/></d:resourcetype><d:displayname>Quorvale</d:displayname>'
                 '<d:sync-token>%s</d:sync-token><cs:getctag>%s</cs:getctag></d:prop>'
                 '<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>'
                 % (COLLECTION, escape(token()), escape(token()))]
        if self.headers.get("Depth") == "1":
            with LOCK:
                parts += [response(href, found[0]) for href, found in resources.items()]
        return self.send(207, multistatus(parts))

    def members(self, hrefs, with_data):
        parts = []
        with LOCK:
            for href in hrefs:
                found = resources.get(href)
                if found:
                    parts.append(response(href, found[0], found[1] if with_data else None))
                else:
                    parts.append(response(href, status="404 Not Found"))
        if SCENARIO == "duplicate-href" and with_data and "/cal/twice.ics" in hrefs:
            # The same href again, with another event in another hour.
            parts.append(response("/cal/twice.ics", '"second"',
                                  event("second", "20261216", "11", "Second of two")))
        return parts

    def report(self, request):
        text = request.decode("utf-8", "replace")
        if "sync-collection" in text:
            start = text.find("sync-token>") + len("sync-token>")
            given = text[start:text.find("<", start)]
            since = int(given.rsplit("/", 1)[-1]) if given.startswith("http://127.0.0.1/token/") else 0
            with LOCK:
                changed = sorted({href for number, href in history if number > since})
            parts = []
            for href in changed:
                with LOCK:
                    found = resources.get(href)
                parts.append(response(href, found[0]) if found else response(href, status="404 Not Found"))
            return self.send(207, multistatus(parts, token()))
        with_data = "calendar-data" in text
        if "calendar-multiget" in text:
            hrefs = []
            rest = text
            while "href>" in rest:
                start = rest.find("href>") + len("href>")
                end = rest.find("<", start)
                hrefs.append(urllib.parse.unquote(rest[start:end].replace("&amp;", "&")))
                rest = rest[end + 1:]
                rest = rest[rest.find(">") + 1:]
            return self.send(207, multistatus(self.members(hrefs, with_data)))
        if SCENARIO == "flood":
            return self.send(207, huge_reply())
        with LOCK:
            hrefs = list(resources)
        return self.send(207, multistatus(self.members(hrefs, with_data)))

    do_PROPFIND = do_REPORT = do_GET = do_PUT = do_DELETE = do_POST = do_OPTIONS = do_MKCALENDAR = do_any


def main():
    setup()
    if SCENARIO == "flood":
        huge_reply()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
