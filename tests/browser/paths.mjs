import path from "node:path";
import { fileURLToPath } from "node:url";

export const HERE = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(HERE, "..", "..");
export const DEMO_DIR = path.join(REPO, "demo");
export const CLIENT_DIR = path.join(REPO, "client");
export const FIXTURE_DIR = path.join(HERE, "fixture");
export const RECORDING_UTILITY = path.join(REPO, "tests", "support", "labelserver_testing", "stand_in_utility.py");
