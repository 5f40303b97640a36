// Evaluated by the web-process module in the page's world of every frame
// below the top, before the frame's own scripts. In a frame whose origin is
// not the top document's, the engine refuses notifications itself, whatever
// the shell's permission table says, and leaves Notification.permission at
// "default"; but it asks the shell about the frame's navigator.permissions
// queries in the top document's name, so under the panel such a frame would
// read "granted". Here every reading a frame of another origin has agrees with
// what it actually gets: "denied". Nothing is given away by saying so: the
// refusal depends on no choice of the user's.
(function () {
  'use strict';
  // The top document is reachable from a frame of its own origin only (an
  // empty frame inherits the origin of the document that made it).
  try {
    if (window.top.document) return;
  } catch (e) {
    // Another origin: the browser refused the access.
  }

  var define = Object.defineProperty;
  var descriptorOf = Object.getOwnPropertyDescriptor;
  // The Permissions API names of the notification permission.
  var refusedNames = {notifications: true, push: true};
  var refusedStatuses = new WeakSet();
  var fixed = {configurable: false, enumerable: true};

  if (typeof Notification === 'function') {
    define(Notification, 'permission', Object.assign({get: function () { return 'denied'; }}, fixed));
    define(Notification, 'requestPermission', Object.assign({writable: false, value: function requestPermission(callback) {
      if (typeof callback === 'function') Promise.resolve().then(function () { callback('denied'); });
      return Promise.resolve('denied');
    }}, fixed));
  }

  if (typeof Permissions === 'function' && typeof PermissionStatus === 'function') {
    var query = Permissions.prototype.query;
    var state = descriptorOf(PermissionStatus.prototype, 'state').get;
    define(Permissions.prototype, 'query', Object.assign({writable: false, value: function (descriptor) {
      // The name is read once, so a descriptor's getter cannot name one kind
      // here and another to the engine.
      var name = descriptor !== null && typeof descriptor === 'object' ? descriptor.name : undefined;
      if (!Object.prototype.hasOwnProperty.call(refusedNames, name)) return query.apply(this, arguments);
      return query.call(this, {name: name}).then(function (status) {
        refusedStatuses.add(status);
        return status;
      });
    }}, fixed));
    define(PermissionStatus.prototype, 'state', Object.assign({get: function () {
      return refusedStatuses.has(this) ? 'denied' : state.call(this);
    }}, fixed));
  }
})();
