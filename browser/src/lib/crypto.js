// The browser's own WebCrypto: Ed25519, X25519, HKDF-SHA256, AES-256-GCM and SHA-256.
import { concat, utf8 } from './bytes.js'

const subtle = globalThis.crypto.subtle

export function randomBytes (n) {
  return globalThis.crypto.getRandomValues(new Uint8Array(n))
}

export async function sha256 (bytes) {
  return new Uint8Array(await subtle.digest('SHA-256', bytes))
}

// Private keys are made so that they can never be exported; only the public halves can.
export function newSigningKey () {
  return subtle.generateKey({ name: 'Ed25519' }, false, ['sign', 'verify'])
}

export function newAgreementKey () {
  return subtle.generateKey({ name: 'X25519' }, false, ['deriveBits'])
}

export async function rawPublic (key) {
  return new Uint8Array(await subtle.exportKey('raw', key))
}

export async function sign (privateKey, message) {
  return new Uint8Array(await subtle.sign({ name: 'Ed25519' }, privateKey, message))
}

export async function verify (publicBytes, message, signature) {
  try {
    const key = await subtle.importKey('raw', publicBytes, { name: 'Ed25519' }, false, ['verify'])
    return await subtle.verify({ name: 'Ed25519' }, key, signature, message)
  } catch {
    return false
  }
}

export async function agree (privateKey, publicBytes) {
  const peer = await subtle.importKey('raw', publicBytes, { name: 'X25519' }, false, [])
  return new Uint8Array(await subtle.deriveBits({ name: 'X25519', public: peer }, privateKey, 256))
}

export async function hkdf (ikm, salt, info, length = 32) {
  const key = await subtle.importKey('raw', ikm, 'HKDF', false, ['deriveBits'])
  return new Uint8Array(await subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt, info }, key, length * 8))
}

async function aesKey (raw, usage) {
  return subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, [usage])
}

export async function aesGcmSeal (key, nonce, plain, aad) {
  return new Uint8Array(
    await subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: aad }, await aesKey(key, 'encrypt'), plain))
}

// Null when the tag does not check out.
export async function aesGcmOpen (key, nonce, sealed, aad) {
  try {
    return new Uint8Array(
      await subtle.decrypt({ name: 'AES-GCM', iv: nonce, additionalData: aad }, await aesKey(key, 'decrypt'), sealed))
  } catch {
    return null
  }
}

// "label" 0x00 "rest…": every signed or derived text of the protocol starts with its label.
export function labelled (label, ...rest) {
  return concat(utf8(label), new Uint8Array([0]), ...rest)
}
