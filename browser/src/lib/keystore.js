// The extension's keys and its pairing. The private keys are WebCrypto keys made
// non-extractable and kept in IndexedDB as they are: nothing can read them out, not even the
// extension itself.
import { newAgreementKey, newSigningKey, rawPublic } from './crypto.js'

const DB = 'tallowmark'
const STORE = 'state'

function database () {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB, 1)
    request.onupgradeneeded = () => request.result.createObjectStore(STORE)
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error)
  })
}

async function withStore (mode, work) {
  const db = await database()
  try {
    return await new Promise((resolve, reject) => {
      const tx = db.transaction(STORE, mode)
      const result = work(tx.objectStore(STORE))
      tx.oncomplete = () => resolve(result.result)
      tx.onerror = () => reject(tx.error)
      tx.onabort = () => reject(tx.error)
    })
  } finally {
    db.close()
  }
}

export function get (name) {
  return withStore('readonly', (s) => s.get(name))
}

export function put (name, value) {
  return withStore('readwrite', (s) => s.put(value, name))
}

export function remove (name) {
  return withStore('readwrite', (s) => s.delete(name))
}

// The extension's signing and encryption keys, made on first use and kept for every pairing,
// so that Tallowmark knows this browser again when it is paired anew.
export async function extensionKeys () {
  let keys = await get('keys')
  if (!keys) {
    const sign = await newSigningKey()
    const enc = await newAgreementKey()
    keys = {
      sign: { privateKey: sign.privateKey, publicBytes: await rawPublic(sign.publicKey) },
      enc: { privateKey: enc.privateKey, publicBytes: await rawPublic(enc.publicKey) }
    }
    await put('keys', keys)
  }
  return keys
}

// {relay, inbox, idSignPub, idEncPub, grant, label, nickname, sas, pairedAt, status}, or null.
export function pairing () {
  return get('pairing')
}
