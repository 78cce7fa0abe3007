#!/usr/bin/python3
"""What Ravlo.exe tells about printers and jobs, against a real cupsd whose test backend reports
states the way CUPS backends do, and a virtual IPP printer for media; the same through the
label print server.

Needs RAVLO_EXE, and LABELSERVER for the tests through the service. Run as root; skipped when no
private cupsd can start.
"""

import fcntl
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from labelserver_testing import cups_fixture
from labelserver_testing import job_backend_fixture
import test_service_cups
from labelserver_testing.cups_fixture import DEFAULT_QUEUE
from labelserver_testing.job_backend_fixture import EMPTY_QUEUE, FAIL, IPP_QUEUE, JOBS_QUEUE, MEDIA_EMPTY, SLOW  # noqa: E501

WORLD = job_backend_fixture.JobBackendWorld()
SERVICE = test_service_cups.Service(WORLD)
RAVLO = os.environ.get("RAVLO_EXE", "")
# The waiting places live in the temporary folder; the tests' own keeps them apart from any other
# Ravlo.exe on this machine.
TEMPORARY = tempfile.mkdtemp(prefix="ravlo-status-tmp-")
WAITING_PLACES = os.path.join(TEMPORARY, f"ravlo-waiting-prints-{os.geteuid()}")
MOST_WAITING_PRINTS = 8
INFO_MEMBERS = ["printer", "state", "accepting", "make_and_model", "location", "info", "jobs",
                "reasons", "papers", "default_paper", "resolutions"]
FINAL_STATES = {"canceled", "aborted", "completed"}


# The service is started by the tests that ask it.
setUpModule, tearDownModule = cups_fixture.module_fixtures(__name__, WORLD, also_stopped=(SERVICE,))


def settings(**members):
    return '"' + json.dumps(members) + '"'


def ravlo(*args):
    env = dict(WORLD.client_env(), TMPDIR=TEMPORARY)
    return subprocess.run([RAVLO, *args], stdin=subprocess.DEVNULL, capture_output=True, env=env,
                          timeout=cups_fixture.COMMAND_TIMEOUT + 40)


class StatusTest(unittest.TestCase):
    def answer(self, *args):
        run = ravlo(*args)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        return json.loads("{" + run.stdout.decode("ascii") + "}")

    def refused(self, *args):
        run = ravlo(*args)
        self.assertEqual((run.returncode, run.stdout), (1, b""))
        self.assertTrue(run.stderr.startswith(b"Ravlo.exe: "), run.stderr)

    def info(self, **members):
        return self.answer("printinfo", "1", settings(**members))

    def timed_print(self, **members):
        started = time.monotonic()
        answer = self.answer("print", "1", settings(data="^XA^FDstatus^FS^XZ", **members))
        return answer, time.monotonic() - started

    def wait_for_job_state(self, queue, job, wanted, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            state = self.info(printer=queue, job=job)["job"]["state"]
            if state in wanted or time.monotonic() > deadline:
                return state
            time.sleep(0.1)


class PrinterReasonsAndMedia(StatusTest):
    def test_a_raw_queue_says_nothing_is_wrong_and_knows_no_media(self):
        answer = self.info(printer=DEFAULT_QUEUE)
        self.assertEqual(list(answer), INFO_MEMBERS)
        self.assertEqual({k: answer[k] for k in INFO_MEMBERS[7:]},
                         {"reasons": [], "papers": [], "default_paper": None, "resolutions": []})

    def test_a_stopped_queue_says_paused(self):
        answer = self.info(printer=cups_fixture.STOPPED_QUEUE)
        self.assertEqual((answer["state"], answer["reasons"]), ("stopped", ["paused"]))

    def test_a_printer_out_of_labels_says_why_it_stopped(self):
        self.addCleanup(WORLD.restart_queue, EMPTY_QUEUE)
        job = WORLD.lp(EMPTY_QUEUE, "-t", MEDIA_EMPTY)
        deadline = time.monotonic() + 20
        while (answer := self.info(printer=EMPTY_QUEUE))["state"] != "stopped":
            self.assertLess(time.monotonic(), deadline, answer)
            time.sleep(0.1)
        # The backend said "media-empty", "toner-low-report" and a vendor's warning; the queue
        # stopped itself ("paused"). No severity suffix and no "none" reach the page.
        self.assertEqual(sorted(answer["reasons"]), ["media-empty", "other", "paused", "toner-low"])
        # The job waits in the stopped queue for someone to load labels.
        described = self.info(printer=EMPTY_QUEUE, job=job)["job"]
        self.assertEqual(described["id"], job)
        self.assertIn(described["state"], {"pending", "stopped"})
        self.assertNotIn("none", described["reasons"])

    def test_the_virtual_printers_media_show_in_papers(self):
        printer = WORLD.printer_attributes("media-supported", "media-default",
                                           "printer-resolution-supported")
        answer = self.info(printer=IPP_QUEUE)
        self.assertEqual(sorted(paper["name"] for paper in answer["papers"]),
                         sorted(printer["media-supported"]))
        self.assertEqual(answer["default_paper"], printer["media-default"][0])
        sizes = {paper["name"]: (paper["width_mm"], paper["height_mm"])
                 for paper in answer["papers"]}
        # Self-describing PWG names give the size: na_letter_8.5x11in, iso_a4_210x297mm, ...
        for name, size in sizes.items():
            with self.subTest(paper=name):
                dimensions = name.rsplit("_", 1)[1]
                unit = 25.4 if dimensions.endswith("in") else 1.0
                width, height = (float(x) * unit for x in dimensions[:-2].split("x"))
                self.assertAlmostEqual(size[0], width, delta=0.01)
                self.assertAlmostEqual(size[1], height, delta=0.01)
        self.assertEqual(sizes["iso_a4_210x297mm"], (210, 297))
        dpi = [int(text.removesuffix("dpi")) for text in printer["printer-resolution-supported"]]
        self.assertEqual(answer["resolutions"], [{"x_dpi": x, "y_dpi": x} for x in dpi])


class Jobs(StatusTest):
    def test_a_held_job(self):
        # The non-ASCII queue's name reaches cupsd percent-encoded in the job's printer URI.
        for queue in (JOBS_QUEUE, cups_fixture.FANCY_QUEUE):
            with self.subTest(queue=queue):
                job = WORLD.lp(queue, "-H", "indefinite")
                self.addCleanup(WORLD.tool, "cancel", "-h", WORLD.server, str(job))
                described = self.info(printer=queue, job=job)
                self.assertEqual(described["job"],
                                 {"id": job, "state": "held",
                                  "reasons": ["job-hold-until-specified"], "pages": 0})
                self.assertEqual(list(described), INFO_MEMBERS + ["job"])

    def test_a_canceled_job(self):
        job = WORLD.lp(JOBS_QUEUE, "-H", "indefinite")
        WORLD.tool("cancel", "-h", WORLD.server, str(job))
        self.assertEqual(self.wait_for_job_state(JOBS_QUEUE, job, {"canceled"}), "canceled")

    def test_a_completed_job_counts_its_pages(self):
        job = WORLD.lp(JOBS_QUEUE, "-t", "plain label")
        self.assertEqual(self.wait_for_job_state(JOBS_QUEUE, job, FINAL_STATES), "completed")
        described = self.info(printer=JOBS_QUEUE, job=job)["job"]
        # cupsd leaves "processing-to-stop-point" on some completed jobs; it means nothing then.
        self.assertLessEqual(set(described["reasons"]), {"job-completed-successfully"})
        self.assertEqual(described["pages"], 1)

    def test_unknown_jobs_fail(self):
        other_queues_job = WORLD.lp(JOBS_QUEUE, "-H", "indefinite")
        self.addCleanup(WORLD.tool, "cancel", "-h", WORLD.server, str(other_queues_job))
        for printer, job in ((JOBS_QUEUE, 999999), (DEFAULT_QUEUE, other_queues_job)):
            with self.subTest(printer=printer, job=job):
                self.refused("printinfo", "1", settings(printer=printer, job=job))
        for job in (0, -3, "7", 2.5):
            with self.subTest(job=job):
                self.refused("printinfo", "1", settings(printer=JOBS_QUEUE, job=job))


class WaitingPrints(StatusTest):
    def test_a_print_that_does_not_wait_answers_as_before(self):
        answer, _ = self.timed_print(printer=JOBS_QUEUE, title=SLOW)
        self.addCleanup(WORLD.tool, "cancel", "-h", WORLD.server, str(answer["job"]))
        self.assertEqual(list(answer), ["response", "job"])

    def test_waits_for_the_end_of_the_job(self):
        cases = [
            ("plain label", "completed", {"job-completed-successfully"}),
            (FAIL, "aborted", {"aborted-by-system", "job-aborted-by-system"}),
        ]
        for title, state, reasons in cases:
            with self.subTest(title=title):
                answer, _ = self.timed_print(printer=JOBS_QUEUE, title=title, wait=True)
                self.assertEqual(list(answer), ["response", "job", "job_status", "final"])
                self.assertEqual(answer["response"], "Printed")
                self.assertTrue(answer["final"])
                self.assertEqual(answer["job_status"]["id"], answer["job"])
                self.assertEqual(answer["job_status"]["state"], state)
                self.assertLessEqual(set(answer["job_status"]["reasons"]), reasons)
                # The print system says the same afterwards.
                self.assertEqual(self.info(printer=JOBS_QUEUE, job=answer["job"])["job"],
                                 answer["job_status"])

    def test_a_job_that_outlives_the_bound_answers_its_state_then(self):
        for queue, title in ((JOBS_QUEUE, SLOW), (EMPTY_QUEUE, MEDIA_EMPTY)):
            with self.subTest(queue=queue):
                self.addCleanup(WORLD.restart_queue, queue)
                answer, took = self.timed_print(printer=queue, title=title, wait=True,
                                                wait_seconds=2)
                self.assertFalse(answer["final"])
                self.assertNotIn(answer["job_status"]["state"], FINAL_STATES)
                self.assertGreaterEqual(took, 2)
                self.assertLess(took, 10)

    def test_wait_settings_are_checked_before_a_job_exists(self):
        for members in ({"wait": "yes"}, {"wait": True, "wait_seconds": 31},
                        {"wait": True, "wait_seconds": 0}, {"wait_seconds": 1.5}):
            with self.subTest(members=members):
                jobs_before = WORLD.job_ids()
                self.refused("print", "1", settings(printer=JOBS_QUEUE, data="x", **members))
                self.assertEqual(WORLD.job_ids(), jobs_before)

    def test_no_more_than_the_bound_of_prints_wait_at_once(self):
        # Another process holds every waiting place but one, then all of them.
        holder = subprocess.Popen(
            [sys.executable, "-c", HOLD_PLACES, WAITING_PLACES, str(MOST_WAITING_PRINTS - 1)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        self.addCleanup(WORLD.restart_queue, JOBS_QUEUE)
        answer, took = self.timed_print(printer=JOBS_QUEUE, title=SLOW, wait=True, wait_seconds=2)
        self.assertFalse(answer["final"])
        self.assertGreaterEqual(took, 2, "the last free place must let the print wait")
        holder.stdin.close()
        holder.wait(10)
        holder = subprocess.Popen(
            [sys.executable, "-c", HOLD_PLACES, WAITING_PLACES, str(MOST_WAITING_PRINTS)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        answer, took = self.timed_print(printer=JOBS_QUEUE, title=SLOW, wait=True, wait_seconds=5)
        self.assertFalse(answer["final"])
        self.assertIn(answer["job_status"]["state"], {"pending", "processing"})
        self.assertLess(took, 4, "with every place taken the print must not wait")


# Locks the first N bytes of the waiting places' file, as N waiting Ravlo.exe would, until its
# standard input closes.
HOLD_PLACES = """
import fcntl, os, sys
descriptor = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
for place in range(int(sys.argv[2])):
    fcntl.lockf(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, place)
print("held", flush=True)
sys.stdin.read()
"""


class ThroughTheService(StatusTest):
    @classmethod
    def setUpClass(cls):
        SERVICE.start()

    def envelope(self, target, prefix):
        status, body = SERVICE.get(target)
        self.assertEqual(status, 200)
        text = body.decode("ascii")
        self.assertTrue(text.startswith(prefix), text)
        return json.loads(text[text.index("(") + 1:-1])

    def query(self, **members):
        return "version=1&settings=" + urllib.parse.quote(json.dumps(members), safe="")

    def test_a_waiting_print_and_the_job_asked_after(self):
        printed = self.envelope("/print?" + self.query(printer=JOBS_QUEUE, data="^XA^XZ",
                                                       title="through the service", wait=True),
                                'callback_print({"srv_version":"1.5","status":"1", '
                                '"response":"Printed","job":')
        self.assertTrue(printed["final"])
        self.assertEqual(printed["job_status"]["state"], "completed")
        info = self.envelope("/printerinfo?" + self.query(printer=IPP_QUEUE),
                             'callback_printerinfo({"srv_version":"1.5","status":"1", '
                             '"printer":"Label_IPP"')
        self.assertIn("iso_a4_210x297mm", [paper["name"] for paper in info["papers"]])
        asked = self.envelope("/printerinfo?" + self.query(printer=JOBS_QUEUE,
                                                           job=printed["job"]),
                              'callback_printerinfo({"srv_version":"1.5","status":"1", ')
        self.assertEqual(asked["job"], printed["job_status"])
        self.assertEqual(SERVICE.get("/printerinfo?" + self.query(printer=JOBS_QUEUE,
                                                                  job=999999)),
                         (200, b'callback_printerinfo({"srv_version":"1.5","status":"0", '
                               b'"response":"Request failed"})'))


if __name__ == "__main__":
    try:
        cups_fixture.run_tests(__name__)
    finally:
        for name in os.listdir(TEMPORARY):
            os.remove(os.path.join(TEMPORARY, name))
        os.rmdir(TEMPORARY)
