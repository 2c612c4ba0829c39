// Base64 made and read in pieces must join to exactly the one-piece encoding, whatever the input
// kind and wherever the piece borders fall.
import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {
  DokelHelperError,
  decodeBase64,
  encodeBase64,
  encodeBase64InPieces,
  encodeBase64ToBlob,
} from '../dokel-helper.js';

function bytesOf(length) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; ++i) bytes[i] = (i * 151 + 7) & 0xff;
  return bytes;
}

const reference = (bytes) => Buffer.from(bytes).toString('base64');

describe('encoding in pieces', () => {
  // Piece size 6: lengths around one and two piece borders, and the padding cases.
  for (const length of [0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 20]) {
    it(`joins to the whole encoding for ${length} bytes, from every input kind`, async () => {
      const bytes = bytesOf(length);
      const want = reference(bytes);
      // A view that starts inside its buffer must encode only its own bytes.
      const shifted = new Uint8Array(length + 5);
      shifted.set(bytes, 3);
      const inputs = {
        Uint8Array: bytes,
        ArrayBuffer: bytes.slice().buffer,
        'offset view': new DataView(shifted.buffer, 3, length),
        Blob: new Blob([bytes]),
      };
      for (const [kind, input] of Object.entries(inputs)) {
        assert.equal(await encodeBase64(input, {pieceBytes: 6}), want, kind);
      }
      const {blob, length: textLength} = await encodeBase64ToBlob(new Blob([bytes]), {pieceBytes: 6});
      assert.equal(await blob.text(), want);
      assert.equal(textLength, want.length);
    });
  }

  it('encodes text as UTF-8', async () => {
    const text = '<belge>Çağrı İmza şöğüı</belge>';
    assert.equal(await encodeBase64(text, {pieceBytes: 3}), Buffer.from(text).toString('base64'));
  });

  it('encodes a 32 MiB document in eleven 3 MiB pieces that join to the whole encoding', async () => {
    const bytes = bytesOf(32 * 1024 * 1024);
    const pieces = [];
    await encodeBase64InPieces(new Blob([bytes]), (text) => pieces.push(text));
    assert.equal(pieces.length, 11);
    for (const piece of pieces.slice(0, -1)) assert.equal(piece.length, 4 * 1024 * 1024);
    assert.equal(pieces.join(''), reference(bytes));
  });

  it('refuses a piece size that would put padding inside the text', async () => {
    await assert.rejects(encodeBase64(bytesOf(10), {pieceBytes: 4}), RangeError);
  });

  it('refuses what is not bytes, a Blob or text', async () => {
    await assert.rejects(encodeBase64(42), (e) => e instanceof DokelHelperError && e.code === 'invalid_input');
  });
});

describe('decoding in pieces', () => {
  for (const length of [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 30]) {
    it(`decodes ${length} bytes across piece borders`, () => {
      const bytes = bytesOf(length);
      assert.deepEqual(decodeBase64(reference(bytes), {pieceChars: 4}), bytes);
      assert.deepEqual(decodeBase64(reference(bytes), {pieceChars: 8}), bytes);
      assert.deepEqual(decodeBase64(reference(bytes)), bytes);
    });
  }

  const invalid = {
    'a length that is no multiple of 4': 'QUJD' + 'QQ',
    'padding inside an early piece': 'QQ==QUJD',
    'a character outside the alphabet': 'QU*D',
    'the URL-safe alphabet': 'QU-_',
    'white space': 'QUJD\nQUJD',
    'three padding characters': 'Q===',
  };
  for (const [what, text] of Object.entries(invalid)) {
    it(`refuses ${what}`, () => {
      assert.throws(() => decodeBase64(text, {pieceChars: 4}), (e) => e instanceof DokelHelperError && e.code === 'bad_response');
    });
  }
});
