// Small modal questions on the panel. Every text goes in as textContent.
import { el } from './dom.js';

// Resolves true when the user confirms, false on Cancel or Escape.
export function ask(doc, { title, text, ok }) {
  return new Promise(resolve => {
    const dialog = el('dialog', { class: 'ask', 'aria-labelledby': 'askTitle' });
    const yes = el('button', { type: 'button', class: 'hb', id: 'askOk' }, ok);
    const no = el('button', { type: 'button', class: 'hb', id: 'askCancel' }, 'Cancel');
    dialog.append(
      el('h2', { id: 'askTitle', class: 'ask-title' }, title),
      el('p', { class: 'ask-text' }, text),
      Object.assign(el('div', { class: 'ask-btns' }), {}),
    );
    dialog.lastChild.append(no, yes);
    let answer = false;
    yes.addEventListener('click', () => { answer = true; dialog.close(); });
    no.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    doc.querySelector('.panel').append(dialog);
    dialog.showModal();
    yes.focus();
  });
}
