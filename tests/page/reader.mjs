// A `run` of the built reader for the browser tests: its own reader folder
// and Common folder in a temporary folder, the Telegram test double as the
// client library, a free port, and the access token read from its console.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const READER_BIN = process.env.RYX_READER_BIN;
export const FAKE_TDJSON = process.env.FAKE_TDJSON;

// A port that is free now. It lies below the range the system hands out for
// outgoing connections where it can: the reader is started on its port again
// after a stop, and a port from that range may meanwhile have become the local
// end of some connection, which keeps it from being bound.
function try_port(port) {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", (error) => (error.code === "EADDRINUSE" && port !== 0 ? resolve(0) : reject(error)));
    server.listen(port, "127.0.0.1", () => {
      const { port: bound } = server.address();
      server.close(() => resolve(bound));
    });
  });
}

async function free_port() {
  let low = 0;
  try {
    low = Number(fs.readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]);
  } catch {}
  const first = 10000;
  for (let attempt = 0; low - first >= 1000 && attempt < 20; attempt++) {
    const port = await try_port(first + Math.floor(Math.random() * (low - first)));
    if (port) return port;
  }
  return try_port(0);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function wait_for(predicate, timeout_ms = 10000, what = "condition") {
  const end = Date.now() + timeout_ms;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(100);
  }
}

// Records every text an element shows while it is visible. Flashes and
// banners hide again after a few seconds; on a busy machine a look at the
// page can come only after that, so a test waits for what was shown, not for
// what is shown at the moment it looks.
export async function watch_texts(page, selector) {
  const key = "__texts " + selector;
  await page.evaluate(([selector, key]) => {
    const node = document.querySelector(selector);
    const seen = (window[key] = []);
    const note = () => {
      if (!node.hidden && node.textContent) seen.push(node.textContent);
    };
    new MutationObserver(note).observe(node, { attributes: true, childList: true, subtree: true, characterData: true });
  }, [selector, key]);
  const texts = () => page.evaluate((key) => window[key], key);
  return {
    texts,
    async until(text, timeout_ms = 15000) {
      await wait_for(async () => (await texts()).some((t) => t.includes(text)), timeout_ms,
        `"${text}" in ${selector}`).catch(async (error) => {
        throw new Error(error.message + "; it showed " + JSON.stringify(await texts()));
      });
    },
  };
}

export class Reader {
  // api_key false: no key in the environment, so the user must give one.
  constructor(scenario, { api_key = true } = {}) {
    this.api_key = api_key;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "ryx-page-"));
    this.home = path.join(this.dir, "home");
    this.common = path.join(this.dir, "common");
    fs.mkdirSync(this.common, { recursive: true });
    this.scenario_path = path.join(this.dir, "scenario.json");
    fs.writeFileSync(this.scenario_path, JSON.stringify(scenario));
    this.control = path.join(this.dir, "telegram_control");
  }

  // Starts the reader on a free port, or on its own port again after a stop:
  // the page open in the browser stays on that address. A free port can be
  // taken by another program before the reader binds it; then the first
  // start is made again on another.
  async start() {
    const first = this.port === undefined;
    for (let attempt = 1; ; attempt++) {
      this.port ??= await free_port();
      if (await this.start_on_port()) break;
      if (!first || attempt === 8 || !this.out.includes("Address already in use")) {
        throw new Error("the reader did not start:\n" + this.out);
      }
      this.port = undefined;
    }
    this.token = /\/\?t=([A-Za-z0-9_-]+)/.exec(this.out)[1];
    this.url = "http://127.0.0.1:" + this.port + "/";
  }

  // Whether the reader started on this.port got ready (false: it ended first).
  async start_on_port() {
    const env = { ...process.env };
    for (const key of ["RYX_BRIDGE", "RYX_DEMO_UI", "RYX_FAKE_TDJSON_RECORD", "RYX_HOME", "RYX_API_ID", "RYX_API_HASH"]) {
      delete env[key];
    }
    Object.assign(env, {
      RYX_TDJSON: FAKE_TDJSON, RYX_FAKE_TDJSON_SCENARIO: this.scenario_path, RYX_FAKE_TDJSON_CONTROL: this.control,
      RYX_NO_KEYRING: "1",
    });
    if (this.api_key) Object.assign(env, { RYX_API_ID: "12345", RYX_API_HASH: "0123456789abcdef0123456789abcdef" });
    const args = ["--home", this.home, "--common", this.common, "--port", String(this.port), "--no-browser", "run"];
    this.child = spawn(READER_BIN, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    this.out = "";
    this.child.stdout.on("data", (d) => (this.out += d));
    this.child.stderr.on("data", (d) => (this.out += d));
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    // "close" comes once the output is read to its end, after "exit".
    let closed = false;
    this.child.on("close", () => (closed = true));
    const ready = () => this.out.includes("(press Ctrl+C to stop)\n\n");
    await wait_for(() => ready() || closed, 15000, "the reader to start").catch((error) => {
      throw new Error(error.message + ", it wrote:\n" + this.out);
    });
    return ready();
  }

  async stop() {
    this.child.kill("SIGINT");
    return await this.exited;
  }

  // A call of the API as the tests' own client, with the token header.
  async api(name, body) {
    const init = { headers: { "x-ryx-token": this.token } };
    if (body !== undefined) Object.assign(init, { method: "POST", body: JSON.stringify(body) });
    const answer = await fetch(this.url + "api/" + name, init);
    return { status: answer.status, body: await answer.json().catch(() => null) };
  }

  async wait_for_status(status) {
    return wait_for(async () => (await this.api("state")).body?.status === status, 10000, "status " + status);
  }

  // Hands a command to the Telegram test double and waits until it took it.
  async telegram(command) {
    fs.writeFileSync(this.control + ".tmp", JSON.stringify(command) + "\n");
    fs.renameSync(this.control + ".tmp", this.control);
    await wait_for(() => !fs.existsSync(this.control), 5000, "the test double to take " + JSON.stringify(command));
  }

  cleanup() {
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The text of a QR code given as SVG markup, read back by standard tools.
export function read_qr(svg, dir) {
  const file = path.join(dir, "qr.svg");
  fs.writeFileSync(file, svg);
  execFileSync("rsvg-convert", ["-w", "400", "-o", path.join(dir, "qr.png"), file]);
  return execFileSync("zbarimg", ["--quiet", "--raw", path.join(dir, "qr.png")]).toString().trim();
}
