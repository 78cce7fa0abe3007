// Types of labelserver.global.js, the classic-script build: one global.
import type * as Library from "./labelserver.js";

declare global {
  var labelserver: typeof Library;
}

export {};
