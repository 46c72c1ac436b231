'use strict';
// The two languages: the starting choice, the stored choice, a storage that throws, what a change
// of language says again, and screenshots of the add form, the main view and a dialog in both.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

test('the starting language: a stored choice, else the web view\'s language', async () => {
  const cases = [
    { locale: 'id-ID', stored: null, lang: 'id', word: 'Terputus' },
    { locale: 'id', stored: null, lang: 'id', word: 'Terputus' },
    { locale: 'en-US', stored: null, lang: 'en', word: 'Disconnected' },
    { locale: 'ms-MY', stored: null, lang: 'en', word: 'Disconnected' },
    { locale: 'id-ID', stored: 'en', lang: 'en', word: 'Disconnected' },
    { locale: 'en-GB', stored: 'id', lang: 'id', word: 'Terputus' },
    { locale: 'id-ID', stored: 'fr', lang: 'id', word: 'Terputus' },
  ];
  for (const c of cases) {
    const o = await h.open(browser, { locale: c.locale, stored: c.stored, wait: '#v-main:not(.hidden)' });
    const { page } = o;
    const name = `${c.locale} stored ${c.stored}`;
    assert.equal(await page.evaluate(() => document.documentElement.lang), c.lang, name);
    assert.equal(await h.text(page, '#state-word'), c.word, name);
    assert.equal(await page.getAttribute(`[data-lang=${c.lang}]`, 'class'), 'lang on', name);
    assert.equal(await page.getAttribute(`[data-lang=${c.lang === 'en' ? 'id' : 'en'}]`, 'class'), 'lang', name);
    await h.close(o);
  }
});

test('a chosen language is stored and the next start follows it', async () => {
  const service = new h.StandIn();
  const o = await h.open(browser, { locale: 'en-US', service, wait: '#v-main:not(.hidden)' });
  const { page, context } = o;
  await page.click('[data-lang=id]');
  await h.untilText(page, '#state-word', 'Terputus');
  assert.equal(await page.evaluate(() => localStorage.getItem('lang')), 'id');
  const again = await context.newPage();
  await again.exposeFunction('__standInInvoke', (name, args) => service.handle(name, args));
  await again.addInitScript(() => {
    window.invoke = (name, args) => window.__standInInvoke(name, args === undefined ? {} : args)
      .then((r) => ('reject' in r ? Promise.reject(r.reject) : r.value));
  });
  await again.goto(page.url());
  await again.locator('#v-main:not(.hidden)').waitFor();
  assert.equal(await h.text(again, '#state-word'), 'Terputus');
  await h.close(o);
});

test('with a storage that throws, the buttons still switch at once and the next start follows the web view', async () => {
  const o = await h.open(browser, { locale: 'id-ID', storage: 'throws', wait: '#v-main:not(.hidden)' });
  const { page } = o;
  assert.equal(await h.text(page, '#state-word'), 'Terputus');
  await page.click('[data-lang=en]');
  await h.untilText(page, '#state-word', 'Disconnected');
  assert.equal(await h.text(page, '#b-switch'), 'Connect');
  await page.reload();
  await h.untilText(page, '#state-word', 'Terputus');
  await h.close(o);
});

test('every fixed word changes with the language', async () => {
  const o = await h.open(browser, { wait: '#v-main:not(.hidden)' });
  const { page } = o;
  const before = await page.$$eval('[data-i18n]', (els) => els.map((el) => el.textContent));
  await page.click('[data-lang=id]');
  await h.untilText(page, '#state-word', 'Terputus');
  const after = await page.$$eval('[data-i18n]', (els) => els.map((el) => el.textContent));
  assert.equal(after.length, before.length);
  assert.ok(before.every((text) => text !== ''));
  // Only the words that are the same in both languages stay.
  const same = before.filter((text, i) => text === after[i]);
  assert.deepEqual([...new Set(same)], ['Port']);
  assert.equal(await h.text(page, '#a-kind option[value=ws]'), 'Workspace Vornik');
  await h.close(o);
});

test('a change of language says the last note again in the new language, with its colour and hint', async () => {
  const service = new h.StandIn();
  service.status = h.status({
    state: 'connecting',
    message: 'The server could not be reached. Check the address and this PC\'s internet connection.',
    message_code: 'unreachable',
  });
  const o = await h.open(browser, { service, wait: '#v-main:not(.hidden)' });
  const { page } = o;
  await page.click('[data-lang=id]');
  await h.untilText(page, '#note-text', 'Server tidak dapat dihubungi. Periksa alamatnya dan koneksi internet PC ini.');
  assert.equal(await page.getAttribute('#note', 'class'), 'notice warn');
  assert.equal(await h.text(page, '#note-hint'),
    'VPN terus mencoba sendiri. Bila pesan ini tidak hilang, periksa koneksi internet PC ini, atau tekan Putuskan.');
  await h.close(o);
});

test('a change of language says again a form\'s refusal and the page\'s own sentence, and shows the banner again', async () => {
  const service = new h.StandIn();
  service.status = h.status({ profiles: [], signed_in: false });
  const o = await h.open(browser, { service, wait: '#v-add:not(.hidden)' });
  const { page } = o;
  await page.fill('#a-ws', 'acme');
  await page.fill('#a-user', 'dina');
  await page.fill('#a-pass', 'pw');
  service.on('add_profile', () => h.failure(service.status, 'ws_or_credentials',
    'The workspace name, username or password is wrong. Check them again.'));
  await page.click('#b-add');
  await h.untilText(page, '#note-text', 'The workspace name, username or password is wrong. Check them again.');
  await page.click('[data-lang=id]');
  await h.untilText(page, '#note-text', 'Nama workspace, nama pengguna, atau kata sandi salah. Periksa lagi.');
  assert.equal(await page.getAttribute('#note', 'class'), 'notice error');
  // The address line under the workspace box is asked again and written in the new language.
  await h.untilText(page, '#a-ws-host', 'Alamat: v-acme.vornik.id');
  await page.click('[data-lang=en]');

  // A sentence whose code the page does not know stays in the service's English.
  service.on('add_profile', () => h.failure(service.status, 'brand_new_code', 'the server answered 500'));
  await page.fill('#a-pass', 'pw');
  await page.click('#b-add');
  await h.untilText(page, '#note-text', 'the server answered 500');
  await page.click('[data-lang=id]');
  await h.untilText(page, '#b-add', 'Masuk');
  assert.equal(await h.text(page, '#note-text'), 'the server answered 500');

  // A note with a code in the banner is said again too.
  service.on('add_profile', () => {
    service.status = h.status();
    return h.answer(service.status, {
      note: { text: 'Profile updated. This PC is now signed in as dina at acme.', code: 'edit_done', args: { user: 'dina', ws: 'acme' } },
    });
  });
  await page.fill('#a-pass', 'pw');
  await page.click('#b-add');
  await h.untilText(page, '#banner', 'Profil diperbarui. PC ini sekarang masuk sebagai dina di acme.');
  await page.click('[data-lang=en]');
  await h.untilText(page, '#banner', 'Profile updated. This PC is now signed in as dina at acme.');
  await h.close(o);
});

test('the said of a code fills its values in Indonesian; a value with replacement patterns is kept as it is', async () => {
  const service = new h.StandIn();
  service.status = h.status();
  const o = await h.open(browser, { service, locale: 'id-ID', wait: '#v-main:not(.hidden)' });
  const { page } = o;
  service.on('sign_out_profile', () => h.answer(service.status, {
    note: { text: 'The profile $& $1 was deleted.', code: 'delete_done', args: { name: '$& $1' } },
  }));
  await page.click('#b-signout');
  await h.untilText(page, '#banner', 'Profil $& $1 sudah dihapus.');
  await h.close(o);
});

// ---- Screenshots, kept as test artefacts ----

const SITES = [
  { name: 'Head office', site_id: 's-office', state: 'active', path: 'direct', networks: ['192.0.2.0/24'] },
  { name: 'Lab', site_id: 's-lab', state: 'active', path: 'relay', networks: ['198.51.100.0/25', '198.51.100.128/25'] },
  { name: 'Old branch', site_id: 's-old', state: 'suspended', path: 'relay', networks: ['203.0.113.0/24'] },
];

for (const lang of ['en', 'id']) {
  test(`screenshots in ${lang}: the add form, the main view and a dialog`, async () => {
    const service = new h.StandIn();
    service.status = h.status({
      state: 'connected',
      address: '100.64.0.7',
      rx_bytes: 5 * 1024 * 1024 + 300000,
      tx_bytes: 734003,
      handshake_age: 42,
      sites: SITES,
      collided: [{ network: '203.0.113.0/24', site: 'Old branch' }],
      profiles: [
        h.profile({ word: 'connected', sites: 3 }),
        h.profile({ id: 'b0000002', label: 'Home lab', workspace: 'vpn.example.com', username: 'dina', current: false }),
      ],
    });
    const o = await h.open(browser, { service, stored: lang, wait: '#v-main:not(.hidden)' });
    const { page } = o;
    await h.screenshot(page, `main-${lang}`);

    await page.click('#picker');
    await h.screenshot(page, `picker-${lang}`);
    await page.click('#b-menu-add');
    await h.untilView(page, 'v-add');
    await page.fill('#a-ws', 'acme');
    await page.fill('#a-user', 'dina');
    await h.until(page, () => document.getElementById('a-ws-host').textContent !== '');
    service.on('add_profile', () => h.failure(service.status, 'bad_credentials', 'The username or password is wrong.'));
    await page.fill('#a-pass', 'pw');
    await page.click('#b-add');
    await h.until(page, () => document.querySelector('#a-pass.bad') !== null);
    await h.screenshot(page, `add-${lang}`);
    await page.click('#b-add-back');
    await h.untilView(page, 'v-main');

    await page.click('#b-remove');
    await h.untilView(page, 'd-remove');
    await h.screenshot(page, `dialog-${lang}`);
    await page.keyboard.press('Escape');
    await h.close(o);
  });
}
