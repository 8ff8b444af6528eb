// The test extension's service worker, a module. The browser tests and the demo call kvCall
// (native.js: calls through the client library) through the worker.
import { callThroughLibrary } from './native.js';

self.kvCall = callThroughLibrary;
