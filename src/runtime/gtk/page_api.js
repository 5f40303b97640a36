// The shell's page API, installed at the start of every top-frame document
// before any other script. The call key below is written in when the shell
// starts and exists only inside this closure: a page can use the API but
// cannot learn the key, so a call forged by other code is dropped.
//
// The key goes into each request body (the first member of the JSON text, or
// the first bytes of a raw body), never into the address: a
// page can always reach the Response of a call (the engine looks up "then" on
// it while settling the fetch promise), and the Response carries the address.
// Everything the API touches after start-up is taken here, before the page's
// own scripts run, so that replacing a global or a prototype method later can
// neither observe a body nor stop the API from working.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELKO_SHELL__')) return;

  const KEY = '@VELKO_IPC_KEY@';
  const DELIVERY = '@VELKO_EVENT_DELIVERY@';
  const BASE = 'velko-ipc://localhost/';

  const reflectApply = Reflect.apply;
  const objectCreate = Object.create;
  const objectFreeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const nativeFetch = window.fetch.bind(window);
  const promiseThen = Promise.prototype.then;
  const promiseReject = Promise.reject.bind(Promise);
  const responseOk = Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get;
  const responseText = Response.prototype.text;
  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;
  const encode = encodeURIComponent;
  const toText = String;
  const isView = ArrayBuffer.isView;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeUint8Array = Uint8Array;
  const typedArraySet = Object.getPrototypeOf(Uint8Array.prototype).set;
  const setTimer = window.setTimeout.bind(window);

  const KEY_BYTES = new NativeUint8Array(KEY.length);
  for (let i = 0; i < KEY.length; i++) KEY_BYTES[i] = KEY.charCodeAt(i);

  // Handler number to function; no prototype, so no page change reaches it.
  const handlers = objectCreate(null);
  let nextHandler = 1;

  function keyedBytes(args) {
    const bytes = args instanceof NativeArrayBuffer ?
      new NativeUint8Array(args) : new NativeUint8Array(args.buffer, args.byteOffset, args.byteLength);
    const body = new NativeUint8Array(KEY_BYTES.length + bytes.length);
    reflectApply(typedArraySet, body, [KEY_BYTES, 0]);
    reflectApply(typedArraySet, body, [bytes, KEY_BYTES.length]);
    return body;
  }

  // One flat JSON text {"k":"<key>","a":<args>} from a single stringify:
  // gluing the key onto the argument text instead leaves the engine a joined
  // string it has to flatten and copy once more per call, which costs a piece
  // of 1.33 MiB dearly. The holder has no prototype, so stringify finds no
  // toJSON a page put on Object.prototype, and the key is a plain string, on
  // which no toJSON is looked up; page code only ever sees its own arguments.
  function keyedJson(args) {
    const holder = objectCreate(null);
    holder.k = KEY;
    holder.a = args;
    return jsonStringify(holder);
  }

  function invoke(cmd, args) {
    // A prototype-less init object: the engine's look-ups of the members it
    // was not given find nothing, instead of a getter a page put on Object.
    const init = objectCreate(null);
    init.method = 'POST';
    let address;
    try {
      if (args instanceof NativeArrayBuffer || isView(args)) {
        address = BASE + 'b/' + encode(toText(cmd));
        init.body = keyedBytes(args);
      } else {
        address = BASE + 'j/' + encode(toText(cmd));
        init.body = keyedJson(args === undefined || args === null ? {} : args);
      }
    } catch (error) {
      // Arguments that have no JSON form still answer through the promise.
      return promiseReject(toText(error));
    }
    return reflectApply(promiseThen, nativeFetch(address, init), [function (response) {
      const ok = reflectApply(responseOk, response, []);
      return reflectApply(promiseThen, reflectApply(responseText, response, []), [function (text) {
        if (ok) return text.length === 0 ? null : jsonParse(text);
        throw text;
      }]);
    }]);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return promiseReject('listen needs a handler function');
    const id = nextHandler++;
    handlers[id] = handler;
    return reflectApply(promiseThen, invoke('core:event|listen', { event: event, handler: id }), [
      function (eventId) {
        return function unlisten() {
          delete handlers[id];
          return invoke('core:event|unlisten', { event: event, eventId: eventId });
        };
      },
      function (error) {
        delete handlers[id];
        throw error;
      }]);
  }

  function emit(event, payload) {
    return invoke('core:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  // The shell calls this with each event, as JSON texts of the event name,
  // the payload and the handler numbers; every listed handler gets the event
  // once, in the order the page registered them. One failing handler does not
  // keep the event from the others.
  function deliver(eventText, payloadText, idsText) {
    const event = jsonParse(eventText);
    const payload = jsonParse(payloadText);
    const ids = jsonParse(idsText);
    for (let i = 0; i < ids.length; i++) {
      const handler = handlers[ids[i]];
      if (typeof handler !== 'function') continue;
      try {
        handler({ event: event, payload: payload });
      } catch (error) {
        setTimer(function () { throw error; }, 0);
      }
    }
  }

  defineProperty(window, DELIVERY, { value: deliver, writable: false, configurable: false, enumerable: false });
  defineProperty(window, '__VELKO_SHELL__', {
    value: objectFreeze({ invoke: invoke, listen: listen, emit: emit }),
    writable: false, configurable: false, enumerable: false,
  });
})();
