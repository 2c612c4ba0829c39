// The demo editor page in headless Chromium against a running helper: the demo card is listed,
// files are signed (the .sgn checked by openssl), a parallel signature is added, a batch is
// signed, a signature is inspected, a file handed over by the file manager is taken into the form,
// a wrong PIN and a stopped helper are shown as the API and the module report them, a card whose
// reader has a PIN pad gets no PIN field, and a reader of the fake module comes and goes through
// the event stream.
// A page on an origin the helper does not allow gets the refused-origin error and nothing else.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, it} from 'node:test';

import {
  HelperProcess,
  demoPin,
  chromiumArgs,
  findChromium,
  freePort,
  makeDemoToken,
  rawRequest,
  repoRoot,
  serveWeb,
  tempDir,
  verifyWithOpenssl,
} from './helper_fixture.mjs';

const chromium = findChromium();
const softhsm = spawnSync('sh', ['-c', 'command -v softhsm2-util']).status === 0;
const skip = !chromium ? 'Chromium is not installed' : !softhsm ? 'SoftHSM2 is not installed' : false;

const waitLimit = {timeout: 60_000};

describe('demo page in a browser', {skip}, () => {
  let dir;
  let token;
  let helper;
  let pageServer;
  let foreignServer;
  let pagePort;
  let foreignPort;
  let browser;
  let page;
  const files = {};

  // Files of the given size with varied bytes; the document text of a real editor is XML, but the
  // helper signs any bytes.
  function makeFile(name, size) {
    const file = path.join(dir, name);
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; ++i) bytes[i] = (i * 31 + name.length) & 0xff;
    bytes.write(`<?xml version="1.0" encoding="UTF-8"?><belge ad="${name}">`, 0);
    fs.writeFileSync(file, bytes);
    return file;
  }

  // Clicks the download link inside selector and saves the file under name.
  async function download(selector, name) {
    const [saved] = await Promise.all([page.waitForEvent('download', waitLimit), page.click(selector)]);
    const file = path.join(dir, name);
    await saved.saveAs(file);
    return file;
  }

  // Waits for the section's result; the error the page shows instead fails the test with it.
  async function outcome(resultSelector, errorSelector) {
    await page.locator(`${resultSelector}, ${errorSelector}:not(:empty)`).first().waitFor(waitLimit);
    const error = await page.textContent(errorSelector);
    assert.equal(error, '', `the page shows: ${error}`);
  }

  function run(command, args) {
    const result = spawnSync(command, args, {encoding: 'utf8'});
    assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stderr}`);
    return result.stdout;
  }

  // SignerInfos of a signature file, as openssl prints them.
  function signerCount(sgn) {
    const printed = run('openssl', ['cms', '-cmsout', '-print', '-inform', 'DER', '-in', sgn]);
    return printed.split('\n').filter((line) => /^\s+signatureAlgorithm:/.test(line)).length;
  }

  async function chooseDemoCard() {
    const reader = page.locator('#readers li', {hasText: token.label});
    await reader.waitFor(waitLimit);
    await reader.locator('input[type=radio]').check();
  }

  before(async () => {
    const {chromium: driver} = await import(
      path.join(repoRoot, 'web/node_modules/playwright-core/index.mjs')
    );
    dir = tempDir('dokel-web-test-');
    token = makeDemoToken(path.join(dir, 'state'));
    pagePort = await freePort();
    foreignPort = await freePort();
    pageServer = await serveWeb(pagePort);
    foreignServer = await serveWeb(foreignPort);
    helper = new HelperProcess(path.join(dir, 'helper'), {
      token,
      allowedOrigins: [`http://localhost:${pagePort}`],
    });
    await helper.start();
    files.small = makeFile('kucuk.xml', 1024);
    // The largest document a sign request carries is just under 24 MiB: its Base64 and the JSON
    // around it must stay within the helper's 32 MiB body limit.
    files.large = makeFile('buyuk.xml', 24 * 1024 * 1024 - 4096);
    files.batch = ['toplu-1.xml', 'toplu-2.xml', 'toplu-3.xml'].map((name, i) => makeFile(name, 2048 + i));

    browser = await driver.launch({
      executablePath: chromium,
      headless: true,
      args: [
        ...chromiumArgs,
      ],
    });
    page = await browser.newPage({acceptDownloads: true});
    await page.goto(`http://localhost:${pagePort}/demo/?helper=${encodeURIComponent(helper.baseUrl)}`);
  });

  after(async () => {
    if (process.env.DOKEL_KEEP_TEST_DIR) {
      console.log(`kept ${dir}`);
      dir = undefined;
    }
    await browser?.close();
    await helper?.stop();
    pageServer?.close();
    foreignServer?.close();
    if (dir) fs.rmSync(dir, {recursive: true, force: true});
  });

  it('shows the running helper and lists the demo card', async () => {
    await page.locator('#helper-state[data-code=ok]').waitFor(waitLimit);
    assert.match(await page.textContent('#helper-state'), /çalışıyor · sürüm 1\.0\.6/);
    await chooseDemoCard();
    await page.click('#certificate-button');
    await page.locator('#certificate dd').first().waitFor(waitLimit);
    assert.match(await page.textContent('#certificate'), /CN=Demo İmzacı/);
  });

  it('signs a 1 KiB and a 24 MiB file into .sgn files that openssl verifies', async (t) => {
    await chooseDemoCard();
    await page.fill('#pin', demoPin);
    for (const which of ['small', 'large']) {
      await page.setInputFiles('#sign-file', files[which]);
      const started = Date.now();
      await page.click('#sign-button');
      await outcome('#sign-result a.download', '#sign-error');
      t.diagnostic(`${which} document (${fs.statSync(files[which]).size} bytes) signed in ${Date.now() - started} ms`);
      const sgn = await download('#sign-result a.download', `${which}.sgn`);
      files[`${which}Sgn`] = sgn;
      const verified = verifyWithOpenssl(sgn, files[which], token.rootCertificate);
      assert.ok(verified.ok, verified.output);
    }
  });

  it("adds the card's signature beside another signer's in a .sgn", async () => {
    // Someone else signs first (a throw-away key made here); the demo card signs beside them.
    const other = path.join(dir, 'other');
    run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '30',
      '-subj', '/C=TR/CN=Diger Imzaci', '-keyout', `${other}.key`, '-out', `${other}.crt`]);
    run('openssl', ['cms', '-sign', '-binary', '-in', files.small, '-signer', `${other}.crt`,
      '-inkey', `${other}.key`, '-md', 'sha256', '-outform', 'DER', '-out', `${other}.sgn`]);
    await page.setInputFiles('#append-file', files.small);
    await page.setInputFiles('#append-sgn', `${other}.sgn`);
    await page.click('#append-button');
    await outcome('#append-result a.download', '#append-error');
    const sgn = await download('#append-result a.download', 'parallel.sgn');
    files.parallelSgn = sgn;
    assert.equal(signerCount(sgn), 2);
    const roots = path.join(dir, 'roots.pem');
    fs.writeFileSync(roots, fs.readFileSync(token.rootCertificate, 'utf8') + fs.readFileSync(`${other}.crt`, 'utf8'));
    const verified = verifyWithOpenssl(sgn, files.small, roots);
    assert.ok(verified.ok, verified.output);

    // A changed document is refused before the card signs.
    const changed = makeFile('degismis.xml', 1024);
    await page.setInputFiles('#append-file', changed);
    await page.click('#append-button');
    await page.locator('#append-error:not(:empty)').waitFor(waitLimit);
    assert.match(await page.textContent('#append-error'), /^Belge içeriği mevcut imzalarla uyuşmuyor\..*\(content_mismatch\)$/);
  });

  it('signs a batch of 3 files', async () => {
    await page.setInputFiles('#batch-files', files.batch);
    await page.click('#batch-button');
    await outcome('#batch-results li:nth-child(3)', '#batch-error');
    assert.equal(await page.locator('#batch-results a.download').count(), 3);
    for (let i = 0; i < 3; ++i) {
      const sgn = await download(`#batch-results li:nth-child(${i + 1}) a.download`, `batch-${i}.sgn`);
      const verified = verifyWithOpenssl(sgn, files.batch[i], token.rootCertificate);
      assert.ok(verified.ok, `item ${i}: ${verified.output}`);
    }
  });

  it("inspects a signature file and shows the helper's answer", async () => {
    // A build with the project's placeholder trust data has no trust roots, and the helper then
    // answers every inspection with invalid_signature_payload; with trust data, the two signers
    // (neither issued under a built-in root) are both counted as not valid.
    await page.setInputFiles('#inspect-file', files.small);
    await page.setInputFiles('#inspect-sgn', files.parallelSgn);
    await page.click('#inspect-button');
    await page.locator('#inspect-summary[data-invalid], #inspect-error:not(:empty)').first().waitFor(waitLimit);
    const error = await page.textContent('#inspect-error');
    if (error === '') {
      assert.equal(await page.getAttribute('#inspect-summary', 'data-valid'), '0');
      assert.equal(await page.getAttribute('#inspect-summary', 'data-invalid'), '2');
    } else {
      assert.equal(error, 'CMS imza çözümlenemedi. (invalid_signature_payload)');
    }

    // Without a signature file the page asks for one and sends nothing.
    await page.setInputFiles('#inspect-sgn', []);
    await page.click('#inspect-button');
    await page.locator('#inspect-error', {hasText: 'imza dosyasını seçin'}).waitFor(waitLimit);
  });

  it('shows pin_incorrect with the PIN status after a wrong PIN', async () => {
    await page.fill('#pin', '999999');
    await page.setInputFiles('#sign-file', files.small);
    await page.click('#sign-button');
    await page.locator('#sign-error:not(:empty)').waitFor(waitLimit);
    const shown = await page.textContent('#sign-error');
    assert.match(shown, /^Hatalı PIN\..*\(pin_incorrect, PIN durumu: (count_low|final_try) – /);
    // The right PIN signs again (and clears the card's count of wrong entries).
    await page.fill('#pin', demoPin);
    await page.click('#sign-button');
    await page.locator('#sign-error:empty').waitFor({...waitLimit, state: 'attached'});
    await page.locator('#sign-result a.download').waitFor(waitLimit);
  });

  it('hides the PIN field for a card whose reader has a PIN pad, and sends no PIN for it', async () => {
    const editor = await browser.newPage();
    // The helper's list as it reports such a reader: the demo card with the flag set.
    await editor.route(`${helper.baseUrl}/api/readers`, async (route) => {
      const response = await route.fetch();
      const readers = (await response.json()).map((r) => (r.label === token.label ? {...r, pinPad: true} : r));
      await route.fulfill({response, json: readers});
    });
    const sent = [];
    editor.on('request', (request) => {
      if (request.url() === `${helper.baseUrl}/api/sign` && request.method() === 'POST') sent.push(request.postData());
    });
    await editor.goto(`http://localhost:${pagePort}/demo/?helper=${encodeURIComponent(helper.baseUrl)}`);
    const reader = editor.locator('#readers li', {hasText: token.label});
    await reader.waitFor(waitLimit);
    await reader.locator('input[type=radio]').check();
    await editor.locator('#pin-field').waitFor({...waitLimit, state: 'hidden'});
    assert.equal(await editor.isVisible('#pin-pad-note'), true);
    await editor.fill('#pin', demoPin, {force: true});
    await editor.setInputFiles('#sign-file', files.small);
    await editor.click('#sign-button');
    await editor.locator('#sign-result a.download, #sign-error:not(:empty)').first().waitFor(waitLimit);
    assert.equal(sent.length, 1);
    assert.equal('pin' in JSON.parse(sent[0]), false, 'a PIN was sent');
    await editor.close();
  });

  it('follows a reader of the fake module as it comes and goes', async () => {
    helper.setSlots([{slotId: 9, reader: 'Test Okuyucu', card: 'E2E KART'}]);
    await page.locator('#events li[data-type=card_inserted]', {hasText: 'E2E KART'}).waitFor(waitLimit);
    await page.locator('#readers li', {hasText: 'E2E KART'}).waitFor(waitLimit);
    helper.setSlots([]);
    await page.locator('#events li[data-type=reader_disconnected]', {hasText: 'Test Okuyucu'}).waitFor(waitLimit);
    await page.locator('#readers li', {hasText: 'E2E KART'}).waitFor({...waitLimit, state: 'detached'});
  });

  it('gives a page on an origin that is not allowed the refused-origin error and nothing else', async () => {
    const foreign = await browser.newPage();
    const answers = [];
    foreign.on('response', (response) => {
      if (response.url().startsWith(helper.baseUrl)) {
        answers.push({status: response.status(), allowOrigin: response.headers()['access-control-allow-origin']});
      }
    });
    await foreign.goto(`http://localhost:${foreignPort}/demo/?helper=${encodeURIComponent(helper.baseUrl)}`);
    await foreign.locator('#helper-state[data-code=origin_refused]').waitFor(waitLimit);
    assert.equal(
      await foreign.textContent('#helper-state'),
      'Nuvari DOKEL Helper bu sayfanın adresinden gelen isteklere izin vermiyor.',
    );
    await foreign.close();
    assert.ok(answers.length > 0);
    for (const answer of answers) {
      assert.ok([204, 403].includes(answer.status), JSON.stringify(answers));
      assert.equal(answer.allowOrigin, undefined);
    }
    const direct = await rawRequest(helper.port, '/api/readers', {
      Host: `127.0.0.1:${helper.port}`,
      Origin: `http://localhost:${foreignPort}`,
    });
    assert.equal(direct.status, 403);
    assert.equal(direct.body, '');
  });

  it('takes a file handed over by the file manager into the sign form, once', async () => {
    // The shell hand-off's upload: no Origin, raw bytes, intent and name in the query.
    const upload = await rawRequest(
      helper.port,
      `/api/local-import?intent=sign&name=${encodeURIComponent('C:\\Belgeler\\Dilekçe.xml')}`,
      {Host: `127.0.0.1:${helper.port}`, 'Content-Type': 'application/octet-stream'},
      fs.readFileSync(files.small),
    );
    assert.equal(upload.status, 200, upload.body);
    const {token: importToken} = JSON.parse(upload.body);
    const address = `http://localhost:${pagePort}/demo/?helper=${encodeURIComponent(helper.baseUrl)}&localImportToken=${importToken}`;
    const editor = await browser.newPage();
    await editor.goto(address);
    await editor.waitForFunction(() => document.getElementById('sign-file').files.length === 1, null, waitLimit);
    const chosen = await editor.evaluate(() => {
      const file = document.getElementById('sign-file').files[0];
      return {name: file.name, size: file.size};
    });
    assert.deepEqual(chosen, {name: 'Dilekçe.xml', size: 1024});
    // The token works once.
    await editor.goto(address);
    await editor.locator('#sign-error:not(:empty)').waitFor(waitLimit);
    assert.equal(await editor.textContent('#sign-error'), 'Dosya bulunamadı ya da süresi doldu. (not_found)');
    await editor.close();
  });

  it('says the helper is not running once it is stopped', async () => {
    await helper.stop();
    await page.locator('#helper-state[data-code=helper_not_running]').waitFor(waitLimit);
    assert.equal(
      await page.textContent('#helper-state'),
      'Nuvari DOKEL Helper çalışmıyor. Yardımcıyı başlatın ve yeniden deneyin.',
    );
  });
});
