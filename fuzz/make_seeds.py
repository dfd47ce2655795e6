#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small and written from the protocol: the method responses,
media frames and live packages a server sends, configuration documents, and
audio packets of every format. Inputs that once found a fault are kept in the
same folders under names of their own and are not written here.
"""
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))
T = b"\r\n\r\n"


def write(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def method(body):
    return b"<methodresponse>" + body + b"</methodresponse>" + T


responses = {
    "connect-accepted": method(b"<methodname>connect</methodname><requestid>0</requestid><connected>yes</connected>"
                               b"<serverversion>6.5</serverversion><camera><displayname>Door</displayname></camera>"),
    "connect-capitals": method(b"<methodname>CONNECT</methodname><requestid>0</requestid><connected>Yes</connected>"
                               b"<serverversion>2.1</serverversion>"),
    "connect-refused": method(b"<methodname>connect</methodname><requestid>0</requestid><connected>no</connected>"
                              b"<errorreason>wrong password</errorreason>"),
    "connect-no-reason": method(b"<methodname>connect</methodname><requestid>0</requestid><connected>no</connected>"),
    "stop": method(b"<requestid>4</requestid><methodname>stop</methodname>"),
    "stop-negative-id": method(b"<requestid>-3</requestid><methodname>stop</methodname>"),
    "goto-ack": method(b"<methodname>goto</methodname><requestid>7</requestid>"),
    "live-ack-no-id": method(b"<methodname>live</methodname>"),
    "alarms": method(b"<methodname>alarms</methodname><requestid>2</requestid><alarms><alarm id=\"1\"/></alarms>"),
    "alarms-error": method(b"<methodname>alarms</methodname><requestid>2</requestid><errorreason>none</errorreason>"),
    "avi": method(b"<methodname>aviinformation</methodname><requestid>5</requestid><width>640</width>"
                  b"<height>480</height><depth>24</depth><fps>0.5</fps>"),
    "presets": method(b"<methodname>getpresetlist</methodname><requestid>6</requestid><result>3</result>"),
    "presets-list": method(b"<methodname>getpresetlist</methodname><requestid>6</requestid><presets><p/></presets>"),
    "setpreset": method(b"<methodname>setpreset</methodname><requestid>8</requestid><result>70000</result>"),
    "unknown": method(b"<methodname>zoom</methodname><requestid>1</requestid>"),
    "entities": method(b"<methodname>connect</methodname><requestid> 12abc</requestid><connected>no</connected>"
                       b"<errorreason>a &amp; b &lt;c&gt; &#65;</errorreason>"),
    "live-package": b"<livepackage>alive" + T,
}
for name, data in responses.items():
    write("method_response", name, data)


def header(lines):
    return b"ImageResponse\r\n" + b"".join(k + b": " + v + b"\r\n" for k, v in lines) + b"\r\n"


headers = {
    "frame": header([(b"RequestId", b"3"), (b"Prev", b"1000"), (b"Current", b"1040"), (b"Next", b"1080"),
                     (b"MotionLevel", b"0.5"), (b"SequenceId", b"abc"), (b"HasMotion", b"1"),
                     (b"Content-length", b"48")]),
    "no-length": header([(b"RequestId", b"3"), (b"Current", b"1040")]),
    "negative-length": header([(b"RequestId", b"3"), (b"Content-length", b"-20")]),
    "huge-length": header([(b"RequestId", b"3"), (b"Content-length", b"99999999999")]),
    "request-id-minus-one": header([(b"RequestId", b"-1"), (b"Content-length", b"4")]),
    "length-just-too-large": header([(b"RequestId", b"2"), (b"Content-length", b"16777217")]),
    "length-largest": header([(b"RequestId", b"2"), (b"Content-length", b"16777216")]),
    "wide-request-id": header([(b"RequestId", b"4294967299"), (b"Content-length", b"0"), (b"MotionLevel", b"-2")]),
    "spaces-and-signs": header([(b"RequestId", b"  +9x"), (b"Content-length", b"\t12"), (b"HasMotion", b"-4"),
                                (b"Prev", b"")]),
}
for name, data in headers.items():
    write("media_header", name, data)


def audio_packet(codec, subtype, channels, rate, bits, sequence, coded):
    head = struct.pack(">HIHH10sIBBIH10s", 32, 42 + len(coded), codec, sequence, b"\0" * 10, len(coded),
                       channels, bits, rate, subtype, b"\0" * 10)
    assert len(head) == 42
    return head + coded


def frame(request_id, current, payload, trailer=T):
    return header([(b"RequestId", str(request_id).encode()), (b"Prev", str(current - 40).encode()),
                   (b"Current", str(current).encode()), (b"Next", str(current + 40).encode()),
                   (b"Content-length", str(len(payload)).encode())]) + payload + trailer


rng = random.Random(15)
speech = bytes(rng.randrange(256) for _ in range(320))
pkt = audio_packet(2, 1, 1, 8000, 16, 1, speech)
streams = {
    "session": (b"<?xml version=\"1.0\"?>" + responses["connect-accepted"] + frame(1, 1000, pkt) +
                b"<livepackage>alive" + T + frame(1, 1040, audio_packet(2, 1, 1, 8000, 16, 2, speech))),
    "bad-trailer": frame(2, 5000, pkt, b"XXXX") + responses["stop"] + b"<livepackage>x" + T,
    "unknown-blocks": b"garbage" + T + b"more garbage" + responses["goto-ack"] + b"\r\n" + T,
    "method-then-media-marker": b"<methodresponse>ImageResponse\r\nRequestId: 1\r\nContent-length: 2\r\n\r\nab" + T,
    "payload-holds-terminators": frame(3, 100, T + b"ImageResponse" + T + b"<livepackage>" + T),
    "empty-payload": frame(4, 200, b"") + b"<livepackage>" + T,
    "header-dropped": header([(b"Current", b"5")]) + b"<livepackage>after" + T,
    # A header whose length swallows the blocks after it and whose trailer is
    # wrong: the blocks are scanned again and delivered.
    "swallowed-blocks": header([(b"RequestId", b"5"), (b"Content-length", b"60")]) + b"<livepackage>inside" + T +
                        responses["stop"] + b"tail bytes, no trailer" + b"<livepackage>after" + T,
    # The stream ends inside a payload that holds a whole block.
    "ends-inside-payload": header([(b"RequestId", b"6"), (b"Content-length", b"500")]) + b"<livepackage>last" + T,
}
for i, (name, data) in enumerate(streams.items()):
    # The first byte picks the piece sizes of the small reads.
    write("read_framing", name, bytes([i * 37 % 256]) + data)
write("read_framing", "long-without-terminator", bytes([0]) + b"x" * 7000 + b"<livepackage>" + T)

xml_cases = {
    "methodname": b"/methodresponse/methodname\n" + responses["connect-accepted"][:-4],
    "second-child": b"/a/b\n<a><b>1</b><b>2</b><b><![CDATA[x<y]]></b></a>",
    "attribute": b"/a/@k\n<a k=\"v&amp;w\">t</a>",
    "text-nodes": b"//text()\n<a>x<b>y</b>z</a>",
    "doctype": b"/a\n<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;&lt;</a>",
    "bad-path": b"/a[\n<a/>",
    "two-roots": b"/a\n<a/><b/>",
    "comment-pi": b"//node()\n<?pi x?><a><!--c--><b/></a>",
    "utf8": "/doc/t\n<doc><t>Grüße €</t></doc>".encode("utf-8"),
}
for i, (name, data) in enumerate(xml_cases.items()):
    write("xml_wrapper", name, bytes([i % 4]) + data)

configs = {
    "full": b"<audiodevice><guid>{0A1B}</guid><hostname>127.0.0.1</hostname><port>40000</port>"
            b"<connectparam>user=a</connectparam><displayname>Door</displayname></audiodevice>",
    "port-text": b"<audiodevice><guid/><hostname>h</hostname><port>  -12abc</port><connectparam/></audiodevice>",
    "port-huge": b"<audiodevice><guid/><hostname>h</hostname><port>99999999999999</port><connectparam/></audiodevice>",
    "no-port": b"<audiodevice><guid/><hostname>h</hostname><connectparam>p</connectparam></audiodevice>",
    "other-root": b"<camera><guid/><hostname>h</hostname><port>1</port><connectparam/></camera>",
    "nested-text": b"<audiodevice><guid>a<b>c</b>d</guid><hostname>h</hostname><port>1</port>"
                   b"<connectparam><![CDATA[<x>]]></connectparam></audiodevice>",
    "port-past-int": b"<audiodevice><guid/><hostname>h</hostname><port>3000000000</port><connectparam/></audiodevice>",
    "port-below-int": b"<audiodevice><guid/><hostname>h</hostname><port>-2147483649</port><connectparam/></audiodevice>",
    "not-xml": b"  +80",
}
for name, data in configs.items():
    write("configuration", name, data)

# Every format of the decoder's table, bare and in a container.
FORMAT_COUNT = 34
for choice in range(2 * FORMAT_COUNT):
    coded = bytes(rng.randrange(256) for _ in range(rng.choice([1, 5, 40, 161, 400])))
    write("decoder", "format-%02d" % choice, bytes([choice, rng.randrange(256)]) + coded)
raw = b""
for sequence, codec in enumerate([1, 2, 3, 4, 7, 9, 9, 5, 2]):
    p = audio_packet(codec, 1, 1, 8000, 16, sequence, speech[:60])
    raw += struct.pack(">H", len(p)) + p
container = struct.pack(">HIH8s", 0xFEF0, 16 + len(pkt), 1, b"\0" * 8) + pkt
raw += struct.pack(">H", len(container)) + container
raw += struct.pack(">H", 10) + pkt[:10]
write("decoder", "raw-packets", bytes([255, 0]) + raw)
