// The texts the browsers and the host fail with, and what each means to an extension. The
// texts are matched whole, as they are written: a browser or host that rewords one falls
// through to the host's catch-all, and the table's tests say which row went missing.
import { NativeHostError, type NativeHostErrorCode } from './native_host_error.js';
import { withoutSecrets } from './token_mask.js';

export interface ErrorRow {
  /**
   * The whole text; a group named `status` gives the bridge's HTTP status, and one named
   * `bridgeData` the bridge's own text, which an error does not show (pattern flag `d`).
   */
  readonly pattern: RegExp;
  readonly code: NativeHostErrorCode;
  readonly hint: string;
}

const DOCTOR = 'Run `kestrovin-host-tool doctor --extension-id <your extension id>` as the user who runs the browser';

/** What to do about each kind of failure; the table's rows use these unless a text needs more. */
export const HINTS: Readonly<Record<NativeHostErrorCode, string>> = {
  HOST_NOT_FOUND:
    `${DOCTOR}: the browser finds no usable manifest for the host. Usual causes: no com.kestrovin.bridge.json in ` +
    "that browser's NativeMessagingHosts directory, a name other than com.kestrovin.bridge, a path that is " +
    'relative or names nothing, CHROME_CONFIG_HOME or --user-data-dir moving the browser\'s directory, a Flatpak ' +
    'browser not registered with its own key (`kestrovin-host-tool register --browser chromium-flatpak ...`), a ' +
    'Snap browser (only Firefox\'s reaches a host), or a browser the host does not register for.',
  FORBIDDEN:
    `${DOCTOR}: this extension's id is not in the manifest's allowed_origins (a development build has another id ` +
    'than the store build; register it with `kestrovin-host-tool register`), an origin lacks its trailing / or is ' +
    "in upper case, or an administrator's policy blocks the host.",
  HOST_EXITED:
    `${DOCTOR}: the manifest's path may not be executable, or the host failed; run it by hand with ` +
    "`kestrovin-host-tool call '{\"action\":\"ping\"}'`. A browser installed as a Flatpak starts the host only " +
    'once it may talk to org.freedesktop.Flatpak; the doctor gives the command that lets it.',
  COMMUNICATION:
    'The browser refused a message from the host, usually a response larger than 1 MiB; `kestrovin-host-tool call` ' +
    'with the same request reports it. Ask the bridge for less at a time.',
  TIMEOUT:
    'The host did not answer within timeoutMs. It answers one request at a time and waits up to 30 s for the ' +
    'Desktop bridge, so a slow bridge holds every later request; in port mode the port of a host that stopped ' +
    'answering is closed, with the requests still waiting on it, and the next request starts a new host. ' +
    `${DOCTOR} to see whether the bridge answers.`,
  RESPONSE_TOO_LARGE:
    'The answer is over the 1 MiB a browser accepts from a host in one message, so the host sent this refusal ' +
    'instead. Ask the bridge for less at a time.',
  REQUEST_TOO_LARGE:
    'The request is over the 1 MiB the host accepts in one message, so it was not sent. Send less at a time.',
  UNENCODABLE_REQUEST:
    'The request was not sent: JSON.stringify cannot write it (a BigInt, an object that contains itself, a toJSON ' +
    'that throws). Send plain JSON values.',
  BRIDGE_HTTP: 'The Desktop bridge refused the request; `status` is its HTTP status.',
  BRIDGE_UNREACHABLE:
    'The Desktop bridge does not answer: start the Kestrovin desktop application (wakeDesktop() does), then try again.',
  BRIDGE_FOREIGN:
    "Another user's program listens on the Desktop bridge's port, so the host sent it nothing (not the token). The " +
    'Kestrovin desktop application cannot serve while that port is taken: that program has to stop first. ' +
    '`kestrovin-host-tool doctor` names the user it belongs to.',
  NOT_REGISTERED:
    'A path file is missing from the Kestrovin configuration directory: start the Kestrovin desktop application ' +
    'once; it records the paths.',
  HOST_ERROR:
    'The host could not do what was asked; the message says why. To see what the host is asked, turn its log on ' +
    'with `kestrovin-host-tool log on`, reproduce the failure, then `kestrovin-host-tool log show`.',
  INVALID_REQUEST: 'The request was not sent: a bridge request needs the method GET or POST and a path that begins with /.',
  CLOSED: 'close() was called while the request waited for its answer.',
};

// "bridge request failed: " and the HTTP client's description: the URL, then the kind of failure.
const BRIDGE_FAILED = String.raw`bridge request failed: http://\S+: `;

export const ERROR_TABLE: readonly ErrorRow[] = [
  // Chromium's texts.
  { pattern: /^Specified native messaging host not found\.$/, code: 'HOST_NOT_FOUND', hint: HINTS.HOST_NOT_FOUND },
  { pattern: /^Access to the specified native messaging host is forbidden\.$/, code: 'FORBIDDEN', hint: HINTS.FORBIDDEN },
  { pattern: /^Native host has exited\.$/, code: 'HOST_EXITED', hint: HINTS.HOST_EXITED },
  {
    pattern: /^Error when communicating with the native messaging host\.$/,
    code: 'COMMUNICATION',
    hint: HINTS.COMMUNICATION,
  },
  // Firefox's texts. It says the same when the manifest is missing and when it does not list
  // the add-on's id, so there is no FORBIDDEN in Firefox.
  {
    pattern: /^No such native application \S+$/,
    code: 'HOST_NOT_FOUND',
    hint:
      'Firefox finds no manifest for the host that lets this add-on in. Usual causes: no com.kestrovin.bridge.json ' +
      'in ~/.mozilla/native-messaging-hosts (the host is not registered for Firefox), an add-on id that its ' +
      'allowed_extensions does not list (an add-on needs a fixed id, browser_specific_settings.gecko.id), or a ' +
      'name other than com.kestrovin.bridge.',
  },
  // Firefox dropped a message of the host over its limit, and the connection with it: the
  // failure Chromium calls "Error when communicating...". The host's own refusal of such an
  // answer (RESPONSE_TOO_LARGE) comes instead, with the port still open.
  {
    pattern: /^Native application tried to send a message of \d+ bytes, which exceeds the limit of \d+ bytes\.$/,
    code: 'COMMUNICATION',
    hint: HINTS.COMMUNICATION,
  },
  // Firefox's one text for every host that gave no answer it could read: the host could not be
  // started, ended before answering, or wrote a message that is not JSON. (A port whose host
  // ended closes with no error at all, which the library takes as HOST_EXITED too.)
  {
    pattern: /^An unexpected error occurred$/,
    code: 'HOST_EXITED',
    hint:
      'The path in ~/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json may name nothing or not be ' +
      'executable, the host may have ended before answering, or it wrote something that is not JSON; run it by ' +
      "hand with `kestrovin-host-tool call '{\"action\":\"ping\"}'`.",
  },
  // The host's refusal to send an answer the browser would drop the connection over.
  { pattern: /^response too large: \d+ bytes$/, code: 'RESPONSE_TOO_LARGE', hint: HINTS.RESPONSE_TOO_LARGE },
  // The host's id-0 answer to a frame over its input limit.
  { pattern: /^message too large$/, code: 'REQUEST_TOO_LARGE', hint: HINTS.REQUEST_TOO_LARGE },
  {
    pattern: new RegExp(String.raw`^${BRIDGE_FAILED}status code (?<status>\d{3})( \(redirected from \S+\))?$`),
    code: 'BRIDGE_HTTP',
    hint: HINTS.BRIDGE_HTTP,
  },
  // A 1xx, or a redirect the host does not follow: the status and the body as it came.
  { pattern: /^bridge HTTP (?<status>\d{3}): (?<bridgeData>.*)$/ds, code: 'BRIDGE_HTTP', hint: HINTS.BRIDGE_HTTP },
  // The host found the bridge's port held by another user's program, and sent nothing there.
  {
    pattern: new RegExp(String.raw`^${BRIDGE_FAILED}Connection Failed: \S+ belongs to another user \(uid \d+\)$`),
    code: 'BRIDGE_FOREIGN',
    hint: HINTS.BRIDGE_FOREIGN,
  },
  {
    pattern: new RegExp(String.raw`^${BRIDGE_FAILED}Connection Failed(: .*)?$`, 's'),
    code: 'BRIDGE_UNREACHABLE',
    hint: HINTS.BRIDGE_UNREACHABLE,
  },
  {
    pattern: new RegExp(String.raw`^${BRIDGE_FAILED}Network Error: timed out reading response$`),
    code: 'BRIDGE_UNREACHABLE',
    hint: HINTS.BRIDGE_UNREACHABLE,
  },
  // A 2xx answer whose body stalls: the host gives the read failure without a prefix.
  { pattern: /^timed out reading response body$/, code: 'BRIDGE_UNREACHABLE', hint: HINTS.BRIDGE_UNREACHABLE },
  {
    pattern: /^Native host path is not registered yet$/,
    code: 'NOT_REGISTERED',
    hint:
      'native-host-exe.path is missing from the Kestrovin configuration directory: register the host with ' +
      '`kestrovin-host-tool register --host-path /usr/bin/kestrovin-native-host <extension id>` (the installer ' +
      'and the desktop application do).',
  },
  {
    pattern: /^Kestrovin desktop path is not registered$/,
    code: 'NOT_REGISTERED',
    hint: 'Start the Kestrovin desktop application once; it records its path.',
  },
];

export interface Classification {
  readonly code: NativeHostErrorCode;
  readonly hint: string;
  readonly status: number | undefined;
}

/** What an error shows in place of the bridge's own text, which could hold the token in any encoding. */
export const BRIDGE_DATA_MASK = '<bridge body>';

/** What `text`, a browser's or the host's error text, means: its row, or `HOST_ERROR`. */
export function classify(text: string): Classification {
  return classification(rowOf(text));
}

/** The error for `text`: the bridge's own text left out of its message, each secret masked. */
export function errorFromText(text: string, secrets: readonly string[] = []): NativeHostError {
  const found = rowOf(text);
  const { code, hint, status } = classification(found);
  return new NativeHostError(code, withoutSecrets(withoutBridgeData(text, found?.match), secrets), hint, status);
}

// The first row that matches `text`, with its match.
function rowOf(text: string): { row: ErrorRow; match: RegExpExecArray } | undefined {
  for (const row of ERROR_TABLE) {
    const match = row.pattern.exec(text);
    if (match !== null) return { row, match };
  }
  return undefined;
}

function classification(found: { row: ErrorRow; match: RegExpExecArray } | undefined): Classification {
  if (found === undefined) return { code: 'HOST_ERROR', hint: HINTS.HOST_ERROR, status: undefined };
  const status = found.match.groups?.['status'];
  return { code: found.row.code, hint: found.row.hint, status: status === undefined ? undefined : Number(status) };
}

function withoutBridgeData(text: string, match: RegExpExecArray | undefined): string {
  const span = match?.indices?.groups?.['bridgeData'];
  if (span === undefined || span[0] === span[1]) return text;
  return text.slice(0, span[0]) + BRIDGE_DATA_MASK + text.slice(span[1]);
}

/** The library's own failure `code`, with its hint. */
export function libraryError(code: NativeHostErrorCode, message: string): NativeHostError {
  return new NativeHostError(code, message, HINTS[code]);
}
