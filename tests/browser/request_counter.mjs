// A relay in front of the service that holds the service's own certificate,
// so it sees each request a browser sends (HTTP/1.1 request heads, HTTP/2
// HEADERS frames) before passing it on over TLS of its own. A browser may
// open a connection and finish a handshake before it decides to refuse a
// request, so a test that nothing reached the service counts requests, not
// connections.
import fs from "node:fs";
import path from "node:path";
import tls from "node:tls";

const H2_PREFACE_BYTES = 24;
const H2_FRAME_HEADER_BYTES = 9;
const H2_HEADERS = 0x1;

// Counts the requests in what one browser connection sends.
function requestParser(protocol, onRequest) {
  let pending = Buffer.alloc(0);
  let skipPreface = protocol === "h2";
  return (chunk) => {
    if (protocol !== "h2") {
      // One request line starts every HTTP/1.1 request the browser sends.
      for (const line of chunk.toString("latin1").split("\r\n")) if (/^[A-Z]+ \S+ HTTP\/1\.1$/.test(line)) onRequest();
      return;
    }
    pending = Buffer.concat([pending, chunk]);
    if (skipPreface) {
      if (pending.length < H2_PREFACE_BYTES) return;
      pending = pending.subarray(H2_PREFACE_BYTES);
      skipPreface = false;
    }
    while (pending.length >= H2_FRAME_HEADER_BYTES) {
      const length = pending.readUIntBE(0, 3);
      if (pending.length < H2_FRAME_HEADER_BYTES + length) return;
      if (pending[3] === H2_HEADERS) onRequest();
      pending = pending.subarray(H2_FRAME_HEADER_BYTES + length);
    }
  };
}

export async function startRequestCounter(service, authorityPem) {
  const sockets = new Set();
  let requests = 0;
  const relay = tls.createServer({
    key: fs.readFileSync(path.join(service.workdir, "2024.key")),
    cert: fs.readFileSync(path.join(service.workdir, "2024.pem")),
    ALPNProtocols: ["h2", "http/1.1"],
  }, (client) => {
    const upstream = tls.connect({
      host: "127.0.0.1",
      port: service.port,
      ca: authorityPem,
      ALPNProtocols: [client.alpnProtocol || "http/1.1"],
    });
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.once("close", () => sockets.delete(socket));
      socket.on("error", () => {
        client.destroy();
        upstream.destroy();
      });
    }
    client.on("data", requestParser(client.alpnProtocol, () => requests++));
    client.pipe(upstream).pipe(client);
  });
  await new Promise((resolve) => relay.listen(0, "127.0.0.1", resolve));
  return {
    url: `https://127.0.0.1:${relay.address().port}`,
    requests: () => requests,
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      relay.close(resolve);
    }),
  };
}
