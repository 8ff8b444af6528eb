import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { withoutSecrets } from './token_mask.js';

const TOKEN = 'c2VjcmV0LXRva2Vu+/x=';
const M = '<bridge token>';

// Each character as %XX, with hex digits of the case given.
const percentEncoded = (text: string, hex: (h: string) => string) =>
  [...Buffer.from(text, 'utf8')].map((byte) => `%${hex(byte.toString(16).padStart(2, '0'))}`).join('');
// Each UTF-16 unit as \uXXXX, as a JSON writer may escape any character of a string.
const unicodeEscaped = (text: string) =>
  text
    .split('')
    .map((unit) => `\\u${unit.charCodeAt(0).toString(16).padStart(4, '0')}`)
    .join('');

describe('the token in a text', () => {
  const cases = [
    { name: 'as it is', text: `Authorization: Bearer ${TOKEN}`, want: `Authorization: Bearer ${M}` },
    { name: 'twice', text: `${TOKEN}${TOKEN} and ${TOKEN}`, want: `${M}${M} and ${M}` },
    { name: 'JSON-escaped', text: `{"t":"${unicodeEscaped(TOKEN)}"}`, want: `{"t":"${M}"}` },
    { name: 'with / written \\/', text: `{"t":"${TOKEN.replace('/', '\\/')}"}`, want: `{"t":"${M}"}` },
    { name: 'percent-encoded as a query', text: `/x?t=${encodeURIComponent(TOKEN)}&y`, want: `/x?t=${M}&y` },
    { name: 'percent-encoded whole, upper case', text: `/${percentEncoded(TOKEN, (h) => h.toUpperCase())}`, want: `/${M}` },
    { name: 'percent-encoded whole, lower case', text: `/${percentEncoded(TOKEN, (h) => h)}/`, want: `/${M}/` },
    { name: 'in lower case, as a URL host', text: `http://${TOKEN.toLowerCase()}/`, want: `http://${M}/` },
    {
      name: 'each half written its own way',
      text: `${unicodeEscaped(TOKEN.slice(0, 8))}${percentEncoded(TOKEN.slice(8), (h) => h)}`,
      want: M,
    },
    { name: 'cut short', text: `t=${TOKEN.slice(0, -1)}`, want: `t=${TOKEN.slice(0, -1)}` },
    { name: 'not there', text: 'bridge request failed: status code 401', want: 'bridge request failed: status code 401' },
  ];
  for (const c of cases) {
    it(`is masked ${c.name}`, () => {
      assert.equal(withoutSecrets(c.text, [TOKEN]), c.want);
    });
  }

  it('is masked however written when it is not ASCII', () => {
    const token = 'tö😀k"\\';
    const forms = [token, unicodeEscaped(token), percentEncoded(token, (h) => h), 'tÖ😀K"\\', 'tö😀k\\"\\\\'];
    assert.deepEqual(
      forms.map((form) => withoutSecrets(`<${form}>`, [token])),
      forms.map(() => `<${M}>`),
    );
  });

  it('masks each secret, and nothing for an empty one', () => {
    assert.equal(withoutSecrets('a=one b=two', ['one', '', 'two']), `a=${M} b=${M}`);
  });
});
