"""Uploads to a running file service with Debian's tus client (tusclient):
the file WHOLE in pieces with checksums, then the file CUT through a relay
that cuts the connection partway through its one PATCH, resumed afterwards
straight to the service. Usage: tus_interop.py BASE_URL WHOLE CUT"""

import os
import socket
import sys
import threading
import time
import urllib.request
from urllib.parse import urlsplit

from tusclient import client


def pump(source, sink, limit):
    """Copies SOURCE to SINK; once LIMIT bytes went through (None: no
    limit), closes both."""
    sent = 0
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if limit is not None and sent + len(data) >= limit:
                sink.sendall(data[: limit - sent])
                break
            sink.sendall(data)
            sent += len(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def start_relay(target, limit):
    """A relay on 127.0.0.1 to TARGET (host, port) that cuts each connection
    after LIMIT bytes from the client; returns its port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def serve():
        while True:
            conn, _ = listener.accept()
            upstream = socket.create_connection(target)
            threading.Thread(target=pump, args=(conn, upstream, limit), daemon=True).start()
            threading.Thread(target=pump, args=(upstream, conn, None), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def offset_of(url):
    request = urllib.request.Request(url, method="HEAD", headers={"Tus-Resumable": "1.0.0"})
    with urllib.request.urlopen(request) as reply:
        return int(reply.headers["Upload-Offset"])


def main():
    base, whole, cut = sys.argv[1:4]
    uploader = client.TusClient(base + "/uploads").uploader(
        file_path=whole,
        chunk_size=1 << 20,
        metadata={"filename": os.path.basename(whole)},
        upload_checksum=True,
    )
    uploader.upload()

    service = urlsplit(base)
    port = start_relay((service.hostname, service.port), 1 << 20)
    relayed = base.replace(service.netloc, "127.0.0.1:%d" % port)
    uploader = client.TusClient(relayed + "/uploads").uploader(
        file_path=cut, metadata={"filename": os.path.basename(cut)}
    )
    try:
        uploader.upload()
        sys.exit("the relay did not cut the upload")
    except Exception:
        pass
    url = uploader.url.replace("127.0.0.1:%d" % port, service.netloc)
    # The service keeps what arrived once it sees the connection closed.
    deadline = time.monotonic() + 60
    while offset_of(url) == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    resumed = client.TusClient(base + "/uploads").uploader(file_path=cut, url=url)
    if resumed.offset == 0 or resumed.offset >= os.path.getsize(cut):
        sys.exit("unexpected offset after the cut: %d" % resumed.offset)
    resumed.upload()


main()
