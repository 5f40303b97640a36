// Page API of the web-process-extension baseline, evaluated by
// bare_extension_module.cc in the top frame's page world: the same call shape
// as the shell's page-global invoke function, over the module's native post
// function, which answers a promise settled by the view's reply. The native
// side answers at once without any access check or parsing.
(function (post) {
  'use strict';
  function invoke(cmd, args) {
    const body = JSON.stringify(args === undefined || args === null ? {} : args);
    return post(String(cmd) + '\n' + body).then(function (text) {
      return text.length === 0 ? null : JSON.parse(text);
    });
  }
  Object.defineProperty(window, '__VELKO_SHELL__', { value: Object.freeze({ invoke: invoke, bare: true }) });
})
