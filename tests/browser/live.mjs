// The real parts behind the live page tests: the tapquill-web process, the emulated tag's
// control socket, and the NDEF bytes the tests put onto the tag.
import { spawn } from "node:child_process";
import net from "node:net";
import { sleep } from "./support.mjs";

// One control command per connection: the reply is "* " data lines, then "ok [VALUE]" or
// "error MESSAGE".
export class VirtualTag {
  constructor(socketPath = process.env.VIRTUAL_TAG_CONTROL) {
    this.socketPath = socketPath;
  }

  ctl(line) {
    if (!this.socketPath) {
      return Promise.reject(new Error("VIRTUAL_TAG_CONTROL is not set: run under scripts/virtual-reader"));
    }
    return new Promise((resolve, reject) => {
      const socket = net.createConnection(this.socketPath);
      let text = "";
      const data = [];
      socket.setEncoding("utf8");
      socket.on("connect", () => socket.write(line + "\n"));
      socket.on("data", (chunk) => {
        text += chunk;
        let end;
        while ((end = text.indexOf("\n")) >= 0) {
          const reply = text.slice(0, end);
          text = text.slice(end + 1);
          if (reply.startsWith("* ")) {
            data.push(reply.slice(2));
          } else if (reply === "ok" || reply.startsWith("ok ")) {
            socket.end();
            resolve({ value: reply.slice(3), data });
          } else if (reply.startsWith("error")) {
            socket.end();
            reject(new Error(`virtual tag: ${line}: ${reply}`));
          }
        }
      });
      socket.on("error", reject);
    });
  }

  async status() {
    const { value } = await this.ctl("status");
    return Object.fromEntries(value.split(" ").map((pair) => pair.split("=")));
  }

  async dump() {
    return (await this.ctl("dump")).value.replace(/:/g, "").toLowerCase();
  }
}

// tapquill-web on 127.0.0.1:port. It prints its start-up line once it listens.
export class Service {
  constructor(binary) {
    this.binary = binary;
    this.child = null;
    this.port = 0;
  }

  async start(port, timeoutMs = 90000) {
    this.port = port;
    const end = Date.now() + timeoutMs;
    // A port the previous run of the service was using may stay taken for a while.
    for (;;) {
      const outcome = await this.#spawnOnce(port);
      if (outcome.ok) return;
      if (Date.now() > end || !/^bind /m.test(outcome.stderr)) {
        throw new Error(`tapquill-web did not start: ${outcome.stderr}`);
      }
      await sleep(250);
    }
  }

  #spawnOnce(port) {
    return new Promise((resolve) => {
      const child = spawn(this.binary, [], {
        env: { ...process.env, NFC_PORT: String(port) },
        stdio: ["ignore", "pipe", "pipe"],
      });
      let stdout = "";
      let stderr = "";
      child.stdout.setEncoding("utf8");
      child.stderr.setEncoding("utf8");
      child.stdout.on("data", (chunk) => {
        stdout += chunk;
        if (stdout.includes(`Tapquill running on http://127.0.0.1:${port}\n`)) {
          this.child = child;
          resolve({ ok: true });
        }
      });
      child.stderr.on("data", (chunk) => (stderr += chunk));
      child.on("error", (e) => resolve({ ok: false, stderr: String(e) }));
      child.on("exit", (code, signal) => {
        if (this.child === child) this.child = null;
        resolve({ ok: false, stderr: `${stderr}(exit ${code ?? signal})` });
      });
    });
  }

  async stop() {
    const child = this.child;
    if (!child) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await exited;
  }
}

// NDEF records and the Type 2 TLV around them, built here independently of the codec.
const utf8 = (text) => [...new TextEncoder().encode(text)];

function record(type, payload) {
  // Short record of a well-known type; the message flags are set by `tlv`.
  return { type: utf8(type), payload };
}

export const ndef = {
  text(value) {
    return record("T", [0x02, ...utf8("en"), ...utf8(value)]);
  },
  uri(value) {
    const prefixes = [[0x04, "https://"], [0x05, "tel:"]];
    for (const [code, prefix] of prefixes) {
      if (value.startsWith(prefix)) return record("U", [code, ...utf8(value.slice(prefix.length))]);
    }
    return record("U", [0x00, ...utf8(value)]);
  },
  smartPoster(link) {
    return record("Sp", ndef.message([ndef.uri(link)]));
  },
  message(records) {
    return records.flatMap((r, i) => {
      let flags = 0x11; // SR, TNF well-known
      if (i === 0) flags |= 0x80;
      if (i === records.length - 1) flags |= 0x40;
      return [flags, r.type.length, r.payload.length, ...r.type, ...r.payload];
    });
  },
  tlv(...records) {
    const message = ndef.message(records);
    return [0x03, message.length, ...message, 0xfe];
  },
  pad(bytes) {
    const padded = [...bytes];
    while (padded.length % 4 !== 0) padded.push(0);
    return padded;
  },
  hex(bytes) {
    return bytes.map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join("");
  },
};
