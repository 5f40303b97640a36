// Page API of the script-message baseline, private-world mode, page side. The
// message handler is not visible in this world; the relay script of the
// private world (bare_message_relay.js) posts for it. The two worlds share the
// DOM but no JavaScript objects, so the calls travel as DOM events on a
// detached element that only the two scripts hold ("the port"), and only
// strings ride in the events' detail: a primitive string is the one kind of
// detail the other world reads as it is, where an object would be cloned or
// withheld.
//
// Rendezvous: both scripts run at document start, before any page script, but
// in an order neither knows. This side offers the port on the document (the
// element travels as the event's relatedTarget, which each world sees through
// its own wrapper) at once and again whenever the relay announces itself; the
// relay takes the first offer and confirms on the port. Whichever side runs
// first, the second one completes the handshake, and both then stop listening
// on the document, before the page's own scripts can send or watch anything.
(function () {
  'use strict';
  const port = document.createElement('velko-port');
  const pending = new Map();
  let nextId = 1;
  let connected = false;

  function offer() {
    document.dispatchEvent(new MouseEvent('velko-port-offer', { relatedTarget: port }));
  }
  document.addEventListener('velko-relay-here', offer, true);
  port.addEventListener('velko-connected', function () {
    connected = true;
    document.removeEventListener('velko-relay-here', offer, true);
  });
  // An answer is "<id>\n" then "r" and the reply text, or "e" and the refusal text.
  port.addEventListener('velko-answer', function (event) {
    const text = event.detail;
    const lineEnd = text.indexOf('\n');
    const id = Number(text.slice(0, lineEnd));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const rest = text.slice(lineEnd + 2);
    if (text.charAt(lineEnd + 1) === 'r') {
      call.resolve(rest.length === 0 ? null : JSON.parse(rest));
    } else {
      call.reject(rest);
    }
  });
  offer();

  function invoke(cmd, args) {
    if (!connected) return Promise.reject('the relay is not connected');
    const body = JSON.stringify(args === undefined || args === null ? {} : args);
    const id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      port.dispatchEvent(new CustomEvent('velko-call', { detail: id + '\n' + String(cmd) + '\n' + body }));
    });
  }
  Object.defineProperty(window, '__VELKO_SHELL__', { value: Object.freeze({ invoke: invoke, bare: true }) });
})();
