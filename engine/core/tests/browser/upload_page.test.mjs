// The upload page in headless Chromium against the server harness on
// loopback: chosen and dropped files arrive byte-identical; a declined offer,
// an empty acceptance, a busy server and the PIN prompt show their texts.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Harness, launchBrowser, randomBytes, removeDir, tempDir } from './support.mjs';

const TIMEOUT = { timeout: 120000 };
const REJECTED = 'The recipient has rejected the request.';
const BUSY = 'The recipient is busy with another request.';

let dir;
let browser;

function sourceFiles(count) {
  const folder = tempDir('zelvo-upload-source-');
  const files = [];
  for (let i = 0; i < count; i++) {
    const bytes = randomBytes(150000 + i * 4099);
    const file = path.join(folder, 'item-' + i + '.bin');
    fs.writeFileSync(file, bytes);
    files.push({ path: file, name: 'item-' + i + '.bin', bytes });
  }
  return { folder, files };
}

async function startUploadPage(config = {}, extraArgs = []) {
  const saveDir = tempDir('zelvo-upload-save-');
  const harness = await Harness.start({ webMode: 'upload', ...config },
    ['--save-dir', saveDir, ...extraArgs]);
  return { harness, saveDir };
}

// Waits until a run that has begun has ended (the button is back) and
// gives the status and progress lines.
async function runEnded(page) {
  await page.waitForFunction(() => !document.querySelector('#choose').hidden);
  return {
    status: await page.textContent('#status'),
    error: (await page.getAttribute('#status', 'class')).includes('error'),
    progress: await page.textContent('#progress')
  };
}

async function openPage(harness, query = '') {
  const page = await browser.context.newPage();
  await page.goto(harness.url('/' + query));
  await page.waitForFunction(() => document.querySelector('#hint').textContent === 'Place items to share.');
  return page;
}

before(async () => {
  dir = tempDir();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  removeDir(dir);
});

describe('upload page', () => {
  test('chosen files arrive byte-identical', TIMEOUT, async () => {
    const { folder, files } = sourceFiles(3);
    const { harness, saveDir } = await startUploadPage();
    const page = await openPage(harness);
    try {
      assert.equal(await page.textContent('h1'), 'Zelvo');
      assert.equal(await page.textContent('#choose'), 'Upload');
      await page.setInputFiles('#picker', files.map((f) => f.path));
      await harness.waitFor((e) => e.type === 'sessionEnd' && e.reason === 'finished');
      const ended = await runEnded(page);
      assert.deepEqual(ended, { status: '', error: false, progress: '3/3 file(s)' });
      for (const file of files) {
        assert.ok(fs.readFileSync(path.join(saveDir, file.name)).equals(file.bytes), file.name);
      }

      const offer = await harness.waitFor((e) => e.type === 'prepareUpload');
      assert.equal(offer.alias, 'Web Browser');
      assert.equal(offer.version, '2.1');
      assert.equal(offer.deviceType, 'WEB');
      assert.equal(offer.protocol, 'HTTP');
      assert.equal(offer.port, 0);
      assert.match(offer.fingerprint, /^web-[0-9a-f]{32}$/);
      assert.deepEqual(Object.keys(offer.files).sort(), ['0', '1', '2']);
      assert.equal(offer.files['1'].fileName, 'item-1.bin');
      assert.equal(offer.files['1'].size, files[1].bytes.length);
      assert.equal(offer.files['1'].fileType, 'application/octet-stream');
    } finally {
      await page.close();
      await harness.stop();
      removeDir(folder);
      removeDir(saveDir);
    }
  });

  test('dropped files are offered, folders left out', TIMEOUT, async () => {
    const { harness, saveDir } = await startUploadPage();
    const page = await openPage(harness);
    try {
      await page.evaluate(() => {
        // A page cannot make a dropped folder itself; the item named "folder"
        // reports itself as one, as a real folder's item does.
        const entryOf = DataTransferItem.prototype.webkitGetAsEntry;
        DataTransferItem.prototype.webkitGetAsEntry = function () {
          const file = this.getAsFile();
          return file && file.name === 'folder' ? { isDirectory: true, isFile: false } : entryOf.call(this);
        };
        const transfer = new DataTransfer();
        transfer.items.add(new File([''], 'folder'));
        transfer.items.add(new File(['dropped one'], 'one.txt', { type: 'text/plain' }));
        transfer.items.add(new File(['dropped two'], 'two.txt', { type: 'text/plain' }));
        for (const type of ['dragenter', 'dragover', 'drop']) {
          document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
        }
      });
      await harness.waitFor((e) => e.type === 'sessionEnd' && e.reason === 'finished');
      const ended = await runEnded(page);
      assert.equal(ended.progress, '2/2 file(s)');
      assert.equal(fs.readFileSync(path.join(saveDir, 'one.txt'), 'utf8'), 'dropped one');
      assert.equal(fs.readFileSync(path.join(saveDir, 'two.txt'), 'utf8'), 'dropped two');
      const offer = await harness.waitFor((e) => e.type === 'prepareUpload');
      assert.deepEqual(Object.keys(offer.files).sort(), ['0', '1']);
      assert.equal(offer.files['0'].fileName, 'one.txt');
      assert.equal(offer.files['1'].fileName, 'two.txt');
      assert.equal(offer.files['0'].fileType, 'text/plain');
      assert.deepEqual(fs.readdirSync(saveDir).sort(), ['one.txt', 'two.txt']);
    } finally {
      await page.close();
      await harness.stop();
      removeDir(saveDir);
    }
  });

  const refusals = [
    { name: 'a declined offer', args: ['--policy', 'decline-all'], text: REJECTED },
    { name: 'an empty acceptance', args: ['--policy', 'accept:'], text: REJECTED }
  ];
  for (const refusal of refusals) {
    test(refusal.name + ' shows its text', TIMEOUT, async () => {
      const { folder, files } = sourceFiles(1);
      const { harness, saveDir } = await startUploadPage({}, refusal.args);
      const page = await openPage(harness);
      try {
        await page.setInputFiles('#picker', files.map((f) => f.path));
        await harness.waitFor((e) => e.type === 'prepareUpload');
        await page.waitForFunction((text) => document.querySelector('#status').textContent === text, refusal.text);
        const ended = await runEnded(page);
        assert.equal(ended.error, true);
        assert.deepEqual(fs.readdirSync(saveDir), []);
      } finally {
        await page.close();
        await harness.stop();
        removeDir(folder);
        removeDir(saveDir);
      }
    });
  }

  test('a busy server shows its text', TIMEOUT, async () => {
    const { folder, files } = sourceFiles(1);
    const { harness, saveDir } = await startUploadPage();
    const page = await openPage(harness);
    try {
      // Another sender holds the session: accepted, nothing uploaded yet.
      const other = await fetch(harness.url('/api/trevalin/v2/prepare-upload'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          info: { alias: 'Other', version: '2.1', deviceType: 'desktop', fingerprint: 'other-device',
            port: 53317, protocol: 'http', download: false },
          files: { x: { id: 'x', fileName: 'x.bin', size: 5, fileType: 'application/octet-stream' } }
        })
      });
      assert.equal(other.status, 200);

      await page.setInputFiles('#picker', files.map((f) => f.path));
      await page.waitForFunction((text) => document.querySelector('#status').textContent === text, BUSY);
      assert.equal((await runEnded(page)).error, true);
    } finally {
      await page.close();
      await harness.stop();
      removeDir(folder);
      removeDir(saveDir);
    }
  });

  test('the PIN prompt: a wrong PIN is asked again, the right one sends the files', TIMEOUT, async () => {
    const { folder, files } = sourceFiles(1);
    const { harness, saveDir } = await startUploadPage({ pin: '2468' });
    const page = await openPage(harness);
    const prompts = [];
    const answers = ['1111', '2468'];
    page.on('dialog', (dialog) => {
      prompts.push(dialog.message());
      dialog.accept(answers.shift());
    });
    try {
      await page.setInputFiles('#picker', files.map((f) => f.path));
      await harness.waitFor((e) => e.type === 'sessionEnd' && e.reason === 'finished');
      const ended = await runEnded(page);
      assert.deepEqual(ended, { status: '', error: false, progress: '1/1 file(s)' });
      assert.deepEqual(prompts, ['Enter PIN', 'Enter PIN\nInvalid PIN']);
      assert.ok(fs.readFileSync(path.join(saveDir, files[0].name)).equals(files[0].bytes));
    } finally {
      await page.close();
      await harness.stop();
      removeDir(folder);
      removeDir(saveDir);
    }
  });

  test('the download routes refuse while the upload page is configured', TIMEOUT, async () => {
    const { harness, saveDir } = await startUploadPage();
    try {
      const answer = await fetch(harness.url('/api/trevalin/v2/prepare-download'), { method: 'POST' });
      assert.equal(answer.status, 403);
      assert.deepEqual(await answer.json(), { message: 'Web download not initialized.' });
    } finally {
      await harness.stop();
      removeDir(saveDir);
    }
  });
});
