// The shell's page API, evaluated by the shell's web-process module in every
// top-frame document before any script of the page. The module calls this
// function with its native post function and keeps the delivery function it
// returns; neither is ever a property a page script could reach.
//
// Calls do not leave the page through anything the page's own policy governs
// (no fetch, no address, no request): post hands them to the web process,
// which stamps them with the document's origin as the engine knows it.
//
// Everything the API touches after start-up is taken here, before the page's
// own scripts run, so that replacing a global or a prototype member later can
// neither observe a call nor stop the API from working.
(function (post) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELKO_SHELL__')) return undefined;

  const reflectApply = Reflect.apply;
  const objectCreate = Object.create;
  const objectFreeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const NativePromise = Promise;
  const promiseThen = Promise.prototype.then;
  const promiseReject = Promise.reject.bind(Promise);
  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;
  const toText = String;
  const stringSlice = String.prototype.slice;
  const isView = ArrayBuffer.isView;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeUint8Array = Uint8Array;
  const encoder = new TextEncoder();
  const encodeInto = TextEncoder.prototype.encodeInto;
  const setTimer = window.setTimeout.bind(window);

  // JSON texts longer than this go to the module as their UTF-8 bytes, written
  // into one buffer that is reused from call to call: the module copies them
  // before post returns, and reading a large string's bytes through the engine
  // costs several times what the encoder does. The module, not this limit,
  // decides which bodies wait for the shell's word.
  const kLargeText = 1 << 16;
  // A buffer larger than this is not kept for the next call.
  const kKeptBytes = 16 << 20;
  // The scratch buffer and its size, kept apart: a typed array's length and
  // buffer are prototype getters the page may replace.
  let scratch = null;
  let scratchSize = 0;

  // The UTF-8 bytes of a text, in the scratch buffer, which the next call overwrites.
  function utf8Of(text) {
    // Three bytes a unit is the most UTF-8 takes; ASCII, such as base64, takes one.
    for (let size = text.length; ; size = text.length * 3) {
      if (scratch === null || scratchSize < size) {
        scratch = new NativeArrayBuffer(size);
        scratchSize = size;
      }
      const done = reflectApply(encodeInto, encoder, [text, new NativeUint8Array(scratch)]);
      if (done.read === text.length) {
        const bytes = new NativeUint8Array(scratch, 0, done.written);
        if (scratchSize > kKeptBytes) scratch = null;
        return bytes;
      }
    }
  }

  // Handler number to function; no prototype, so no page change reaches it.
  const handlers = objectCreate(null);
  let nextHandler = 1;

  // An answer is "1" and the result's JSON text, or "0" and the rejection string.
  function settle(text, resolve, reject) {
    const rest = reflectApply(stringSlice, text, [1]);
    if (text[0] !== '1') return reject(rest);
    let value;
    try {
      value = rest.length === 0 ? null : jsonParse(rest);
    } catch (error) {
      return reject(toText(error));
    }
    return resolve(value);
  }

  function invoke(cmd, args) {
    let kind;
    let body;
    let name;
    try {
      name = toText(cmd);
      if (args instanceof NativeArrayBuffer || isView(args)) {
        // Raw bytes go as they are; the module reads them before post returns.
        kind = 'b';
        body = args instanceof NativeArrayBuffer ?
          new NativeUint8Array(args) : new NativeUint8Array(args.buffer, args.byteOffset, args.byteLength);
      } else {
        kind = 'j';
        // Arguments without a JSON form (a function, say) travel as null.
        body = jsonStringify(args === undefined || args === null ? {} : args);
        if (body === undefined) body = 'null';
        if (body.length > kLargeText) body = utf8Of(body);
      }
    } catch (error) {
      // Arguments that cannot be sent still answer through the promise.
      return promiseReject(toText(error));
    }
    return new NativePromise(function (resolve, reject) {
      post(kind, name, body, function (text) { settle(text, resolve, reject); });
    });
  }

  // An event is the JSON text [name, payload, [handler numbers]]; every listed
  // handler gets it once, in the order the page registered them. One failing
  // handler does not keep the event from the others.
  function deliver(text) {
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
  return deliver;
})
