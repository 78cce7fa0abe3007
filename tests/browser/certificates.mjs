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

// A web site's certificate for `hostname`, from an authority of its own that
// may vouch for that name alone; `authority` is the file to trust.
export function siteCertificate(dir, hostname) {
  fs.mkdirSync(dir, { recursive: true });
  const file = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
    "-subj", `/CN=${hostname} test authority`, "-keyout", file("ca.key"), "-out", file("ca.pem"),
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
    "-addext", `nameConstraints=critical,permitted;DNS:${hostname}`);
  openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
    "-subj", `/CN=${hostname}`, "-keyout", file("site.key"), "-out", file("site.csr"));
  fs.writeFileSync(file("site.ext"), `subjectAltName=DNS:${hostname}\nextendedKeyUsage=serverAuth\n`);
  openssl("x509", "-req", "-in", file("site.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
    "-CAcreateserial", "-days", "2", "-extfile", file("site.ext"), "-out", file("site.pem"));
  return { authority: file("ca.pem"), key: fs.readFileSync(file("site.key")), cert: fs.readFileSync(file("site.pem")) };
}

const AUTHORITIES_FILE = "trusted-authorities.json";

// The authority files homeTrusting was given for `home`, for a browser that
// keeps its trust in a profile of its own.
export function authoritiesTrustedBy(home) {
  return JSON.parse(fs.readFileSync(path.join(home, AUTHORITIES_FILE), "utf8"));
}

export function homeTrusting(home, caDir, ...moreAuthorities) {
  const nssdb = path.join(home, ".pki", "nssdb");
  fs.mkdirSync(nssdb, { recursive: true });
  const certutil = (...args) => execFileSync("certutil", ["-d", `sql:${nssdb}`, ...args], { stdio: "pipe" });
  certutil("-N", "--empty-password");
  certutil("-A", "-t", "C,,", "-n", "labelserver test authority", "-i", path.join(caDir, "ca.pem"));
  moreAuthorities.forEach((authority, index) =>
    certutil("-A", "-t", "C,,", "-n", `test site authority ${index + 1}`, "-i", authority));
  fs.writeFileSync(path.join(home, AUTHORITIES_FILE), JSON.stringify([path.join(caDir, "ca.pem"), ...moreAuthorities]));
  return home;
}
