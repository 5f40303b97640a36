// The shell's page API, installed at the start of every top-frame document
// before any other script.
//
// Calls do not leave the page through anything the page's own policy governs
// (no fetch, no address, no request): they go to the shell's relay script,
// which runs in a script world of the shell's own in this same document and
// is the only code that can reach the native message handler. Page scripts
// cannot enter that world, and the two scripts talk through events on a
// detached node that only this closure and the relay hold, so nothing a page
// hooks or listens to ever sees a call or an answer pass. The relay stamps
// each call with the document's origin as its own world reads it.
//
// Everything the API touches after start-up is taken here, before the page's
// own scripts run, so that replacing a global or a prototype member later can
// neither observe a call nor stop the API from working.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELKO_SHELL__')) return;

  const reflectApply = Reflect.apply;
  const objectCreate = Object.create;
  const objectFreeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const getDescriptor = Object.getOwnPropertyDescriptor;
  const NativePromise = Promise;
  const promiseThen = Promise.prototype.then;
  const promiseReject = Promise.reject.bind(Promise);
  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;
  const toText = String;
  const fromCharCode = String.fromCharCode;
  const stringSlice = String.prototype.slice;
  const isView = ArrayBuffer.isView;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeUint8Array = Uint8Array;
  const typedArraySubarray = Object.getPrototypeOf(Uint8Array.prototype).subarray;
  const NativeFocusEvent = FocusEvent;
  const NativeMessageEvent = MessageEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const messageData = getDescriptor(MessageEvent.prototype, 'data').get;
  const messageId = getDescriptor(MessageEvent.prototype, 'lastEventId').get;
  const setTimer = window.setTimeout.bind(window);

  // The door to the relay: a text node that is never put into the document,
  // so events on it reach no listener but the two scripts'.
  const door = document.createTextNode('');
  let connected = false;

  // Call number to its promise's settle functions; no prototype, so no page change reaches it.
  const pending = objectCreate(null);
  let nextCall = 1;
  // Handler number to function.
  const handlers = objectCreate(null);
  let nextHandler = 1;

  // An init dictionary without a prototype: the engine's look-ups of the
  // members it was not given find nothing, instead of a getter a page put on
  // Object.prototype.
  function bare() {
    return objectCreate(null);
  }

  // The script worlds run their start-up scripts in an order of the engine's
  // choosing, so each side announces itself and the other answers: the relay
  // sends "velko-relay" when it starts, the API hands over the door on
  // "velko-knock" (as the event's related target, which reaches the relay's
  // world as the same node), and the relay confirms on the door. All of it
  // happens before the first page script runs.
  function knock() {
    const dict = bare();
    dict.relatedTarget = door;
    reflectApply(dispatch, document, [new NativeFocusEvent('velko-knock', dict)]);
  }
  function onReady() {
    connected = true;
    reflectApply(removeListener, document, ['velko-relay', knock, true]);
  }
  reflectApply(addListener, door, ['velko-ready', onReady]);
  reflectApply(addListener, document, ['velko-relay', knock, true]);

  // Raw bytes travel as a string of byte-valued characters, which crosses
  // into the relay's world and on to the shell as it is; the shell turns it
  // back into bytes.
  function byteText(args) {
    const bytes = args instanceof NativeArrayBuffer ?
      new NativeUint8Array(args) : new NativeUint8Array(args.buffer, args.byteOffset, args.byteLength);
    let text = '';
    for (let at = 0; at < bytes.length; at += 8192) {
      text += reflectApply(fromCharCode, null, reflectApply(typedArraySubarray, bytes, [at, at + 8192]));
    }
    return text;
  }

  function invoke(cmd, args) {
    let kind;
    let body;
    let name;
    try {
      name = toText(cmd);
      if (args instanceof NativeArrayBuffer || isView(args)) {
        kind = 'b';
        body = byteText(args);
      } else {
        kind = 'j';
        // Arguments without a JSON form (a function, say) travel as null.
        body = jsonStringify(args === undefined || args === null ? {} : args);
        if (body === undefined) body = 'null';
      }
    } catch (error) {
      // Arguments that cannot be sent still answer through the promise.
      return promiseReject(toText(error));
    }
    if (!connected) return promiseReject('the shell is not connected to this document');
    const id = nextCall++;
    return new NativePromise(function (resolve, reject) {
      const entry = objectCreate(null);
      entry.resolve = resolve;
      entry.reject = reject;
      pending[id] = entry;
      // The body is the event's data; kind, call number and name ride in its id.
      const dict = bare();
      dict.data = body;
      dict.lastEventId = kind + id + ' ' + name;
      reflectApply(dispatch, door, [new NativeMessageEvent('velko-call', dict)]);
    });
  }

  // An answer is "1" and the result's JSON text, or "0" and the rejection string.
  function onAnswer(event) {
    const id = reflectApply(messageId, event, []);
    const text = reflectApply(messageData, event, []);
    const entry = pending[id];
    if (entry === undefined || typeof text !== 'string') return;
    delete pending[id];
    const rest = reflectApply(stringSlice, text, [1]);
    if (text[0] === '1') {
      let value;
      try {
        value = rest.length === 0 ? null : jsonParse(rest);
      } catch (error) {
        entry.reject(toText(error));
        return;
      }
      entry.resolve(value);
    } else {
      entry.reject(rest);
    }
  }

  // An event is the JSON text [name, payload, [handler numbers]]; every listed
  // handler gets it once, in the order the page registered them. One failing
  // handler does not keep the event from the others.
  function onEvent(event) {
    const text = reflectApply(messageData, event, []);
    if (typeof text !== 'string') return;
    const message = jsonParse(text);
    const name = message[0];
    const payload = message[1];
    const ids = message[2];
    for (let i = 0; i < ids.length; i++) {
      const handler = handlers[ids[i]];
      if (typeof handler !== 'function') continue;
      try {
        handler({ event: name, payload: payload });
      } catch (error) {
        setTimer(function () { throw error; }, 0);
      }
    }
  }

  reflectApply(addListener, door, ['velko-answer', onAnswer]);
  reflectApply(addListener, door, ['velko-event', onEvent]);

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

  defineProperty(window, '__VELKO_SHELL__', {
    value: objectFreeze({ invoke: invoke, listen: listen, emit: emit }),
    writable: false, configurable: false, enumerable: false,
  });

  knock();
})();
