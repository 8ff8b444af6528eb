// @kestrovin/native-client: the extension's side of the Kestrovin native-messaging host.
export { NativeHost, DEFAULT_HOST_NAME } from './native_host.js';
export type { BridgeRequest, NativeHostOptions, PingResult, WakeResult } from './native_host.js';
export { NativeHostError } from './native_host_error.js';
export type { NativeHostErrorCode } from './native_host_error.js';
export { MAX_REQUEST_BYTES } from './request_limits.js';
export type { NativeEvent, NativePort, NativeRuntime } from './runtime.js';
export type { JsonValue } from './transport.js';
