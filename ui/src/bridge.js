// The page's only link to the processor: the framework's bridge object, present
// inside the editor and absent in an ordinary browser. Only the backend (backend.js)
// talks through it.
import { CHANNEL } from './protocol.js';

const backend = globalThis.window?.__JUCE__?.backend;

export const bridgePresent = Boolean(backend);

export function send(command) {
  backend?.emitEvent(CHANNEL, command);
}

// Handlers run in the order they were registered, so the value store can take a
// message before the views that read it refresh.
const handlers = {};

export function on(event, handler) {
  if (!handlers[event]) {
    handlers[event] = [];
    backend?.addEventListener(event, payload => {
      for (const h of handlers[event]) h(payload ?? {});
    });
  }
  handlers[event].push(handler);
}
