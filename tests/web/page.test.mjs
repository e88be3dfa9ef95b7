// The reference service's web page in a real browser: Debian's Chromium,
// headless, driven by playwright-core, against the service started on a
// free loopback port for each case.
//   RAVLO_SERVER_BINARY=build/ravlo-file-server node --test tests/web/page.test.mjs
// RAVLO_WEB_SCREENSHOTS=1 writes docs/web-1280x800.png and docs/web-390x844.png.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '../..');
const serverBinary = process.env.RAVLO_SERVER_BINARY;
const chromiumPath = process.env.RAVLO_CHROMIUM || '/usr/bin/chromium';

let chromium;
let browser;
const services = [];
const contexts = [];

before(async () => {
  assert.ok(serverBinary, 'RAVLO_SERVER_BINARY must name the built ravlo-file-server');
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (e) {
    throw new Error(`playwright-core is missing (${e.message}); run scripts/install-deps`);
  }
  if (!fs.existsSync(chromiumPath)) {
    throw new Error(`no Chromium at ${chromiumPath}; run scripts/install-deps (Debian's chromium)`);
  }
  try {
    // Playwright gives the browser a fresh profile folder of its own.
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      chromiumSandbox: false,
      timeout: 60000,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
  } catch (e) {
    throw new Error(`Chromium at ${chromiumPath} could not start: ${e.message}`);
  }
});

after(async () => {
  await browser?.close();
});

// Each case's requests went to its service only, and the page broke no
// rule of its security policy.
afterEach(async () => {
  try {
    for (const { context, origin, requests, violations } of contexts) {
      for (const url of requests) assert.equal(new URL(url).origin, origin, `request to ${url}`);
      assert.deepEqual(violations, [], 'security policy violations');
      await context.close();
    }
  } finally {
    contexts.length = 0;
    await Promise.all(services.splice(0).map((s) => s.stop()));
  }
});

// Starts the service with ARGS on a fresh storage folder holding FILES
// ({name: content}); resolves once it listens.
async function startService(args = [], files = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ravlo-web-'));
  const root = path.join(dir, 'root');
  fs.mkdirSync(root);
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(root, name), content);
  const child = spawn(serverBinary, ['--root', root, '--listen', '127.0.0.1:0', ...args],
      { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^listening on (\S+)\n/);
      if (m) resolve(m[1]);
    });
    exited.then((code) => reject(new Error(`service ended with ${code}: ${log}`)));
  });
  const service = {
    url, dir, root,
    log: () => log,
    stored: () => fs.readdirSync(root).filter((n) => !n.startsWith('.')).sort(),
    stop: async () => {
      child.kill('SIGTERM');
      await exited;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  services.push(service);
  return service;
}

// A new tab on PAGEURL in a fresh context, with its requests and policy
// violations recorded.
async function openPage(service, pagePath = '/', options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  context.setDefaultTimeout(20000);
  const record = { context, origin: new URL(service.url).origin, requests: [], violations: [] };
  contexts.push(record);
  context.on('request', (r) => record.requests.push(r.url()));
  await context.exposeFunction('reportViolation', (v) => record.violations.push(v));
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation',
        (e) => window.reportViolation(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const page = await context.newPage();
  await page.goto(service.url + pagePath);
  return page;
}

const rowNames = (page) => page.locator('#file-rows td.name').allTextContents();
const numbers = (page) => page.locator('#file-rows td.number').allTextContents();

async function waitForText(page, selector, text) {
  await page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent.includes(t),
      [selector, text]);
}

async function dropFiles(page, files) {
  const transfer = await page.evaluateHandle((files) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([f.content], f.name));
    return dt;
  }, files);
  await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer: transfer });
}

// Answers the next dialog with ACCEPT; resolves to its text.
function answerDialog(page, accept) {
  return new Promise((resolve) => page.once('dialog', async (d) => {
    const text = d.message();
    await (accept ? d.accept() : d.dismiss());
    resolve(text);
  }));
}

test('headers: security policy, no sniffing, no referrer, a strong tag and 304', async () => {
  const service = await startService();
  const page = await fetch(service.url + '/');
  assert.equal(page.status, 200);
  assert.match(page.headers.get('content-security-policy'), /default-src 'self'/);
  assert.doesNotMatch(page.headers.get('content-security-policy'), /unsafe-inline/);
  assert.equal(page.headers.get('x-content-type-options'), 'nosniff');
  assert.equal(page.headers.get('referrer-policy'), 'no-referrer');
  const tag = page.headers.get('etag');
  assert.match(tag, /^"[^"]+"$/);
  const again = await fetch(service.url + '/', { headers: { 'If-None-Match': tag } });
  assert.equal(again.status, 304);
  for (const file of ['app.js', 'style.css']) {
    const r = await fetch(`${service.url}/${file}`);
    assert.equal(r.status, 200, file);
    assert.match(r.headers.get('etag'), /^"[0-9a-f]+"$/);
  }
  const off = await startService(['--no-web']);
  assert.equal((await fetch(off.url + '/')).status, 404);
  assert.equal((await fetch(off.url + '/app.js')).status, 404);
});

test('lists two pages of 45 and says when the store is empty', async () => {
  const empty = await startService();
  const emptyPage = await openPage(empty);
  await waitForText(emptyPage, '#file-rows', '暂无文件');
  assert.equal(await emptyPage.textContent('#summary'), '共 0 个文件，第 1/1 页');

  const files = {};
  for (let i = 1; i <= 50; i++) files[`f${String(i).padStart(2, '0')} 文件.txt`] = 'x'.repeat(i);
  const service = await startService([], files);
  const page = await openPage(service);
  await waitForText(page, '#summary', '共 50 个文件，第 1/2 页');
  const first = await rowNames(page);
  assert.equal(first.length, 45);
  assert.deepEqual(await numbers(page), first.map((_, i) => String(i + 1)));
  // The service's order, whatever it is: "fNN 文件.txt" holds NN bytes.
  const href = await page.locator('#file-rows td.name a').first().getAttribute('href');
  assert.equal(href, `${service.url}/files/${first[0].slice(0, 3)}%20%E6%96%87%E4%BB%B6.txt`);
  assert.equal(await fetch(href).then((r) => r.text()), 'x'.repeat(Number(first[0].slice(1, 3))));
  assert.equal(await page.isDisabled('#prev-page'), true);
  await page.click('#next-page');
  await waitForText(page, '#summary', '第 2/2 页');
  assert.deepEqual(await numbers(page), ['46', '47', '48', '49', '50']);
  assert.deepEqual([...first, ...await rowNames(page)].sort(), Object.keys(files).sort());
  assert.equal(await page.isDisabled('#next-page'), true);
});

test('uploads three dropped files and one picked file', async () => {
  const service = await startService([], { 'a.txt': 'old' });
  const page = await openPage(service);
  await waitForText(page, '#summary', '共 1 个文件');
  await dropFiles(page, [
    { name: 'a.txt', content: 'new a' },
    { name: '报告 2024.md', content: '# 报告' },
    { name: 'emoji 😀.txt', content: 'smile' },
  ]);
  await page.setInputFiles('#file-picker', { name: 'picked.bin', mimeType: 'application/octet-stream', buffer: Buffer.from('picked') });
  await page.waitForFunction(() => document.querySelectorAll('#uploads li.done').length === 4);
  const addresses = (await page.locator('#uploads a.address').allTextContents()).sort();
  assert.deepEqual(addresses, [
    `${service.url}/files/%E6%8A%A5%E5%91%8A%202024.md`,
    `${service.url}/files/a%20%281%29.txt`,
    `${service.url}/files/emoji%20%F0%9F%98%80.txt`,
    `${service.url}/files/picked.bin`,
  ]);
  assert.deepEqual(service.stored(), ['a (1).txt', 'a.txt', 'emoji 😀.txt', 'picked.bin', '报告 2024.md']);
  assert.equal(fs.readFileSync(path.join(service.root, 'a (1).txt'), 'utf8'), 'new a');
  assert.equal(await fetch(addresses[0]).then((r) => r.text()), '# 报告');
  await waitForText(page, '#summary', '共 5 个文件');
  assert.ok((await rowNames(page)).includes('报告 2024.md'));
});

test('an oversized file fails with the service\'s text and is not stored', async () => {
  const service = await startService(['--max-size', '1000']);
  const page = await openPage(service);
  await dropFiles(page, [{ name: 'big.bin', content: 'x'.repeat(5000) }, { name: 'ok.txt', content: 'ok' }]);
  await page.waitForFunction(() => document.querySelectorAll('#uploads li.failed, #uploads li.done').length === 2);
  const failed = page.locator('#uploads li.failed');
  assert.equal(await failed.locator('.name').textContent(), 'big.bin');
  assert.equal(await failed.locator('.status').textContent(), '上传失败: 文件过大');
  assert.deepEqual(service.stored(), ['ok.txt']);
});

test('deletes one file, then several selected, after confirmation', async () => {
  const service = await startService([], { 'a.txt': 'a', 'b.txt': 'b', 'c.txt': 'c', 'd.txt': 'd' });
  const page = await openPage(service);
  await waitForText(page, '#summary', '共 4 个文件');
  const row = (name) => page.locator('#file-rows tr', { hasText: name });

  let question = answerDialog(page, false);
  await row('a.txt').getByRole('button', { name: '删除 a.txt' }).click();
  assert.equal(await question, '确认删除 a.txt？');
  assert.deepEqual(service.stored(), ['a.txt', 'b.txt', 'c.txt', 'd.txt']);

  question = answerDialog(page, true);
  // From the keyboard: focus and Enter.
  await row('a.txt').getByRole('button', { name: '删除 a.txt' }).focus();
  await page.keyboard.press('Enter');
  await question;
  await waitForText(page, '#summary', '共 3 个文件');
  assert.deepEqual(service.stored(), ['b.txt', 'c.txt', 'd.txt']);

  await row('b.txt').getByRole('checkbox', { name: '选择 b.txt' }).focus();
  await page.keyboard.press('Enter');
  await row('d.txt').getByRole('checkbox').check();
  assert.equal(await page.textContent('#delete-selected'), '删除所选 (2)');
  question = answerDialog(page, true);
  await page.click('#delete-selected');
  assert.equal(await question, '将删除以下 2 个文件:\n  - b.txt\n  - d.txt\n确认删除？');
  await waitForText(page, '#summary', '共 1 个文件');
  assert.deepEqual(service.stored(), ['c.txt']);
  assert.equal(await page.isDisabled('#delete-selected'), true);
  // Deleted elsewhere meanwhile: the service's own text.
  fs.unlinkSync(path.join(service.root, 'c.txt'));
  question = answerDialog(page, true);
  await row('c.txt').getByRole('button', { name: '删除 c.txt' }).click();
  await question;
  await waitForText(page, '#messages', '删除 c.txt 失败: 文件不存在');
});

test('copies a file\'s address, reached from the keyboard', async () => {
  const service = await startService([], { '照片 1.png': 'png' });
  const page = await openPage(service);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: service.url });
  await waitForText(page, '#file-rows', '照片 1.png');
  const reached = [];
  while (reached.length < 10 && reached.at(-1) !== '复制 照片 1.png 的地址') {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() =>
      document.activeElement.getAttribute('aria-label') || document.activeElement.textContent));
  }
  assert.deepEqual(reached, ['选择文件', '刷新', '选择 照片 1.png', '照片 1.png', '复制 照片 1.png 的地址']);
  await page.keyboard.press('Enter');
  await waitForText(page, '#file-rows', '已复制');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
      `${service.url}/files/%E7%85%A7%E7%89%87%201.png`);
});

test('asks for a token, uses it, forgets it; private files download with it', async () => {
  const tokens = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ravlo-web-token-')), 'tokens');
  fs.writeFileSync(tokens, 'right-token\n', { mode: 0o600 });
  const service = await startService(['--token-file', tokens, '--private-files'], { 'secret.txt': 'secret' });
  const page = await openPage(service);
  await waitForText(page, '#token-reason', '缺少访问令牌');
  assert.equal(await page.isHidden('#file-table'), true);
  await page.fill('#token-input', 'wrong');
  await page.keyboard.press('Enter');
  await waitForText(page, '#token-reason', '访问令牌无效');
  await page.fill('#token-input', 'right-token');
  await page.click('#token-form button[type=submit]');
  await waitForText(page, '#file-rows', 'secret.txt');
  assert.equal(await page.isHidden('#token-form'), true);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('ravlo-token')), 'right-token');

  await dropFiles(page, [{ name: 'up.txt', content: 'up' }]);
  await page.waitForFunction(() => document.querySelector('#uploads li.done'));
  assert.deepEqual(service.stored(), ['secret.txt', 'up.txt']);

  const download = page.waitForEvent('download');
  await page.click('#file-rows a:text("secret.txt")');
  const saved = await (await download).path();
  assert.equal(fs.readFileSync(saved, 'utf8'), 'secret');

  await page.click('#forget-token');
  await waitForText(page, '#token-reason', '缺少访问令牌');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('ravlo-token')), null);
  fs.rmSync(path.dirname(tokens), { recursive: true });
});

test('hostile names are shown as text and run nothing', async () => {
  const img = '<img src=x onerror="window.pwned=1">.png';
  const service = await startService([], { [img]: 'i', 'invoice\u202Efdp.exe': 'e' });
  const page = await openPage(service);
  await waitForText(page, '#summary', '共 2 个文件');
  const names = await rowNames(page);
  assert.ok(names.includes(img), names.join());
  assert.ok(names.includes('invoice\\u202efdp.exe'), names.join());
  assert.equal(await page.locator('img').count(), 0);

  // A listing no service of ours would send: controls, markup, wrong types.
  await page.route('**/file-server?*', (route) => route.fulfill({
    contentType: 'application/json',
    body: JSON.stringify({ code: 0, message: '', data: { total: 'many', page: -3, page_size: 0, files: [
      { name: 'red\x1b[31m\nline\u0085', size: '<b>1 KB</b>', mod_time: '<script>window.pwned=2</script>' },
      { name: 42, size: null },
      null,
      'not a file',
      { name: '<svg onload="window.pwned=3">', size: '1 B', mod_time: '2024-01-02 03:04:05' },
    ] } }),
  }));
  await page.click('#refresh');
  await waitForText(page, '#file-rows', 'red\\x1b[31m\\nline\\u0085');
  assert.deepEqual(await rowNames(page), ['red\\x1b[31m\\nline\\u0085', '42', '<svg onload="window.pwned=3">']);
  assert.equal(await page.locator('#file-rows svg, #file-rows script, #file-rows b').count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.textContent('#summary'), '共 3 个文件，第 1/1 页');
});

test('a failed or undecodable listing says so', async () => {
  const service = await startService([], { 'a.txt': 'a' });
  const page = await openPage(service);
  await waitForText(page, '#file-rows', 'a.txt');
  await page.route('**/file-server?*', (route) => route.fulfill({ status: 502, body: '<html>bad gateway</html>' }));
  await page.click('#refresh');
  await waitForText(page, '#list-error', '读取文件列表失败: HTTP 502');
  assert.equal(await page.isHidden('#file-table'), true);
  await page.unroute('**/file-server?*');
  await page.route('**/file-server?*', (route) => route.fulfill({
    status: 500, contentType: 'application/json', body: '{"code":1,"message":"读取文件列表失败"}' }));
  await page.click('#refresh');
  await waitForText(page, '#list-error', '读取文件列表失败: 读取文件列表失败');
});

test('below a path prefix the page, its API and its addresses move along', async () => {
  const service = await startService(['--base', '/api/file-server'], { 'a b.txt': 'ab' });
  const page = await openPage(service, '/api');
  assert.equal(page.url(), `${service.url}/api/`);
  await waitForText(page, '#file-rows', 'a b.txt');
  assert.equal(await page.locator('#file-rows a').getAttribute('href'), `${service.url}/api/files/a%20b.txt`);
  await dropFiles(page, [{ name: 'c.txt', content: 'c' }]);
  await page.waitForFunction(() => document.querySelector('#uploads li.done'));
  assert.equal(await page.textContent('#uploads a.address'), `${service.url}/api/files/c.txt`);
  assert.equal((await fetch(service.url + '/')).status, 404);
});

test('keeps its layout on a desktop and a phone, with long, Chinese and emoji names', async () => {
  const files = {
    '年度财务报告-最终版-请勿外传-二〇二四年第四季度汇总表.xlsx': 'x'.repeat(2_400_000),
    'holiday-photos-🏖️🌊🌴-family-trip-to-the-seaside-with-everyone-2024.zip': 'x'.repeat(12_000),
    ['a'.repeat(200) + '.txt']: 'long',
    '会议纪要.docx': 'x'.repeat(48_000),
    'logo.png': 'x'.repeat(5300),
    'notes.md': '# notes',
    '设计稿 v2 🎨.pdf': 'x'.repeat(900_000),
    'backup-2024-12-01.tar.gz': 'x'.repeat(64_000),
  };
  const service = await startService(['--max-size', '100000'], files);
  for (const [width, height] of [[1280, 800], [390, 844]]) {
    const page = await openPage(service, '/', { viewport: { width, height } });
    await waitForText(page, '#summary', '共 8 个文件');
    await dropFiles(page, [{ name: '演示文稿.pptx', content: 'slides' }, { name: 'huge-video.mp4', content: 'x'.repeat(200_000) }]);
    await page.waitForFunction(() => document.querySelectorAll('#uploads li.failed, #uploads li.done').length === 2);
    await waitForText(page, '#summary', '共 9 个文件');
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page wider than the ${width} px window by ${overflow} px`);
    if (process.env.RAVLO_WEB_SCREENSHOTS) {
      await page.screenshot({ path: path.join(sourceDir, 'docs', `web-${width}x${height}.png`) });
    }
    for (const f of fs.readdirSync(service.root)) if (f === '演示文稿.pptx') fs.unlinkSync(path.join(service.root, f));
  }
});
