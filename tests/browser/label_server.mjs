// The real server binary in a temporary working directory, with the
// recording stand-in as its Ravlo.exe: it notes every argument vector it gets
// and prints whatever utility-output.bin holds.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import tls from "node:tls";
import { RECORDING_UTILITY } from "./paths.mjs";
import { certificatePairFor } from "./certificates.mjs";

const START_TIMEOUT_MS = 10000;

export async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

export class LabelServer {
  static async start(binary, workdir, caDir) {
    fs.mkdirSync(workdir, { recursive: true });
    const caPem = certificatePairFor(workdir, caDir);
    const port = await freePort();
    fs.writeFileSync(path.join(workdir, "configuration.txt"), `127.0.0.1 ${port}\n`);
    fs.copyFileSync(RECORDING_UTILITY, path.join(workdir, "Ravlo.exe"));
    fs.chmodSync(path.join(workdir, "Ravlo.exe"), 0o755);
    const server = new LabelServer(binary, workdir, port);
    await server.waitUntilServing(caPem);
    return server;
  }

  constructor(binary, workdir, port) {
    this.workdir = workdir;
    this.port = port;
    this.url = `https://127.0.0.1:${port}`;
    this.stderr = "";
    this.process = spawn(binary, [], {
      cwd: workdir,
      env: { ...process.env, PATH: "/usr/bin:/bin" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.process.stderr.on("data", (chunk) => (this.stderr += chunk));
    this.exited = new Promise((resolve) => this.process.once("exit", resolve));
  }

  // Serving means a handshake that verifies against the authority for the
  // very address the page uses.
  async waitUntilServing(caPem) {
    const deadline = Date.now() + START_TIMEOUT_MS;
    let lastError;
    while (Date.now() < deadline) {
      if (this.process.exitCode !== null) {
        throw new Error(`labelserver exited with ${this.process.exitCode}: ${this.stderr}`);
      }
      try {
        await new Promise((resolve, reject) => {
          const socket = tls.connect({ host: "127.0.0.1", port: this.port, ca: caPem, timeout: 2000 }, () => {
            socket.end();
            resolve();
          });
          socket.once("error", reject);
          socket.once("timeout", () => socket.destroy(new Error("handshake timed out")));
        });
        return;
      } catch (error) {
        lastError = error;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    throw new Error(`labelserver did not start serving: ${lastError}; ${this.stderr}`);
  }

  utilityPrints(text) {
    fs.writeFileSync(path.join(this.workdir, "utility-output.bin"), text);
  }

  utilityIsControlled(control) {
    fs.writeFileSync(path.join(this.workdir, "utility-control.json"), JSON.stringify(control));
  }

  // When each finished run started and ended, in seconds.
  utilityEnds() {
    const file = path.join(this.workdir, "utility-ends.jsonl");
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
  }

  // Each run as the utility noted it on starting: its id, when it started
  // (in seconds), and its arguments, exactly as bytes reached it.
  utilityRuns() {
    const file = path.join(this.workdir, "utility-runs.jsonl");
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => {
      const { id, started, args_hex: argsHex } = JSON.parse(line);
      return { id, started, args: argsHex.map((hex) => Buffer.from(hex, "hex").toString("utf8")) };
    });
  }

  utilityArguments() {
    return this.utilityRuns().map((run) => run.args);
  }

  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill("SIGKILL");
    await this.exited;
  }
}
