'use strict';
// The add form, the edit form, the password change and the marking of the box a refusal is about.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

const NO_PROFILES = () => h.status({ profiles: [], signed_in: false });

async function openAdd(options = {}) {
  const service = options.service || new h.StandIn();
  service.status = NO_PROFILES();
  return h.open(browser, { service, wait: '#v-add:not(.hidden)' });
}

async function openMain(st = h.status()) {
  return h.open(browser, { status: st, wait: '#v-main:not(.hidden)' });
}

// The main view with a second profile, Beta; an account Beta already uses is sent through the add
// form, and the refusal's sentence is shown. Gives the opened page with the status `st` it shows.
async function openWithDuplicateNote() {
  const st = h.status({
    profiles: [h.profile(), h.profile({ id: 'b0000002', label: 'Beta', current: false })],
  });
  const o = await openMain(st);
  await h.sendDuplicate(o.page, o.service, st, 'Beta');
  await h.untilText(o.page, '#note-text', 'The profile Beta already uses this account.');
  return { ...o, st };
}

async function marked(page) {
  return page.$$eval('.bad', (els) => els.map((el) => el.id));
}

test('the add form sends the check\'s server, the username as typed and the password, and empties the password box', async () => {
  const o = await openAdd();
  const { page, service } = o;
  assert.equal(await page.evaluate(() => document.activeElement.id), 'a-ws');
  await page.fill('#a-ws', ' Acme ');
  await h.until(page, () => document.getElementById('a-ws-host').textContent === 'Address: v-acme.vornik.id');
  assert.equal(await page.locator('#a-ws-host b').textContent(), 'v-acme.vornik.id');
  await page.fill('#a-user', ' Dina ');
  await page.fill('#a-pass', 'the-password');
  service.on('add_profile', () => service.becomes(h.status()));
  await page.click('#b-add');
  const call = await service.waitFor('add_profile');
  assert.deepEqual(call.args, { server: 'acme', username: ' Dina ', password: 'the-password', label: '' });
  await h.untilView(page, 'v-main');
  assert.equal(await page.inputValue('#a-pass'), '');
  await h.close(o);
});

test('an own server: its boxes, its check and its focus', async () => {
  const o = await openAdd();
  const { page, service } = o;
  assert.equal(await h.visible(page, '#a-own'), false);
  await page.selectOption('#a-kind', 'own');
  assert.equal(await h.visible(page, '#a-own'), true);
  assert.equal(await h.visible(page, '#a-ws-field'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'a-host');
  assert.equal(await page.getAttribute('#a-host', 'placeholder'), 'vpn.example.com');
  assert.equal(await page.getAttribute('#a-port', 'placeholder'), '443');
  assert.equal(await page.getAttribute('#a-port', 'maxlength'), '5');
  await page.fill('#a-host', 'vpn.example.com');
  await page.fill('#a-port', '8443');
  const check = await service.waitFor('form_check', 0, h.WAIT_MS, (a) => a.port === '8443');
  assert.deepEqual(check.args, { kind: 'own', workspace: '', host: 'vpn.example.com', port: '8443' });
  await page.fill('#a-user', 'dina');
  await page.fill('#a-pass', 'pw');
  await page.click('#b-add');
  const call = await service.waitFor('add_profile');
  assert.equal(call.args.server, 'vpn.example.com:8443');
  await h.close(o);
});

test('a refused or rejected form check stops the add form before anything is sent, the password box already empty', async () => {
  const cases = [
    { name: 'refused', check: () => ({ ok: false, typed: '', server: '', host: '', code: 'ws_rule', message: 'A workspace name is 3 to 30 letters, digits and hyphens.' }), said: 'A workspace name is 3 to 30 letters, digits and hyphens.', mark: ['a-ws'] },
    { name: 'rejected', check: () => h.rejection('Command form_check not found'), said: null, mark: [] },
  ];
  for (const c of cases) {
    const service = new h.StandIn();
    service.on('form_check', c.check);
    const o = await openAdd({ service });
    const { page } = o;
    await page.fill('#a-ws', 'a');
    await page.fill('#a-user', 'dina');
    await page.fill('#a-pass', 'secret');
    const checks = service.named('form_check').length;
    await page.click('#b-add');
    await service.waitFor('form_check', checks);
    await h.until(page, () => document.getElementById('a-pass').value === '');
    if (c.said) await h.untilText(page, '#note-text', c.said);
    else assert.equal(await h.visible(page, '#note'), false, c.name);
    assert.deepEqual(await marked(page), c.mark, c.name);
    assert.equal(service.named('add_profile').length, 0, c.name);
    assert.equal(await page.inputValue('#a-user'), 'dina');
    await h.close(o);
  }
});

test('markFor: the box a refusal is about, by code and server type', async () => {
  const cases = [
    { code: 'bad_credentials', kind: 'ws', box: 'a-pass' },
    { code: 'ws_or_credentials', kind: 'ws', box: 'a-pass' },
    { code: 'port_rule', kind: 'own', box: 'a-port' },
    { code: 'ws_rule', kind: 'ws', box: 'a-ws' },
    { code: 'ws_rule', kind: 'own', box: 'a-host' },
    { code: 'server_not_address', kind: 'own', box: 'a-host' },
    { code: 'unreachable', kind: 'ws', box: 'a-ws' },
    { code: 'use_workspace_address', kind: 'own', box: 'a-host' },
    { code: 'type_credentials', kind: 'ws', box: 'a-user' },
    { code: 'label_taken', kind: 'ws', box: null },
    { code: 'profile_limit', kind: 'ws', box: null },
    { code: '', kind: 'ws', box: null },
  ];
  const o = await openAdd();
  const { page, service } = o;
  let answered = 0;
  for (const c of cases) {
    await page.selectOption('#a-kind', c.kind);
    await page.fill(c.kind === 'own' ? '#a-host' : '#a-ws', c.kind === 'own' ? 'vpn.example.com' : 'acme');
    await page.fill('#a-user', 'dina');
    await page.fill('#a-pass', 'pw');
    service.on('add_profile', () => h.failure(NO_PROFILES(), c.code, `said:${c.code}`));
    await page.click('#b-add');
    await service.waitFor('add_profile', answered++);
    await h.until(page, () => !document.getElementById('b-add').disabled);
    assert.ok(await page.locator('#note.error').isVisible());
    assert.deepEqual(await marked(page), c.box ? [c.box] : [], `${c.code} ${c.kind}`);
    if (c.box) assert.equal(await page.evaluate(() => document.activeElement.id), c.box);
    // Everything typed stays but the password.
    assert.equal(await page.inputValue('#a-user'), 'dina');
    assert.equal(await page.inputValue('#a-pass'), '');
  }
  await h.close(o);
});

test('a duplicate profile offers a link that opens that profile', async () => {
  const o = await openWithDuplicateNote();
  const { page, service } = o;
  assert.equal(await h.text(page, '#b-dup-open'), 'Open that profile');
  assert.equal(await h.visible(page, '#b-dup-open'), true);
  await page.click('#b-dup-open');
  const call = await service.waitFor('select_profile');
  assert.deepEqual(call.args, { id: 'b0000002', connect: false });
  await h.untilView(page, 'v-main');
  await h.close(o);
});

test('a duplicate profile whose name is not one of the profiles gets no link', async () => {
  const o = await openAdd();
  const { page, service } = o;
  await page.fill('#a-ws', 'beta');
  await page.fill('#a-user', 'budi');
  await page.fill('#a-pass', 'pw');
  service.on('add_profile', () => h.failure(NO_PROFILES(), 'profile_duplicate', 'The profile Gone already uses this account.', { name: 'Gone' }));
  await page.click('#b-add');
  await h.untilText(page, '#note-text', 'The profile Gone already uses this account.');
  assert.equal(await h.visible(page, '#b-dup-open'), false);
  await h.close(o);
});

test('the edit form opens from form_of, and only a changed name sends a rename', async () => {
  const o = await openMain();
  const { page, service } = o;
  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  assert.deepEqual(service.lastOf('form_of').args, { server: 'https://v-acme.vornik.id' });
  assert.equal(await page.inputValue('#e-kind'), 'ws');
  assert.equal(await page.inputValue('#e-ws'), 'acme');
  assert.equal(await page.inputValue('#e-label'), 'Acme');
  assert.equal(await page.inputValue('#e-user'), 'dina');
  assert.equal(await h.text(page, '#b-edit-save'), 'Save');
  assert.equal(await h.visible(page, '#e-identity'), false);
  assert.equal(await h.visible(page, '#e-pass-field'), false);
  assert.equal(await h.visible(page, '#picker-wrap'), false);
  assert.equal(await h.visible(page, '#foot'), false);

  // Unchanged: the form simply closes.
  await page.click('#b-edit-save');
  await h.untilView(page, 'v-main');
  assert.equal(service.named('rename_profile').length + service.named('edit_identity').length, 0);

  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  await page.fill('#e-label', '  Work ');
  // The same username with capitals and blanks is the same account.
  await page.fill('#e-user', ' DINA ');
  await page.click('#b-edit-save');
  const call = await service.waitFor('rename_profile');
  assert.deepEqual(call.args, { id: 'a0000001', label: '  Work ' });
  await h.untilView(page, 'v-main');
  assert.equal(service.named('edit_identity').length, 0);
  await h.close(o);
});

test('another account in the edit form: the notice, the password box, and edit_identity', async () => {
  const o = await openMain(h.status({ state: 'connected' }));
  const { page, service } = o;
  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  await page.fill('#e-user', ' Budi ');
  assert.equal(await h.text(page, '#e-identity-text'),
    'Changing the workspace or username means signing in again. This PC will be removed from acme (dina) and ' +
    'registered at acme (budi). The VPN will be disconnected.');
  assert.equal(await h.text(page, '#e-pass-label'), 'Password for budi');
  assert.equal(await h.text(page, '#b-edit-save'), 'Save and sign in');
  assert.equal(await h.visible(page, '#e-pass-field'), true);

  await page.click('[data-lang=id]');
  await h.untilText(page, '#b-edit-save', 'Simpan dan masuk');
  assert.equal(await h.text(page, '#e-pass-label'), 'Kata sandi untuk budi');
  assert.ok((await h.text(page, '#e-identity-text')).endsWith('VPN akan diputus.'));
  await page.click('[data-lang=en]');

  await page.fill('#e-ws', 'beta');
  await h.until(page, () => document.getElementById('e-identity-text').textContent.includes('registered at beta (budi)'));
  await page.fill('#e-pass', 'new-password');
  service.on('edit_identity', () => h.failure(h.status({ state: 'connected' }), 'bad_credentials', 'The username or password is wrong.'));
  await page.click('#b-edit-save');
  const call = await service.waitFor('edit_identity');
  assert.deepEqual(call.args, { id: 'a0000001', server: 'beta', username: ' Budi ', password: 'new-password', label: 'Acme' });
  await h.untilText(page, '#note-text', 'The username or password is wrong.');
  assert.deepEqual(await marked(page), ['e-pass']);
  assert.equal(await page.inputValue('#e-pass'), '');
  assert.equal(await h.shownView(page), 'v-edit');

  // Back to the profile's own account: a plain form again.
  await page.fill('#e-ws', 'acme');
  await page.fill('#e-user', 'dina');
  await h.until(page, () => document.getElementById('e-identity').classList.contains('hidden'));
  assert.equal(await h.text(page, '#b-edit-save'), 'Save');
  await h.close(o);
});

test('a refused rename marks the name box', async () => {
  const o = await openMain();
  const { page, service } = o;
  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  await page.fill('#e-label', 'Beta');
  service.on('rename_profile', () => h.failure(h.status(), 'label_taken', 'Another profile already has that name.'));
  await page.click('#b-edit-save');
  await h.untilText(page, '#note-text', 'Another profile already has that name.');
  assert.deepEqual(await marked(page), ['e-label']);
  assert.equal(await page.inputValue('#e-label'), 'Beta');
  await h.close(o);
});

test('a rejected form_of opens the edit form as an own server with the host from the profile', async () => {
  const service = new h.StandIn();
  service.status = h.status({ profiles: [h.profile({ server: 'https://vpn.example.com:8443', workspace: 'vpn.example.com' })] });
  service.on('form_of', () => h.rejection('Command form_of not found'));
  const o = await h.open(browser, { service, wait: '#v-main:not(.hidden)' });
  const { page } = o;
  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  assert.equal(await page.inputValue('#e-kind'), 'own');
  assert.equal(await page.inputValue('#e-host'), 'vpn.example.com:8443');
  assert.equal(await page.inputValue('#e-port'), '');
  assert.equal(await h.visible(page, '#e-own'), true);
  await h.close(o);
});

test('"Change account" opens the edit form with the focus in the username box; Back and Cancel return', async () => {
  const service = new h.StandIn();
  service.status = h.status({ signed_in: false });
  const o = await h.open(browser, { service, wait: '#v-again:not(.hidden)' });
  const { page } = o;
  await page.click('#b-change-account');
  await h.untilView(page, 'v-edit');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'e-user');
  await page.click('#b-edit-back');
  await h.untilView(page, 'v-again');
  await page.click('#b-change-account');
  await h.untilView(page, 'v-edit');
  await page.click('#b-edit-cancel');
  await h.untilView(page, 'v-again');
  await h.close(o);
});

test('"keep both" opens the add form with a way back, filled from the edit form, focus on the password', async () => {
  const o = await openMain();
  const { page } = o;
  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  await page.selectOption('#e-kind', 'own');
  await page.fill('#e-host', ' vpn.example.com ');
  await page.fill('#e-port', ' 8443 ');
  await page.fill('#e-user', ' budi ');
  await page.click('#b-keep-both');
  await h.untilView(page, 'v-add');
  assert.equal(await page.inputValue('#a-kind'), 'own');
  assert.equal(await page.inputValue('#a-host'), 'vpn.example.com');
  assert.equal(await page.inputValue('#a-port'), '8443');
  assert.equal(await page.inputValue('#a-user'), 'budi');
  assert.equal(await page.inputValue('#a-pass'), '');
  assert.equal(await h.visible(page, '#b-add-back'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'a-pass');
  await h.close(o);
});

test('the password change: mismatch said and nothing sent; the boxes emptied when it is done', async () => {
  const service = new h.StandIn();
  service.status = h.status({ must_change_password: true });
  const o = await h.open(browser, { service, wait: '#v-change:not(.hidden)' });
  const { page } = o;
  assert.equal(await page.locator('#v-change button.primary').count(), 1);
  await page.fill('#cur', 'given-password');
  await page.fill('#new1', 'a-new-password-1');
  await page.fill('#new2', 'a-new-password-2');
  await page.click('#b-change');
  await h.untilText(page, '#note-text', 'The two new passwords are not the same.');
  assert.equal(service.named('change_password').length, 0);
  await page.click('[data-lang=id]');
  await h.untilText(page, '#note-text', 'Kedua kata sandi baru tidak sama.');
  await page.click('[data-lang=en]');

  // Too short: the form's own validation stops it.
  await page.fill('#new1', 'short');
  await page.fill('#new2', 'short');
  await page.click('#b-change');
  assert.equal(service.named('change_password').length, 0);

  await page.fill('#new1', 'a-new-password-1');
  await page.fill('#new2', 'a-new-password-1');
  service.on('change_password', () => service.becomes(h.status(), { note: { text: 'Your password was changed.', code: 'password_changed', args: {} } }));
  await page.click('#b-change');
  const call = await service.waitFor('change_password');
  assert.deepEqual(call.args, { current: 'given-password', new: 'a-new-password-1' });
  await h.untilView(page, 'v-main');
  for (const id of ['#cur', '#new1', '#new2']) assert.equal(await page.inputValue(id), '');
  assert.equal(await h.text(page, '#banner'), 'Your password was changed.');
  await h.close(o);
});

test('the focus on "Open that profile" stays while statuses arrive, and Enter opens it', async () => {
  const o = await openWithDuplicateNote();
  const { page, service, st } = o;
  service.holdEachPoll();
  // From the password box, the next stop is the link under the sentence.
  await page.focus('#a-pass');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'b-dup-open');
  for (let i = 0; i < 3; i++) {
    await service.answerPoll(h.answer(st));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'b-dup-open');
  }
  await h.screenshot(page, 'add-duplicate-link-focused');
  await page.keyboard.press('Enter');
  const call = await service.waitFor('select_profile');
  assert.deepEqual(call.args, { id: 'b0000002', connect: false });
  await h.close(o);
});

test('the profile name box holds 40 characters as the service counts them, not 40 UTF-16 units', async () => {
  const o = await openMain();
  const { page, service } = o;
  await page.click('#b-edit');
  await h.untilView(page, 'v-edit');
  const chars = async () => page.$eval('#e-label', (el) => Array.from(el.value).length);
  const caret = async () => page.$eval('#e-label', (el) => el.selectionEnd);

  // Typed one by one: emoji, each two UTF-16 units, up to the fortieth and not one more.
  await page.fill('#e-label', '');
  await page.keyboard.type('😀'.repeat(41));
  assert.equal(await page.inputValue('#e-label'), '😀'.repeat(40));
  assert.equal(await chars(), 40);

  const cases = [
    // Put in at the caret: only as much as fits is kept, and the caret stands after it.
    { name: 'pasted into the middle', start: 'a'.repeat(19) + 'b'.repeat(19), at: 19, insert: 'XYZ😀Q', value: 'a'.repeat(19) + 'XY' + 'b'.repeat(19), caret: 21 },
    { name: 'pasted over a selection', start: 'a'.repeat(40), at: [0, 10], insert: '😀'.repeat(12), value: '😀'.repeat(10) + 'a'.repeat(30), caret: 20 },
    { name: 'a character beyond the basic plane is never cut in two', start: 'a'.repeat(39), at: 39, insert: '𝄞𝄞', value: 'a'.repeat(39) + '𝄞', caret: 41 },
    // The service trims the name before it counts: blanks at its ends do not count.
    { name: 'blanks at the ends', start: ' ' + 'é'.repeat(40), at: 41, insert: ' ', value: ' ' + 'é'.repeat(40) + ' ', caret: 42 },
  ];
  for (const c of cases) {
    await page.fill('#e-label', c.start);
    const [from, to] = Array.isArray(c.at) ? c.at : [c.at, c.at];
    await page.$eval('#e-label', (el, [a, b]) => el.setSelectionRange(a, b), [from, to]);
    await page.keyboard.insertText(c.insert);
    assert.equal(await page.inputValue('#e-label'), c.value, c.name);
    assert.equal(await caret(), c.caret, c.name);
  }

  await page.fill('#e-label', '');
  await page.keyboard.type('😀'.repeat(40));
  await h.screenshot(page, 'edit-name-40-emoji');
  await page.click('#b-edit-save');
  const call = await service.waitFor('rename_profile');
  assert.equal(call.args.label, '😀'.repeat(40));
  await h.close(o);
});
