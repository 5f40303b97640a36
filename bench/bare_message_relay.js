// Relay of the script-message baseline, private-world mode: runs in the
// private script world where the message handler is registered, takes calls
// from the page API (bare_message_port_shim.js) off the shared detached
// element, posts them and sends each reply back the same way. See the page
// side for the rendezvous.
(function () {
  'use strict';
  const handler = window.webkit.messageHandlers.velko_bench;
  const post = handler.postMessage.bind(handler);
  let port = null;

  function answer(id, kind, text) {
    port.dispatchEvent(new CustomEvent('velko-answer', { detail: id + '\n' + kind + text }));
  }
  // A call is "<id>\n<command>\n<JSON text>"; what follows the id is posted
  // as it stands.
  function onCall(event) {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const lineEnd = text.indexOf('\n');
    const id = text.slice(0, lineEnd);
    post(text.slice(lineEnd + 1)).then(function (reply) {
      answer(id, 'r', String(reply));
    }, function (error) {
      answer(id, 'e', error instanceof Error ? error.message : String(error));
    });
  }
  function onOffer(event) {
    if (port || !event.relatedTarget) return;
    port = event.relatedTarget;
    document.removeEventListener('velko-port-offer', onOffer, true);
    port.addEventListener('velko-call', onCall);
    port.dispatchEvent(new CustomEvent('velko-connected'));
  }
  document.addEventListener('velko-port-offer', onOffer, true);
  document.dispatchEvent(new CustomEvent('velko-relay-here'));
})();
