// The one error type every failure of the library takes.

/**
 * What went wrong, as a program can branch on it.
 *
 * From the browser: `HOST_NOT_FOUND`, `FORBIDDEN`, `HOST_EXITED`, `COMMUNICATION`.
 * From the host: `RESPONSE_TOO_LARGE`, `BRIDGE_HTTP`, `BRIDGE_UNREACHABLE`, `BRIDGE_FOREIGN`
 * (another user's program listens on the bridge's port), `NOT_REGISTERED`, `HOST_ERROR` (any
 * other text of the host, or an answer that is not what the action gives). From the library
 * itself: `TIMEOUT`, `REQUEST_TOO_LARGE`, `UNENCODABLE_REQUEST` (JSON.stringify cannot write
 * the request), `INVALID_REQUEST` (a bridge method or path the host would refuse) and `CLOSED`
 * (`close()` was called while the request was waiting).
 */
export type NativeHostErrorCode =
  | 'HOST_NOT_FOUND'
  | 'FORBIDDEN'
  | 'HOST_EXITED'
  | 'COMMUNICATION'
  | 'TIMEOUT'
  | 'RESPONSE_TOO_LARGE'
  | 'REQUEST_TOO_LARGE'
  | 'UNENCODABLE_REQUEST'
  | 'BRIDGE_HTTP'
  | 'BRIDGE_UNREACHABLE'
  | 'BRIDGE_FOREIGN'
  | 'NOT_REGISTERED'
  | 'HOST_ERROR'
  | 'INVALID_REQUEST'
  | 'CLOSED';

/**
 * A failed request. `message` is the browser's or the host's text as it came, with the bridge
 * token masked and the body of a bridge answer left out (the library's own text for its own
 * codes); `hint` says what to do about it; `status` is the bridge's HTTP status for `BRIDGE_HTTP`.
 */
export class NativeHostError extends Error {
  override readonly name = 'NativeHostError';
  readonly code: NativeHostErrorCode;
  readonly hint: string;
  readonly status: number | undefined;

  constructor(code: NativeHostErrorCode, message: string, hint: string, status?: number) {
    super(message);
    this.code = code;
    this.hint = hint;
    this.status = status;
  }
}
