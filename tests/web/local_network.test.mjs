// The editor as users meet it: an https page on the public web calling the helper on this
// computer. Chromium is told that the page's address is public, so it applies its local network
// access rules: without the user's permission the browser withholds every request and the page
// must say so (never that the helper is not running); with it the demo page lists the card and
// signs; and with the helper stopped, the page says the helper is not running.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, it} from 'node:test';

import {
  HelperProcess,
  chromiumArgs,
  demoPin,
  findChromium,
  freePort,
  makeDemoToken,
  repoRoot,
  serveWeb,
  tempDir,
  verifyWithOpenssl,
} from './helper_fixture.mjs';

const chromium = findChromium();
const softhsm = spawnSync('sh', ['-c', 'command -v softhsm2-util']).status === 0;
const skip = !chromium ? 'Chromium is not installed' : !softhsm ? 'SoftHSM2 is not installed' : false;

const waitLimit = {timeout: 60_000};
const siteName = 'editor.test';

// What the module reports in the page: the permission state and the codes of health() and
// readers().
async function moduleView(page, baseUrl) {
  return page.evaluate(async (baseUrl) => {
    const {DokelHelper} = await import('/dokel-helper.js');
    const helper = new DokelHelper({baseUrl});
    const codeOf = (promise) => promise.then(() => 'ok', (error) => error.code);
    return {
      access: await helper.localNetworkAccess(),
      health: await codeOf(helper.health()),
      readers: await codeOf(helper.readers()),
    };
  }, baseUrl);
}

describe('an https page on the public web', {skip}, () => {
  let dir;
  let token;
  let helper;
  let site;
  let origin;
  let browser;

  // A browser context whose pages come from the public site; granted: the user allowed it to
  // reach this computer.
  async function openDemo(granted) {
    const context = await browser.newContext({ignoreHTTPSErrors: true, acceptDownloads: true});
    if (granted) await context.grantPermissions(['local-network-access'], {origin});
    const page = await context.newPage();
    await page.goto(`${origin}/demo/?helper=${encodeURIComponent(helper.baseUrl)}`);
    return {context, page};
  }

  before(async () => {
    const {chromium: driver} = await import(
      path.join(repoRoot, 'web/node_modules/playwright-core/index.mjs')
    );
    dir = tempDir('dokel-lna-test-');
    const key = path.join(dir, 'site.key');
    const certificate = path.join(dir, 'site.crt');
    const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256',
      '-days', '2', '-subj', `/CN=${siteName}`, '-addext', `subjectAltName=DNS:${siteName}`,
      '-keyout', key, '-out', certificate], {encoding: 'utf8'});
    assert.equal(made.status, 0, made.stderr);
    const sitePort = await freePort();
    site = await serveWeb(sitePort, {key: fs.readFileSync(key), cert: fs.readFileSync(certificate)});
    origin = `https://${siteName}:${sitePort}`;
    token = makeDemoToken(path.join(dir, 'state'));
    helper = new HelperProcess(path.join(dir, 'helper'), {token, allowedOrigins: [origin]});
    await helper.start();
    browser = await driver.launch({
      executablePath: chromium,
      headless: true,
      args: [
        ...chromiumArgs,
        '--ignore-certificate-errors',
        // The site's name leads to this computer, whose address at the site's port the browser
        // takes for a public one.
        `--host-resolver-rules=MAP ${siteName} 127.0.0.1`,
        `--ip-address-space-overrides=127.0.0.1:${sitePort}=public`,
      ],
    });
  });

  after(async () => {
    await browser?.close();
    await helper?.stop();
    site?.close();
    if (dir) fs.rmSync(dir, {recursive: true, force: true});
  });

  it('without permission: the page says so before any request, and requests fail as withheld', async () => {
    const {context, page} = await openDemo(false);
    // Nothing is sent before a click: the page shows what the browser needs.
    const state = page.locator('#helper-state');
    await page.locator('#helper-state[data-code=local_network_prompt]').waitFor(waitLimit);
    assert.equal(await state.getAttribute('data-access'), 'prompt');
    assert.match(await state.textContent(), /"Yardımcıya bağlan"a tıklayın/);
    assert.equal(await page.textContent('#retry'), 'Yardımcıya bağlan');

    // The click asks; headless Chromium cannot show the question and refuses.
    // (The page marks the state again once the click's request has ended.)
    await page.evaluate(() => delete document.getElementById('helper-state').dataset.access);
    await page.click('#retry');
    await page.locator('#helper-state[data-access]').waitFor(waitLimit);
    const code = await state.getAttribute('data-code');
    assert.ok(['local_network_denied', 'local_network_prompt'].includes(code), code);
    if (code === 'local_network_denied') assert.match(await state.textContent(), /site ayarlarından "Yerel ağ erişimi"/);

    const seen = await moduleView(page, helper.baseUrl);
    assert.ok(['prompt', 'denied'].includes(seen.access), JSON.stringify(seen));
    for (const what of ['health', 'readers']) {
      assert.match(seen[what], /^local_network_(denied|prompt)$/, JSON.stringify(seen));
    }
    await context.close();
  });

  it('with permission: the demo page lists the card and signs a document that openssl verifies', async () => {
    const {context, page} = await openDemo(true);
    await page.locator('#helper-state[data-code=ok]').waitFor(waitLimit);
    assert.equal(await page.getAttribute('#helper-state', 'data-access'), 'granted');
    const reader = page.locator('#readers li', {hasText: token.label});
    await reader.waitFor(waitLimit);
    await reader.locator('input[type=radio]').check();
    await page.fill('#pin', demoPin);
    const document = path.join(dir, 'belge.xml');
    fs.writeFileSync(document, '<?xml version="1.0" encoding="UTF-8"?><belge>Web sitesinden imza</belge>');
    await page.setInputFiles('#sign-file', document);
    await page.click('#sign-button');
    await page.locator('#sign-result a.download, #sign-error:not(:empty)').first().waitFor(waitLimit);
    assert.equal(await page.textContent('#sign-error'), '');
    const [download] = await Promise.all([page.waitForEvent('download', waitLimit), page.click('#sign-result a.download')]);
    const sgn = path.join(dir, 'belge.xml.sgn');
    await download.saveAs(sgn);
    const verified = verifyWithOpenssl(sgn, document, token.rootCertificate);
    assert.ok(verified.ok, verified.output);
    await context.close();
  });

  it('with permission but the helper stopped: the helper is not running', async () => {
    const {context, page} = await openDemo(true);
    await page.locator('#helper-state[data-code=ok]').waitFor(waitLimit);
    await helper.stop();
    const seen = await moduleView(page, helper.baseUrl);
    assert.deepEqual(seen, {access: 'granted', health: 'helper_not_running', readers: 'helper_not_running'});
    await page.locator('#helper-state[data-code=helper_not_running]').waitFor(waitLimit);
    await context.close();
  });
});
