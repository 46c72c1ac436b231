'use strict';
// The page's four dialogs as the dialog tests open them: from a main view of two profiles, each
// with a place inside its box and the order in which Tab goes round its controls.
const h = require('./harness');

function two(over = {}) {
  return h.status({
    profiles: [h.profile(), h.profile({ id: 'b0000002', label: 'Beta', workspace: 'beta', current: false })],
    ...over,
  });
}

async function confirmDelete(page) {
  await page.click('#b-remove');
  await h.untilView(page, 'd-remove');
  await page.click('#b-remove-yes');
}

// Each dialog, how it is opened, a place inside its box to press or release on, and the order in
// which Tab goes round its controls from where the focus is put at opening.
const DIALOGS = [
  {
    id: 'd-switch',
    inside: '#d-switch-text',
    open: async (page) => {
      await page.click('#picker');
      await page.click('#menu-list li:nth-child(2) .menu-item');
    },
    round: ['cancel', 'b-switch-yes'],
  },
  { id: 'd-remove', inside: '#d-remove-text', open: async (page) => page.click('#b-remove'), round: ['cancel', 'b-remove-yes'] },
  {
    id: 'd-local',
    inside: '#d-local-text',
    answer: () => h.failure(two({ state: 'connected' }), 'delete_unreachable', 'unreachable', { ws: 'acme' }, 'local_only'),
    open: confirmDelete,
    round: ['cancel', 'b-local-yes'],
  },
  {
    id: 'd-signdel',
    inside: '#sd-pass',
    answer: () => h.failure(two({ state: 'connected' }), 'delete_needs_signin', 'not signed in', { ws: 'acme' }, 'password'),
    open: confirmDelete,
    round: ['sd-pass', 'cancel', 'b-sd-local', 'b-sd-yes'],
  },
];

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

// The layer's corner, outside every box.

module.exports = { DIALOGS, centre, confirmDelete, two };
