// The download page in headless Chromium against the server harness on
// loopback: listing, single downloads, the archive of several files, the PIN
// prompt, a declined session, the fallback to separate downloads, an approval
// that stays with its browser, and another site's page refused.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import { Harness, launchBrowser, randomBytes, removeDir, savedBytes, tempDir } from './support.mjs';

const TIMEOUT = { timeout: 120000 };

let dir;
let browser;

// Shared files: id -> { name, bytes }; written to disk and declared with
// their real sizes.
function share(files) {
  const webFiles = {};
  const args = [];
  for (const [id, file] of Object.entries(files)) {
    const onDisk = path.join(dir, 'source-' + id);
    fs.writeFileSync(onDisk, file.bytes);
    webFiles[id] = { id, fileName: file.name, size: file.bytes.length, fileType: 'application/octet-stream' };
    args.push('--download', id + '=' + onDisk);
  }
  return { webFiles, args };
}

async function startShare(files, config = {}, extraArgs = []) {
  const { webFiles, args } = share(files);
  return Harness.start({ webMode: 'download', webFiles, ...config }, [...args, ...extraArgs]);
}

// The entries of a stored ZIP archive, by its central directory; checks
// what every entry must look like on the way.
function readZip(archive) {
  const end = archive.length - 22;
  assert.equal(archive.readUInt32LE(end), 0x06054b50);
  const count = archive.readUInt16LE(end + 10);
  assert.equal(archive.readUInt16LE(end + 8), count);
  let at = archive.readUInt32LE(end + 16);
  assert.equal(at + archive.readUInt32LE(end + 12), end);
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.equal(archive.readUInt32LE(at), 0x02014b50);
    assert.equal(archive.readUInt16LE(at + 8), 0x0800);
    assert.equal(archive.readUInt16LE(at + 10), 0);
    const crc = archive.readUInt32LE(at + 16);
    const size = archive.readUInt32LE(at + 24);
    assert.equal(archive.readUInt32LE(at + 20), size);
    const nameLength = archive.readUInt16LE(at + 28);
    const name = archive.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    const local = archive.readUInt32LE(at + 42);
    assert.equal(archive.readUInt32LE(local), 0x04034b50);
    const dataStart = local + 30 + archive.readUInt16LE(local + 26);
    const data = archive.subarray(dataStart, dataStart + size);
    assert.equal(zlib.crc32(data), crc, name);
    entries.push({ name, data });
    at += 46 + nameLength;
  }
  return entries;
}

before(async () => {
  dir = tempDir();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  removeDir(dir);
});

describe('download page', () => {
  test('a single shared file is one card without "Download All" and downloads byte-identical', TIMEOUT, async () => {
    const bytes = randomBytes(300 * 1024 + 17);
    const harness = await startShare({ only: { name: 'photo one.jpg', bytes } });
    const page = await browser.context.newPage();
    try {
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (1)');
      assert.equal(await page.isVisible('#download-all'), false);
      assert.equal(await page.getAttribute('#files', 'class'), 'cards single');
      assert.equal(await page.textContent('.card .name'), 'photo one.jpg');
      assert.equal(await page.textContent('.card .size'), '300.0 KB');

      const [download] = await Promise.all([page.waitForEvent('download'), page.click('.card')]);
      assert.equal(download.suggestedFilename(), 'photo one.jpg');
      assert.ok((await savedBytes(download, dir)).equals(bytes));

      const session = await harness.waitFor((e) => e.type === 'webPrepareDownload');
      assert.equal(session.ip, '127.0.0.1');
      assert.match(session.userAgent, /Chrome/);
    } finally {
      await page.close();
      await harness.stop();
    }
  });

  test('a reload keeps the approval; another browser at the same address gets nothing from it', TIMEOUT, async () => {
    const bytes = randomBytes(1000);
    const harness = await startShare({ only: { name: 'one.bin', bytes } });
    const page = await browser.context.newPage();
    const other = await launchBrowser();
    const stranger = await other.context.newPage();
    const fetchStatus = (where, target) => where.evaluate(
      (url) => fetch(url, { method: url.includes('prepare') ? 'POST' : 'GET' }).then((r) => r.status), target);
    try {
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (1)');
      await page.reload();
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (1)');
      assert.equal(harness.count('webPrepareDownload'), 1);

      // The stranger knows the session id (it is the address) but holds no
      // cookie of the approval.
      await stranger.goto(harness.url('/i18n.json'));
      const download = '/api/trevalin/v2/download?sessionId=127.0.0.1&fileId=only';
      assert.equal(await fetchStatus(stranger, download), 403);
      assert.equal(await fetchStatus(page, download), 200);
      assert.equal(harness.count('webPrepareDownload'), 1);
    } finally {
      await page.close();
      await other.close();
      await harness.stop();
    }
  });

  test('another site\'s page cannot post to the server', TIMEOUT, async () => {
    const harness = await startShare({ only: { name: 'one.bin', bytes: randomBytes(10) } });
    const site = await Harness.start({ webMode: 'upload' });
    const page = await browser.context.newPage();
    try {
      // A simple cross-site request: the browser sends it without asking first.
      await page.goto(site.url('/'));
      await page.evaluate((url) => fetch(url, { method: 'POST', mode: 'no-cors' }),
        harness.url('/api/trevalin/v2/prepare-download'));
      // The share's own page, opened afterwards, is the only one asked about.
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (1)');
      assert.equal(harness.count('webPrepareDownload'), 1);
    } finally {
      await page.close();
      await site.stop();
      await harness.stop();
    }
  });

  test('"Download All" saves Zelvo-Files.zip with unique names and identical entries', TIMEOUT, async () => {
    const files = {
      f1: { name: 'photo.jpg', bytes: randomBytes(200000) },
      f2: { name: 'a.txt', bytes: Buffer.from('the first a\n') },
      f3: { name: 'a.txt', bytes: Buffer.from('the second a\n') },
      f4: { name: 'notes', bytes: randomBytes(999) },
      f5: { name: 'notes', bytes: randomBytes(1000) },
      f6: { name: '', bytes: randomBytes(10) },
      f7: { name: 'Ünïcode 文件.txt', bytes: Buffer.from('unicode\n') },
      f8: { name: 'empty.bin', bytes: Buffer.alloc(0) }
    };
    const expected = [
      ['photo.jpg', files.f1.bytes],
      ['a.txt', files.f2.bytes],
      ['a (1).txt', files.f3.bytes],
      ['notes', files.f4.bytes],
      ['notes (1)', files.f5.bytes],
      ['file', files.f6.bytes],
      ['Ünïcode 文件.txt', files.f7.bytes],
      ['empty.bin', files.f8.bytes]
    ];
    const harness = await startShare(files);
    const page = await browser.context.newPage();
    try {
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (8)');
      assert.equal(await page.isVisible('#download-all'), true);
      assert.equal(await page.locator('.card').count(), 8);

      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-all')]);
      assert.equal(download.suggestedFilename(), 'Zelvo-Files.zip');
      const zipPath = path.join(dir, 'all.zip');
      await download.saveAs(zipPath);
      await page.waitForFunction(() => !document.querySelector('#download-all').disabled);
      assert.equal(await page.textContent('#progress'), '');

      // unzip checks the archive's integrity; names and contents are read from
      // its central directory (this unzip shows UTF-8 names of archives made
      // on other systems in another character set).
      const check = spawnSync('unzip', ['-t', zipPath], { encoding: 'utf8' });
      assert.equal(check.status, 0, check.stdout + check.stderr);
      assert.match(check.stdout, /No errors detected/);
      const entries = readZip(fs.readFileSync(zipPath));
      assert.deepEqual(entries.map((e) => e.name), expected.map(([name]) => name));
      for (const [index, [name, bytes]] of expected.entries()) {
        assert.ok(entries[index].data.equals(bytes), name);
      }
      assert.equal(execFileSync('unzip', ['-p', zipPath, 'a (1).txt'], { encoding: 'utf8' }),
        'the second a\n');
      assert.equal(harness.count('webFileDownload'), 8);
    } finally {
      await page.close();
      await harness.stop();
    }
  });

  test('a file whose content cannot be read ends "Download All" with its status', TIMEOUT, async () => {
    const files = { g1: { name: 'ok.txt', bytes: Buffer.from('fine') } };
    const { webFiles, args } = share(files);
    webFiles.g2 = { id: 'g2', fileName: 'gone.txt', size: 10, fileType: 'text/plain' };
    const harness = await Harness.start({ webMode: 'download', webFiles },
      [...args, '--download', 'g2=' + path.join(dir, 'does-not-exist')]);
    const page = await browser.context.newPage();
    try {
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (2)');
      await page.click('#download-all');
      await page.waitForFunction(() => document.querySelector('#progress').textContent === 'Download error (500)');
      assert.equal(await page.isDisabled('#download-all'), false);
    } finally {
      await page.close();
      await harness.stop();
    }
  });

  test('the PIN prompt: a wrong PIN is asked again, the right one lists the files', TIMEOUT, async () => {
    const harness = await startShare({ p1: { name: 'secret.txt', bytes: Buffer.from('secret') } },
      { webPin: '1234' });
    const page = await browser.context.newPage();
    const prompts = [];
    const answers = ['0000', '1234'];
    page.on('dialog', (dialog) => {
      prompts.push(dialog.message());
      dialog.accept(answers.shift());
    });
    try {
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (1)');
      assert.deepEqual(prompts, ['Enter PIN', 'Enter PIN\nInvalid PIN']);
      assert.equal(harness.count('webPrepareDownload'), 1);

      // Reloading keeps the approved session: no new request, no prompt.
      await page.reload();
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (1)');
      assert.equal(prompts.length, 2);
      assert.equal(harness.count('webPrepareDownload'), 1);
    } finally {
      await page.close();
      await harness.stop();
    }
  });

  test('the PIN in the address is sent first; an empty prompt shows the invalid-PIN text', TIMEOUT, async () => {
    const harness = await startShare({ p1: { name: 'secret.txt', bytes: Buffer.from('secret') } },
      { webPin: 'a b' });
    const first = await browser.context.newPage();
    const second = await browser.context.newPage();
    second.on('dialog', (dialog) => dialog.accept(''));
    try {
      await first.goto(harness.url('/?pin=a%20b'));
      await first.waitForFunction(() => document.querySelector('#status').textContent === 'Files (1)');

      await second.goto(harness.url('/'));
      await second.waitForFunction(() => document.querySelector('#status').textContent === 'Invalid PIN');
    } finally {
      await first.close();
      await second.close();
      await harness.stop();
    }
  });

  test('three wrong PINs shut the browser out', TIMEOUT, async () => {
    const harness = await startShare({ p1: { name: 'secret.txt', bytes: Buffer.from('secret') } },
      { webPin: '1234' });
    const page = await browser.context.newPage();
    const answers = ['1', '2', '3', '1234'];
    page.on('dialog', (dialog) => dialog.accept(answers.shift()));
    try {
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Too many attempts');
      assert.equal(harness.count('webPrepareDownload'), 0);
    } finally {
      await page.close();
      await harness.stop();
    }
  });

  test('a declined session shows the rejection text', TIMEOUT, async () => {
    const harness = await startShare({ d1: { name: 'x.txt', bytes: Buffer.from('x') } }, {},
      ['--policy', 'decline-all']);
    const page = await browser.context.newPage();
    try {
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Rejected');
      assert.equal(await page.locator('.card').count(), 0);
    } finally {
      await page.close();
      await harness.stop();
    }
  });

  test('more files than an archive without ZIP64 can hold are downloaded one by one', { timeout: 300000 }, async () => {
    const harness = await startShare({ z1: { name: 'z.txt', bytes: Buffer.from('z') } });
    const page = await browser.context.newPage();
    // Listing 65,536 cards takes a while on a small, busy machine.
    page.setDefaultTimeout(240000);
    // The answer is replaced with one listing 65,536 empty files.
    await page.route('**/api/trevalin/v2/prepare-download*', (route) => {
      const many = {};
      for (let i = 0; i < 65536; i++) {
        const id = 'id' + i;
        many[id] = { id, fileName: 'n' + i + '.txt', size: 0, fileType: 'text/plain' };
      }
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ info: { alias: 'x', version: '2.2', fingerprint: 'f', download: true },
          sessionId: '127.0.0.1', files: many })
      });
    });
    try {
      await page.goto(harness.url('/'));
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'Files (65536)');
      // The first progress text is kept as it appears: the count moves on quickly.
      await page.evaluate(() => {
        const progress = document.querySelector('#progress');
        window.firstProgress = null;
        new MutationObserver(() => {
          if (window.firstProgress === null && progress.textContent.startsWith('Downloading ')) {
            window.firstProgress = progress.textContent;
          }
        }).observe(progress, { childList: true, characterData: true, subtree: true });
      });
      await page.click('#download-all');
      await page.waitForFunction(() => window.firstProgress !== null);
      assert.equal(await page.evaluate(() => window.firstProgress), 'Downloading 1 / 65536\u2026');
    } finally {
      await page.close();
      await harness.stop();
    }
  });

  test('without a share "/" shows the forbidden page', TIMEOUT, async () => {
    const harness = await Harness.start({ webMode: 'off' });
    const page = await browser.context.newPage();
    try {
      const response = await page.goto(harness.url('/'));
      assert.equal(response.status(), 403);
      assert.equal(await page.textContent('h1'), '403 Forbidden');
      assert.equal(await page.title(), 'Zelvo');
    } finally {
      await page.close();
      await harness.stop();
    }
  });
});
