// Makes labelserver.global.js, the classic-script build that sets one global,
// `labelserver`, from the ES module labelserver.js: its `export` keywords go
// and the whole is wrapped in a function of its own. `--check` only tells
// whether the file on disk is what this would write.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const MODULE = path.join(HERE, "labelserver.js");
const CLASSIC = path.join(HERE, "labelserver.global.js");
const EXPORTED = ["LabelServer", "LabelServerError"];

function classicBuild(source) {
  if (/^\s*(import\b|export\s*\{|export\s+default\b)/m.test(source)) {
    throw new Error("labelserver.js has an import or export form this build does not turn into a classic script");
  }
  const body = source.replace(/^export (?=(class|function|const|let|async function) )/gm, "");
  for (const name of EXPORTED) {
    if (!new RegExp(`^(class|function|const|let) ${name}\\b`, "m").test(body)) throw new Error(`${name} is not declared`);
  }
  return [
    "// Generated from labelserver.js by build.mjs (npm run build): do not edit.",
    "// The classic-script build: sets the one global `labelserver`, holding",
    `// ${EXPORTED.join(" and ")}.`,
    "(function () {",
    '"use strict";',
    body.trimEnd(),
    "",
    `globalThis.labelserver = Object.freeze({ ${EXPORTED.join(", ")} });`,
    "})();",
    "",
  ].join("\n");
}

const wanted = classicBuild(fs.readFileSync(MODULE, "utf8"));
if (process.argv.includes("--check")) {
  const current = fs.existsSync(CLASSIC) ? fs.readFileSync(CLASSIC, "utf8") : "";
  if (current !== wanted) {
    console.error("labelserver.global.js is not built from the labelserver.js beside it: run `node client/build.mjs`");
    process.exit(1);
  }
  console.log("labelserver.global.js is up to date");
} else {
  fs.writeFileSync(CLASSIC, wanted);
  console.log(`wrote ${path.relative(process.cwd(), CLASSIC)}`);
}
