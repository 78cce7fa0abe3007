// A certificate authority of the test's own, made through the project's
// script, and a browser profile home whose NSS database trusts it: the page
// reaches the service the way it would on a workstation that imported the
// authority, with no certificate errors ignored.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { REPO } from "./paths.mjs";

const MAKE_CERT = path.join(REPO, "scripts", "make_cert.sh");

export function certificatePairFor(workdir, caDir) {
  execFileSync(MAKE_CERT, [workdir, caDir], { stdio: ["ignore", "ignore", "inherit"] });
  return fs.readFileSync(path.join(caDir, "ca.pem"));
}

export function homeTrusting(home, caDir) {
  const nssdb = path.join(home, ".pki", "nssdb");
  fs.mkdirSync(nssdb, { recursive: true });
  const certutil = (...args) => execFileSync("certutil", ["-d", `sql:${nssdb}`, ...args], { stdio: "pipe" });
  certutil("-N", "--empty-password");
  certutil("-A", "-t", "C,,", "-n", "labelserver test authority", "-i", path.join(caDir, "ca.pem"));
  return home;
}
