#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from the byte vectors below.

Run again after changing a vector; the files are committed, so the fuzz run needs no Python.
"""
import hashlib
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


# find_ndef_tlv / parse_records: tag data areas and bare NDEF messages.
NINE = "D1 01 05 54 02 65 6E 48 69"
NDEF_PARSE = [
    "", "00 00 00 00", "03 00 FE", "00 00 03 00 FE",
    "01 03 A0 0C 34 03 09 " + NINE + " FE",
    "FE 03 05 00 00 00 00 00", "03", "00 00 01", "03 FF 00", "03 FF 00 05 00 00 00 00 00",
    "03 0A 00 00 00 00 00", "01 20 00 00 00",
    "03 09 " + NINE + " 03 04 D0 00 00 FE",
    NINE,
    "91 01 05 54 02 65 6E 48 69 51 01 04 55 05 31 32 33",
    "91 01 05 54 02 65 6E 48 69",
    "D1 01 04 55 05 31 32 33 AA BB",
    "D1 01 03 55 24 41 42", "D1 01 01 55 00", "D1 01 00 54", "D1 01 02 54 05 65",
    "D1 01 07 54 82 65 6E 00 48 00 69", "D1 01 08 54 82 65 6E 00 48 00 69 00",
    "D1 01 07 54 82 65 6E D8 00 00 41",
    "D2 0A 03 74 65 78 74 2F 70 6C 61 69 6E 61 62 63",
    "D2 10 03 61 70 70 6C 69 63 61 74 69 6F 6E 2F 6A 73 6F 6E 61 62 63",
    "D1 02 0C 53 70" + " 00" * 12,
    "D0 00 00", "D5 00 01 00",
    "D9 01 04 02 55 69 64 05 31 32 33",
    "C1 01 00 00 00 03 54 02 65 6E",
    "D1", "C1 01 00 00", "D1 01 09 54 02",
    "D4 0F 02 65 78 61 6D 70 6C 65 2E 63 6F 6D 3A 74 79 70 65 41 42",
    "D3 00 00", "D6 00 00", "D7 00 00",
    "03 0E D1 01 0A 55 04 65 78 61 6D 70 6C 65 2E 63 6F 6D FE",
    "03 FF 00 0E D1 01 0A 55 04 65 78 61 6D 70 6C 65 2E 63 6F 6D FE",
    "D1 01 05 54 02 65 6E C3 28",
    "D1 01 06 54 02 65 6E E2 82 28",
]


# read_tag / poll_status: flags, then each exchange's whole answer as a length byte and the bytes.
OK = h("90 00")
UID = h("04 A2 3B 1C 5D 80 00")


def answers(*parts):
    out = b""
    for part in parts:
        out += bytes([len(part)]) + part
    return out


def header(cc2, cc3=0x00, cc0=0xE1):
    """Pages 0 to 3: the UID, filler up to byte 12, then the capability container."""
    return UID + h("00 48 00 00 00") + bytes([cc0, 0x10, cc2, cc3])


def data_reads(area, capacity):
    area = area + bytes(capacity - len(area))
    return [area[i:i + 16] + OK for i in range(0, capacity, 16)]


LINK = h("03 0E D1 01 0A 55 04 65 78 61 6D 70 6C 65 2E 63 6F 6D FE")
TEXT = h("03 0B D1 01 07 54 02 65 6E 48 65 79 21 FE")
TAG_INSPECT = [
    bytes([0]) + answers(UID + OK, header(0x12) + OK, *data_reads(LINK, 144)),
    bytes([4]) + answers(UID + OK, header(0x12) + OK, *data_reads(TEXT, 144)),
    bytes([1]) + answers(UID + OK, header(0x06, 0x0F) + OK, *data_reads(LINK, 48)),
    bytes([0]) + answers(UID + OK, header(0x12, 0x00, 0x00) + OK),
    bytes([0]) + answers(UID + OK, header(0x00) + OK),
    bytes([0]) + answers(UID + OK, header(0x20) + OK, *data_reads(h("FE"), 256)),
    bytes([0]) + answers(UID + OK, header(0x12) + OK, *data_reads(h("03 10 D1"), 144)),
    bytes([0]) + answers(UID + OK, header(0x12) + OK, *data_reads(h("03 04 91 01 00 54"), 144)),
    bytes([0]) + answers(UID + OK, header(0xFF) + OK),
    bytes([0]) + answers(UID + OK, h("00 11 22") + OK),
    bytes([0]) + answers(UID + OK, h("6A 82")),
    bytes([0]) + answers(UID + OK, header(0x12) + OK, h("63 00")),
    bytes([0]) + answers(UID + OK, header(0x12) + OK, h("00 00 00 00 90")),
    bytes([0]) + answers(h("63 00")),
    bytes([0]) + answers(h("")),
    bytes([0]) + answers(OK),
    bytes([2, 0x00, 0x01]) + answers(h("1A 2B 3C 4D") + OK),
    bytes([2, 0x01, 0x03]) + answers(UID + OK),
    bytes([3, 14]) + h("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00") + answers(UID + OK),
    bytes([3, 0]) + answers(UID + OK),
    bytes([0x08, 0x06, 0x01]) + answers(UID + OK),
    bytes([0x08, 0x05, 0x00]),
    bytes([0x08, 0x02, 0x03]),
    bytes([0x08, 0x0D, 0x01]) + answers(UID + OK, header(0x12) + OK),
    bytes([0x0C, 0x04, 0x01]) + answers(UID + OK, header(0x12) + OK, *data_reads(LINK, 144)),
]


# read_program_request: bodies (the JSONTestSuite's files are added by scripts/fuzz at run time).
PROGRAM_REQUEST = [
    b"", b"   ", b"{}", b'{"text":null}', b'{"text":"https://example.com"}',
    b'{"text":"a","text":"b"}', b'{"Text":"a"}', b'{"\\u0074ext":"a"}',
    b'{"text":"Hi","other":{"a":[1,2,{"b":null}],"c":"x"}}',
    b'{"a":-1.5e+10,"text":"x","b":[true,false,null]}',
    b'["hello"]', b"[]", b'["a","b"]', b"[5]", b'["a",]', b'["a"', b'"bare"',
    b'{"text":"x"}  \r\n\t', b'{"text":"x"}z', b'\xef\xbb\xbf{"text":"x"}',
    b'{"text":"\\ud83d\\ude00 \\u00e9 \\n\\t\\"\\\\\\/"}', b'{"text":"\\ud800"}',
    b'{"text":"\\udc00"}', b'{"text":"\\ud800\\u0041"}', b'{"text":"\\u12"}',
    b'{"text":"\xc3\x28"}', b'{"text":"a\x01b"}', b'{"x":"\xff","text":"y"}',
    b'{"text":tru}', b'{"text":1e400}', b'{"text":18446744073709551616}',
    b'{"text":-0.0}', b'{"text":[1]}', b'{"text":{}}', b'{"text"}', b'{"text":}',
    b'{"text":"a",}', b'{"text":"a" "b"}', b'{1:2}', b'{"a":[1 2],"text":"x"}',
    b'\n\n  {"text":\n  "x"\n}', b'{"text":"caf\xc3\xa9 \xe0\xb8\x97"}',
]

# is_json_content_type: header values.
MEDIA_TYPE = [
    b"application/json", b"application/json; charset=utf-8", b"APPLICATION/JSON",
    b"application/vnd.example+json", b"application/json ;charset=utf-8", b"application/json ",
    b" application/json", b"application/json-patch", b"application/+json", b"application/a+json+",
    b'application/json;charset="utf-8"', b'application/json; a=b;  c="d\\"e"',
    b"application/json;", b"application/json;=x", b"application/json;a=", b"text/plain",
    b"application/problem+JSON", b"application/json\t", b"application/json;\tq=1",
    b"application/json\xc3\xa9", b"application/", b"/json", b"application//json",
]


# Whole HTTP request streams sent to one connection.
def request(line, *headers, body=b""):
    out = line.encode() + b"\r\n"
    for header in headers:
        out += header.encode() + b"\r\n"
    return out + b"\r\n" + body


HOST = "Host: 127.0.0.1:7252"
JSON = "Content-Type: application/json"


def program(body, *headers):
    return request("POST /api/program HTTP/1.1", HOST, JSON,
                   "Content-Length: %d" % len(body), *headers, body=body)


HTTP_REQUEST = [
    request("GET / HTTP/1.1", HOST),
    request("HEAD / HTTP/1.1", "Host: localhost"),
    request("GET /api/status HTTP/1.1", HOST),
    request("GET /api/status?x=1 HTTP/1.1", HOST),
    request("HEAD /api/status HTTP/1.0", HOST),
    request("POST /api/read HTTP/1.1", HOST, "Content-Length: 5", body=b"hello"),
    request("POST /api/read HTTP/1.1", HOST, "Transfer-Encoding: chunked", body=b"3\r\nabc\r\n0\r\n\r\n"),
    program(b'{"text":"https://example.com"}'),
    program(b'["Hello there"]', "Connection: close"),
    program(b'{"text":""}'),
    program(b'{"text":null}'),
    program(b"{"),
    program(b'{"text":"x"}', "Expect: 100-continue"),
    request("POST /api/program HTTP/1.1", HOST, "Content-Type: text/plain", "Content-Length: 2", body=b"{}"),
    request("POST /api/program HTTP/1.1", HOST, "Content-Type: application/vnd.x+json; charset=utf-8",
            "Transfer-Encoding: chunked", body=b"5\r\n[\"ab\"\r\n1\r\n]\r\n0\r\n\r\n"),
    request("POST /api/program HTTP/1.1", HOST, JSON, "Content-Length: 2097153"),
    request("POST /api/program HTTP/1.1", HOST, JSON, "Transfer-Encoding: chunked", body=b"zz\r\n"),
    request("GET /api/read HTTP/1.1", HOST),
    request("POST / HTTP/1.1", HOST, "Content-Length: 0"),
    request("GET /index.html HTTP/1.1", HOST),
    request("GET /api/status/ HTTP/1.1", HOST),
    request("GET / HTTP/1.1", "Host: evil.example"),
    request("GET / HTTP/1.1", "Host: [::1]:7252"),
    request("GET / HTTP/1.1", HOST, "Host: localhost"),
    request("GET / HTTP/2.0", HOST),
    request("GET / HTTP/1.1", HOST, "X-Long: " + "a" * 3000),
    request("BREW / HTTP/1.1", HOST),
    b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nBroken header\r\n\r\n",
    b"GET / HTTP/1.1\r\n",
    b"\r\n\r\n",
    # Trailers: small ones are read past; a field of 64 KiB must get 431, never end the process.
    request("GET /api/status HTTP/1.1", HOST, "Transfer-Encoding: chunked",
            body=b"0\r\nX-Sum: 1\r\nX-Other: a\r\n\tfolded\r\n\r\n"),
    request("POST /api/program HTTP/1.1", HOST, JSON, "Transfer-Encoding: chunked",
            body=b"2\r\n{}\r\n0\r\nTrailer-Field: v\r\n\r\n"),
    request("GET / HTTP/1.1", HOST, "Transfer-Encoding: chunked",
            body=b"0\r\nX: " + b"a" * 65534 + b"\r\n\r\n"),
    request("POST /api/read HTTP/1.1", HOST, "Transfer-Encoding: chunked",
            body=b"0\r\n" + b"N" * 65535 + b": v\r\n\r\n"),
    # Transfer codings that do not end in chunked: 400, and the rest is never a request.
    request("POST /api/read HTTP/1.1", HOST, "Transfer-Encoding: identity",
            body=request("GET /smuggled HTTP/1.1", HOST)),
    request("POST /api/program HTTP/1.1", HOST, JSON, "Transfer-Encoding: chunked, gzip",
            body=b"2\r\n{}\r\n0\r\n\r\n"),
    request("GET /api/status HTTP/1.1", HOST, "Transfer-Encoding: xchunked",
            body=request("GET / HTTP/1.1", HOST)),
    request("GET /api/status HTTP/1.1", HOST) + request("POST /api/read HTTP/1.1", HOST) +
    program(b'["tel:123"]') + request("GET /api/status HTTP/1.1", HOST),
]


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for seed in seeds:
        data = seed if isinstance(seed, bytes) else h(seed)
        name = hashlib.sha1(data).hexdigest()[:16]
        (folder / name).write_bytes(data)


def main():
    write("ndef_parse", NDEF_PARSE)
    write("tag_inspect", TAG_INSPECT)
    write("program_request", PROGRAM_REQUEST)
    write("media_type", MEDIA_TYPE)
    write("http_request", HTTP_REQUEST)


if __name__ == "__main__":
    main()
