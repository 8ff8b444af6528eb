// The test extension's service worker. The browser tests and the demo call the functions of
// native.js (self.kvSendOnce, self.kvPortExchange) through the worker.
importScripts('native.js');
