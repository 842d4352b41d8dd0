// window.velmora: the pages' way to the native side. Installed before any page script runs;
// calls made before the channel is up wait for it.
(function () {
  'use strict';
  if (window.velmora) return;
  const pending = new Map();
  const listeners = new Map();
  const waiting = [];
  let nextId = 1;
  let native = null;

  function send(call) {
    native.invoke(call.id, call.command, call.args);
  }

  function settle(id, ok, data) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(String(data));
      return;
    }
    let value;
    try {
      value = JSON.parse(data);
    } catch (e) {
      call.reject(String(e));
      return;
    }
    call.resolve(value);
  }

  function deliver(name, payload) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    let value;
    try {
      value = JSON.parse(payload);
    } catch (e) {
      return;
    }
    for (const handler of handlers.slice()) {
      try {
        handler({ event: name, payload: value });
      } catch (e) {
        console.error(e);
      }
    }
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    native = channel.objects.velmora;
    native.answered.connect(settle);
    native.event.connect(deliver);
    waiting.splice(0).forEach(send);
  });

  const api = Object.freeze({
    invoke(command, args) {
      return new Promise(function (resolve, reject) {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        const call = { id, command: String(command), args: JSON.stringify(args === undefined ? {} : args) };
        if (native) send(call);
        else waiting.push(call);
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
      return Promise.resolve();
    },
  });
  Object.defineProperty(window, 'velmora', { value: api, enumerable: true });
})();
