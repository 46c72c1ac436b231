'use strict';
// The main view: the state, the switch, the details and their formats, the sites, the collisions,
// the note under the state, and what the tray is told.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

async function openWith(st, options = {}) {
  return h.open(browser, { status: st, wait: '#v-main:not(.hidden)', ...options });
}

function connected(over = {}) {
  return h.status({
    state: 'connected',
    address: '100.64.0.7',
    handshake_age: 12,
    rx_bytes: 1536,
    tx_bytes: 1048576,
    profiles: [h.profile({ word: 'connected', sites: 2 })],
    ...over,
  });
}

test('details: byte counts and handshake ages in the fixed formats', async () => {
  const cases = [
    { rx: 0, tx: 1023, age: -1, traffic: '0 B / 1023 B', handshake: 'never' },
    { rx: 1536, tx: 1048576, age: 89, traffic: '1.5 KB / 1.0 MB', handshake: '89 s ago' },
    { rx: 1024, tx: 5 * 1024 ** 3, age: 90, traffic: '1.0 KB / 5.0 GB', handshake: '2 min ago' },
    { rx: 3 * 1024 ** 4, tx: 2048 * 1024 ** 4, age: 5399, traffic: '3.0 TB / 2048.0 TB', handshake: '90 min ago' },
    { rx: 1024 * 1024 - 1, tx: 0, age: 5400, traffic: '1024.0 KB / 0 B', handshake: '2 h ago' },
    { rx: 10, tx: 10, age: 0, traffic: '10 B / 10 B', handshake: '0 s ago' },
    { rx: 10, tx: 10, age: 9000, traffic: '10 B / 10 B', handshake: '3 h ago' },
  ];
  const o = await openWith(connected());
  const { page, service } = o;
  for (const c of cases) {
    service.status = connected({ rx_bytes: c.rx, tx_bytes: c.tx, handshake_age: c.age });
    await service.nextPoll();
    await h.untilText(page, '#d-traffic', c.traffic);
    await h.untilText(page, '#d-handshake', c.handshake);
  }
  assert.equal(await h.text(page, '#d-address'), '100.64.0.7');
  await h.close(o);
});

test('details: shown only while the tunnel is on, with "-" for an empty address', async () => {
  const o = await openWith(connected({ state: 'connecting', address: '', handshake_age: -1 }));
  const { page, service } = o;
  assert.equal(await h.visible(page, '#c-details'), true);
  assert.equal(await h.text(page, '#d-address'), '-');
  assert.equal(await h.text(page, '#d-handshake'), 'never');
  service.status = h.status();
  await service.nextPoll();
  await h.until(page, () => document.getElementById('c-details').classList.contains('hidden'));
  await h.close(o);
});

test('state word, dot, line under it and the switch follow the state', async () => {
  const cases = [
    { state: 'connected', word: 'Connected', dot: 'dot connected', button: 'Disconnect', primary: false },
    { state: 'connecting', word: 'Connecting…', dot: 'dot connecting', button: 'Disconnect', primary: false },
    { state: 'disconnected', word: 'Disconnected', dot: 'dot', button: 'Connect', primary: true },
    // A word the page has no entry for is shown as it is, with a grey dot.
    { state: 'hidden', word: 'hidden', dot: 'dot', button: 'Disconnect', primary: false },
  ];
  const o = await openWith(h.status());
  const { page, service } = o;
  for (const c of cases) {
    service.status = h.status({ state: c.state });
    await service.nextPoll();
    await h.untilText(page, '#state-word', c.word);
    assert.equal(await page.getAttribute('#dot', 'class'), c.dot, c.state);
    assert.equal(await h.visible(page, '#dot'), true);
    assert.equal(await h.text(page, '#b-switch'), c.button, c.state);
    assert.equal(await page.locator('#b-switch.primary').count(), c.primary ? 1 : 0, c.state);
    assert.equal(await h.text(page, '#who'), 'dina · acme');
  }
  // One primary button in the main view.
  assert.equal(await page.locator('#v-main button.primary').count(), 0);
  await h.close(o);
});

test('without a current profile the line under the state shows the server without https://', async () => {
  const o = await openWith(h.status({
    profiles: [h.profile({ current: false })],
    current: '',
    server: 'https://vpn.example.com:8443',
    username: 'dina',
  }));
  assert.equal(await h.text(o.page, '#who'), 'dina · vpn.example.com:8443');
  await h.close(o);
});

test('sites: badges by state and path, /32 networks left out, the site id when none remain', async () => {
  const sites = [
    { name: 'Office', site_id: 's-office', state: 'active', path: 'direct', networks: ['192.0.2.0/24', '198.51.100.7/32'] },
    { name: 'Lab', site_id: 's-lab', state: 'enrolled', path: 'relay', networks: ['203.0.113.0/25', '203.0.113.128/25'] },
    { name: 'Hosts', site_id: 's-hosts', state: 'active', path: 'relay', networks: ['192.0.2.1/32', '192.0.2.2/32'] },
    { name: 'Old', site_id: 's-old', state: 'suspended', path: 'direct', networks: ['198.51.100.0/24'] },
    { name: 'New', site_id: 's-new', state: 'pending', path: 'relay', networks: [] },
  ];
  const o = await openWith(connected({ sites }));
  const { page } = o;
  const rows = await page.$$eval('#sites li', (lis) => lis.map((li) => ({
    name: li.querySelector('.site-name').textContent,
    nets: li.querySelector('.site-nets').textContent,
    badge: li.querySelector('.badge').textContent,
    cls: li.querySelector('.badge').className,
  })));
  assert.deepEqual(rows, [
    { name: 'Office', nets: '192.0.2.0/24', badge: 'Direct', cls: 'badge direct' },
    { name: 'Lab', nets: '203.0.113.0/25, 203.0.113.128/25', badge: 'Via server', cls: 'badge relay' },
    { name: 'Hosts', nets: 's-hosts', badge: 'Via server', cls: 'badge relay' },
    { name: 'Old', nets: '198.51.100.0/24', badge: 'suspended', cls: 'badge' },
    { name: 'New', nets: 's-new', badge: 'pending', cls: 'badge' },
  ]);
  await page.click('[data-lang=id]');
  await h.untilText(page, '#sites li:nth-child(4) .badge', 'ditangguhkan');
  assert.equal(await h.text(page, '#sites li:nth-child(1) .badge'), 'Langsung');
  assert.equal(await h.text(page, '#sites li:nth-child(2) .badge'), 'Lewat server');
  await h.close(o);
});

test('sites: with none, one grey line that depends on the tunnel', async () => {
  const o = await openWith(h.status());
  const { page, service } = o;
  assert.equal(await h.text(page, '#sites li.empty'), 'Connect to see your sites.');
  service.status = connected({ sites: [] });
  await service.nextPoll();
  await h.untilText(page, '#sites li.empty', 'Waiting for the server…');
  await h.close(o);
});

test('sites: a name from the server is shown as text, never as markup', async () => {
  const sites = [{ name: '<img src=x onerror=alert(1)>', site_id: 's', state: 'active', path: 'relay', networks: [] }];
  const o = await openWith(connected({ sites }));
  assert.equal(await h.text(o.page, '.site-name'), '<img src=x onerror=alert(1)>');
  assert.equal(await o.page.locator('#sites img').count(), 0);
  await h.close(o);
});

test('collisions: the records in the person\'s language, else the service\'s sentences; hidden when none', async () => {
  const o = await openWith(connected({
    collided: [{ network: '192.0.2.0/24', site: 'Office' }, { network: '198.51.100.0/24', site: 'the VPN server itself' }],
    collisions: ['English one', 'English two'],
  }));
  const { page, service } = o;
  assert.equal(await h.text(page, '#note-sites'),
    '192.0.2.0/24 (Office) is also the network this PC is on, so it is reached directly and not through the VPN ' +
    '198.51.100.0/24 (the VPN server itself) is also the network this PC is on, so it is reached directly and not through the VPN');
  assert.ok(await page.locator('#note-sites.warn').isVisible());
  await page.click('[data-lang=id]');
  await h.until(page, () => document.getElementById('note-sites').textContent.startsWith('192.0.2.0/24 (Office) juga jaringan'));

  service.status = connected({ collided: [], collisions: ['192.0.2.0/24 (Office) is also the network'] });
  await service.nextPoll();
  await h.untilText(page, '#note-sites', '192.0.2.0/24 (Office) is also the network');

  service.status = connected();
  await service.nextPoll();
  await h.until(page, () => document.getElementById('note-sites').classList.contains('hidden'));
  await h.close(o);
});

test('the note under the state: colour and hint by the state, other account, nothing', async () => {
  const msg = { message: 'The server could not be reached. Check the address and this PC\'s internet connection.', message_code: 'unreachable' };
  const cases = [
    { name: 'connecting', st: { state: 'connecting', ...msg }, cls: 'notice warn', hint: "It keeps trying by itself. If this stays, check this PC's internet connection, or press Disconnect." },
    { name: 'connected', st: { state: 'connected', ...msg }, cls: 'notice info', hint: null },
    { name: 'disconnected', st: { state: 'disconnected', ...msg }, cls: 'notice error', hint: null },
    {
      name: 'other account, off',
      st: { state: 'disconnected', other_account: true, ...msg },
      cls: 'notice warn',
      hint: null,
      text: 'The VPN is in use by another Linux account on this PC.',
    },
    {
      name: 'other account while on: the message wins',
      st: { state: 'connected', other_account: true, ...msg },
      cls: 'notice info',
      hint: null,
    },
  ];
  const o = await openWith(h.status());
  const { page, service } = o;
  assert.equal(await h.visible(page, '#note'), false);
  for (const c of cases) {
    service.status = h.status(c.st);
    await service.nextPoll();
    await h.untilText(page, '#note-text', c.text || msg.message);
    await h.until(page, (cls) => document.getElementById('note').className === cls, c.cls);
    assert.equal(await h.visible(page, '#note-hint'), c.hint !== null, c.name);
    if (c.hint) assert.equal(await h.text(page, '#note-hint'), c.hint);
    assert.equal(await page.evaluate(() => document.getElementById('note').parentElement.closest('.card').id), 'c-status');
  }
  service.status = h.status();
  await service.nextPoll();
  await h.until(page, () => document.getElementById('note').classList.contains('hidden'));
  await h.close(o);
});

test('a state that cannot be saved: in red without the hint, whatever the tunnel, in both languages; then the message it stood over', async () => {
  const reason = '/var/lib/vornik-vpn/state.bin.new: No space left on device (os error 28)';
  const notSaved = {
    message: `This PC could not save your profiles: ${reason}. It keeps trying.`,
    message_code: 'state_not_saved',
    message_args: { reason },
  };
  const indonesian = `PC ini tidak dapat menyimpan profil Anda: ${reason}. PC ini terus mencoba menyimpannya.`;
  const cases = [
    { name: 'connecting', st: { state: 'connecting', ...notSaved } },
    { name: 'connected', st: connected(notSaved) },
    { name: 'disconnected', st: { state: 'disconnected', ...notSaved } },
    { name: 'another account\'s tunnel', st: { state: 'disconnected', other_account: true, ...notSaved } },
  ];
  const o = await openWith(h.status());
  const { page, service } = o;
  for (const lang of ['en', 'id']) {
    await page.click(`[data-lang=${lang}]`);
    for (const c of cases) {
      service.status = h.status(c.st);
      await service.nextPoll();
      await h.untilText(page, '#note-text', lang === 'en' ? notSaved.message : indonesian);
      await h.until(page, () => document.getElementById('note').className === 'notice error');
      assert.equal(await h.visible(page, '#note-hint'), false, c.name);
      if (c.name === 'connected') await h.screenshot(page, `note-state-not-saved-${lang}`);
    }
  }
  // Saved again: the message it stood over is said as before.
  service.status = h.status({ state: 'connecting', message: "The server could not be reached. Check the address and this PC's internet connection.", message_code: 'unreachable' });
  await service.nextPoll();
  await h.untilText(page, '#note-text', 'Server tidak dapat dihubungi. Periksa alamatnya dan koneksi internet PC ini.');
  await h.until(page, () => document.getElementById('note').className === 'notice warn');
  assert.equal(await h.visible(page, '#note-hint'), true);
  await h.close(o);
});

test('a message without a code is shown in the service\'s English in both languages', async () => {
  const o = await openWith(h.status({ message: 'the server answered 500', message_code: '' }));
  const { page } = o;
  assert.equal(await h.text(page, '#note-text'), 'the server answered 500');
  await page.click('[data-lang=id]');
  await h.untilText(page, '#state-word', 'Terputus');
  assert.equal(await h.text(page, '#note-text'), 'the server answered 500');
  await h.close(o);
});

test('tray: the state rule, the tip and the profiles', async () => {
  const other = h.profile({ id: 'b0000002', label: 'Beta', word: 'connecting', current: false });
  const cases = [
    { name: 'signed in, connected', st: { state: 'connected' }, state: 'connected', tip: 'Vornik VPN · Connected · Acme' },
    { name: 'signed in, idle', st: {}, state: 'disconnected', tip: 'Vornik VPN · Disconnected · Acme' },
    {
      name: 'down with a password change message',
      st: { message: 'Your password was changed.', message_code: 'password_changed' },
      state: 'disconnected',
      tip: 'Vornik VPN · Disconnected · Acme',
    },
    {
      name: 'down for another reason',
      st: { message: 'Too many attempts. Wait a minute and try again.', message_code: 'rate_limited' },
      state: 'problem',
      tip: 'Vornik VPN · Needs attention · Acme',
    },
    {
      name: 'down for a reason without a code',
      st: { message: 'the tunnel: gone', message_code: '' },
      state: 'problem',
      tip: 'Vornik VPN · Needs attention · Acme',
    },
    {
      name: 'signed out with a message',
      st: { signed_in: false, state: 'connected', message: 'You are signed out. Sign in again.', message_code: 'signed_out' },
      state: 'disconnected',
      tip: 'Vornik VPN · Disconnected · Acme',
    },
  ];
  const o = await openWith(h.status());
  const { page, service } = o;
  for (const c of cases) {
    service.status = h.status({ profiles: [h.profile(), other], ...c.st });
    const seen = service.named('set_tray').length;
    await service.nextPoll();
    const call = await service.waitFor('set_tray', seen);
    assert.equal(call.args.state, c.state, c.name);
    assert.equal(call.args.tip, c.tip, c.name);
    assert.deepEqual(call.args.profiles, [
      { id: 'a0000001', label: 'Acme', connected: false, current: true },
      { id: 'b0000002', label: 'Beta', connected: true, current: false },
    ]);
  }
  const seen = service.named('set_tray').length;
  await page.click('[data-lang=id]');
  // A poll answered just before the click may still give the tray its English look first; the
  // change of language is the first look in Indonesian after it.
  const call = await service.waitFor('set_tray', seen, h.WAIT_MS, (args) => args.words.open !== 'Open');
  assert.deepEqual(call.args.words, { open: 'Buka', disconnect: 'Putuskan', quit: 'Tutup jendela ini' });
  assert.equal(call.args.tip, 'Vornik VPN · Terputus · Acme');
  await h.close(o);
});

test('a rejected set_tray is ignored', async () => {
  const service = new h.StandIn();
  service.on('set_tray', () => h.rejection('Command set_tray not found'));
  const o = await h.open(browser, { service, wait: '#v-main:not(.hidden)' });
  await service.nextPoll();
  assert.equal(await h.visible(o.page, '#note'), false);
  await h.close(o);
});

test('the big switch connects when off and disconnects when on', async () => {
  const o = await openWith(h.status());
  const { page, service } = o;
  service.on('connect', () => {
    service.status = connected();
    return h.answer(service.status);
  });
  await page.click('#b-switch');
  await service.waitFor('connect');
  await h.untilText(page, '#b-switch', 'Disconnect');
  await page.click('#b-switch');
  await service.waitFor('disconnect');
  assert.deepEqual(service.lastOf('connect').args, {});
  await h.close(o);
});

test('the checkbox sends its new tick and shows the profile\'s name', async () => {
  const o = await openWith(h.status({ auto_connect: true }));
  const { page, service } = o;
  assert.equal(await h.text(page, '#auto-text'), 'Connect when Linux starts (Acme)');
  assert.equal(await page.isChecked('#auto'), true);
  service.on('set_auto_connect', (args) => service.becomes(h.status({ auto_connect: args.on })));
  await page.click('#auto');
  const call = await service.waitFor('set_auto_connect');
  assert.deepEqual(call.args, { on: false });
  await h.until(page, () => !document.getElementById('auto').checked);
  await page.click('[data-lang=id]');
  await h.untilText(page, '#auto-text', 'Hubungkan saat Linux mulai (Acme)');
  await h.close(o);
});

test('sign out sends the current profile\'s id', async () => {
  const o = await openWith(h.status());
  await o.page.click('#b-signout');
  const call = await o.service.waitFor('sign_out_profile');
  assert.deepEqual(call.args, { id: 'a0000001' });
  await h.close(o);
});

test('the sign-in-again view: its words, who, and the service\'s reason said once in red', async () => {
  const st = h.status({
    signed_in: false,
    message: 'This PC was removed from the VPN. Sign in again to add it back.',
    message_code: 'pc_removed',
    profiles: [h.profile({ word: 'removed', signed_in: false })],
  });
  const service = new h.StandIn();
  service.status = st;
  const o = await h.open(browser, { service, wait: '#v-again:not(.hidden)' });
  const { page } = o;
  assert.equal(await h.text(page, '#again-word'), 'Removed from the VPN by the administrator');
  assert.equal(await h.text(page, '#again-who'), 'acme / dina');
  assert.equal(await h.text(page, '#note-text'), 'This PC was removed from the VPN. Sign in again to add it back.');
  assert.ok(await page.locator('#note.error').isVisible());
  // Later statuses leave the note alone while the view stays.
  service.status = { ...st, message: 'Too many attempts. Wait a minute and try again.', message_code: 'rate_limited' };
  await service.nextPoll();
  await service.nextPoll();
  assert.equal(await h.text(page, '#note-text'), 'This PC was removed from the VPN. Sign in again to add it back.');

  service.status = { ...st, profiles: [h.profile({ word: 'needs_signin', signed_in: false })] };
  await service.nextPoll();
  await h.untilText(page, '#again-word', 'Needs to sign in again');

  await page.fill('#g-pass', 'typed-password');
  await page.click('#b-again');
  const call = await service.waitFor('sign_in_again');
  assert.deepEqual(call.args, { id: 'a0000001', password: 'typed-password' });
  assert.equal(await page.inputValue('#g-pass'), '');
  await h.close(o);
});

test('while a command is under way the checkbox is off too: a click neither flips its tick nor sends', async () => {
  const o = await openWith(h.status({ auto_connect: true }));
  const { page, service } = o;
  const held = h.deferred();
  service.on('connect', () => held.promise);
  await page.click('#b-switch');
  await service.waitFor('connect');
  await h.until(page, () => document.getElementById('auto').disabled);
  // A person's clicks on the box and on its text, where the pointer is, whatever the state.
  for (const selector of ['#auto', '#auto-text']) {
    const box = await page.locator(selector).boundingBox();
    await page.mouse.click(box.x + Math.min(8, box.width / 2), box.y + box.height / 2);
    assert.equal(await page.isChecked('#auto'), true, selector);
  }
  await h.screenshot(page, 'main-checkbox-busy');
  held.resolve(service.becomes(h.status({ auto_connect: true, state: 'connecting' })));
  await h.until(page, () => !document.getElementById('auto').disabled);
  assert.equal(service.named('set_auto_connect').length, 0);
  // Once the command is over, a click counts again.
  service.on('set_auto_connect', (args) => service.becomes(h.status({ auto_connect: args.on, state: 'connecting' })));
  await page.click('#auto');
  const call = await service.waitFor('set_auto_connect');
  assert.deepEqual(call.args, { on: false });
  await h.close(o);
});
