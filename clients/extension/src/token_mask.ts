// The bridge token kept out of the texts the library shows. A host's text can carry the
// token as it is, inside a URL (where a character may be percent-encoded, and a host name is
// lower-cased), or inside JSON (where a character may be escaped): the mask finds it in each
// of these forms, and in any mix of them.

export const TOKEN_MASK = '<bridge token>';

/** `text` with every occurrence of each non-empty secret, in any of its forms, replaced by `TOKEN_MASK`. */
export function withoutSecrets(text: string, secrets: readonly string[]): string {
  for (const secret of secrets) {
    if (secret !== '') text = text.replace(anyForm(secret), TOKEN_MASK);
  }
  return text;
}

// Matches `secret` with each of its characters in any of its forms, in either letter case.
function anyForm(secret: string): RegExp {
  const characters = [...secret].map((c) => `(?:${characterForms(c).join('|')})`);
  return new RegExp(characters.join(''), 'giu');
}

const JSON_SHORT_ESCAPES: Readonly<Record<string, string>> = {
  '"': '\\"',
  '\\': '\\\\',
  '/': '\\/',
  '\b': '\\b',
  '\f': '\\f',
  '\n': '\\n',
  '\r': '\\r',
  '\t': '\\t',
};

// The ways one character (a code point) can be written, as regular expression sources.
function characterForms(c: string): string[] {
  const percent = utf8Bytes(c.codePointAt(0) ?? 0)
    .map((byte) => `%${hex(byte, 2)}`)
    .join('');
  // A JSON \u escape is of UTF-16: a character beyond the first plane takes two.
  const unicodeEscape = [...Array(c.length).keys()].map((i) => `\\u${hex(c.charCodeAt(i), 4)}`).join('');
  // The longer forms first: where one form begins another (\ in \\), the whole is the token's.
  const short = JSON_SHORT_ESCAPES[c];
  const forms = short === undefined ? [unicodeEscape, percent, c] : [unicodeEscape, percent, short, c];
  return forms.map(literal);
}

function hex(value: number, digits: number): string {
  return value.toString(16).padStart(digits, '0');
}

function literal(text: string): string {
  return text.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&');
}

function utf8Bytes(codePoint: number): number[] {
  if (codePoint < 0x80) return [codePoint];
  const tail = (shift: number) => 0x80 | ((codePoint >> shift) & 0x3f);
  if (codePoint < 0x800) return [0xc0 | (codePoint >> 6), tail(0)];
  if (codePoint < 0x10000) return [0xe0 | (codePoint >> 12), tail(6), tail(0)];
  return [0xf0 | (codePoint >> 18), tail(12), tail(6), tail(0)];
}
