// Shared pieces of the browser tests: the server harness as a child process
// on loopback, headless Chromium with a fresh profile, and temporary folders.

import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

let chromium;
try {
  ({ chromium } = await import(path.join(here, 'node_modules', 'playwright-core', 'index.mjs')));
} catch (error) {
  throw new Error('playwright-core is missing: run npm ci in ' + here + ' (scripts/test.sh does)');
}

// The harness binary comes from the build, as the first argument or from
// ZELVO_SERVER_HARNESS.
export function harnessPath() {
  const fromArgs = process.argv[2];
  const found = fromArgs || process.env.ZELVO_SERVER_HARNESS;
  if (!found || !fs.existsSync(found)) {
    throw new Error('server_harness not found; pass its path as the first argument');
  }
  return found;
}

export function tempDir(prefix = 'zelvo-web-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function removeDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
}

export function randomBytes(size) {
  return crypto.randomBytes(size);
}

// A self-signed device identity made with openssl.
export function makeIdentity(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key,
    '-out', cert, '-days', '2', '-subj', '/CN=Zelvo Test'], { stdio: 'ignore' });
  return { privateKey: fs.readFileSync(key, 'utf8'), certificate: fs.readFileSync(cert, 'utf8') };
}

// One running server harness and the events it printed.
export class Harness {
  static async start(config, extraArgs = []) {
    const full = {
      port: 0,
      alias: 'Zelvo Test',
      fingerprint: 'TEST-FINGERPRINT',
      verifyChecksums: true,
      webMode: 'off',
      ...config
    };
    const child = spawn(harnessPath(), ['--config', JSON.stringify(full), ...extraArgs], {
      stdio: ['pipe', 'pipe', 'inherit']
    });
    const harness = new Harness(child, full);
    const started = await harness.waitFor((e) => e.type === 'started' || e.type === 'startFailed');
    if (started.type !== 'started') throw new Error('harness failed to start: ' + started.error);
    harness.port = started.port;
    return harness;
  }

  constructor(child, config) {
    this.child = child;
    this.config = config;
    this.events = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => child.on('exit', resolve));
    createInterface({ input: child.stdout }).on('line', (line) => {
      let event;
      try {
        event = JSON.parse(line);
      } catch (e) {
        return;
      }
      this.events.push(event);
      this.waiters = this.waiters.filter((waiter) => !waiter(event));
    });
  }

  url(pathAndQuery = '/') {
    const scheme = this.config.certificate ? 'https' : 'http';
    return scheme + '://127.0.0.1:' + this.port + pathAndQuery;
  }

  // The first event (already printed or still to come) that fits.
  waitFor(predicate, timeoutMs = 20000) {
    const seen = this.events.find(predicate);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no such harness event')), timeoutMs);
      this.waiters.push((event) => {
        if (!predicate(event)) return false;
        clearTimeout(timer);
        resolve(event);
        return true;
      });
    });
  }

  count(type) {
    return this.events.filter((e) => e.type === type).length;
  }

  async stop() {
    this.child.stdin.end();
    await this.exited;
  }
}

// Headless Chromium with a fresh profile of its own; downloads allowed.
export async function launchBrowser(options = {}) {
  const profile = tempDir('zelvo-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    acceptDownloads: true,
    ...options
  });
  return {
    context,
    async close() {
      await context.close();
      removeDir(profile);
    }
  };
}

// Reads a saved download whole.
export async function savedBytes(download, dir) {
  const target = path.join(dir, 'download-' + crypto.randomUUID());
  await download.saveAs(target);
  return fs.readFileSync(target);
}
