import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { utf8Length } from './request_limits.js';

describe('the size of a request', () => {
  it('is counted in UTF-8 bytes, as the host counts it', () => {
    const texts = ['', 'ping', 'é', 'héllo', '\u0800', '€ and ✓', '😀', 'a😀b\u07ff', '\ud83d', 'x\udc00'];
    for (const text of texts) assert.equal(utf8Length(text), Buffer.byteLength(text, 'utf8'), JSON.stringify(text));
  });
});
