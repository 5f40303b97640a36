// The shell's page API, installed at the start of every top-frame document
// before any other script. The call key below is written in when the shell
// starts and exists only inside this closure: a page can use the API but
// cannot learn the key, so a call address forged by other code is dropped.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELKO_SHELL__')) return;

  const KEY = '@VELKO_IPC_KEY@';
  const DELIVERY = '@VELKO_EVENT_DELIVERY@';
  const BASE = 'velko-ipc://localhost/' + KEY + '/';

  // Taken now, before the page's own scripts run, so that later changes to
  // these globals cannot reroute or observe a call.
  const nativeFetch = window.fetch.bind(window);
  const responseText = Response.prototype.text;
  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;
  const encode = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeMap = Map;
  const NativePromise = Promise;

  const handlers = new NativeMap();
  let nextHandler = 1;

  function invoke(cmd, args) {
    let kind = 'j';
    let body;
    let address;
    try {
      if (args instanceof NativeArrayBuffer || isView(args)) {
        kind = 'b';
        body = args;
      } else {
        body = jsonStringify(args === undefined || args === null ? {} : args);
      }
      address = BASE + kind + '/' + encode(String(cmd));
    } catch (error) {
      // Arguments that have no JSON form still answer through the promise.
      return NativePromise.reject(String(error));
    }
    return nativeFetch(address, { method: 'POST', body: body }).then(function (response) {
      return responseText.call(response).then(function (text) {
        if (response.ok) return text.length === 0 ? null : jsonParse(text);
        throw text;
      });
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return NativePromise.reject('listen needs a handler function');
    }
    const id = nextHandler++;
    handlers.set(id, handler);
    return invoke('core:event|listen', { event: event, handler: id }).then(
      function (eventId) {
        return function unlisten() {
          handlers.delete(id);
          return invoke('core:event|unlisten', { event: event, eventId: eventId });
        };
      },
      function (error) {
        handlers.delete(id);
        throw error;
      });
  }

  function emit(event, payload) {
    return invoke('core:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  // The shell calls this with each event; every listed handler gets the event
  // once, in the order the page registered them. One failing handler does not
  // keep the event from the others.
  function deliver(event, payload, ids) {
    for (let i = 0; i < ids.length; i++) {
      const handler = handlers.get(ids[i]);
      if (handler === undefined) continue;
      try {
        handler({ event: event, payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; }, 0);
      }
    }
  }

  Object.defineProperty(window, DELIVERY, {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '__VELKO_SHELL__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit }),
    writable: false, configurable: false, enumerable: false,
  });
})();
