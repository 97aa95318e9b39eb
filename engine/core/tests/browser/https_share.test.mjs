// The browser share over HTTPS in headless Chromium (which ignores the
// self-signed certificate): while a share is active a browser is served
// without a client certificate; without one its handshake is refused.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Harness, launchBrowser, makeIdentity, randomBytes, removeDir, savedBytes, tempDir } from './support.mjs';

const TIMEOUT = { timeout: 120000 };

let dir;
let identity;
let browser;

before(async () => {
  dir = tempDir();
  identity = makeIdentity(dir);
  browser = await launchBrowser({ ignoreHTTPSErrors: true });
});

after(async () => {
  await browser?.close();
  removeDir(dir);
});

describe('browser share over HTTPS', () => {
  test('the download page lists and serves the shared file', TIMEOUT, async () => {
    const bytes = randomBytes(123457);
    const source = path.join(dir, 'shared.bin');
    fs.writeFileSync(source, bytes);
    const harness = await Harness.start({
      ...identity,
      webMode: 'download',
      webFiles: { s1: { id: 's1', fileName: 'shared.bin', size: bytes.length, fileType: 'application/octet-stream' } }
    }, ['--download', 's1=' + source]);
    const page = await browser.context.newPage();
    try {
      assert.ok(harness.url('/').startsWith('https://'));
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (1)');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('.card')]);
      assert.ok((await savedBytes(download, dir)).equals(bytes));
    } finally {
      await page.close();
      await harness.stop();
    }
  });

  test('the upload page sends a file and tells the server it speaks HTTPS', TIMEOUT, async () => {
    const bytes = randomBytes(54321);
    const source = path.join(dir, 'upload.bin');
    fs.writeFileSync(source, bytes);
    const saveDir = tempDir('zelvo-https-save-');
    const harness = await Harness.start({ ...identity, webMode: 'upload' }, ['--save-dir', saveDir]);
    const page = await browser.context.newPage();
    try {
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#hint').textContent === 'Place items to share.');
      await page.setInputFiles('#picker', [source]);
      await harness.waitFor((e) => e.type === 'sessionEnd' && e.reason === 'finished');
      const offer = await harness.waitFor((e) => e.type === 'prepareUpload');
      assert.equal(offer.protocol, 'HTTPS');
      assert.ok(fs.readFileSync(path.join(saveDir, 'upload.bin')).equals(bytes));
    } finally {
      await page.close();
      await harness.stop();
      removeDir(saveDir);
    }
  });

  test('without a share the browser, which has no client certificate, is refused', TIMEOUT, async () => {
    const harness = await Harness.start({ ...identity, webMode: 'off' });
    const page = await browser.context.newPage();
    try {
      await assert.rejects(page.goto(harness.url('/')), /ERR_/);
    } finally {
      await page.close();
      await harness.stop();
    }
  });
});
