// Runs before anything else of the page: the bridge must already be there.
window.bridgeAtFirstScript =
  typeof window.velmora === 'object' &&
  typeof window.velmora.invoke === 'function' &&
  typeof window.velmora.listen === 'function';
window.events = [];
window.velmora.listen('test:ping', (e) => window.events.push(e));
// A 50 ms timer's ticks, and when the last of them came on the page's clock.
window.ticks = 0;
window.tickTimes = [];
setInterval(() => {
  window.ticks++;
  window.tickTimes.push(performance.now());
  if (window.tickTimes.length > 20) window.tickTimes.shift();
}, 50);
