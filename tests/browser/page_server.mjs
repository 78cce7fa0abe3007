// Serves demo/ over plain HTTP on a loopback port of its own, so the page's
// origin differs from the service's, as it does for a page on a web site.
import fs from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { DEMO_DIR } from "./paths.mjs";

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export async function startPageServer() {
  const server = http.createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://page").pathname).replace(/^\/+/, "") || "index.html";
    const file = path.join(DEMO_DIR, name);
    try {
      if (!file.startsWith(DEMO_DIR + path.sep)) throw new Error("outside demo/");
      const body = await fs.readFile(file);
      response.writeHead(200, { "Content-Type": CONTENT_TYPES[path.extname(file)] || "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
    }
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
