'use strict';
// The profile picker, choosing a profile with its switch dialog, and one button command at a time.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

const DAY = 86400;
const now = () => Math.floor(Date.now() / 1000);

function two(over = {}) {
  return h.status({
    profiles: [
      h.profile(),
      h.profile({ id: 'b0000002', label: 'Beta', workspace: 'beta', username: 'budi', server: 'https://v-beta.vornik.id', current: false }),
    ],
    ...over,
  });
}

async function openWith(st) {
  return h.open(browser, { status: st });
}

test('the picker shows the current profile and lists every profile with its line', async () => {
  const profiles = [
    h.profile({ word: 'connected', sites: 3 }),
    h.profile({ id: 'b0000002', label: 'Today', current: false, word: 'idle', last_connected_at: now() - 60 }),
    h.profile({ id: 'c0000003', label: 'Yesterday', current: false, word: 'idle', last_connected_at: now() - DAY - 60 }),
    h.profile({ id: 'd0000004', label: 'Week', current: false, word: 'idle', last_connected_at: now() - 7 * DAY - 60 }),
    h.profile({ id: 'e0000005', label: 'Future', current: false, word: 'idle', last_connected_at: now() + DAY }),
    h.profile({ id: 'f0000006', label: 'Never', current: false, word: 'never_used' }),
    h.profile({ id: 'a8000007', label: 'Going', current: false, word: 'connecting' }),
    h.profile({ id: 'a9000008', label: 'Odd', current: false, word: 'mystery' }),
  ];
  const o = await openWith(h.status({ state: 'connected', profiles }));
  const { page } = o;
  assert.equal(await h.text(page, '#picker-label'), 'Acme');
  assert.equal(await h.text(page, '#picker-who'), '· acme / dina');
  assert.equal(await h.visible(page, '#menu'), false);
  await page.click('#picker');
  assert.equal(await h.visible(page, '#menu'), true);
  const items = await page.$$eval('#menu-list .menu-item', (els) => els.map((el) => ({
    dot: el.querySelector('.dot').className,
    label: el.querySelector('.menu-label').textContent,
    line: el.querySelector('.menu-line').textContent,
    tick: el.querySelector('.tick').textContent,
    selected: el.getAttribute('aria-selected'),
  })));
  assert.deepEqual(items.map((i) => i.line), [
    'Connected · 3 sites',
    'Disconnected · last used today',
    'Disconnected · last used yesterday',
    'Disconnected · last used 7 days ago',
    'Disconnected · last used today',
    'Disconnected · never connected',
    'Connecting…',
    'row.mystery',
  ]);
  assert.deepEqual(items.map((i) => i.dot), [
    'dot small connected', 'dot small', 'dot small', 'dot small', 'dot small', 'dot small', 'dot small connecting', 'dot small',
  ]);
  assert.deepEqual(items.map((i) => i.tick), ['✓', '', '', '', '', '', '', '']);
  assert.deepEqual(items.map((i) => i.selected), ['true', 'false', 'false', 'false', 'false', 'false', 'false', 'false']);
  assert.equal(await h.text(page, '#menu-list li:nth-child(2) .menu-who'), 'acme / dina');

  await page.click('[data-lang=id]');
  await h.untilText(page, '#menu-list li:nth-child(3) .menu-line', 'Terputus · terakhir dipakai kemarin');
  assert.equal(await h.text(page, '#menu-list li:nth-child(1) .menu-line'), 'Terhubung · 3 site');
  assert.equal(await h.text(page, '#menu-list li:nth-child(4) .menu-line'), 'Terputus · terakhir dipakai 7 hari lalu');
  await h.close(o);
});

test('the list closes on Escape and on a click outside it', async () => {
  const o = await openWith(two());
  const { page } = o;
  await page.click('#picker');
  assert.equal(await h.visible(page, '#menu'), true);
  await page.keyboard.press('Escape');
  assert.equal(await h.visible(page, '#menu'), false);
  await page.click('#picker');
  await page.click('#version');
  assert.equal(await h.visible(page, '#menu'), false);
  await page.click('#picker');
  await page.click('#picker');
  assert.equal(await h.visible(page, '#menu'), false);
  await h.close(o);
});

test('choosing while disconnected selects at once without connecting; the current one does nothing', async () => {
  const o = await openWith(two());
  const { page, service } = o;
  await page.click('#picker');
  await page.click('#menu-list li:nth-child(1) .menu-item');
  assert.equal(await h.visible(page, '#menu'), false);
  await page.click('#picker');
  await page.click('#menu-list li:nth-child(2) .menu-item');
  const call = await service.waitFor('select_profile');
  assert.deepEqual(call.args, { id: 'b0000002', connect: false });
  assert.equal(service.named('select_profile').length, 1);
  assert.equal(await h.visible(page, '#d-switch'), false);
  await h.close(o);
});

test('choosing while connected asks first, then switches and connects the new one', async () => {
  const o = await openWith(two({ state: 'connected' }));
  const { page, service } = o;
  await page.click('#picker');
  await page.click('#menu-list li:nth-child(2) .menu-item');
  await h.untilView(page, 'd-switch');
  assert.equal(await h.text(page, '#d-switch-title'), 'Switch to Beta?');
  assert.equal(await h.text(page, '#d-switch-text'), 'The VPN to Acme will be disconnected.');
  // The focus starts on Cancel.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  await page.click('#b-switch-yes');
  const call = await service.waitFor('select_profile');
  assert.deepEqual(call.args, { id: 'b0000002', connect: true });
  assert.equal(await h.visible(page, '#d-switch'), false);
  await h.close(o);
});

test('the switch dialog closes without a command on Cancel, Escape and a click on the dimmed layer', async () => {
  const o = await openWith(two({ state: 'connecting' }));
  const { page, service } = o;
  const ways = [
    async () => page.click('#d-switch .cancel'),
    async () => page.keyboard.press('Escape'),
    async () => page.mouse.click(5, 5),
  ];
  for (const close of ways) {
    await page.click('#picker');
    await page.click('#menu-list li:nth-child(2) .menu-item');
    await h.untilView(page, 'd-switch');
    await close();
    await h.until(page, () => document.getElementById('d-switch').classList.contains('hidden'));
  }
  assert.equal(service.named('select_profile').length, 0);
  await h.close(o);
});

test('choosing clears the banner', async () => {
  const o = await openWith(two());
  const { page, service } = o;
  service.on('rename_profile', () => service.becomes(two(), { note: { text: 'Profile updated.', code: '', args: {} } }));
  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  await page.fill('#e-label', 'Acme 2');
  await page.click('#b-edit-save');
  await h.untilText(page, '#banner', 'Profile updated.');
  service.on('select_profile', () => service.becomes(two()));
  await page.click('#picker');
  await page.click('#menu-list li:nth-child(2) .menu-item');
  await h.until(page, () => document.getElementById('banner').classList.contains('hidden'));
  await h.close(o);
});

test('"Add profile" is disabled at 10 profiles, also after a command has enabled every button again', async () => {
  const ten = Array.from({ length: 10 }, (_, i) => h.profile({
    id: `a00000${String(i).padStart(2, '0')}`, label: `P${i}`, current: i === 0,
  }));
  const o = await openWith(h.status({ profiles: ten, current: 'a0000000' }));
  const { page, service } = o;
  assert.equal(await page.isDisabled('#b-menu-add'), true);
  await page.click('#b-switch');
  await service.waitFor('connect');
  await h.until(page, () => !document.getElementById('b-switch').disabled);
  assert.equal(await page.isDisabled('#b-menu-add'), true);
  assert.equal(await page.isDisabled('#b-signout'), false);

  service.status = h.status({ profiles: ten.slice(0, 9), current: 'a0000000' });
  await service.nextPoll();
  await h.until(page, () => !document.getElementById('b-menu-add').disabled);
  await h.close(o);
});

test('while a command is under way every button is off, clicks do nothing and the poll waits', async () => {
  const o = await openWith(two());
  const { page, service } = o;
  // A poll under way when the command starts, answered while it runs.
  const poll = h.deferred();
  service.on('status', () => poll.promise);
  await service.nextPoll();
  const held = h.deferred();
  service.on('connect', () => held.promise);
  await page.click('#b-switch');
  await service.waitFor('connect');
  delete service.handlers.status;
  poll.resolve(h.answer(two({ state: 'connecting' })));
  await h.untilText(page, '#state-word', 'Connecting…');
  const disabled = await page.$$eval('button', (bs) => bs.every((b) => b.disabled));
  assert.equal(disabled, true);
  // A click on a disabled button and a second invocation attempt both do nothing.
  await page.click('#b-signout', { force: true });
  await page.dispatchEvent('#f-again', 'submit');
  const polls = service.named('status').length;
  await new Promise((r) => setTimeout(r, 2300));
  assert.equal(service.named('status').length, polls, 'no poll while busy');
  assert.equal(service.named('sign_out_profile').length, 0);
  assert.equal(service.named('sign_in_again').length, 0);
  held.resolve(service.becomes(two({ state: 'connected' })));
  await h.untilText(page, '#state-word', 'Connected');
  assert.equal(await page.isDisabled('#b-signout'), false);
  assert.equal(await page.isDisabled('#b-menu-add'), false);
  await service.nextPoll();
  await h.close(o);
});

test('a rejected command is said verbatim in red and the buttons come back', async () => {
  const o = await openWith(two());
  const { page, service } = o;
  service.holdPolls();
  await service.nextPoll();
  service.on('connect', () => h.rejection('invalid args `on` for command `connect`: boom'));
  await page.click('#b-switch');
  await h.untilText(page, '#note-text', 'invalid args `on` for command `connect`: boom');
  assert.ok(await page.locator('#note.error').isVisible());
  assert.equal(await page.isDisabled('#b-switch'), false);
  // Not said again in the other language: it has no code, and the redrawn status has no message.
  await page.click('[data-lang=id]');
  await h.untilText(page, '#state-word', 'Terputus');
  assert.equal(await h.visible(page, '#note'), false);
  await h.close(o);
});

test('a refused command draws the answer\'s status and says its sentence in red; success shows its note in the banner', async () => {
  const o = await openWith(two());
  const { page, service } = o;
  service.holdPolls();  // a later status without a message would clear the sentence
  await service.nextPoll();
  service.on('connect', () => h.failure(two({ state: 'disconnected' }), 'sign_in_first', 'Sign in first.'));
  await page.click('#b-switch');
  await h.untilText(page, '#note-text', 'Sign in first.');
  assert.ok(await page.locator('#note.error').isVisible());
  service.on('sign_out_profile', () => service.becomes(two({ signed_in: false }), {
    note: { text: 'The profile Acme was deleted.', code: 'delete_done', args: { name: 'Acme' } },
  }));
  await page.click('#b-signout');
  await h.untilText(page, '#banner', 'The profile Acme was deleted.');
  assert.ok(await page.locator('#banner.info').isVisible());
  await page.click('[data-lang=id]');
  await h.untilText(page, '#banner', 'Profil Acme sudah dihapus.');
  await h.close(o);
});

test('a status that arrives between the press and the release on a profile does not lose the click', async () => {
  const o = await openWith(two());
  const { page, service } = o;
  service.holdEachPoll();
  await page.click('#picker');
  const item = page.locator('#menu-list li:nth-child(2) .menu-item');
  const box = await item.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  // The status changes what the row says while the button is held down.
  const beta = two().profiles[1];
  await service.answerPoll(h.answer(two({ profiles: [two().profiles[0], { ...beta, word: 'never_used' }] })));
  await h.untilText(page, '#menu-list li:nth-child(2) .menu-line', 'Disconnected · never connected');
  await page.mouse.up();
  const call = await service.waitFor('select_profile');
  assert.deepEqual(call.args, { id: 'b0000002', connect: false });
  await h.close(o);
});

test('keyboard focus in the list stays on its profile while statuses arrive, and Enter chooses it', async () => {
  const o = await openWith(two());
  const { page, service } = o;
  service.holdEachPoll();
  await page.click('#picker');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'b0000002');
  const beta = two().profiles[1];
  const words = ['never_used', 'idle', 'needs_signin'];
  for (const word of words) {
    await service.answerPoll(h.answer(two({ profiles: [two().profiles[0], { ...beta, word }] })));
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'b0000002', word);
  }
  assert.equal(await h.text(page, '#menu-list li:nth-child(2) .menu-line'), 'Needs to sign in again');
  await h.screenshot(page, 'picker-focus-kept');
  await page.keyboard.press('Enter');
  const call = await service.waitFor('select_profile');
  assert.deepEqual(call.args, { id: 'b0000002', connect: false });
  await h.close(o);
});

test('the list follows added, removed and reordered profiles', async () => {
  const o = await openWith(two());
  const { page, service } = o;
  service.holdEachPoll();
  const [acme, beta] = two().profiles;
  const gamma = h.profile({ id: 'c0000003', label: 'Gamma', workspace: 'gamma', current: false });
  const cases = [
    { profiles: [acme, beta, gamma], labels: ['Acme', 'Beta', 'Gamma'] },
    { profiles: [acme, gamma], labels: ['Acme', 'Gamma'] },
    { profiles: [gamma, acme], labels: ['Gamma', 'Acme'] },
    { profiles: [{ ...gamma, current: true }, { ...acme, current: false, label: 'Acme 2' }], labels: ['Gamma', 'Acme 2'] },
  ];
  for (const c of cases) {
    const current = c.profiles.find((p) => p.current);
    await service.answerPoll(h.answer(h.status({ profiles: c.profiles, current: current.id })));
    const rows = await page.$$eval('#menu-list li', (lis) => lis.map((li) => ({
      label: li.querySelector('.menu-label').textContent,
      tick: li.querySelector('.tick').textContent,
      selected: li.querySelector('.menu-item').classList.contains('selected'),
    })));
    assert.deepEqual(rows.map((r) => r.label), c.labels);
    assert.deepEqual(rows.map((r) => r.tick), c.profiles.map((p) => (p.current ? '✓' : '')));
    assert.deepEqual(rows.map((r) => r.selected), c.profiles.map((p) => p.current));
  }
  assert.equal(await h.text(page, '#picker-label'), 'Gamma');
  await h.close(o);
});
