// The System pane's status line: a message stays for a while, then the line clears.
const kMsgMs = 6000;
let line = null;
let timer = 0;

export function initStatus(doc) {
  line = doc.getElementById('msg');
}

export function showMsg(text) {
  clearTimeout(timer);
  line.textContent = text;
  timer = setTimeout(() => { line.textContent = ''; }, kMsgMs);
}
