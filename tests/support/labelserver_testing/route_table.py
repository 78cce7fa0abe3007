"""One table of requests and the answers they must get, whatever the protocol
carried them. Each row: the request, what the recording utility does, and the
expected status, body (bytes, or a compiled pattern), header values, headers
that must be absent, and the argument lists the utility must have been run
with (oldest first)."""

import re
from dataclasses import dataclass, field

WELCOME = b"Welcome to the morvane label print server version 1.5"
JSON_TYPE = "application/json; charset=utf-8"
TEXT_TYPE = "text/plain; charset=utf-8"
CORS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Credentials": "true",
    "Access-Control-Allow-Methods": "GET, OPTIONS",
    "Access-Control-Allow-Headers": "apikey, authorization,cache-control,postman-token",
}
NOT_FOUND = {"Content-Type": TEXT_TYPE, "X-Content-Type-Options": "nosniff",
             "Content-Length": "19"}
PRINTERS_OK = b'callback_getprinters({"srv_version":"1.5","status":"1", "response":"Getting printers",'
PRINT_OK = b'callback_print({"srv_version":"1.5","status":"1", '
INFO_OK = b'callback_printerinfo({"srv_version":"1.5","status":"1", '
PRINTERS_FAILED = b'callback_getprinters({"srv_version":"1.5","status":"0", "response":"Printers failed"})'
PRINT_FAILED = b'callback_print({"srv_version":"1.5","status":"0", "response":"Print failed"})'
INFO_FAILED = b'callback_printerinfo({"srv_version":"1.5","status":"0", "response":"Request failed"})'


def not_run(failure, reason):
    """An endpoint's answer given without running the utility: its failure text with one member
    more, which tells the page why ("busy", "stopping") and that sending the call again is safe."""
    assert failure.endswith(b"})")
    return failure[:-2] + b', "not_run":"' + reason.encode() + b'"})'


@dataclass
class Route:
    name: str
    method: str
    target: str
    status: int
    body: object = b""
    headers: dict = field(default_factory=dict)
    absent: tuple = ()
    runs: list = field(default_factory=list)
    utility_output: bytes = b""
    utility_status: int = 0


def with_cors(**extra):
    headers = dict(CORS)
    headers.update({k.replace("_", "-"): v for k, v in extra.items()})
    return headers


ROUTES = [
    Route("root welcome", "GET", "/", 200, WELCOME,
          with_cors(Content_Type=JSON_TYPE, Content_Length="53")),
    Route("root with query", "GET", "/?version=1&x=y", 200, WELCOME,
          with_cors(Content_Type=JSON_TYPE)),
    Route("root preflight", "OPTIONS", "/", 200, b"",
          with_cors(Content_Type=JSON_TYPE, Content_Length="0")),
    Route("root other method", "POST", "/", 200, b"Invalid call method POST!",
          with_cors(Content_Type=JSON_TYPE, Content_Length="25")),
    Route("root head counts the text", "HEAD", "/", 200, b"",
          with_cors(Content_Type=JSON_TYPE, Content_Length="25")),
    Route("unknown path", "GET", "/favicon.ico", 404, b"404 page not found\n", NOT_FOUND,
          absent=tuple(CORS)),
    Route("route with trailing slash", "GET", "/getprinters/?version=1", 404,
          b"404 page not found\n", NOT_FOUND, absent=tuple(CORS)),
    Route("printers joins versions", "GET", "/getprinters?version=1&version=2", 200,
          PRINTERS_OK + b'"printers":["a b"]})', with_cors(Content_Type=TEXT_TYPE),
          runs=[["printers", "12"]], utility_output=b'"printers":["a b"]'),
    Route("print quotes settings", "GET", "/print?version=3&settings=a%20b&bad=%zz", 200,
          PRINT_OK + b'"job":"1"  })', with_cors(Content_Type=TEXT_TYPE),
          runs=[["print", "3", '"a b"']], utility_output=b'"job":"1"\r\n'),
    Route("printerinfo without parameters", "GET", "/printerinfo", 200,
          INFO_OK + b'"info":"x"})', with_cors(Content_Length=str(len(INFO_OK) + 12)),
          runs=[["printinfo", "", '""']], utility_output=b'"info":"x"'),
    Route("print failure text", "GET", "/print?version=1", 200, PRINT_FAILED,
          with_cors(Content_Type=TEXT_TYPE), runs=[["print", "1", '""']],
          utility_output=b"not shown", utility_status=1),
    Route("printerinfo failure text", "GET", "/printerinfo?settings=s", 200, INFO_FAILED,
          with_cors(), runs=[["printinfo", "", '"s"']], utility_status=3),
    Route("print other method", "POST", "/print?version=1", 200, b"",
          with_cors(Content_Length="0"), absent=("Content-Type",)),
    Route("printers preflight", "OPTIONS", "/getprinters", 200, b"",
          with_cors(Content_Length="0"), absent=("Content-Type",)),
    Route("printerinfo head writes nothing", "HEAD", "/printerinfo", 200, b"", with_cors(),
          absent=("Content-Type", "Content-Length")),
    Route("lower-case get is another method", "get", "/getprinters", 200, b"", with_cors()),
    Route("doubled slash redirects", "GET", "//print", 301,
          b'<a href="/print">Moved Permanently</a>.\n\n',
          {"Location": "/print", "Content-Type": "text/html; charset=utf-8"},
          absent=tuple(CORS)),
    Route("dot segments redirect with query", "GET", "/x/../print?version=1", 301,
          re.compile(rb"Moved Permanently"),
          {"Location": "/print?version=1", "Content-Type": "text/html; charset=utf-8"},
          absent=tuple(CORS)),
    Route("redirect of other methods has no type", "POST", "//getprinters", 301, b"",
          {"Location": "/getprinters"}, absent=("Content-Type",) + tuple(CORS)),
    Route("server-wide options", "OPTIONS", "*", 200, b"", {"Content-Length": "0"},
          absent=("Content-Type",) + tuple(CORS)),
    Route("asterisk with another method", "GET", "*", 400, b"", {},
          absent=tuple(CORS)),
]
