// Runs before anything else of the page: the bridge must already be there.
window.bridgeAtFirstScript =
  typeof window.velmora === 'object' &&
  typeof window.velmora.invoke === 'function' &&
  typeof window.velmora.listen === 'function';
window.events = [];
window.velmora.listen('test:ping', (e) => window.events.push(e));
window.ticks = 0;
setInterval(() => window.ticks++, 50);
