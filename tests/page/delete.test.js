'use strict';
// Deleting a profile and the questions that follow when the server has not carried it out.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

async function openMain(st = h.status()) {
  return h.open(browser, { status: st });
}

async function confirmDelete(page) {
  await page.click('#b-remove');
  await h.untilView(page, 'd-remove');
  await page.click('#b-remove-yes');
}

test('the delete dialog names the profile and its account, and adds the disconnect when on', async () => {
  const cases = [
    { state: 'disconnected', tail: '' },
    { state: 'connected', tail: ' The VPN will be disconnected.' },
  ];
  for (const c of cases) {
    const o = await openMain(h.status({ state: c.state }));
    const { page, service } = o;
    await page.click('#b-remove');
    await h.untilView(page, 'd-remove');
    assert.equal(await h.text(page, '#d-remove-title'), 'Delete the profile "Acme"?');
    assert.equal(await h.text(page, '#d-remove-text'),
      'This PC will be removed from the VPN of the workspace acme (dina) and its key deleted. To use it again ' +
      'you must sign in again, and this PC counts as a new device.' + c.tail);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
    await page.click('#d-remove .cancel');
    assert.equal(await h.visible(page, '#d-remove'), false);
    assert.equal(service.named('delete_profile').length, 0);
    await h.close(o);
  }
});

test('a delete the server carries out sends local_only false and shows the note in the banner', async () => {
  const o = await openMain();
  const { page, service } = o;
  service.on('delete_profile', () => service.becomes(h.status({ profiles: [], signed_in: false }), {
    note: { text: 'The profile Acme was deleted.', code: 'delete_done', args: { name: 'Acme' } },
  }));
  await confirmDelete(page);
  const call = await service.waitFor('delete_profile');
  assert.deepEqual(call.args, { id: 'a0000001', local_only: false });
  assert.equal(await h.visible(page, '#d-remove'), false);
  await h.untilView(page, 'v-add');
  await h.close(o);
});

test('an unreachable server asks about this PC only: the sentence first unless it is the unreachable one', async () => {
  const cases = [
    {
      code: 'delete_unreachable',
      message: 'The server could not be reached, so this PC is still listed in the workspace acme.',
      text: 'Delete the profile from this PC only? This PC stays listed in the workspace acme until your VPN ' +
        'administrator removes it in the console.',
    },
    {
      code: 'rate_limited',
      message: 'Too many attempts. Wait a minute and try again.',
      text: 'Too many attempts. Wait a minute and try again. Delete the profile from this PC only? This PC stays ' +
        'listed in the workspace acme until your VPN administrator removes it in the console.',
    },
    {
      code: '',
      message: 'the server answered 502',
      ask: 'something_new',
      text: 'the server answered 502 Delete the profile from this PC only? This PC stays listed in the workspace ' +
        'acme until your VPN administrator removes it in the console.',
    },
  ];
  for (const c of cases) {
    const o = await openMain();
    const { page, service } = o;
    service.on('delete_profile', (args) => (args.local_only
      ? service.becomes(h.status({ profiles: [], signed_in: false }))
      : h.failure(h.status(), c.code, c.message, { ws: 'acme' }, c.ask || 'local_only')));
    await confirmDelete(page);
    await h.untilView(page, 'd-local');
    assert.equal(await h.text(page, '#d-local-title'), 'The server could not be reached');
    assert.equal(await h.text(page, '#d-local-text'), c.text, c.code);
    // The question is the dialog's: the view's note does not say it.
    assert.equal(await h.visible(page, '#note'), false);
    await page.click('#b-local-yes');
    const call = await service.waitFor('delete_profile', 1);
    assert.deepEqual(call.args, { id: 'a0000001', local_only: true });
    assert.equal(await h.visible(page, '#d-local'), false);
    await h.close(o);
  }
});

test('a profile that is not signed in asks for the password; a wrong one keeps the dialog open', async () => {
  const st = h.status({ signed_in: false, profiles: [h.profile({ signed_in: false, word: 'needs_signin' })] });
  const o = await openMain(h.status());
  const { page, service } = o;
  service.on('delete_profile', () => h.failure(st, 'delete_needs_signin',
    'This profile is not signed in. Type the password so this PC is removed from the workspace acme.', { ws: 'acme' }, 'password'));
  await confirmDelete(page);
  await h.untilView(page, 'd-signdel');
  assert.equal(await h.text(page, '#d-signdel-title'), 'Sign in to remove this PC from the VPN');
  assert.equal(await h.text(page, '#d-signdel-text'),
    'This profile is not signed in. Type the password so this PC is removed from the workspace acme, or delete ' +
    'it from this PC only.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sd-pass');
  assert.equal(await h.visible(page, '#sd-note'), false);

  service.on('sign_in_and_delete', () => h.failure(st, 'bad_credentials', 'The username or password is wrong.'));
  await page.fill('#sd-pass', 'wrong-password');
  await page.click('#b-sd-yes');
  const call = await service.waitFor('sign_in_and_delete');
  assert.deepEqual(call.args, { id: 'a0000001', password: 'wrong-password' });
  await h.untilText(page, '#sd-note', 'The username or password is wrong.');
  assert.equal(await h.visible(page, '#d-signdel'), true);
  assert.equal(await page.inputValue('#sd-pass'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sd-pass');
  assert.equal(await h.visible(page, '#note'), false);

  // The right password: the dialog closes on success.
  service.on('sign_in_and_delete', () => service.becomes(h.status({ profiles: [], signed_in: false }), {
    note: { text: 'The profile Acme was deleted.', code: 'delete_done', args: { name: 'Acme' } },
  }));
  await page.fill('#sd-pass', 'right-password');
  await page.click('#b-sd-yes');
  await h.until(page, () => document.getElementById('d-signdel').classList.contains('hidden'));
  await h.untilView(page, 'v-add');
  await h.close(o);
});

test('after a refused sign-in-and-delete, a change of language does not say the refusal in the view', async () => {
  const st = h.status({ signed_in: false, profiles: [h.profile({ signed_in: false, word: 'needs_signin' })] });
  const o = await openMain(st);
  const { page, service } = o;
  await h.untilView(page, 'v-again');
  service.on('delete_profile', () => h.failure(st, 'delete_needs_signin', 'This profile is not signed in.', { ws: 'acme' }, 'password'));
  service.on('sign_in_and_delete', () => h.failure(st, 'bad_credentials', 'The username or password is wrong.'));
  await confirmDelete(page);
  await h.untilView(page, 'd-signdel');
  await page.fill('#sd-pass', 'wrong-password');
  await page.click('#b-sd-yes');
  await h.untilText(page, '#sd-note', 'The username or password is wrong.');
  await page.click('#d-signdel .cancel');
  await page.click('[data-lang=id]');
  await h.untilText(page, '#again-word', 'Perlu masuk lagi');
  assert.equal(await h.visible(page, '#note'), false);
  await h.close(o);
});

test('from the password question, "Delete from this PC only" sends local_only true', async () => {
  const o = await openMain();
  const { page, service } = o;
  service.on('delete_profile', (args) => (args.local_only
    ? service.becomes(h.status({ profiles: [], signed_in: false }))
    : h.failure(h.status(), 'delete_needs_signin', 'This profile is not signed in.', { ws: 'acme' }, 'password')));
  await confirmDelete(page);
  await h.untilView(page, 'd-signdel');
  await page.click('#b-sd-local');
  const call = await service.waitFor('delete_profile', 1);
  assert.deepEqual(call.args, { id: 'a0000001', local_only: true });
  assert.equal(await h.visible(page, '#d-signdel'), false);
  await h.close(o);
});

test('signing in to delete, then an unreachable server: the password question gives way to this PC only', async () => {
  const o = await openMain();
  const { page, service } = o;
  service.on('delete_profile', () => h.failure(h.status(), 'delete_needs_signin', 'This profile is not signed in.', { ws: 'acme' }, 'password'));
  service.on('sign_in_and_delete', () => h.failure(h.status(), 'delete_unreachable',
    'The server could not be reached, so this PC is still listed in the workspace acme.', { ws: 'acme' }, 'local_only'));
  await confirmDelete(page);
  await h.untilView(page, 'd-signdel');
  await page.fill('#sd-pass', 'pw');
  await page.click('#b-sd-yes');
  await h.untilView(page, 'd-local');
  assert.equal(await h.visible(page, '#d-signdel'), false);
  await h.close(o);
});

test('a delete refused without a question is said in red in the view', async () => {
  const o = await openMain();
  const { page, service } = o;
  service.holdPolls();  // a later status without a message would clear the sentence
  await service.nextPoll();
  service.on('delete_profile', () => h.failure(h.status(), 'not_yours',
    "This PC's VPN was signed in by another Linux user. Only they, or an administrator, can change it."));
  await confirmDelete(page);
  await h.untilText(page, '#note-text', "This PC's VPN was signed in by another Linux user. Only they, or an administrator, can change it.");
  assert.ok(await page.locator('#note.error').isVisible());
  for (const d of ['#d-remove', '#d-local', '#d-signdel']) assert.equal(await h.visible(page, d), false);
  await h.close(o);
});
