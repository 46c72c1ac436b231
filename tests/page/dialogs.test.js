'use strict';
// The page's own dialogs close on the dimmed layer only when a press and its release are both on
// the layer: a drag that starts or ends in the box (selecting a password's text) keeps it open.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { DIALOGS, centre, confirmDelete, two } = require('./dialog_table');

let browser;
before(async () => { browser = await h.launch(); });
after(async () => { await h.shutdown(browser); });

const LAYER = [5, 5];

const GESTURES = [
  { name: 'pressed in the box, released on the layer', from: 'inside', to: 'layer', closes: false },
  { name: 'pressed on the layer, released in the box', from: 'layer', to: 'inside', closes: false },
  { name: 'pressed and released on the layer', from: 'layer', to: 'layer', closes: true },
];

for (const d of DIALOGS) {
  test(`${d.id}: only a press and a release on the dimmed layer close it`, async () => {
    const o = await h.open(browser, { status: two({ state: 'connected' }), wait: '#v-main:not(.hidden)' });
    const { page, service } = o;
    if (d.answer) service.on('delete_profile', d.answer);
    for (const g of GESTURES) {
      await d.open(page);
      await h.untilView(page, d.id);
      const at = async (where) => (where === 'layer' ? LAYER : centre(page, d.inside));
      const [fx, fy] = await at(g.from);
      const [tx, ty] = await at(g.to);
      await page.mouse.move(fx, fy);
      await page.mouse.down();
      await page.mouse.move(tx, ty, { steps: 4 });
      await page.mouse.up();
      if (g.closes) {
        await h.until(page, (id) => document.getElementById(id).classList.contains('hidden'), d.id);
      } else {
        // The click that follows a release is handled before the release itself is done with.
        assert.equal(await h.visible(page, `#${d.id}`), true, g.name);
        if (g.from === 'inside') await h.screenshot(page, `dialog-kept-after-drag-${d.id}`);
        await page.keyboard.press('Escape');
        await h.until(page, (id) => document.getElementById(id).classList.contains('hidden'), d.id);
      }
    }
    assert.equal(service.named('select_profile').length, 0);
    await h.close(o);
  });
}

test('selecting the typed password by dragging out of its box keeps the dialog and the password', async () => {
  const o = await h.open(browser, { status: two(), wait: '#v-main:not(.hidden)' });
  const { page, service } = o;
  service.on('delete_profile', DIALOGS[3].answer);
  await confirmDelete(page);
  await h.untilView(page, 'd-signdel');
  await page.keyboard.type('typed-password');
  const box = await page.locator('#sd-pass').boundingBox();
  await page.mouse.move(box.x + box.width - 4, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(2, box.y + box.height / 2, { steps: 8 });
  await page.mouse.up();
  assert.equal(await h.visible(page, '#d-signdel'), true);
  assert.equal(await page.inputValue('#sd-pass'), 'typed-password');
  assert.equal(await page.$eval('#sd-pass', (el) => el.selectionEnd - el.selectionStart), 'typed-password'.length);
  await h.screenshot(page, 'dialog-password-selected');
  await h.close(o);
});
