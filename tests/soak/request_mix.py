"""The soak's requests, each with the answer it must get byte for byte, and
the plan that deals a given number of them out to the clients.

Every utility request carries an identifier of its own as its version, and
the soak utility echoes its arguments, so an answer that reaches the wrong
request (or the wrong stream) differs from the one expected."""

import random
from dataclasses import dataclass, field

from labelserver_testing.route_table import (CORS, INFO_OK, JSON_TYPE, NOT_FOUND, PRINT_OK, PRINTERS_OK,
                                             TEXT_TYPE, WELCOME)

NOT_FOUND_BODY = b"404 page not found\n"


@dataclass
class Expected:
    status: int
    body: bytes
    headers: dict
    absent: tuple = ()

    def problem(self, response):
        """None when `response` is this answer, else what differs."""
        if response.status != self.status:
            return f"status {response.status}, body {response.body[:100]!r}"
        if response.body != self.body:
            return f"body {response.body[:200]!r}"
        for name, value in self.headers.items():
            if response.all(name) != [value]:
                return f"{name}: {response.all(name)}"
        for name in self.absent:
            if response.all(name):
                return f"{name} present: {response.all(name)}"
        if len(response.all("Date")) != 1:
            return f"Date: {response.all('Date')}"
        return None


@dataclass
class Job:
    kind: str
    method: str
    target: str
    expected: Expected = None  # None: the client abandons the request

    def http1_bytes(self):
        return f"{self.method} {self.target} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode("latin-1")


def cors(**extra):
    headers = dict(CORS)
    headers.update({name.replace("_", "-"): value for name, value in extra.items()})
    return headers


# The utility's verb and success prefix for each endpoint.
ENDPOINTS = {
    "getprinters": ("printers", PRINTERS_OK),
    "print": ("print", PRINT_OK),
    "printerinfo": ("printinfo", INFO_OK),
}


def utility_job(endpoint, version, settings_number, abandoned=False):
    """A request of one of the three utility endpoints. The settings go out as
    `Label+N` or `Label%20N` and reach the utility as `"Label N"`."""
    verb, prefix = ENDPOINTS[endpoint]
    target = f"/{endpoint}?version={version}"
    output = f'"verb":"{verb}","version":"{version}"'
    if endpoint != "getprinters":
        spelling = "+" if settings_number % 2 else "%20"
        target += f"&settings=Label{spelling}{settings_number}"
        # The utility ends its first line there; the line feed comes back as a blank.
        output += f', "settings":"Label {settings_number}"'
    if abandoned:
        return Job(endpoint, "GET", target)
    body = prefix + output.encode() + b"})"
    expected = Expected(200, body, cors(Content_Type=TEXT_TYPE, Content_Length=str(len(body))))
    return Job(endpoint, "GET", target, expected)


ROOT_HEADERS = cors(Content_Type=JSON_TYPE, Content_Length=str(len(WELCOME)))
HEAD_ROOT_HEADERS = cors(Content_Type=JSON_TYPE, Content_Length=str(len("Invalid call method HEAD!")))
NOT_FOUND_PATHS = ("/missing/{n}", "/getprinters/", "/Print", "/favicon.ico", "/printerinfo/{n}")


def ordinary_job(kind, tag, n):
    if kind == "root":
        target = "/" if n % 2 else f"/?from={tag}{n}"
        return Job(kind, "GET", target, Expected(200, WELCOME, ROOT_HEADERS))
    if kind in ENDPOINTS:
        return utility_job(kind, f"{tag}{n}", n)
    if kind == "head root":
        return Job(kind, "HEAD", "/", Expected(200, b"", HEAD_ROOT_HEADERS))
    if kind == "head utility":
        endpoint = ("getprinters", "print", "printerinfo")[n % 3]
        return Job(kind, "HEAD", f"/{endpoint}?version={tag}{n}",
                   Expected(200, b"", cors(), absent=("Content-Type", "Content-Length")))
    if kind == "not found":
        target = NOT_FOUND_PATHS[n % len(NOT_FOUND_PATHS)].format(n=n)
        return Job(kind, "GET", target,
                   Expected(404, NOT_FOUND_BODY, NOT_FOUND, absent=tuple(CORS)))
    raise ValueError(kind)


# Shares of the requests that a client answers in the ordinary way.
ORDINARY_WEIGHTS = {
    "root": 20, "getprinters": 15, "print": 15, "printerinfo": 15,
    "head root": 5, "head utility": 5, "not found": 15,
}

# Shares of the whole, by the way the client ends the request; each event of
# a kind takes `size` requests. The rest are ordinary, half on each protocol.
SPECIAL_SHARES = {
    # HTTP/1.1: half a request head, then the connection closed.
    "h1 cut": (0.010, 1),
    # The same after one request answered on that connection.
    "h1 answered then cut": (0.005, 2),
    # A request for a slow utility run, the connection closed while it runs.
    "h1 closed while running": (0.0025, 1),
    # HTTP/2: a slow run and a quick request, the connection closed meanwhile.
    "h2 closed while running": (0.0025, 2),
    # HTTP/2: RST_STREAM right behind a complete HEADERS (the handler starts).
    "h2 reset": (0.02, 1),
    # HEADERS that leave the stream open for a body, then RST_STREAM.
    "h2 reset before end": (0.01, 1),
    # A slow run, its stream reset a moment later, while the utility works.
    "h2 reset while running": (0.003, 1),
    # A slow run answered, with other streams served meanwhile.
    "h2 slow answered": (0.002, 1),
}

SLOW_MS = (50, 200)


@dataclass
class Plan:
    h1: list = field(default_factory=list)  # one list of jobs per pipelining client
    h2: list = field(default_factory=list)  # one list of jobs per multiplexing client
    cuts: list = field(default_factory=list)  # events: (kind, [jobs])
    closes: list = field(default_factory=list)  # events: (kind, [jobs])

    def total(self):
        events = self.cuts + self.closes
        return sum(map(len, self.h1 + self.h2)) + sum(len(jobs) for _, jobs in events)


def build_plan(total, tag, seed, h1_clients, h2_clients):
    """`total` requests in all, the same mix for any `seed`; `tag` keeps the
    identifiers of one run apart from another's."""
    rng = random.Random(seed)
    counter = iter(range(1, 1 << 40))
    kinds, weights = zip(*ORDINARY_WEIGHTS.items())

    def ordinary():
        return ordinary_job(rng.choices(kinds, weights)[0], tag, next(counter))

    def slow(endpoint, abandoned):
        ms = rng.randint(*SLOW_MS)
        n = next(counter)
        return utility_job(endpoint, f"slow{ms}-{tag}{n}", n, abandoned)

    def any_endpoint():
        return rng.choice(tuple(ENDPOINTS))

    plan = Plan()
    h2_special = []
    used = 0
    for kind, (share, size) in SPECIAL_SHARES.items():
        for _ in range(max(1, round(total * share))):
            used += size
            if kind == "h1 cut":
                plan.cuts.append((kind, [renamed(abandoned(ordinary()), kind)]))
            elif kind == "h1 answered then cut":
                plan.cuts.append((kind, [ordinary(), renamed(abandoned(ordinary()), kind)]))
            elif kind == "h1 closed while running":
                plan.closes.append((kind, [renamed(slow(any_endpoint(), True), kind)]))
            elif kind == "h2 closed while running":
                jobs = [slow(any_endpoint(), True), abandoned(ordinary())]
                plan.closes.append((kind, [renamed(job, kind) for job in jobs]))
            elif kind == "h2 slow answered":
                h2_special.append(renamed(slow(any_endpoint(), False), kind))
            elif kind == "h2 reset while running":
                h2_special.append(renamed(slow(any_endpoint(), True), kind))
            else:
                h2_special.append(renamed(abandoned(ordinary()), kind))
    if used > total:
        raise ValueError(f"{total} requests are too few for the mix")
    ordinary_count = total - used
    h1_jobs = [ordinary() for _ in range(ordinary_count // 2)]
    h2_jobs = [ordinary() for _ in range(ordinary_count - len(h1_jobs))] + h2_special
    for jobs in (h2_jobs, plan.cuts, plan.closes):
        rng.shuffle(jobs)
    plan.h1 = [h1_jobs[i::h1_clients] for i in range(h1_clients)]
    plan.h2 = [h2_jobs[i::h2_clients] for i in range(h2_clients)]
    return plan


def abandoned(job):
    job.expected = None
    return job


def renamed(job, kind):
    job.kind = kind
    return job
