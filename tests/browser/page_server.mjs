// Serves folders over HTTP (or HTTPS, given a key and certificate) on a
// loopback address and port of their own, so the page's origin differs from
// the service's, as it does for a page on a web site. Each mount maps a URL
// prefix to a folder; by default demo/ is the whole site.
import fs from "node:fs/promises";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import { DEMO_DIR } from "./paths.mjs";

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

function fileFor(mounts, urlPath) {
  for (const [prefix, folder] of Object.entries(mounts).sort(([a], [b]) => b.length - a.length)) {
    if (!urlPath.startsWith(prefix)) continue;
    const file = path.join(folder, urlPath.slice(prefix.length) || "index.html");
    return file.startsWith(folder + path.sep) ? file : null;
  }
  return null;
}

export async function startPageServer({ mounts = { "/": DEMO_DIR }, host = "127.0.0.1", hostname = host, tls } = {}) {
  const serve = async (request, response) => {
    const file = fileFor(mounts, decodeURIComponent(new URL(request.url, "http://page").pathname));
    try {
      if (!file) throw new Error("outside the site");
      const body = await fs.readFile(file);
      response.writeHead(200, { "Content-Type": CONTENT_TYPES[path.extname(file)] || "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
    }
  };
  const server = tls ? https.createServer(tls, serve) : http.createServer(serve);
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, host, resolve);
  });
  return {
    port: server.address().port,
    origin: `${tls ? "https" : "http"}://${hostname}:${server.address().port}`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}
