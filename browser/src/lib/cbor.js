// Deterministic CBOR (RFC 8949, section 4.2.1) on the bundled codec: encoding sorts map keys
// by the bytes of their encodings; decoding is strict and only accepts a text that encodes
// back to the very same bytes.
import { encode as cborEncode, decode as cborDecode, rfc8949EncodeOptions } from '../vendor/cborg/cborg.js'
import { equal } from './bytes.js'

const decodeOptions = {
  strict: true,
  rejectDuplicateMapKeys: true,
  allowIndefinite: false,
  allowUndefined: false,
  allowInfinity: false,
  allowNaN: false,
  allowBigInt: false,
  useMaps: false,
  tags: []
}

export function encode (value) {
  return cborEncode(value, rfc8949EncodeOptions)
}

// The decoded map, or null for anything that is not the deterministic encoding of a map of
// text keys.
export function decodeMap (bytes) {
  let value
  try {
    value = cborDecode(bytes, decodeOptions)
  } catch {
    return null
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value) || value instanceof Uint8Array) return null
  try {
    if (!equal(encode(value), bytes)) return null
  } catch {
    return null
  }
  return value
}
