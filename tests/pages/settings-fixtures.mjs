// What the settings page's tests start from: the native side's answers on a Linux computer with
// nothing configured and nothing paired.
import assert from 'node:assert/strict';

export const VIEWPORT = { width: 760, height: 560 };

export const CONFIG = {
  model: 'none',
  connection: 'usb',
  port: '',
  host: '',
  tcp_port: 0,
  baud: 9600,
  cashier: '',
  print_buyer: false,
};
export const FISCAL_OFF = {
  state: 'off',
  message: 'Drukarka nie jest skonfigurowana.',
  printed_total: 0,
  failed_total: 0,
  last_number: null,
  last_error: null,
  socket: false,
  last_trace: '',
};
export const UPDATE = {
  current: '0.3.0',
  channel: 'stable',
  state: 'idle',
  available: null,
  progress: null,
  checked_at_ms: null,
  message: 'Jeszcze nie sprawdzano.',
};
export const CLOUD = {
  api_url: 'https://api.velmora.example',
  paired: false,
  identity: null,
  key_storage: 'file',
  online: false,
  message: '',
};

export const POSNET_USB = { port: '/dev/ttyACM0', model: 'posnet', label: 'Posnet' };
export const ELZAB_USB = { port: '/dev/ttyUSB1', model: 'elzab', label: 'Elzab Mera' };

export function settingsScript({ config = CONFIG, ports = [], detected = [], ...rest } = {}) {
  return {
    fiscal_config_get: [{ ok: config }],
    fiscal_ports: [{ ok: ports }],
    fiscal_detect: [{ ok: detected }],
    fiscal_status: [{ ok: FISCAL_OFF }],
    update_status: [{ ok: UPDATE }],
    cloud_status: [{ ok: CLOUD }],
    ostrevo_detected: [{ ok: { supported: false, present: false } }],
    ...rest,
  };
}

export function expectView(actual, expected, note) {
  const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, actual[k]]));
  assert.deepEqual(picked, expected, note);
}
