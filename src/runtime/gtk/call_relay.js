// The shell's call relay, run at the start of every top-frame document in the
// shell's own script world. Only this world has the native message handler,
// and no page script can run here or change what this script sees: its
// globals and prototypes are its own, shared with the page only through the
// DOM. It carries the page API's calls to the shell and the answers and
// events back (see page_api.js for the other side).
//
// The calling document's origin is read here, from this world's own global,
// at the moment of each call: it is never a value the page hands over, and a
// call made while the document is being replaced still names that document.
(function () {
  'use strict';
  if (window.__velkoRelay) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers['@VELKO_CALL_HANDLER@'];
  let door = null;

  function send(target, type, data, id) {
    target.dispatchEvent(new MessageEvent(type, { data: data, lastEventId: id }));
  }

  function answer(id, text) {
    if (door) send(door, 'velko-answer', text, id);
  }

  // The call's id is "<kind><number> <command name>"; its data is the body.
  function onCall(event) {
    const meta = event.lastEventId;
    const space = meta.indexOf(' ');
    const kind = meta[0];
    const id = meta.slice(1, space);
    const name = meta.slice(space + 1);
    const body = event.data;
    if (space < 2 || (kind !== 'j' && kind !== 'b') || typeof body !== 'string') return;
    if (!channel) return answer(id, '0the shell is not reachable from this document');
    let sent;
    try {
      sent = channel.postMessage([self.origin, name, kind, body]);
    } catch (error) {
      return answer(id, '0' + String(error));
    }
    sent.then(function (reply) {
      answer(id, typeof reply === 'string' ? reply : '0the shell gave no answer');
    }, function (error) {
      answer(id, '0' + String(error && error.message !== undefined ? error.message : error));
    });
  }

  function onKnock(event) {
    const node = event.relatedTarget;
    if (door || !(node instanceof Text) || node.isConnected) return;
    door = node;
    document.removeEventListener('velko-knock', onKnock, true);
    door.addEventListener('velko-call', onCall);
    door.dispatchEvent(new Event('velko-ready'));
  }

  // The shell hands each event over as one JSON text; see page_api.js.
  function deliver(text) {
    if (door) send(door, 'velko-event', text, '');
  }

  Object.defineProperty(window, '__velkoRelay', { value: Object.freeze({ deliver: deliver }) });
  document.addEventListener('velko-knock', onKnock, true);
  document.dispatchEvent(new Event('velko-relay'));
})();
